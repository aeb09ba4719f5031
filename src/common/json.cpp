/*
 * Holds the parts of the JSON code that need no template: text and number output, the key
 * comparison and the kind names for error messages. The writers append to the caller's string, so
 * a whole record grows in one buffer. writeString walks its input by code point, while writeFloat
 * chooses between plain and exponent form by magnitude.
 */
#include "json.h"

#include <cstdio>

#include "log.h"
#include "utf.h"

namespace pw::jsondetail {

void writeString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    size_t start = i;
    char32_t cp = decodeUtf8(s, i);
    // U+FFFD is also what a genuine replacement character decodes to, so the source bytes are
    // compared: one really spelled EF BF BD is copied as it stands.
    if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      out += "\\ufffd";  // a byte that is not UTF-8
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

void writeFloat(std::string& out, double v, bool is32, const char* key) {
  if (!std::isfinite(v)) {
    Println("JSON写出时浮点数不是有限值, 按0写出, 字段:", key);
    out += '0';
    return;
  }
  // Plain form is used only from 1e-6 to below 1e21, which keeps the text well within 64 bytes.
  char buf[64];
  double a = std::fabs(v);
  bool expForm = false;
  if (a != 0) {
    if (is32) {
      // Compared as float: 1e-6f widened to double lies just below 1e-6 and would take the
      // exponent form.
      float fa = static_cast<float>(a);
      expForm = fa < 1e-6f || fa >= 1e21f;
    } else {
      expForm = a < 1e-6 || a >= 1e21;
    }
  }
  std::to_chars_result res;
  auto fmt = expForm ? std::chars_format::scientific : std::chars_format::fixed;
  if (is32)
    res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), fmt);
  else
    res = std::to_chars(buf, buf + sizeof buf, v, fmt);
  std::string s(buf, res.ptr);
  if (expForm) {
    // e-07 -> e-7, as the readers of these records write it
    size_t n = s.size();
    // For 1e-07 the zero at n - 2 is removed; 1e-10 and 1e+21 do not match and stay.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
}

// Folds only A to Z, whatever the locale; bytes of non-ASCII letters must match exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const char* kindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

}  // namespace pw::jsondetail
