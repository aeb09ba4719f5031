// Pagewright's process shell with printing registered and nothing else: the worker of the
// process-level printer tests.
#include "printer.h"
#include "shell.h"

int main() {
  pw::registerPrinter();
  pw::endProcess(pw::RunApp());
}
