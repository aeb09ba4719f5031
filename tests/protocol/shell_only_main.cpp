// Pagewright's shell with no module registered: what the process does without picture intake,
// recognition and printing.
#include "shell.h"

int main() { pw::endProcess(pw::RunApp()); }
