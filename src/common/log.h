// Pagewright's one log sink: Println writes one whole line per call.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pw {

// Text forms shared by the log and by anything that prints values the same way.
std::string formatFloat(double v, bool is32);  // shortest round-trip; exponent below 1e-4 or from 1e21
std::string formatDuration(std::chrono::nanoseconds d);

// Writes text to the debugger output (standard error when PW_DEBUG_OUTPUT is set).
void output_debug_info(std::string_view text);
// printf-style debugger line of the window procedure; output cut at 1023 bytes.
void output_debug_info_impl(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one line to standard output with a single write, then its debugger copy; while the
// calling thread has a LogCapture, the line is kept by the capture instead.
void printLine(std::string line);

// Keeps the lines the constructing thread prints until they are taken, so that the lines of
// sheets judged side by side reach the log in batch order. Captures nest: the innermost one
// keeps the lines, and the outer one comes back when it ends. Lines printed by other threads
// (the bands of a stage) are not kept.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> take();
  // While not holding (it holds from the start), lines pass through as if there were no capture.
  void hold(bool on) { holding_ = on; }
  bool holding() const { return holding_; }
  void keep(std::string line) { lines_.push_back(std::move(line)); }

 private:
  std::vector<std::string> lines_;
  LogCapture* outer_;
  bool holding_ = true;
};

// Writes lines as printLine would, past any capture of the calling thread.
void printLines(const std::vector<std::string>& lines);

namespace logdetail {

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
concept Sequence = requires(const T& t) {
  t.begin();
  t.end();
  typename T::value_type;
}
&&!std::is_convertible_v<T, std::string_view>;

template <class T>
concept MapLike = Sequence<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <class T>
void append(std::string& out, const T& v);

struct FieldPrinter {
  std::string* out;
  bool first = true;
  template <class T>
  void operator()(const char*, const T& v) {
    if (!first) *out += ' ';
    first = false;
    append(*out, v);
  }
};

template <class T>
void append(std::string& out, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    out += std::to_string(static_cast<int>(v));
  } else if constexpr (std::is_integral_v<U>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<U, float>) {
    out += formatFloat(v, true);
  } else if constexpr (std::is_floating_point_v<U>) {
    out += formatFloat(static_cast<double>(v), false);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    out += std::string_view(v);
  } else if constexpr (IsDuration<U>::value) {
    out += formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (std::is_base_of_v<std::exception, U>) {
    out += v.what();
  } else if constexpr (std::is_pointer_v<U>) {
    if (v == nullptr) {
      out += "<nil>";
    } else {
      out += '&';
      append(out, *v);
    }
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {
    if (v.has_value())
      append(out, *v);
    else
      out += "<nil>";
  } else if constexpr (MapLike<U>) {
    out += "map[";
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) out += ' ';
      first = false;
      append(out, k);
      out += ':';
      append(out, val);
    }
    out += ']';
  } else if constexpr (Sequence<U>) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      append(out, e);
    }
    out += ']';
  } else if constexpr (requires(U & u, FieldPrinter & p) { u.visit(p); }) {
    out += '{';
    FieldPrinter p{&out};
    const_cast<U&>(v).visit(p);
    out += '}';
  } else if constexpr (requires(const U& u) {
                         u.first;
                         u.second;
                       }) {
    out += '{';
    append(out, v.first);
    out += ' ';
    append(out, v.second);
    out += '}';
  } else {
    static_assert(sizeof(U) == 0, "Println: no text form for this type");
  }
}

}  // namespace logdetail

// The text Println would write for these operands, without the line feed.
template <class... Args>
std::string sprintln(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), first = false, logdetail::append(out, args)), ...);
  return out;
}

template <class... Args>
void Println(const Args&... args) {
  printLine(sprintln(args...));
}

// The message of a caught fault, for the modules' fault lines.
std::string faultText(const std::exception_ptr& ep);

// Wall-clock helper for the log's timing lines.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  std::chrono::nanoseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  }
  void reset() { start_ = std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace pw
