/*
 * Splits comma lists, makes random ids, sends bytes to a window and steps through argv, where
 * next, value and rest move one shared index so that a word taken by one is not given again by
 * another.
 */
#include "toolkit.h"

#include <random>

namespace pw::tool {

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::string newUuid() {
  static std::mt19937_64 rng{std::random_device{}()};
  const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += hex[rng() % 16];
  }
  return s;
}

LRESULT sendCopyData(HWND to, uint32_t token, unsigned long kind, const std::string& payload) {
  COPYDATASTRUCT record{kind, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
  // SendMessageW returns only after the receiver has handled the message, so record and the
  // payload's bytes need to live no longer than this call.
  return SendMessageW(to, WM_COPYDATA, token, reinterpret_cast<LPARAM>(&record));
}

bool OptionWalker::next(std::string& option) {
  // The index starts at 0, so the first step lands on argv_[1], past the program name.
  if (++i_ >= argc_) return false;
  option_ = argv_[i_];
  option = option_;
  return true;
}

std::string OptionWalker::value() {
  if (i_ + 1 >= argc_) {
    usage_("missing value after " + option_);
    return {};
  }
  return argv_[++i_];
}

std::vector<std::string> OptionWalker::rest() {
  std::vector<std::string> words;
  for (++i_; i_ < argc_; ++i_) words.push_back(argv_[i_]);
  return words;
}

}  // namespace pw::tool
