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

#include "occupancy.h"
#include "scanned_batch.h"

namespace {

using namespace pwtest;
using pw::sheetgen::Options;

Options fillInOptions() {
  Options o;
  o.seed = 241;
  o.sheets = 6;
  o.pages = 2;
  o.judgeTypes = {6, 7};
  o.perTypeEach = {4, 6};
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  o.skew = {-1.0, 1.0};
  o.scaleX = {0.98, 1.02};
  o.scaleY = {0.98, 1.02};
  o.noise = 4;
  return o;
}

std::string writeNetworks(const std::string& dir) {
  for (auto net : {pw::nnkit::Net::kDigit, pw::nnkit::Net::kLetter, pw::nnkit::Net::kHanzi})
    if (std::string err = pw::nnkit::writeOccupancyParams(net, dir); !err.empty()) return err;
  return "";
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

const pw::SubjectResultInfo* find(const pw::ResultInfo& r, const std::string& number) {
  for (const auto& q : r.SubjectResult)
    if (q.SubjectName == number) return &q;
  return nullptr;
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
  for (const char* what : {"6 right", "6 wrong", "6 ticked", "7 right", "7 wrong"}) EXPECT_EQ(seen.count(what), 1u) << what;

  ASSERT_EQ(b->exitCode, 0) << b->log;
  ASSERT_EQ(b->sheets.size(), truth.Sheets.size()) << b->log;
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_NE(s.truth, nullptr);
    const auto& t = *s.truth;
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + ": " + s.line);
    ASSERT_EQ(s.readError, "") << s.recordPath;
    const pw::ResultInfo& r = s.result;
    ASSERT_EQ(r.SubjectResult.size(), t.Questions.size());
    for (const auto& q : t.Questions) {
      std::string written;
      for (const auto& w : q.Written) written += "[" + w + "]";
      SCOPED_TRACE("question " + q.Number + ", judge type " + std::to_string(q.JudgeType) + ", written " + written);
      const pw::SubjectResultInfo* got = find(r, q.Number);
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
        int source = -1;
        double x = 0, y = 0;
        ASSERT_TRUE(truthPoint(truth, t, static_cast<int>(want.Page), want.X, want.Y, source, x, y));
        EXPECT_EQ(mark.PageName, source) << "mark " << k;
        ASSERT_EQ(mark.XYPosition.size(), 2u);
        EXPECT_NEAR(static_cast<double>(mark.XYPosition[0]), x, 8) << "mark " << k;
        EXPECT_NEAR(static_cast<double>(mark.XYPosition[1]), y, 8) << "mark " << k;
      }
    }
    EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);
  }
}

TEST(FillInEndToEnd, WithoutNetworksEverySheetGetsItsRecord) {
  ScanSetup setup;
  setup.workdir = true;  // an empty working folder: no nnPara
  std::string error;
  auto b = scanGeneratedBatch("fillin-bare", fillInOptions(), error, setup);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->exitCode, 0) << b->log;
  ASSERT_EQ(b->sheets.size(), b->truth.Sheets.size()) << b->log;
  for (const char* text : {"加载手写数字神经网络参数失败！", "加载手写字母神经网络参数失败！", "加载手写汉字神经网络参数失败！"})
    EXPECT_EQ(occurrences(b->log, text), 1u) << text;
  bool ticked = false;
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_NE(s.truth, nullptr);
    SCOPED_TRACE("sheet " + std::to_string(s.truth->Sheet));
    ASSERT_EQ(s.readError, "") << s.recordPath;
    for (const auto& q : s.truth->Questions) {
      const pw::SubjectResultInfo* got = find(s.result, q.Number);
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
