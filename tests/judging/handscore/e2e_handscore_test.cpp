// End to end: generated batches with hand-written score questions (judge type 12) of every box
// shape are scanned by the real Pagewright under scanhost, in a working folder that holds the
// hand-built digit parameter set. Every question must come back with the score and recognition
// of the ground truth; without the parameter set every box reads -1 and the question gets full
// marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "batch_checks.h"
#include "occupancy.h"

namespace {

using namespace pwtest;
using pw::sheetgen::Options;

struct HandScoreCase {
  const char* name;
  Options options;
  bool networks;  // the digit parameter set lies in Pagewright's working folder
};

void PrintTo(const HandScoreCase& c, std::ostream* os) { *os << c.name; }

Options handScoreOptions(uint64_t seed, int modelDpi) {
  Options o = feederBatch(seed, {12, 1}, {10, 1});  // every box shape twice
  o.modelDpi = modelDpi;
  return o;
}

std::vector<HandScoreCase> cases() {
  return {{"varied", handScoreOptions(121, 100), true},
          {"dpi200", handScoreOptions(122, 200), true},
          {"without_networks", handScoreOptions(121, 100), false}};
}

const char kNotLoaded[] = "hand-written score: the digit network DigitalNNPara is not loaded: boxes read -1";

class HandScoreEndToEnd : public testing::TestWithParam<HandScoreCase> {};

TEST_P(HandScoreEndToEnd, EveryScoreMatchesTheTruth) {
  const HandScoreCase& c = GetParam();
  ScanSetup setup;
  setup.workdir = true;
  if (c.networks)
    setup.prepare = [](const std::string& dir) { return pw::nnkit::writeOccupancyParams(pw::nnkit::Net::kDigit, dir); };
  std::string error;
  auto b = scanGeneratedBatch(std::string("handscore-") + c.name, c.options, error, setup);
  ASSERT_TRUE(b) << error;
  const auto& truth = b->truth;
  pw::ModelAxisInfo layout;
  pw::ModelPicInfo pics;
  ASSERT_EQ(pw::sheetgen::buildLayout(c.options, layout, pics), "");
  auto fullScore = [&](const std::string& number) {
    for (const auto& q : layout.Sections[0].Questions)
      if (q.Number == number) return q.Score;
    return -1.0f;
  };

  // The batch holds what it is meant to test: empty boxes, tens and half digits, scores above
  // the full score.
  std::set<std::string> seen;
  for (const auto& t : truth.Sheets)
    for (const auto& q : t.Questions) {
      if (q.JudgeType != 12) continue;
      const auto& d = q.Digits;
      ASSERT_EQ(d.size(), 3u);
      if (d[0] < 0 && d[1] < 0 && d[2] < 0) seen.insert("nothing");
      if (d[0] > 0) seen.insert("tens");
      if (d[2] == 5) seen.insert("half 5");
      if (d[2] == 0) seen.insert("half 0");
      const float sum = (d[0] > 0 ? 10.0f * d[0] : 0) + (d[1] > 0 ? d[1] : 0) + (d[2] > 0 ? 0.5f : 0);
      if (sum > q.Score && !q.Cells.size()) seen.insert("over");
    }
  if (c.networks)
    for (const char* what : {"nothing", "tens", "half 5", "half 0", "over"}) EXPECT_EQ(seen.count(what), 1u) << what;

  ASSERT_TRUE(everySheetCameBack(*b));
  bool anyWritten = false;
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordOfEveryQuestion(s));
    SCOPED_TRACE(sheetTrace(s));
    const auto& t = *s.truth;
    const pw::ResultInfo& r = s.result;
    EXPECT_EQ(r.ScoreAllResult, scoreSum(r));
    for (const auto& q : t.Questions) {
      if (q.JudgeType != 12) continue;
      SCOPED_TRACE("question " + q.Number + ", digits " + std::to_string(q.Digits[0]) + " " +
                   std::to_string(q.Digits[1]) + " " + std::to_string(q.Digits[2]));
      const pw::SubjectResultInfo* it = findQuestion(r, q.Number);
      ASSERT_NE(it, nullptr);
      EXPECT_EQ(it->JudgeType, 12);
      EXPECT_FALSE(it->GridDetail.isNull());
      EXPECT_TRUE(it->GridDetail.empty());
      ASSERT_EQ(it->RedMark.size(), 1u);
      EXPECT_EQ(it->RedMark[0].RedMarkType, pw::MarkNone);
      ASSERT_FALSE(it->RecResult.isNull());
      if (c.networks) {
        EXPECT_EQ(std::vector<int64_t>(it->RecResult), std::vector<int64_t>(q.Cells));
        EXPECT_FLOAT_EQ(it->ScoreResult, q.Score);
      } else {
        // Without the digit network no box gives a digit: full marks.
        EXPECT_EQ(std::vector<int64_t>(it->RecResult), std::vector<int64_t>{-1});
        EXPECT_FLOAT_EQ(it->ScoreResult, fullScore(q.Number));
        anyWritten |= q.Digits[0] >= 0 || q.Digits[1] >= 0 || q.Digits[2] >= 0;
      }
    }
    if (c.networks) {
      EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);
    }
  }
  if (!c.networks) {
    ASSERT_TRUE(anyWritten);
    EXPECT_NE(b->log.find(kNotLoaded), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, HandScoreEndToEnd, testing::ValuesIn(cases()), caseName<HandScoreCase>);

}  // namespace
