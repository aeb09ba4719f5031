#include "shell.h"

int main() { pw::endProcess(pw::RunApp()); }
