#include "hanzi_table.h"

namespace pw {

// hanzi_table_data.cpp is made at configure time from the committed hanzi_table.utf8.
extern const char kHanziTableUtf8[];
extern const size_t kHanziTableUtf8Size;

std::string_view hanziTableText() { return {kHanziTableUtf8, kHanziTableUtf8Size}; }

CharTable loadHanziTable() {
  CharTable t;
  const std::string_view all = hanziTableText();
  for (int64_t i = 0; i < kHanziClassCount && static_cast<size_t>(i * 3 + 3) <= all.size(); ++i)
    t.emplace_hint(t.end(), i, std::string(all.substr(static_cast<size_t>(i) * 3, 3)));
  return t;
}

}  // namespace pw
