// The sheet generator's struck blanks (judge type 11) and sentence breaks (type 3): the
// layout keeps the sizes and gaps the judges expect, printed characters stay clear of the
// break cells, and the truth follows the strokes drawn (none without red marks or on absent
// sheets).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "codec.h"
#include "layout.h"
#include "sheetgen.h"

namespace pw::sheetgen {
namespace {

namespace fs = std::filesystem;

// Names a folder that does not exist yet. The process id and the counter keep parallel runs and
// objects apart, and remove_all clears what an earlier process with the same id may have left.
struct TempDir {
  fs::path path;
  TempDir() {
    static std::atomic<int> n{0};
    path = fs::temp_directory_path() / ("sheetgen_strokes_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(path);
  }
  ~TempDir() {
    // With an error_code a failed removal is not thrown; an exception leaving a destructor would
    // end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Millimetres to whole pixels, rounded to the nearest: 3 mm at 100 dpi is 11.8, so 12. Edges
// rounded one by one can make a length differ by a pixel, which the size checks below allow for.
int64_t mm(double v, int dpi) { return std::lround(v * dpi / 25.4); }

TEST(SheetgenStrokes, LayoutOfBlanksAndBreakCells) {
  for (int dpi : {100, 200}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    Options o;
    o.seed = 51;
    o.sheets = 0;
    o.modelDpi = dpi;
    o.judgeTypes = {11, 3};
    o.perTypeEach = {4, 2};
    TempDir dir;
    Truth truth;
    ASSERT_EQ(generate(o, dir.path.string(), &truth), "");
    // Folder and file name are joined without a separator, so TemplateFolder has to end in one.
    ReadAxisResult layout = ReadAxis(truth.TemplateFolder + "JSON.txt", truth.TemplateFolder + "JSON_PIC_CARD.txt");
    ASSERT_EQ(layout.status, 0);
    const HwAxisInfo& a = layout.table.at(truth.Sections[0].PaperKey);
    std::set<bool> belowSum;
    std::set<int64_t> breakScores;
    for (const auto& [number, s] : a.SubAxisDB) {
      SCOPED_TRACE("question " + number);
      if (s.SubCorrectType == 11) {
        ASSERT_GE(s.subCheckCellsAxis.size(), 2u);
        ASSERT_LE(s.subCheckCellsAxis.size(), 4u);
        ASSERT_EQ(s.subCheckCellsScore.size(), s.subCheckCellsAxis.size());
        float sum = 0;
        // -1 stands for no sub-question before this one. The gap is taken from the bottom of one
        // row's first blank to the top of the next row's first blank.
        int64_t lastBottom = -1;
        for (size_t i = 0; i < s.subCheckCellsAxis.size(); ++i) {
          const std::vector<int64_t>& row = s.subCheckCellsAxis[i];
          ASSERT_EQ(s.subCheckCellsScore[i].size(), 1u);
          sum += s.subCheckCellsScore[i][0];
          ASSERT_EQ(row.size() % 5, 0u);
          ASSERT_GE(row.size() / 5, 1u);
          ASSERT_LE(row.size() / 5, 3u);
          // Five numbers per blank, page, x1, y1, x2, y2, so row[k - 5 + 3] is the right edge of
          // the blank before.
          for (size_t k = 0; k < row.size(); k += 5) {
            const int64_t w = row[k + 3] - row[k + 1], h = row[k + 4] - row[k + 2];
            EXPECT_GE(w, mm(20, dpi) - 1);
            EXPECT_GE(h, mm(5, dpi) - 1);
            EXPECT_LE(h, mm(8, dpi) + 1);
            if (k > 0) EXPECT_GE(row[k + 1] - row[k - 5 + 3], mm(3, dpi) - 1);  // 3 mm to the blank before
          }
          if (lastBottom >= 0) EXPECT_GE(row[2] - lastBottom, mm(3, dpi) - 1);
          lastBottom = row[4];
        }
        EXPECT_LE(s.subScore, sum);
        belowSum.insert(s.subScore < sum);
      } else {
        ASSERT_EQ(s.SubCorrectType, 3);
        ASSERT_EQ(s.subAnswer.size(), s.subGridAxis.size() / 5);
        breakScores.insert(s.subAnswer.begin(), s.subAnswer.end());
      }
    }
    // Both outcomes must turn up: questions whose full score equals the sum of their parts and
    // questions where it is lower. Another seed or other question counts may not yield both.
    EXPECT_EQ(belowSum.size(), 2u);
    EXPECT_EQ(breakScores, (std::set<int64_t>{-1, 0, 1}));

    // No printed pixel within 1 mm of a break cell, the cell included.
    for (const auto& [number, s] : a.SubAxisDB) {
      if (s.SubCorrectType != 3) continue;
      for (size_t k = 0; k + 5 <= s.subGridAxis.size(); k += 5) {
        const int64_t* c = s.subGridAxis.data() + k;
        RgbImage img;
        ASSERT_EQ(loadPicture((fs::path(truth.TemplateFolder) / truth.Sections[0].ModelFiles[c[0]]).string(), img), "");
        // 1 mm rounds to 4 pixels at 100 dpi and to 8 at 200, so the border checked around the
        // cell is 3 or 7 pixels wide.
        const int64_t clear = mm(1, dpi) - 1;
        int dark = 0;
        for (int64_t y = c[2] - clear; y <= c[4] + clear; ++y)
          for (int64_t x = c[1] - clear; x <= c[3] + clear; ++x) {
            const uint8_t* p = img.pixel(static_cast<int>(x), static_cast<int>(y));
            // The mean of the three channels in whole numbers: a sum of 479 gives 159 and counts
            // as dark, 480 gives 160 and does not.
            dark += (p[0] + p[1] + p[2]) / 3 < 160 ? 1 : 0;
          }
        EXPECT_EQ(dark, 0) << "question " << number << " cell " << k / 5;
      }
    }
  }
}

TEST(SheetgenStrokes, TruthFollowsTheStrokes) {
  for (bool marks : {true, false}) {
    SCOPED_TRACE(marks ? "red marks" : "no red marks");
    Options o;
    o.seed = 52;
    o.sheets = 5;
    o.judgeTypes = {11, 3};
    o.perTypeEach = {3, 2};
    o.redMarks = marks;
    o.absent = {2};
    TempDir dir;
    Truth truth;
    ASSERT_EQ(generate(o, dir.path.string(), &truth), "");
    ReadAxisResult layout = ReadAxis(truth.TemplateFolder + "JSON.txt", truth.TemplateFolder + "JSON_PIC_CARD.txt");
    ASSERT_EQ(layout.status, 0);
    const HwAxisInfo& a = layout.table.at(truth.Sections[0].PaperKey);
    std::set<bool> kept;
    for (const SheetTruth& t : truth.Sheets)
      for (const QuestionTruth& q : t.Questions) {
        SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + " question " + q.Number);
        const subAxisInfo& s = a.SubAxisDB.at(q.Number);
        if (q.JudgeType == 11) {
          EXPECT_TRUE(q.Cells.empty() && !q.Cells.isNull());
          ASSERT_EQ(q.SubCells.size(), s.subCheckCellsAxis.size());
          for (const auto& sc : q.SubCells) EXPECT_TRUE(sc.empty() && !sc.isNull());
          float sum = 0;
          for (const auto& r : s.subCheckCellsScore) sum += r[0];
          // The question's own score caps the sum of its parts: parts of 2 and 2 under a subScore
          // of 3 give 3.
          const float full = std::min(sum, s.subScore);
          EXPECT_LE(q.Score, full);
          if (!marks || t.Absent) EXPECT_EQ(q.Score, full);
          kept.insert(q.Score == full);
        } else {
          float marked = 0;
          // q.Cells holds cell indexes into subAnswer, so a marked -1 and a marked 1 cancel out.
          // The sum goes to MarkedScore, while the question's Score stays 0.
          for (int64_t c : q.Cells) marked += static_cast<float>(s.subAnswer[static_cast<size_t>(c)]);
          EXPECT_EQ(q.MarkedScore, marked);
          EXPECT_EQ(q.Score, 0.0f);
          if (t.Absent) EXPECT_TRUE(q.Cells.empty());
        }
      }
    // Without red marks each type 11 question keeps its full score, so only the marked run can
    // show both outcomes.
    if (marks) EXPECT_EQ(kept.size(), 2u) << "struck and kept questions";
  }
}

}  // namespace
}  // namespace pw::sheetgen
