// The one entry point of the shell library; everything else stays inside it.
#include "shell.h"

extern "C" __attribute__((visibility("default"))) int StartCadrel() { return startShell(); }
