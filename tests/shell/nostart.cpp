// A shared library without StartCadrel, for the launcher's failure path.
extern "C" int NotTheEntryPoint() { return 42; }
