// What the tools' hosts, peers and runners do alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace pw::tool {

// The items of a comma list; empty items are dropped.
std::vector<std::string> splitList(const std::string& s);

// A random id in the 8-4-4-4-12 hex form, as a paper's id is made.
std::string newUuid();

// Sends payload to `to` as WM_COPYDATA of the given kind. The token goes as the 32-bit value
// the desktop hands back.
LRESULT sendCopyData(HWND to, uint32_t token, unsigned long kind, const std::string& payload);

// Walks a command line's options: for (std::string a; args.next(a);) ... An option's value is
// the word after it; a missing one is reported through usage, which ends the program.
class OptionWalker {
 public:
  using Usage = void (*)(const std::string& why);
  OptionWalker(int argc, char** argv, Usage usage) : argc_(argc), argv_(argv), usage_(usage) {}

  bool next(std::string& option);
  std::string value();
  // Every word after the current option, taken whole.
  std::vector<std::string> rest();

 private:
  int argc_;
  char** argv_;
  Usage usage_;
  int i_ = 0;
  std::string option_;
};

}  // namespace pw::tool
