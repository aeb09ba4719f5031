// End to end: generated batches of hand-written fill-in questions (judge types 6 and 7) are
// scanned by the real Pagewright under scanhost, in a working folder with the hand-built digit,
// letter and Chinese-character parameter sets. Every question must come back with the score,
// score cells, marks and confidence of the ground truth. Without the parameter sets every sheet
// still gets its record, each network's load failure is told once and the teacher's ticks still
// score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "batch_checks.h"
#include "occupancy.h"

namespace {

using namespace pwtest;
using pw::sheetgen::Options;

Options fillInOptions() { return feederBatch(241, {6, 7}, {4, 6}); }

std::string writeNetworks(const std::string& dir) {
  for (auto net : {pw::nnkit::Net::kDigit, pw::nnkit::Net::kLetter, pw::nnkit::Net::kHanzi})
    if (std::string err = pw::nnkit::writeOccupancyParams(net, dir); !err.empty()) return err;
  return "";
}

TEST(FillInEndToEnd, EveryQuestionMatchesTheTruth) {
  const Options o = fillInOptions();
  ScanSetup setup;
  setup.workdir = true;
  setup.prepare = writeNetworks;
  std::string error;
  auto b = scanGeneratedBatch("fillin", o, error, setup);
  ASSERT_TRUE(b) << error;
  const auto& truth = b->truth;

  // The batch holds what it is meant to test: ticked cells, right and wrong writing, marks on
  // a later box, both match modes.
  std::set<std::string> seen;
  for (const auto& t : truth.Sheets)
    for (const auto& q : t.Questions) {
      if (q.JudgeType == 6) seen.insert(q.Cells.empty() ? (q.Score > 0 ? "6 right" : "6 wrong") : "6 ticked");
      if (q.JudgeType == 7)
        for (const auto& m : q.Marks) seen.insert(m.Type == 1 ? "7 right" : "7 wrong");
    }
  for (const char* what : {"6 right", "6 wrong", "6 ticked", "7 right", "7 wrong"})
    EXPECT_EQ(seen.count(what), 1u) << what;

  ASSERT_TRUE(everySheetCameBack(*b));
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordOfEveryQuestion(s));
    SCOPED_TRACE(sheetTrace(s));
    const auto& t = *s.truth;
    const pw::ResultInfo& r = s.result;
    for (const auto& q : t.Questions) {
      std::string written;
      for (const auto& w : q.Written) written += "[" + w + "]";
      SCOPED_TRACE("question " + q.Number + ", judge type " + std::to_string(q.JudgeType) + ", written " + written);
      const pw::SubjectResultInfo* got = findQuestion(r, q.Number);
      ASSERT_NE(got, nullptr);
      EXPECT_FLOAT_EQ(got->ScoreResult, q.Score);
      EXPECT_EQ(std::vector<int64_t>(got->RecResult), std::vector<int64_t>(q.Cells));
      EXPECT_EQ(got->AIConfidenceLevel, q.Level);
      EXPECT_EQ(got->GridDetail.size(), q.JudgeType == 6 ? 3u : 0u);
      ASSERT_EQ(got->RedMark.size(), q.Marks.size());
      for (size_t k = 0; k < q.Marks.size(); ++k) {
        const auto& want = q.Marks[k];
        const auto& mark = got->RedMark[k];
        EXPECT_EQ(mark.RedMarkType, want.Type) << "mark " << k;
        if (want.Type == 0) {
          EXPECT_TRUE(mark.XYPosition.empty());
          continue;
        }
        ASSERT_NO_FATAL_FAILURE(expectMarkAt(truth, t, want, mark, "mark " + std::to_string(k)));
      }
    }
    EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);
  }
}

TEST(FillInEndToEnd, WithoutNetworksEverySheetGetsItsRecord) {
  std::string error;
  auto b = scanWithoutNetworks("fillin-bare", fillInOptions(), error);
  ASSERT_TRUE(b) << error;
  ASSERT_TRUE(everySheetCameBack(*b));
  for (const char* text :
       {"加载手写数字神经网络参数失败！", "加载手写字母神经网络参数失败！", "加载手写汉字神经网络参数失败！"})
    EXPECT_EQ(occurrences(b->log, text), 1u) << text;
  bool ticked = false;
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordReadBack(s));
    SCOPED_TRACE("sheet " + std::to_string(s.truth->Sheet));
    for (const auto& q : s.truth->Questions) {
      const pw::SubjectResultInfo* got = findQuestion(s.result, q.Number);
      ASSERT_NE(got, nullptr) << q.Number;
      if (q.JudgeType == 6 && !q.Cells.empty()) {
        ticked = true;
        EXPECT_FLOAT_EQ(got->ScoreResult, q.Score) << q.Number;
      } else {
        // Nothing can be recognised: no blank matches, and type 7 asks for review.
        EXPECT_FLOAT_EQ(got->ScoreResult, 0) << q.Number;
        if (q.JudgeType == 7) EXPECT_EQ(got->AIConfidenceLevel, pw::ConfidenceLow) << q.Number;
      }
    }
  }
  EXPECT_TRUE(ticked);
}

}  // namespace
