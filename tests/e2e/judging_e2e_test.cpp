// End to end: a generated batch of two-page sheets (one turned by a half, one with its code
// on the second side, one whose paper code is damaged, one absent, student numbers by code or
// bubbles) is scanned from its picture folder by the real Pagewright under scanhost. Every
// sheet must come back as one record with the right paper key, student number, absence flag
// and question areas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace pw;
using namespace pwtest;

// Checks one judged area [picture, x, y, w, h] against the layout area [page, x1, y1, x2, y2]:
// the area's corners through the truth, 30 pixels of margin across and 30 down (60 from a
// span of 200 rows, either when the span is too close to tell), held inside the side.
void expectArea(const sheetgen::Truth& paper, const sheetgen::SheetTruth& t, const int64_t* area, const int64_t* got) {
  const int page = static_cast<int>(area[0]);
  const int64_t cx[4] = {area[1], area[3], area[3], area[1]};
  const int64_t cy[4] = {area[2], area[2], area[4], area[4]};
  double xs[4], ys[4];
  int source = 0;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(
        truthPoint(paper, t, page, static_cast<double>(cx[k]), static_cast<double>(cy[k]), source, xs[k], ys[k]));
  }
  const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  const double W = std::lround(210.0 * sheetgen::kScanDpi / 25.4) - 1;
  const double H = std::lround(297.0 * sheetgen::kScanDpi / 25.4) - 1;
  EXPECT_EQ(got[0], source);
  EXPECT_NEAR(static_cast<double>(got[1]), std::max(1.0, x0 - 30), 8);
  EXPECT_NEAR(static_cast<double>(got[1] + got[3] - 1), std::min(W, x1 + 30), 8);
  const double top = static_cast<double>(got[2]), bottom = static_cast<double>(got[2] + got[4] - 1);
  std::vector<double> margins{y1 - y0 >= 200 ? 60.0 : 30.0};
  if (std::fabs(y1 - y0 - 200) < 8) margins = {30.0, 60.0};
  bool near = false;
  for (double my : margins) {
    near |= std::fabs(top - std::max(1.0, y0 - my)) <= 8 && std::fabs(bottom - std::min(H, y1 + my)) <= 8;
  }
  EXPECT_TRUE(near) << "rows " << top << ".." << bottom << " against " << y0 << ".." << y1;
}

TEST(JudgingEndToEnd, ScannedBatchGivesOneRecordPerSheet) {
  sheetgen::Options o;
  o.seed = 1;
  o.sheets = 6;
  o.pages = 2;
  feederScans(o, 20);
  o.damaged = {4};
  o.absent = {5};
  o.student = sheetgen::StudentMode::kBoth;
  ScanSetup setup;
  setup.timeout = 300;
  std::string error;
  auto b = scanGeneratedBatch("judging", o, error, setup);
  ASSERT_TRUE(b) << error;

  // The batch holds what it is meant to test.
  const auto& sheets = b->truth.Sheets;
  ASSERT_EQ(sheets.size(), 6u);
  auto any = [&](auto pred) { return std::any_of(sheets.begin(), sheets.end(), pred); };
  ASSERT_TRUE(any([](const auto& t) { return t.QuarterTurn == 180; }));
  ASSERT_TRUE(any([](const auto& t) { return t.CodeSide == 1 && t.CodeReadable; }));
  ASSERT_TRUE(any([](const auto& t) { return !t.CodeReadable; }));
  ASSERT_TRUE(any([](const auto& t) { return !t.StudentCode.empty(); }));
  ASSERT_TRUE(any([](const auto& t) { return t.StudentCode.empty(); }));

  // Records come in the order the sheets were handed over (the sheets with a readable code as
  // they were scanned, then the others in sheet order); each stands beside its sheet's truth.
  ASSERT_TRUE(everySheetCameBack(*b));

  const std::string key = b->truth.Sections[0].PaperKey;
  ReadAxisResult axis = readPaperLayout(*b);
  ASSERT_EQ(axis.status, 0);
  const HwAxisInfo& layout = axis.table.at(key);

  for (size_t i = 0; i < b->sheets.size(); ++i) {
    const ScannedSheet& s = b->sheets[i];
    ASSERT_NE(s.truth, nullptr);
    const sheetgen::SheetTruth& t = *s.truth;
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + ": " + s.line);
    const std::string& seq = s.seq;
    EXPECT_EQ(s.paperKey, key);
    const std::string suffix = "_" + std::to_string(i);
    ASSERT_GE(seq.size(), suffix.size());
    EXPECT_EQ(seq.substr(seq.size() - suffix.size()), suffix);

    ASSERT_TRUE(recordReadBack(s));
    const ResultInfo& r = s.result;
    std::string number;
    for (const NoDetailInfo& d : r.StudentNumber.NoDetail) number += static_cast<char>('0' + d.RecResult);
    EXPECT_EQ(r.StudentNumber.IsRec, 1);
    EXPECT_EQ(number, t.StudentNumber);
    // The number comes from the student-number code where the sheet has one, else from the
    // bubbles (the code of a sheet whose paper code is damaged is read all the same).
    ASSERT_FALSE(r.StudentNumber.NoDetail.empty());
    EXPECT_EQ(r.StudentNumber.NoDetail[0].X.isNull(), !t.StudentCode.empty());
    EXPECT_EQ(r.IsAbsenceMarked, t.Absent ? 1 : 0);
    // The absence box as a rectangle of the side it lies on, no margin.
    ASSERT_EQ(layout.absenceAxis.size(), 7u);
    ASSERT_EQ(r.AbsenceAxis.size(), 5u);
    ScanBox absence;
    ASSERT_TRUE(truthBox(b->truth, t, layout.absenceAxis.data(), absence));
    EXPECT_EQ(r.AbsenceAxis[0], layout.absenceAxis[0]);
    expectNearBox(r.AbsenceAxis.data(), absence, "absence box");

    ASSERT_EQ(r.SubjectResult.size(), layout.SubAxisDB.size());
    for (const SubjectResultInfo& q : r.SubjectResult) {
      SCOPED_TRACE("question " + q.SubjectName);
      const subAxisInfo& sub = layout.SubAxisDB.at(q.SubjectName);
      size_t k = 0;
      for (size_t a = 0; a + 5 <= sub.subRange.size(); a += 5) {
        if (sub.subRange[a] > 3) continue;
        ASSERT_LE(k + 5, q.SubjectRange.size());
        expectArea(b->truth, t, sub.subRange.data() + a, q.SubjectRange.data() + k);
        k += 5;
      }
      EXPECT_EQ(k, q.SubjectRange.size());
    }
    // Both result pictures of the sheet were written.
    for (int side = 0; side < 2; ++side)
      EXPECT_TRUE(fs::exists(b->out + b->truth.Uuid + "/" + seq + "_" + std::to_string(side) + ".png")) << side;
  }
}

}  // namespace
