// The judge-type table: lookups by number of any kind, and the desktop's committed script
// written from the table as it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "judge_type.h"
#include "judge_types_script.h"

namespace pw {
namespace {

TEST(JudgeTypeTable, NumbersFromJsonNameATypeOnlyWhenWhole) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    const char* name;  // "" for no judge type
  } cases[] = {
      {0, "HandJudge"}, {-0.0, "HandJudge"}, {3, "WenYanWen"}, {13, "NormalJudge"}, {3.5, ""},    {-1, ""},
      {nan, ""},        {inf, ""},           {-inf, ""},       {1e300, ""},         {-1e300, ""}, {0.1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(judgeTraitsOf(c.number).name, c.name) << c.number;
}

TEST(JudgeTypeTable, NumbersWithoutRowGetNoTraits) {
  for (int64_t n :
       {int64_t{-1}, int64_t{-13}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    EXPECT_FALSE(isJudgeType(n)) << n;
    EXPECT_EQ(&judgeTraits(n), &kNoJudgeType) << n;
  }
  for (const JudgeTraits& t : kJudgeTypes) {
    EXPECT_TRUE(isJudgeType(t.number)) << t.name;
    EXPECT_EQ(&judgeTraits(t.number), &t) << t.name;
  }
}

// The pages read the table through the committed script: it must be what the table writes now.
TEST(JudgeTypeTable, CommittedScriptIsWrittenFromTheTable) {
  std::ifstream in(JUDGE_TYPES_SCRIPT, std::ios::binary);
  ASSERT_TRUE(in) << JUDGE_TYPES_SCRIPT;
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == judgeTypesScript())
      << JUDGE_TYPES_SCRIPT << " differs from the judge-type table; write it again with\n"
      << "  cmake --build <build> --target judge-types-js";
}

}  // namespace
}  // namespace pw
