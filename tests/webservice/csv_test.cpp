// CSV cells and lines as the score export writes them, and the school's rules for student
// numbers and names.
#include <gtest/gtest.h>

#include "csv.h"
#include "csv_read.h"

namespace pw::test {
namespace {

TEST(CsvCells, EveryCellReadsBackAsOneFieldAndNoneStartsAFormula) {
  struct Case {
    std::string cell, read;  // read: what a spreadsheet shows
  };
  const Case cases[] = {
      {"20240101", "20240101"},
      {"张伟", "张伟"},
      {"", ""},
      {"a,b", "a,b"},
      {"say \"hi\"", "say \"hi\""},
      {"two\r\nlines", "two\r\nlines"},
      {"line\nfeed", "line\nfeed"},
      {"20240105,赵敏,0,150\r\n20240198", "20240105,赵敏,0,150\r\n20240198"},
      {"=HYPERLINK(\"http://x.test\",\"y\")", "'=HYPERLINK(\"http://x.test\",\"y\")"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(1)", "'@SUM(1)"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"a=b", "a=b"},
  };
  std::vector<std::string> cells, expected;
  for (const Case& c : cases) {
    cells.push_back(ws::csvText(c.cell));
    expected.push_back(c.read);
  }
  const std::string text = ws::csvLine(cells) + ws::csvLine({"1", "2"});
  const auto rows = parseCsv(text);
  ASSERT_EQ(rows.size(), 2u) << text;
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "2"}));
  // Outside quotes, the only line breaks are the two line ends.
  size_t breaks = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '\r' || c == '\n')) ++breaks;
  }
  EXPECT_EQ(breaks, 4u);
}

TEST(StudentRules, NumbersAsReadOrRegisteredAndNames) {
  struct Number {
    std::string text;
    bool read, registered;  // may a sheet carry it; may the register hold it
  };
  const Number numbers[] = {
      {"20240101", true, true},
      {"", true, false},
      {"2024010*", true, false},
      {"********", true, false},
      {std::string(30, '9'), true, true},
      {std::string(31, '9'), false, false},
      {"2024 0101", false, false},
      {"+20240101", false, false},
      {"-1", false, false},
      {"20240101\n", false, false},
      {"２０２４", false, false},
      {"=1", false, false},
  };
  for (const Number& n : numbers) {
    EXPECT_EQ(ws::validStudentNumber(n.text), n.read) << n.text;
    EXPECT_EQ(ws::validRegisteredNumber(n.text), n.registered) << n.text;
  }
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Name {
    std::string text;
    bool ok;
  };
  const Name names[] = {
      {"张伟", true},
      {"Anna-Lena O'Neil", true},
      {"=HYPERLINK(1)", true},  // kept as it is: the export writes it as text
      {repeat("王", 64), true},
      {repeat("王", 65), false},
      {"", false},
      {"赵敏\r\n20240198", false},
      {"tab\there", false},
      {"\xE2\x80\xA8", false},  // line separator
      {"\xC2\x85", false},      // next line, a C1 control
      {"\xC0\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xE7\x8E", false},      // cut short
  };
  for (const Name& n : names) EXPECT_EQ(ws::validStudentName(n.text), n.ok) << n.text;
}

}  // namespace
}  // namespace pw::test
