// End to end: generated batches of English word questions (judge type 8) are scanned by the real
// Pagewright under scanhost, in a working folder with the hand-built English weights over the
// generator's vocabulary. Every question's score, mark and fixed level must equal the truth.
// Without the weights every sheet still gets its record and the load failure is told once.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "occupancy.h"
#include "scanned_batch.h"

namespace {

using namespace pwtest;
using pw::sheetgen::Options;

Options englishOptions() {
  Options o;
  o.seed = 251;
  o.sheets = 6;
  o.pages = 2;
  o.judgeTypes = {8, 1};
  o.perTypeEach = {8, 1};
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  o.skew = {-1.0, 1.0};
  o.scaleX = {0.98, 1.02};
  o.scaleY = {0.98, 1.02};
  o.noise = 4;
  return o;
}

const pw::SubjectResultInfo* find(const pw::ResultInfo& r, const std::string& number) {
  for (const auto& q : r.SubjectResult)
    if (q.SubjectName == number) return &q;
  return nullptr;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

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
      if (q.JudgeType == 8)
        seen.insert(q.Written[0].empty() ? "nothing" : q.Score > 0 ? "right" : "other word");
  for (const char* what : {"nothing", "right", "other word"}) EXPECT_EQ(seen.count(what), 1u) << what;

  ASSERT_EQ(b->exitCode, 0) << b->log;
  ASSERT_EQ(b->sheets.size(), truth.Sheets.size()) << b->log;
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_NE(s.truth, nullptr);
    const auto& t = *s.truth;
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + ": " + s.line);
    ASSERT_EQ(s.readError, "") << s.recordPath;
    for (const auto& q : t.Questions) {
      if (q.JudgeType != 8) continue;
      SCOPED_TRACE("question " + q.Number + ", written \"" + q.Written[0] + "\"");
      const pw::SubjectResultInfo* got = find(s.result, q.Number);
      ASSERT_NE(got, nullptr);
      EXPECT_FLOAT_EQ(got->ScoreResult, q.Score);
      if (q.Level >= 0) EXPECT_EQ(got->AIConfidenceLevel, q.Level);
      EXPECT_TRUE(got->RecResult.empty());
      ASSERT_EQ(got->RedMark.size(), 1u);
      const auto& want = q.Marks[0];
      EXPECT_EQ(got->RedMark[0].RedMarkType, want.Type);
      int source = -1;
      double x = 0, y = 0;
      ASSERT_TRUE(truthPoint(truth, t, static_cast<int>(want.Page), want.X, want.Y, source, x, y));
      EXPECT_EQ(got->RedMark[0].PageName, source);
      ASSERT_EQ(got->RedMark[0].XYPosition.size(), 2u);
      EXPECT_NEAR(static_cast<double>(got->RedMark[0].XYPosition[0]), x, 8);
      EXPECT_NEAR(static_cast<double>(got->RedMark[0].XYPosition[1]), y, 8);
    }
    EXPECT_FLOAT_EQ(s.result.ScoreAllResult, t.TotalScore);
  }
}

TEST(EnglishEndToEnd, WithoutTheNetworkEverySheetGetsItsRecord) {
  ScanSetup setup;
  setup.workdir = true;  // an empty working folder: no nnPara
  std::string error;
  auto b = scanGeneratedBatch("english-bare", englishOptions(), error, setup);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->exitCode, 0) << b->log;
  ASSERT_EQ(b->sheets.size(), b->truth.Sheets.size()) << b->log;
  EXPECT_EQ(occurrences(b->log, "加载手写英语单词神经网络参数失败！"), 1u);
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_NE(s.truth, nullptr);
    SCOPED_TRACE("sheet " + std::to_string(s.truth->Sheet));
    ASSERT_EQ(s.readError, "") << s.recordPath;
    for (const auto& q : s.truth->Questions) {
      if (q.JudgeType != 8) continue;
      const pw::SubjectResultInfo* got = find(s.result, q.Number);
      ASSERT_NE(got, nullptr) << q.Number;
      // Nothing can be recognised: wrong, and low confidence where there was writing to read.
      EXPECT_FLOAT_EQ(got->ScoreResult, 0) << q.Number;
      EXPECT_EQ(got->AIConfidenceLevel, q.Written[0].empty() ? 1 : pw::ConfidenceLow) << q.Number;
    }
  }
}

}  // namespace
