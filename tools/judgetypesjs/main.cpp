// judgetypesjs OUT: writes the desktop's JudgeTypes.js from the judge-type table to OUT.
#include <cstdio>
#include <fstream>

#include "judge_types_script.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: judgetypesjs OUT\n");
    return 2;
  }
  const std::string text = pw::judgeTypesScript();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "judgetypesjs: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
