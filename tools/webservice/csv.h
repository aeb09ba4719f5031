// Text files that spreadsheets open: CSV cells and lines, and the school's rules for the
// student numbers and names that end up in them.
#pragma once

#include <string>
#include <vector>

namespace ws {

// A text cell: a cell that a spreadsheet would take for a formula (one starting with =, +, -, @,
// a tab or a carriage return) is kept as text by a leading apostrophe; a cell holding a comma, a
// double quote or a line break goes in double quotes with its quotes doubled.
std::string csvText(const std::string& s);
// One line of cells already made (csvText for text, numbers as they are), ended by CR LF.
std::string csvLine(const std::vector<std::string>& cells);

// A student number as the school writes it: up to 30 ASCII digits, "*" standing for a digit the
// sheet did not show; empty while the number is not known.
bool validStudentNumber(const std::string& s);
// A number of the school's register: 1 to 30 ASCII digits.
bool validRegisteredNumber(const std::string& s);
// A student's name: 1 to 64 characters of UTF-8 text without control characters.
bool validStudentName(const std::string& s);

}  // namespace ws
