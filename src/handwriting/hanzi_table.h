// The class list of the Hanzi network: the 3,755 level-1 characters of GB 2312 in code-point
// order, index 0 being U+4E00.
#pragma once

#include <string_view>

#include "nn_records.h"

namespace pw {

inline constexpr int64_t kHanziClassCount = 3755;

// The whole table as one UTF-8 text, three bytes per character, in index order.
std::string_view hanziTableText();

// A fresh map from class index (0 to 3754) to its character.
CharTable loadHanziTable();

}  // namespace pw
