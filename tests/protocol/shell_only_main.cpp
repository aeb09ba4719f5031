// Pagewright's shell with no module given: what the process does without picture intake,
// recognition and printing (every entry point but the host link keeps its default).
#include "shell.h"

int main() {
  static pw::EntryPoints e;
  pw::endProcess(pw::RunApp(e));
}
