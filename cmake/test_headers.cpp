// The program that builds the precompiled system headers the GoogleTest binaries share (see
// pw_share_test_headers); it does nothing itself.
int main() { return 0; }
