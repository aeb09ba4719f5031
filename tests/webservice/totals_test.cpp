// The report's sheet totals against the table the review page's own rule is checked with
// (review_totals.json, also read by tests/sheetlens_page/tst_rules.qml): both must give the
// total of every case.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "totals.h"

namespace pw::test {
namespace {

using nlohmann::json;

json totalsTable() {
  std::ifstream in(REVIEW_TOTALS_TABLE);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

TEST(ReviewTotals, EveryCaseOfTheSharedTable) {
  const json t = totalsTable();
  ASSERT_TRUE(t.is_object()) << "cannot read " << REVIEW_TOTALS_TABLE;
  ASSERT_GE(t["cases"].size(), 10u);
  for (const json& c : t["cases"]) {
    SCOPED_TRACE(c["tag"].get<std::string>());
    const std::optional<double> got = ws::reviewTotal(t["layout"], c["section"], c["record"], c["stored"]);
    if (c["total"].is_null()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_DOUBLE_EQ(*got, c["total"].get<double>());
    }
  }
}

}  // namespace
}  // namespace pw::test
