// End to end: generated batches of English word questions (judge type 8) are scanned by the real
// Pagewright under scanhost, in a working folder with the hand-built English weights over the
// generator's vocabulary. Every question's score, mark and fixed level must equal the truth.
// Without the weights every sheet still gets its record and the load failure is told once.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "batch_checks.h"
#include "occupancy.h"

namespace {

using namespace pwtest;
using pw::sheetgen::Options;

Options englishOptions() { return feederBatch(251, {8, 1}, {8, 1}); }

TEST(EnglishEndToEnd, EveryWordQuestionMatchesTheTruth) {
  ScanSetup setup;
  setup.workdir = true;
  setup.prepare = [](const std::string& dir) {
    return pw::nnkit::writeEnglishOccupancyParams(pw::sheetgen::englishVocabulary(), dir);
  };
  std::string error;
  auto b = scanGeneratedBatch("english", englishOptions(), error, setup);
  ASSERT_TRUE(b) << error;
  const auto& truth = b->truth;

  std::set<std::string> seen;
  for (const auto& t : truth.Sheets)
    for (const auto& q : t.Questions)
      if (q.JudgeType == 8) seen.insert(q.Written[0].empty() ? "nothing" : q.Score > 0 ? "right" : "other word");
  for (const char* what : {"nothing", "right", "other word"}) EXPECT_EQ(seen.count(what), 1u) << what;

  ASSERT_TRUE(everySheetCameBack(*b));
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordReadBack(s));
    const auto& t = *s.truth;
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + ": " + s.line);
    for (const auto& q : t.Questions) {
      if (q.JudgeType != 8) continue;
      SCOPED_TRACE("question " + q.Number + ", written \"" + q.Written[0] + "\"");
      const pw::SubjectResultInfo* got = findQuestion(s.result, q.Number);
      ASSERT_NE(got, nullptr);
      EXPECT_FLOAT_EQ(got->ScoreResult, q.Score);
      if (q.Level >= 0) EXPECT_EQ(got->AIConfidenceLevel, q.Level);
      EXPECT_TRUE(got->RecResult.empty());
      ASSERT_EQ(got->RedMark.size(), 1u);
      EXPECT_EQ(got->RedMark[0].RedMarkType, q.Marks[0].Type);
      ASSERT_NO_FATAL_FAILURE(expectMarkAt(truth, t, q.Marks[0], got->RedMark[0], "mark"));
    }
    EXPECT_FLOAT_EQ(s.result.ScoreAllResult, t.TotalScore);
  }
}

TEST(EnglishEndToEnd, WithoutTheNetworkEverySheetGetsItsRecord) {
  std::string error;
  auto b = scanWithoutNetworks("english-bare", englishOptions(), error);
  ASSERT_TRUE(b) << error;
  ASSERT_TRUE(everySheetCameBack(*b));
  EXPECT_EQ(occurrences(b->log, "加载手写英语单词神经网络参数失败！"), 1u);
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordReadBack(s));
    SCOPED_TRACE("sheet " + std::to_string(s.truth->Sheet));
    for (const auto& q : s.truth->Questions) {
      if (q.JudgeType != 8) continue;
      const pw::SubjectResultInfo* got = findQuestion(s.result, q.Number);
      ASSERT_NE(got, nullptr) << q.Number;
      // Nothing can be recognised: wrong, and low confidence where there was writing to read.
      EXPECT_FLOAT_EQ(got->ScoreResult, 0) << q.Number;
      EXPECT_EQ(got->AIConfidenceLevel, q.Written[0].empty() ? 1 : pw::ConfidenceLow) << q.Number;
    }
  }
}

}  // namespace
