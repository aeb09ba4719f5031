/*
 * Builds CSV text and checks the values that go into it. csvLine joins cells without quoting them,
 * so text has to pass through csvText first. The checks keep no state: validRegisteredNumber
 * narrows validStudentNumber, and validStudentName decodes UTF-8 itself.
 */
#include "csv.h"

#include <cstdint>

namespace ws {

std::string csvText(const std::string& s) {
  std::string cell = s;
  // This comes before the quoting test, so the apostrophe ends up inside the quotes: =A1,B1
  // becomes "'=A1,B1".
  if (!cell.empty() &&
      (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t' || cell[0] == '\r'))
    cell.insert(0, 1, '\'');
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csvLine(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cells[i];
  return line + "\r\n";
}

bool validStudentNumber(const std::string& s) {
  if (s.size() > 30) return false;
  for (char c : s)
    if ((c < '0' || c > '9') && c != '*') return false;
  return true;
}

bool validRegisteredNumber(const std::string& s) {
  return !s.empty() && validStudentNumber(s) && s.find('*') == std::string::npos;
}

bool validStudentName(const std::string& s) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length; 0 marks a byte that cannot start a
    // character.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask keeps the lead byte's payload bits. For C3 A9, len is 2, the lead gives 3, and (3
    // << 6) | 0x29 is 0xE9.
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and what lies past the last code point are not text.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    // C0 and C1 controls, DEL, and the line and paragraph separators.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return false;
    i += len;
    ++chars;
  }
  // Counts code points, not bytes; an empty string skips the loop and fails here.
  return chars >= 1 && chars <= 64;
}

}  // namespace ws
