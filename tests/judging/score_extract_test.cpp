// Score extraction on small synthetic sheets: pages painted by hand with their PageOpLog,
// page shifts and source sizes, so every mapped rectangle can be worked out exactly.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model_tables.h"
#include "score_extract.h"

namespace {

using namespace pw;

const std::string kKey = "123456789012345670";

// One sheet of synthetic corrected pages. Page p is W x H; its model start point lies at
// (30, 20) and its Start at (10, 5), so a layout point (x, y) lies at (x - 20, y - 15).
struct SyntheticSheet {
  std::shared_ptr<HwModelInfo> model = std::make_shared<HwModelInfo>();
  PicCorrectResult c;
  std::map<int, PageSize> src;
  HwAxisInfo layout;
  SystemParaInfo para;
  SystemConstantInfo constant;
  SheetContext context;  // the run context's part that the sheets share

  static constexpr int64_t kDx = 20, kDy = 15;

  // A page whose log maps page pixels to picture `picture` by resize 1/scale then a
  // translation (tx, ty): source = page / ratio + t, as the registration's steps would.
  void addPage(int p, int w, int h, int picture, float ratio, float tx, float ty) {
    c.GrayMatrix[p] = GrayMatrix(static_cast<size_t>(w * h), 0);
    c.GrayMatrixEliminate[p] = GrayMatrix(static_cast<size_t>(w * h), 0);
    c.RedMatrix[p] = RedMatrix(static_cast<size_t>(w * h), 0);
    c.Range[p] = PageSize{static_cast<float>(w), static_cast<float>(h)};
    c.Start[p] = {10, 5};
    model->model_startPoint[p][0] = StartPoint{30, 20};
    appendPageOp(c.ops, p, kTranslationOp, {static_cast<float>(picture), tx, ty});
    appendPageOp(c.ops, p, kResizeOp, {static_cast<float>(picture), ratio, ratio});
    if (src.count(picture) == 0) src[picture] = PageSize{2000.0f, 3000.0f};
  }

  // Paints layout box x1..x2 by y1..y2 (inclusive, layout pixels) of page p on both gray
  // pictures.
  void paint(int p, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t v = 200) {
    const int w = static_cast<int>(c.Range[p].W);
    for (int64_t y = y1 - kDy; y <= y2 - kDy; ++y)
      for (int64_t x = x1 - kDx; x <= x2 - kDx; ++x) {
        c.GrayMatrix[p][static_cast<size_t>(y * w + x)] = v;
        c.GrayMatrixEliminate[p][static_cast<size_t>(y * w + x)] = v;
      }
  }

  SyntheticSheet() {
    para.HwModelDB[kKey] = model;
    addPage(0, 400, 300, 0, 0.5f, 0.0f, 0.0f);
  }

  SheetPages pages() const { return SheetPages{c, src}; }
};

// Ten bubbles of 14 x 8 per digit position, 20 pixels apart across, positions 12 apart down.
std::vector<std::vector<int64_t>> bubbleColumns(int positions) {
  std::vector<std::vector<int64_t>> out;
  for (int i = 0; i < positions; ++i) {
    std::vector<int64_t> col;
    for (int j = 0; j < 10; ++j) {
      const int64_t x1 = 40 + 20 * j, y1 = 40 + 12 * i;
      col.insert(col.end(), {x1, y1, x1 + 13, y1 + 7});
    }
    out.push_back(col);
  }
  return out;
}

void fillBubble(SyntheticSheet& s, int position, int digit) {
  const int64_t x1 = 40 + 20 * digit, y1 = 40 + 12 * position;
  s.paint(0, x1, y1, x1 + 13, y1 + 7);
}

std::vector<int64_t> digits(const ResultInfo& r) {
  std::vector<int64_t> out;
  for (const NoDetailInfo& d : r.StudentNumber.NoDetail) out.push_back(d.RecResult);
  return out;
}

TEST(StudentNumber, BubblesGiveDigitsAndTheirRectanglesOnThePicture) {
  SyntheticSheet s;
  s.layout.stNo = bubbleColumns(3);
  s.layout.stLength = 3;
  fillBubble(s, 0, 3);
  fillBubble(s, 1, 7);
  fillBubble(s, 2, 0);
  ResultInfo r;
  noGridExtract(s.pages(), kInkThreshold, *s.model, s.layout, r);
  EXPECT_EQ(r.StudentNumber.IsRec, 1);
  EXPECT_EQ(digits(r), (std::vector<int64_t>{3, 7, 0}));
  // Bubble 3 of position 0: layout x 100..113, y 40..47 -> page 80..93, 25..32 -> picture
  // (page / 0.5) 160..186, 50..64.
  const NoDetailInfo& d = r.StudentNumber.NoDetail[0];
  EXPECT_EQ(d.X[3], 160);
  EXPECT_EQ(d.Y[3], 50);
  EXPECT_EQ(d.W[3], 27);
  EXPECT_EQ(d.H[3], 15);
  EXPECT_EQ(d.X.size(), 10u);
}

TEST(StudentNumber, APositionWithNothingFilledLeavesTheNumberUnread) {
  SyntheticSheet s;
  s.layout.stNo = bubbleColumns(3);
  fillBubble(s, 0, 5);
  fillBubble(s, 2, 9);
  // A faint mark (darkness 79) is no ink.
  s.paint(0, 40 + 20 * 4, 52, 40 + 20 * 4 + 13, 59, 79);
  ResultInfo r;
  ScanBeforePrintInfo sp;
  noGridExtract(s.pages(), kInkThreshold, *s.model, s.layout, r);
  studentNumberToRecord(r, sp);
  EXPECT_EQ(r.StudentNumber.IsRec, -1);
  EXPECT_EQ(digits(r), (std::vector<int64_t>{5, -1, 9}));
  EXPECT_FALSE(r.StudentNumber.NoDetail[1].X.isNull());  // the bubbles are still listed
  EXPECT_TRUE(sp.StudentNo.empty());
}

TEST(StudentNumber, TwoEquallyFilledBubblesGiveTheLowerDigit) {
  SyntheticSheet s;
  s.layout.stNo = bubbleColumns(1);
  fillBubble(s, 0, 6);
  fillBubble(s, 0, 2);
  ResultInfo r;
  noGridExtract(s.pages(), kInkThreshold, *s.model, s.layout, r);
  EXPECT_EQ(digits(r), (std::vector<int64_t>{2}));
}

TEST(StudentNumber, NoDigitPositionsJudgesNothing) {
  SyntheticSheet s;
  ResultInfo r;
  noGridExtract(s.pages(), kInkThreshold, *s.model, s.layout, r);
  EXPECT_EQ(r.StudentNumber.IsRec, 0);
  EXPECT_TRUE(r.StudentNumber.NoDetail.empty());
  EXPECT_FALSE(r.StudentNumber.NoDetail.isNull());
}

// scoreExtract up to the student number (RecogMode 2 stops there) for each layout mode and
// code text.
TEST(StudentNumber, SourceByModeAndCodeText) {
  struct Case {
    int64_t mode;
    std::string text;
    bool bubble;  // digit 4 filled in the one bubble position
    int64_t isRec;
    std::vector<int64_t> digits;
    std::vector<int64_t> studentNo;
    bool fromBubbles;
  };
  const std::vector<Case> cases = {
      {0, "", true, 1, {4}, {4}, true},
      {0, "987", true, 1, {4}, {4}, true},  // mode 0 reads the bubbles whatever the code says
      {2, "0123", true, 1, {0, 1, 2, 3}, {0, 1, 2, 3}, false},
      {2, "", true, 1, {4}, {4}, true},
      {2, "", false, -1, {-1}, {}, true},
      {1, "", true, -1, {-1, -1, -1}, {}, false},  // stLength entries, no bubbles read
      {1, "56", true, 1, {5, 6}, {5, 6}, false},
      {1, " 12", true, 1, {-16, 1, 2}, {}, false},  // a blank empties StudentNo
      {7, "", true, -1, {-1, -1, -1}, {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.mode) + " text '" + k.text + "'");
    SyntheticSheet s;
    s.para.RecogMode = 2;
    s.layout.StNoType = k.mode;
    s.layout.stLength = 3;
    s.layout.stNo = bubbleColumns(1);
    if (k.bubble) fillBubble(s, 0, 4);
    QrCodeInfo code;
    code.Str = k.text;
    ResultInfo r;
    ScanBeforePrintInfo sp;
    scoreExtract("", code, s.pages(), 2.0f, 2.0f, r, sp, kKey, s.layout, s.para, s.constant, s.context);
    EXPECT_EQ(r.StudentNumber.Mode, k.mode);
    EXPECT_EQ(r.StudentNumber.NumberLength, 3);
    EXPECT_EQ(r.StudentNumber.IsRec, k.isRec);
    EXPECT_EQ(digits(r), k.digits);
    EXPECT_EQ(sp.StudentNo, k.studentNo);
    for (const NoDetailInfo& d : r.StudentNumber.NoDetail) EXPECT_EQ(d.X.isNull(), !k.fromBubbles);
    // Mode 2 stops after the student number.
    EXPECT_TRUE(r.SubjectResult.isNull());
    EXPECT_TRUE(r.AbsenceAxis.isNull());
    EXPECT_EQ(r.DpiVersion, 1);
  }
}

TEST(ScoreExtract, SheetFieldsFromTheSourceSizes) {
  SyntheticSheet s;
  s.addPage(1, 400, 300, 1, 0.5f, 0.0f, 0.0f);
  s.src[0] = PageSize{1653.6f, 2338.4f};
  s.src[1] = PageSize{1654.0f, 2339.5f};
  ResultInfo r;
  ScanBeforePrintInfo sp;
  scoreExtract("", QrCodeInfo{}, s.pages(), 2.0f, 2.0f, r, sp, kKey, s.layout, s.para, s.constant, s.context);
  EXPECT_EQ(std::vector<int64_t>(r.PageRange), (std::vector<int64_t>{0, 1654, 2338, 1, 1654, 2340}));
  EXPECT_EQ(std::vector<int64_t>(r.ScorePosition), (std::vector<int64_t>{0, 551, 233}));
  // No questions: an empty list and a zero total; no absence box in the layout.
  EXPECT_FALSE(r.SubjectResult.isNull());
  EXPECT_TRUE(r.SubjectResult.empty());
  EXPECT_EQ(r.ScoreAllResult, 0.0f);
  EXPECT_TRUE(r.AbsenceAxis.isNull());
  EXPECT_EQ(r.IsAbsenceMarked, 0);
}

TEST(ScoreExtract, PaperWithoutModelEndsTheSheet) {
  SyntheticSheet s;
  s.para.HwModelDB.clear();
  ResultInfo r;
  ScanBeforePrintInfo sp;
  EXPECT_THROW(scoreExtract("", QrCodeInfo{}, s.pages(), 2, 2, r, sp, kKey, s.layout, s.para, s.constant, s.context),
               JudgingError);
}

TEST(AbsenceBox, MeasuredAndMappedWithItsOwnPage) {
  for (bool filled : {false, true}) {
    SyntheticSheet s;
    // Page 1 comes from picture 1, shifted by (100, 40) after a halving.
    s.addPage(1, 400, 300, 1, 0.5f, 100.0f, 40.0f);
    s.layout.absenceAxis = {1, 60, 50, 79, 64, 13, 8};
    if (filled) s.paint(1, 62, 52, 76, 61);
    ResultInfo r;
    absenceMarkJudge(s.pages(), kInkThreshold, *s.model, s.layout, r);
    // Page box 40..59 by 35..49 -> picture 1: 180..218 by 110..138.
    EXPECT_EQ(std::vector<int64_t>(r.AbsenceAxis), (std::vector<int64_t>{1, 180, 110, 39, 29}));
    EXPECT_EQ(r.IsAbsenceMarked, filled ? 1 : 0);
  }
}

TEST(AbsenceBox, HeldInsideTheScannedSide) {
  SyntheticSheet s;
  s.src[0] = PageSize{150.0f, 100.0f};
  s.layout.absenceAxis = {0, 60, 50, 99, 79, 13, 8};  // page 40..79 by 35..64 -> picture 80..158 by 70..128
  ResultInfo r;
  absenceMarkJudge(s.pages(), kInkThreshold, *s.model, s.layout, r);
  EXPECT_EQ(std::vector<int64_t>(r.AbsenceAxis), (std::vector<int64_t>{0, 80, 70, 70, 30}));
}

TEST(AbsenceBox, OnlySevenNumbersAndAPageTheSheetHas) {
  for (const std::vector<int64_t>& axis : std::vector<std::vector<int64_t>>{
           {0, 60, 50, 79, 64, 13}, {0, 60, 50, 79, 64, 13, 8, 1}, {5, 60, 50, 79, 64, 13, 8}}) {
    SyntheticSheet s;
    s.layout.absenceAxis = axis;
    s.paint(0, 60, 50, 79, 64);
    ResultInfo r;
    absenceMarkJudge(s.pages(), kInkThreshold, *s.model, s.layout, r);
    EXPECT_TRUE(r.AbsenceAxis.isNull());
    EXPECT_EQ(r.IsAbsenceMarked, 0);
  }
}

TEST(AbsenceBox, AWindowWithoutAreaNeverMarks) {
  SyntheticSheet s;
  s.layout.absenceAxis = {0, 60, 50, 79, 64, 0, 8};
  s.paint(0, 60, 50, 79, 64);
  ResultInfo r;
  absenceMarkJudge(s.pages(), kInkThreshold, *s.model, s.layout, r);
  EXPECT_FALSE(r.AbsenceAxis.isNull());
  EXPECT_EQ(r.IsAbsenceMarked, 0);
}

TEST(QuestionAreas, MarginTable) {
  struct Case {
    int64_t mode;
    float f;
    int64_t span;
    int64_t mx, my;
  };
  for (const Case& k : std::vector<Case>{{0, 1.0f, 199, 15, 15},
                                         {0, 1.0f, 200, 15, 30},
                                         {0, 1.5f, 500, 15, 30},
                                         {0, 1.51f, 199, 30, 30},
                                         {0, 2.0f, 200, 30, 60},
                                         {2, 2.0f, 10, 30, 30},
                                         {1, 2.0f, 500, 0, 0},
                                         {1, 1.0f, 10, 0, 0}}) {
    EXPECT_EQ(areaMargins(k.mode, k.f, k.span), std::make_pair(k.mx, k.my)) << k.mode << " " << k.f << " " << k.span;
  }
}

TEST(QuestionAreas, ResizeFactorMultipliesEveryResizeStep) {
  PageOpLog ops;
  EXPECT_EQ(resizeFactor(ops, 0), 1.0f);
  appendPageOp(ops, 0, kTranslationOp, {0, 5, 5});
  EXPECT_EQ(resizeFactor(ops, 0), 1.0f);
  appendPageOp(ops, 0, kResizeOp, {0, 0.5f, 0.25f});
  appendPageOp(ops, 0, kRotateOp, {0, 1.0f, 100, 100});
  appendPageOp(ops, 0, kResizeOp, {0, 0.8f, 0.8f});
  EXPECT_FLOAT_EQ(resizeFactor(ops, 0), 2.5f);
}

QuestionInputs inputsFor(const SyntheticSheet& s, const SheetPages& pages, const std::string& number,
                         const subAxisInfo& sub) {
  static const std::string none;
  return QuestionInputs{none,     number, kKey, kInkThreshold, pages,      sub,      *s.model,
                        s.layout, 2.0f,   2.0f, s.para,        s.constant, s.context};
}

TEST(QuestionAreas, MappedWithMarginsAndHeldInsideThePicture) {
  SyntheticSheet s;
  s.src[0] = PageSize{580.5f, 470.0f};  // right limit 579, bottom limit 469
  subAxisInfo sub;
  sub.SubCorrectType = 4;
  sub.subRange = {
      0, 100, 80,  139, 99,   // page 80..119 x 65..84 -> picture 160..238 x 130..168
      0, 22,  16,  60,  200,  // picture 4..80 x 2..370: spans 368 rows, reaches the edges
      0, 250, 200, 300, 240,  // picture 460..560 x 370..450: margins reach past the picture
      4, 100, 80,  139, 99,   // page 4: only pages 0 to 3 count
      2, 100, 80,  139, 99,   // a page the sheet does not have
  };
  const SheetPages pages = s.pages();
  const SubjectResultInfo r = subJudge(inputsFor(s, pages, "7", sub));
  EXPECT_EQ(r.SubjectName, "7");
  EXPECT_EQ(r.JudgeType, 4);
  // The pages are halved (f = 2): margins 30 across, 30 down (60 from a span of 200).
  EXPECT_EQ(std::vector<int64_t>(r.SubjectRange),
            (std::vector<int64_t>{0, 130, 100, 139, 99, 0, 1, 1, 110, 430, 0, 430, 340, 150, 130}));
}

TEST(QuestionAreas, NoMarginsForPapersMadeElsewhere) {
  SyntheticSheet s;
  s.para.RecogMode = 1;
  subAxisInfo sub;
  sub.subRange = {0, 100, 80, 139, 99};
  const SheetPages pages = s.pages();
  const SubjectResultInfo r = subJudge(inputsFor(s, pages, "1", sub));
  EXPECT_EQ(std::vector<int64_t>(r.SubjectRange), (std::vector<int64_t>{0, 160, 130, 79, 39}));
}

TEST(Dispatch, OnlineMarkedAndUnknownTypes) {
  struct Case {
    int64_t type;
    bool madeEmpty;
  };
  for (const Case& k : std::vector<Case>{{4, true}, {14, false}, {-1, false}}) {
    SyntheticSheet s;
    subAxisInfo sub;
    sub.SubCorrectType = k.type;
    sub.subType = 3;
    const SheetPages pages = s.pages();
    const SubjectResultInfo r = subJudge(inputsFor(s, pages, "2", sub));
    EXPECT_EQ(r.SubjectType, 3);
    EXPECT_EQ(r.ScoreResult, 0.0f);
    EXPECT_FALSE(r.SubjectRange.isNull());
    EXPECT_EQ(r.GridDetail.isNull(), !k.madeEmpty) << k.type;
    EXPECT_EQ(r.RecResult.isNull(), !k.madeEmpty) << k.type;
    EXPECT_EQ(r.RedMark.isNull(), !k.madeEmpty) << k.type;
    EXPECT_TRUE(r.GridDetail.empty());
  }
}

TEST(Dispatch, AuxiliaryMarkMeasuredWhateverTheJudgeType) {
  for (int64_t type : {4, 14, 0}) {
    for (bool filled : {false, true}) {
      SyntheticSheet s;
      subAxisInfo sub;
      sub.SubCorrectType = type;
      sub.ExtraTag = {0, 120, 60, 16, 10, 13, 8};  // both ends included: 17 x 11 pixels
      if (filled) s.paint(0, 121, 61, 134, 69);
      const SheetPages pages = s.pages();
      const SubjectResultInfo r = subJudge(inputsFor(s, pages, "9", sub));
      // Page 100..116 x 45..55 -> picture 200..232 x 90..110, no margin.
      EXPECT_EQ(std::vector<int64_t>(r.ExtraTag), (std::vector<int64_t>{0, 200, 90, 33, 21}));
      EXPECT_EQ(r.ExtraTagResult, filled ? 1 : 0) << type;
    }
  }
}

TEST(Dispatch, ChoiceQuestionsAreJudgedAndSummedInQuestionOrder) {
  SyntheticSheet s;
  // Three single-choice questions of four 18 x 8 bubbles; answers A, B, C; the sheet
  // fills A, B and D.
  const int64_t filled[3] = {0, 1, 3};
  for (int q = 0; q < 3; ++q) {
    subAxisInfo sub;
    sub.SubCorrectType = SingleSelection;
    sub.subScore = 1.5f + static_cast<float>(q);
    sub.subAnswer = {q};
    for (int o = 0; o < 4; ++o) {
      const int64_t x1 = 40 + 30 * o, y1 = 100 + 20 * q;
      sub.subGridAxis.insert(sub.subGridAxis.end(), {0, x1, y1, x1 + 17, y1 + 7});
      sub.subGridScore.push_back(sub.subScore);
    }
    const int64_t x1 = 40 + 30 * filled[q], y1 = 100 + 20 * q;
    s.paint(0, x1, y1, x1 + 17, y1 + 7);
    s.layout.SubAxisDB[std::to_string(q + 1)] = sub;
  }
  // And one of an unknown judge type.
  s.layout.SubAxisDB["4"].SubCorrectType = 99;
  ResultInfo r;
  ScanBeforePrintInfo sp;
  scoreExtract("", QrCodeInfo{}, s.pages(), 2.0f, 2.0f, r, sp, kKey, s.layout, s.para, s.constant, s.context);
  ASSERT_EQ(r.SubjectResult.size(), 4u);
  std::vector<std::string> names;
  for (const SubjectResultInfo& q : r.SubjectResult) names.push_back(q.SubjectName);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(r.SubjectResult[0].ScoreResult, 1.5f);
  EXPECT_EQ(r.SubjectResult[1].ScoreResult, 2.5f);
  EXPECT_EQ(r.SubjectResult[2].ScoreResult, 0.0f);
  EXPECT_EQ(std::vector<int64_t>(r.SubjectResult[2].RecResult), (std::vector<int64_t>{3}));
  EXPECT_EQ(r.ScoreAllResult, 4.0f);
}

}  // namespace
