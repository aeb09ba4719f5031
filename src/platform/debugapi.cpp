/*
 * Writes debug text to descriptor 2 when an environment switch, read once and then kept, allows
 * it. Narrow text passes through byte for byte, wide text is converted to UTF-8 first.
 */
#include "debugapi.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "utf.h"

namespace {

// Read once from the environment, the process's own.
bool debugOutputWanted() {
  static const bool wanted = [] {
    const char* v = std::getenv("PW_DEBUG_OUTPUT");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  return wanted;
}

void writeAll(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    // A short write goes on with the bytes left; a failed one drops the rest without a report.
    ssize_t n = ::write(2, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void emit(std::string s) {
  if (s.empty() || s.back() != '\n') s += '\n';
  writeAll(s);
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr || !debugOutputWanted()) return;
  emit(text);
}

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr || !debugOutputWanted()) return;
  std::string s;
  for (const wchar_t* p = text; *p; ++p) pw::appendUtf8(s, static_cast<char32_t>(*p));
  emit(std::move(s));
}
