// Pagewright's first step alone: it starts once more with the heap's huge pages asked for, then
// appends one line to the file named by its first argument: its process id, GLIBC_TUNABLES as it
// runs with, and its other arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell.h"

int main(int argc, char** argv) {
  pw::startWithHugePages(argv);
  if (argc < 2) return 2;
  FILE* f = std::fopen(argv[1], "a");
  if (f == nullptr) return 3;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::fprintf(f, "%d %s|", static_cast<int>(getpid()), tunables ? tunables : "-");
  for (int i = 2; i < argc; ++i) std::fprintf(f, "%s|", argv[i]);
  std::fputc('\n', f);
  return std::fclose(f) == 0 ? 0 : 3;
}
