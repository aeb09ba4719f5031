/*
 * Turns values into log text and sends finished lines to standard output and the debugger.
 * printLine first looks at the calling thread's capture: a holding capture stores the line,
 * otherwise writeLine puts it out at once. Captures form a chain through outer_, with a
 * thread-local pointer to the innermost, so each must end on the thread that made it and in
 * reverse order of construction.
 */
#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "debugapi.h"
#include "file_io.h"
#include "utf.h"

namespace pw {

namespace {

// Shortest digits of v as (digits, decimal exponent of the first digit).
template <class F>
void shortestDigits(F v, std::string& digits, int& exp10) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same F, so a float
  // must arrive here as a float: 0.1f gives just 1.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  // s looks like d[.ddd]e[+-]xx
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  exp10 = std::stoi(s.substr(e + 1));
  digits.clear();
  // Dropping the point turns 1.25e-03 into digits 125 with exp10 = -3.
  for (char c : mant)
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

void appendFrac(std::string& out, uint64_t v, int prec, bool trim) {
  // Writes v / 10^prec with the fraction's trailing zeros removed.
  uint64_t p = 1;
  for (int i = 0; i < prec; ++i) p *= 10;
  uint64_t ip = v / p, fp = v % p;
  out += std::to_string(ip);
  if (fp == 0) return;
  std::string f = std::to_string(fp);
  // Restores the leading zeros lost as a number: v = 1050 with prec = 3 leaves fp = 50, padded to
  // 050 and trimmed, giving 1.05.
  f.insert(0, static_cast<size_t>(prec) - f.size(), '0');
  if (trim)
    while (!f.empty() && f.back() == '0') f.pop_back();
  out += '.';
  out += f;
}

}  // namespace

std::string formatFloat(double v, bool is32) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  if (std::signbit(v)) out += '-';
  double a = std::fabs(v);
  if (a == 0) return out + "0";
  std::string digits;
  int exp10 = 0;
  if (is32)
    shortestDigits(static_cast<float>(a), digits, exp10);
  else
    shortestDigits(a, digits, exp10);
  if (exp10 < -4 || exp10 >= 21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    int ae = std::abs(exp10);
    // The exponent has at least two digits, as in 1e-05.
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  if (exp10 < 0) {
    out += "0.";
    // 0.00125 has exp10 = -3, so two zeros stand before 125.
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
  } else if (static_cast<int>(digits.size()) <= exp10 + 1) {
    out += digits;
    // 1200 has digits 12 and exp10 = 3, so two zeros are added.
    out.append(static_cast<size_t>(exp10 + 1) - digits.size(), '0');
  } else {
    // 12.5 has digits 125 and exp10 = 1, so two digits go before the point.
    out.append(digits, 0, static_cast<size_t>(exp10 + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exp10 + 1), std::string::npos);
  }
  return out;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string out;
  // Adding 1 before negating keeps the smallest int64 value from overflowing.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (ns < 0) out += '-';
  if (u == 0) return "0s";
  if (u < 1000000000ULL) {
    if (u < 1000) return out + std::to_string(u) + "ns";
    if (u < 1000000) {
      appendFrac(out, u, 3, true);
      return out + "\xC2\xB5s";
    }
    appendFrac(out, u, 6, true);
    return out + "ms";
  }
  uint64_t secs = u / 1000000000ULL, frac = u % 1000000000ULL;
  uint64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
  if (h > 0) out += std::to_string(h) + "h";
  // Minutes follow hours even when zero: 3600 seconds gives 1h0m0s.
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  appendFrac(out, s * 1000000000ULL + frac, 9, true);
  return out + "s";
}

void output_debug_info(std::string_view text) {
  std::wstring w = utf8ToWide(text);
  OutputDebugStringW(w.c_str());
}

void output_debug_info_impl(const char* format, ...) {
  char buf[1024] = {0};
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  OutputDebugStringA(buf);
}

// ep must hold an exception; rethrowing is the way to reach its message.
std::string faultText(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

namespace {
thread_local LogCapture* capture = nullptr;

void writeLine(std::string line) {
  // The debugger call takes zero-terminated text and would cut such a line short, so that copy is
  // left out.
  bool hasZero = line.find('\0') != std::string::npos;
  line += '\n';
  writeAll(1, line.data(), line.size());
  if (!hasZero) output_debug_info(std::string_view(line.data(), line.size() - 1));
}

}  // namespace

void printLine(std::string line) {
  // Only the innermost capture is asked: while it is not holding, lines go straight out even if an
  // outer one holds.
  if (capture != nullptr && capture->holding()) {
    capture->keep(std::move(line));
    return;
  }
  writeLine(std::move(line));
}

// outer_ is read from the thread's pointer before the body replaces it.
LogCapture::LogCapture() : outer_(capture) { capture = this; }

LogCapture::~LogCapture() { capture = outer_; }

// Leaves an empty list behind, so the capture can go on collecting.
std::vector<std::string> LogCapture::take() { return std::exchange(lines_, {}); }

void printLines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) writeLine(l);
}

}  // namespace pw
