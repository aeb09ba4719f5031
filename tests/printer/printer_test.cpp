/*
 * Runs print jobs through pw::cbMakePrinterOutput inside the test process and judges the PDF from
 * outside, by its page count and size, its text and the red or dark pixels of rendered pages. A
 * test builds sheets with the fixtures, turns them into job JSON, and calls print, which fills a
 * Printed with the result code and leaves output.pdf in that object's own folder. Each sheet takes
 * two PDF pages, so sheet n fills pages 2n - 1 and 2n. Positions in jobs are page pixels, and
 * those in the pixel checks are half as large.
 */
#include "printer.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "pdf_check.h"
#include "pdf_writer.h"
#include "print_fixtures.h"

using namespace pwtest;

namespace {

// Splits at white space, so comparisons depend on the words and their order but not on how the
// text extraction spaces or breaks them.
std::vector<std::string> tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// Runs a job in a fresh folder; the PDF (if any) is dir/output.pdf.
struct Printed {
  // Removed with everything in it when the Printed goes out of scope. TempDir cannot be copied, so
  // neither can Printed, which is why print fills one by reference.
  TempDir dir;
  // Neither 0 (printed) nor 1 (failed), so a job that was never run passes for neither.
  int result = -1;
  std::string pdf() const { return dir / "output.pdf"; }
  bool exists() const { return std::filesystem::exists(pdf()); }
  // n counts from 1, as in the PDF. At kDpi a 1600 x 2000 page becomes 800 x 1000 pixels.
  Raster page(int n) const { return renderPage(pdf(), n, kDpi, dir.path()); }
};

void print(Printed& p, const std::string& jobText) { p.result = pw::cbMakePrinterOutput(jobText, p.dir.folder()); }

// A fraction below a tenth is dropped, so 87.05 gives "87", while 87.96 rounds up and keeps its
// decimal as "88.0". The online form puts a plus in front unless the text is "0", which is also
// what 0.005 gives.
TEST(PrintScoreText, OneDecimalFromATenthOn) {
  struct Case {
    float score;
    const char* total;
    const char* online;
  } cases[] = {
      {87.5f, "87.5", "+87.5"}, {87.05f, "87", "+87"},     {87.0f, "87", "+87"},    {87.1f, "87.1", "+87.1"},
      {0.1f, "0.1", "+0.1"},    {87.96f, "88.0", "+88.0"}, {3.0f, "3", "+3"},       {2.5f, "2.5", "+2.5"},
      {0.0f, "0", "0"},         {0.005f, "0", "0"},        {150.0f, "150", "+150"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pw::formatPrintScore(c.score), c.total) << c.score;
    EXPECT_EQ(pw::formatOnlineScore(c.score), c.online) << c.score;
  }
}

// A sheet's size is the mean of its two pages: (1500 + 1700) / 2 = 1600 pixels, at 200 dpi 8
// inches or 576 points. With DpiVersion 1 the DpiValue of 0.5 has no effect; with DpiVersion 0 it
// halves the page to 288 points.
TEST(PrinterMode0, PageSizeIsTheSmallestSheet) {
  struct Case {
    const char* name;
    int64_t dpiVersion;
    float dpi;
    double widthPt, heightPt;
  } cases[] = {
      {"plain sizes", 1, 0.5f, 576, 720},
      {"scaled by DpiValue 1", 0, 1.0f, 576, 720},
      {"scaled by DpiValue 0.5", 0, 0.5f, 288, 360},
  };
  for (const Case& c : cases) {
    auto a = sheet(1500, 2000, 1700, 2000);  // mean width 1600
    auto b = sheet(1650, 2100, 1650, 2100);
    for (auto* s : {&a, &b}) {
      s->Result.DpiVersion = c.dpiVersion;
      s->Result.DpiValue = {c.dpi, c.dpi};
    }
    Printed p;
    // The smaller sheet comes second, so taking the size of the first one would give 594 points
    // instead of 576.
    print(p, job(0, {b, a}));
    ASSERT_EQ(p.result, 0) << c.name;
    PdfInfo info = pdfInfo(p.pdf());
    ASSERT_TRUE(info.ok) << c.name;
    EXPECT_EQ(info.pages, 4) << c.name;
    EXPECT_NEAR(info.widthPt, c.widthPt, 0.01) << c.name;
    EXPECT_NEAR(info.heightPt, c.heightPt, 0.01) << c.name;
  }
}

TEST(PrinterMode0, WiderSheetIsScaledDownToThePage) {
  // A vertical stroke at x = 1500 lands at 1500 / 2 on the 1600-pixel sheet and at
  // 1500 * 1600 / 1650 / 2 = 727 on the 1650-pixel one.
  auto line = [] { return marksQuestion({mark(pw::MarkStroke, 0, {1500, 1000, 1500, 1100, 1500, 1200, 1500, 1400})}); };
  auto narrow = sheet(1600, 2000, 1600, 2000);
  auto wide = sheet(1650, 2000, 1650, 2000);
  narrow.Result.SubjectResult.push_back(line());
  wide.Result.SubjectResult.push_back(line());
  Printed p;
  print(p, job(0, {narrow, wide}));
  ASSERT_EQ(p.result, 0);
  Raster n = p.page(1), w = p.page(3);
  // The stroke covers rendered rows 500 to 700. The box takes 160 of them, so more than 150 red
  // pixels means a line with hardly a gap.
  EXPECT_GT(n.redIn(748, 520, 753, 680), 150);
  EXPECT_EQ(n.redIn(720, 0, 740, 1000), 0);
  EXPECT_GT(w.redIn(725, 520, 730, 680), 150);
  // Without the scaling the stroke would show here, around x = 750, as it does on the narrow
  // sheet.
  EXPECT_EQ(w.redIn(740, 0, 760, 1000), 0);
}

TEST(PrinterMode0, TotalScoresAndStudentNumbers) {
  const float scores[] = {87.5f, 87.05f, 87.0f, 87.1f};
  std::vector<pw::printDataInfo> sheets;
  for (float s : scores) {
    auto d = sheet();
    d.Result.ScoreAllResult = s;
    // The values are the page index within the sheet, then x and y in page pixels.
    d.Result.ScorePosition = {0, 533, 200};
    sheets.push_back(d);
  }
  sheets[0].Result.StNo = "20190301";
  sheets[3].Result.ScorePosition = {1, 533, 200};  // on the second page of its sheet
  Printed p;
  print(p, job(0, sheets));
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(pdfInfo(p.pdf()).pages, 8);
  EXPECT_EQ(tokens(pdfText(p.pdf(), 1)), (std::vector<std::string>{"87.5", "20190301"}));
  EXPECT_EQ(tokens(pdfText(p.pdf(), 3)), std::vector<std::string>{"87"});
  EXPECT_EQ(tokens(pdfText(p.pdf(), 5)), std::vector<std::string>{"87"});
  // The fourth sheet has its total on page index 1, so its first page, PDF page 7, stays without
  // text and page 8 carries the score.
  EXPECT_TRUE(tokens(pdfText(p.pdf(), 7)).empty());
  EXPECT_EQ(tokens(pdfText(p.pdf(), 8)), std::vector<std::string>{"87.1"});
  // The score is red and sits where ScorePosition says (baseline at y 200 -> rendered 100).
  Raster r = p.page(1);
  EXPECT_GT(r.redIn(toRender(533), 70, toRender(533) + 60, 102), 100);
  EXPECT_EQ(r.redIn(0, 110, 800, 1000), 0);
}

// SubjectRange holds groups of five: page index, x, y, width and height. The score is written once
// for each complete group, so the 2.5 question, with one group on each page, shows up on both.
TEST(PrinterMode0, OnlineMarkedScoresGoIntoTheirAreas) {
  auto d = sheet();
  // Puts the total on the other page, so that page 1 has only the scores of the areas. No total is
  // set, and it prints as the "0" that comes first on page 2.
  d.Result.ScorePosition = {1, 533, 200};
  d.Result.SubjectResult.push_back(onlineQuestion(3.0f, {0, 200, 300, 100, 60}));
  d.Result.SubjectResult.push_back(onlineQuestion(2.5f, {0, 200, 700, 100, 60, 1, 200, 700, 100, 60}));
  d.Result.SubjectResult.push_back(onlineQuestion(0.0f, {0, 200, 1100, 100, 60, 0, 1}));  // a cut group is ignored
  auto judged = onlineQuestion(5.0f, {0, 200, 1500, 100, 60});
  judged.JudgeType = pw::SingleSelection;  // not marked online: no score text
  d.Result.SubjectResult.push_back(judged);
  Printed p;
  print(p, job(0, {d}));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(tokens(pdfText(p.pdf(), 1)), (std::vector<std::string>{"+3", "+2.5", "0"}));
  EXPECT_EQ(tokens(pdfText(p.pdf(), 2)), (std::vector<std::string>{"0", "+2.5"}));
  // "+3" starts at the middle of its area: (200 + 50, 300 + 30) -> rendered (125, 165).
  Raster r = p.page(1);
  EXPECT_GT(r.redIn(125, 150, 150, 166), 20);
  EXPECT_EQ(r.redIn(0, 0, 120, 1000), 0);
}

TEST(PrinterMode0, RedMarksAreDrawnWhereTheyBelong) {
  auto d = sheet();
  d.Result.SubjectResult.push_back(marksQuestion({
      mark(pw::MarkRight, 0, {400, 400}), mark(pw::MarkWrong, 0, {1200, 400}), mark(pw::MarkHalfRight, 0, {400, 1000}),
      mark(pw::MarkText, 0, {1200, 1000}, "OK"),
      mark(pw::MarkStroke, 0, {800, 1200, 1000, 1200, 1000, 1400, 800, 1400}),
      mark(pw::MarkStroke, 0, {200, 1600, 600, 1600, 600, 1800}),  // three points: nothing
      mark(6, 0, {1200, 1600}),                                    // unknown type: nothing
      mark(pw::MarkRight, 0, {}),                                  // no point: nothing
      mark(pw::MarkRight, 1, {400, 400}),                          // the other page
  }));
  Printed p;
  print(p, job(0, {d}));
  ASSERT_EQ(p.result, 0) << readFile(p.pdf()).size();
  Raster r = p.page(1);
  // The boxes below are in pixels of an 800-pixel-wide page and mean nothing at another size.
  ASSERT_EQ(r.width, 800);
  struct Box {
    const char* what;
    int x0, y0, x1, y1;
  } marks[] = {
      {"tick", 170, 180, 220, 220},          {"cross", 580, 180, 620, 220},      {"half tick", 170, 480, 220, 520},
      {"text", 598, 475, 640, 503},          {"stroke top", 396, 596, 506, 605}, {"stroke right", 496, 605, 506, 706},
      {"stroke bottom", 396, 695, 496, 706},
  };
  int inMarks = 0;
  for (const Box& b : marks) {
    const int n = r.redIn(b.x0, b.y0, b.x1, b.y1);
    EXPECT_GT(n, 15) << b.what;
    inMarks += n;
  }
  // The sum matches only if the three marks that should draw nothing really leave no red. The
  // boxes may touch but must not overlap, since a pixel counted twice would also break the
  // equality.
  EXPECT_EQ(r.redTotal(), inMarks) << "red outside the marks";
  // Four points give three segments: top, right and bottom. A closing line would run down the left
  // side at x = 400.
  EXPECT_EQ(r.redIn(396, 606, 404, 694), 0) << "a four-point stroke is open";
  EXPECT_NE(pdfText(p.pdf(), 1).find("OK"), std::string::npos);
  // The tick and the half tick differ by the half tick's extra stroke up-left of the centre.
  EXPECT_EQ(r.redIn(190, 190, 198, 198), 0);
  EXPECT_GT(r.redIn(190, 490, 198, 498), 3);
  Raster back = p.page(2);
  EXPECT_GT(back.redIn(170, 180, 220, 220), 15);
  // The second page has its own tick and nothing carried over from the first.
  EXPECT_EQ(back.redTotal(), back.redIn(170, 180, 220, 220));
}

// The pictures fill the page, so their black quarter covers rendered 0 to 400 by 0 to 500. The
// boxes keep 20 pixels away from its edges, where scaling and JPEG loss blur the border, and the
// ticks at (600, 800) lie on white.
TEST(PrinterMode0, PicturesUnderTheMarks) {
  Printed p;
  writeFile(p.dir / "s1_0.png", pngPicture(800, 1000));
  writeFile(p.dir / "s1_1.jpg", jpegPicture(800, 1000));
  auto d = sheet();
  d.Result.PicAddr = {p.dir / "s1_0.png", p.dir / "s1_1.jpg"};
  d.Result.SubjectResult.push_back(
      marksQuestion({mark(pw::MarkRight, 0, {1200, 1600}), mark(pw::MarkRight, 1, {1200, 1600})}));
  auto noPictures = sheet();
  print(p, job(0, {d, noPictures}));
  ASSERT_EQ(p.result, 0);
  for (int page = 1; page <= 2; ++page) {
    Raster r = p.page(page);
    EXPECT_GT(r.darkIn(20, 20, 380, 480), 360 * 460 * 9 / 10) << page;
    EXPECT_EQ(r.darkIn(420, 520, 800, 1000), 0) << page;
    EXPECT_GT(r.redIn(570, 780, 620, 820), 15) << page;
  }
  // A sheet without PicAddr is no error. It has no marks and no ScorePosition either, so its page
  // is blank.
  EXPECT_EQ(p.page(3).inkTotal(), 0);
}

TEST(PrinterMode0, UnplaceablePictureFailsAndKeepsTheOlderPdf) {
  Printed p;
  writeFile(p.pdf(), "older pdf");
  writeFile(p.dir / "good.png", pngPicture(80, 100));
  // The first 60 bytes still begin like a PNG, so this file can be opened and fails only when it
  // is decoded, unlike the missing one.
  writeFile(p.dir / "cut.png", pngPicture(80, 100).substr(0, 60));
  for (const char* bad : {"missing.png", "cut.png"}) {
    auto ok = sheet();
    ok.Result.PicAddr = {p.dir / "good.png", p.dir / "good.png"};
    auto d = sheet();
    // The bad picture is the last of four, so the job fails after the others could already have
    // been placed. The older PDF must survive that too.
    d.Result.PicAddr = {p.dir / "good.png", p.dir / bad};
    print(p, job(0, {ok, d}));
    EXPECT_EQ(p.result, 1) << bad;
    EXPECT_EQ(readFile(p.pdf()), "older pdf") << bad;
  }
  // The names show that neither failed run left a partial or temporary file behind.
  EXPECT_EQ(p.dir.names(), (std::vector<std::string>{"cut.png", "good.png", "output.pdf"}));
}

TEST(PrinterMode0, ResultsWithoutATotalPositionStillPrint) {
  auto d = sheet();
  d.Result.ScoreAllResult = 55;
  // Only two of the three values are there, so the total of 55 is left out while the area score
  // still prints.
  d.Result.ScorePosition = {0, 533};
  d.Result.SubjectResult.push_back(onlineQuestion(4, {0, 200, 300, 100, 60}));
  Printed p;
  print(p, job(0, {d}));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(tokens(pdfText(p.pdf(), 1)), std::vector<std::string>{"+4"});
}

TEST(PrinterMode0, ChineseTextInMarks) {
  auto d = sheet();
  d.Result.StNo = "张三";
  d.Result.ScorePosition = {0, 100, 200};
  d.Result.ScoreAllResult = 9;
  d.Result.SubjectResult.push_back(marksQuestion({mark(pw::MarkText, 0, {400, 800}, "优秀")}));
  Printed p;
  print(p, job(0, {d}));
  ASSERT_EQ(p.result, 0);
  const std::string text = pdfText(p.pdf(), 1);
  // Both outcomes are valid, depending on the fonts of the machine. Without a CJK font each
  // character is replaced by one question mark, hence two for each text.
  if (pw::PdfWriter::defaultCjkFontPath().empty()) {
    EXPECT_EQ(tokens(text), (std::vector<std::string>{"9", "??", "??"}));
  } else {
    EXPECT_EQ(tokens(text), (std::vector<std::string>{"9", "张三", "优秀"}));
    // The glyphs are really there (an embedded subset can lose them), red like the other texts.
    Raster r = p.page(1);
    // The student number starts 100 page pixels to the right of the total: 100 + 100 = 200,
    // rendered 100. The next two boxes hold one character each of the mark at (400, 800), rendered
    // (200, 400).
    EXPECT_GT(r.redIn(100, 80, 125, 102), 30);
    EXPECT_GT(r.redIn(200, 380, 222, 402), 30);
    EXPECT_GT(r.redIn(222, 380, 244, 402), 30);
  }
}

TEST(PrinterMode1, MissingSheetsGiveEmptyPages) {
  auto s1 = sheet();
  s1.SBPrintInfo.Id = 1;
  s1.Result.SubjectResult.push_back(
      marksQuestion({mark(pw::MarkRight, 0, {400, 400}), mark(pw::MarkRight, 1, {400, 400})}));
  auto s3 = s1;
  s3.SBPrintInfo.Id = 3;
  // Copied with its ticks, so blank pages 3 and 4 show that the sheet was skipped and not merely
  // that it had nothing to draw.
  auto noSize = s1;  // sheet 2 is there but has no page size
  noSize.SBPrintInfo.Id = 2;
  noSize.Result.PageRange = pw::List<int64_t>::made();
  Printed p;
  print(p, job(1, {s3, noSize, s1}, 3));
  ASSERT_EQ(p.result, 0);
  PdfInfo info = pdfInfo(p.pdf());
  // PageCnt sets the length: 3 sheets of two pages each, although only two of them can be drawn.
  ASSERT_EQ(info.pages, 6);
  EXPECT_NEAR(info.widthPt, 576, 0.01);
  for (int page : {1, 2, 5, 6}) EXPECT_GT(p.page(page).redIn(170, 180, 220, 220), 15) << page;
  for (int page : {3, 4}) {
    EXPECT_EQ(p.page(page).inkTotal(), 0) << page;
    EXPECT_TRUE(tokens(pdfText(p.pdf(), page)).empty()) << page;
  }
}

// Both sheets have their tick on page index 1, so the page it turns up on tells which side was
// printed first.
TEST(PrinterMode1, PageStartNoChoosesTheSideOfEachPage) {
  std::vector<pw::printDataInfo> sheets;
  for (int64_t start : {0, 1}) {
    auto d = sheet();
    d.SBPrintInfo.Id = start + 1;
    d.SBPrintInfo.PageStartNo = start;
    d.Result.SubjectResult.push_back(marksQuestion({mark(pw::MarkRight, 1, {400, 400})}));
    sheets.push_back(d);
  }
  Printed p;
  print(p, job(1, sheets, 2));
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(pdfInfo(p.pdf()).pages, 4);
  // PageStartNo 0: the first PDF page shows page index 1; PageStartNo 1: the second one does.
  EXPECT_GT(p.page(1).redTotal(), 15);
  EXPECT_EQ(p.page(2).redTotal(), 0);
  EXPECT_EQ(p.page(3).redTotal(), 0);
  EXPECT_GT(p.page(4).redTotal(), 15);
}

// The digits 2, 0, 1, 9 are joined to "2019" and win over StNo. With an empty StudentNo the sheet
// falls back to "777".
TEST(PrinterMode1, StudentNoDigitsReplaceStNo) {
  auto d = sheet();
  d.SBPrintInfo.Id = 1;
  d.SBPrintInfo.StudentNo = {2, 0, 1, 9};
  d.Result.StNo = "777";
  d.Result.ScoreAllResult = 6;  // one digit: the number 100 pixels on stays a word of its own
  d.Result.ScorePosition = {0, 533, 200};
  auto plainNo = d;
  plainNo.SBPrintInfo.Id = 2;
  plainNo.SBPrintInfo.StudentNo.clear();
  Printed p;
  print(p, job(1, {d, plainNo}, 2));
  ASSERT_EQ(p.result, 0);
  // PageStartNo 0: page index 0, which carries the total, is the second PDF page of a sheet.
  EXPECT_EQ(tokens(pdfText(p.pdf(), 2)), (std::vector<std::string>{"6", "2019"}));
  EXPECT_EQ(tokens(pdfText(p.pdf(), 4)), (std::vector<std::string>{"6", "777"}));
}

// The first sheet's angle of 90 is the reference. The second has 270, so its pages 3 and 4 are
// turned by 180 degrees; the third matches the first and stays upright.
TEST(PrinterMode1, SheetsTurnedOtherThanTheFirstAreTurnedBack) {
  std::vector<pw::printDataInfo> sheets;
  const int64_t angles[] = {90, 270, 90};
  for (int64_t i = 0; i < 3; ++i) {
    auto d = sheet();
    d.SBPrintInfo.Id = i + 1;
    d.SBPrintInfo.PageAngle = angles[i];
    d.Result.SubjectResult.push_back(
        marksQuestion({mark(pw::MarkRight, 0, {400, 400}), mark(pw::MarkRight, 1, {400, 400})}));
    sheets.push_back(d);
  }
  Printed p;
  print(p, job(1, sheets, 3));
  ASSERT_EQ(p.result, 0);
  for (int page = 1; page <= 6; ++page) {
    Raster r = p.page(page);
    const bool turned = page == 3 || page == 4;
    // Turned by 180 degrees about the centre: (200, 200) goes to (600, 800).
    const int upright = r.redIn(170, 180, 220, 220), flipped = r.redIn(580, 780, 630, 820);
    EXPECT_EQ(upright > 15, !turned) << page;
    EXPECT_EQ(flipped > 15, turned) << page;
    // Leaves no room for a tick at some third place, such as after a quarter turn.
    EXPECT_EQ(r.redTotal(), upright + flipped) << page;
  }
}

// Only the first sheet's DpiVersion differs between the cases; b keeps 1 in both. With 0 on the
// first sheet, b is passed over for its scale of 0 and the page is 1600 pixels or 576 points wide.
// With 1, plain sizes count and b's 1500 pixels give 540 points.
TEST(PrinterMode1, PageSizeSkipsSheetsWithoutScale) {
  struct Case {
    const char* name;
    int64_t firstDpiVersion;
    double widthPt;
  } cases[] = {{"scaled only", 0, 576}, {"plain sizes too", 1, 540}};
  for (const Case& c : cases) {
    auto a = sheet(1600, 2000, 1600, 2000);
    a.Result.DpiVersion = c.firstDpiVersion;
    a.SBPrintInfo.Id = 1;
    auto b = sheet(1500, 2000, 1500, 2000);  // narrower, but its scale is unusable
    b.Result.DpiValue = {1.0f, 0.0f};
    b.SBPrintInfo.Id = 2;
    Printed p;
    print(p, job(1, {a, b}, 2));
    ASSERT_EQ(p.result, 0) << c.name;
    EXPECT_NEAR(pdfInfo(p.pdf()).widthPt, c.widthPt, 0.01) << c.name;
  }
}

TEST(PrinterJobs, FailuresGiveOneAndWriteNoFile) {
  auto good = sheet();
  good.SBPrintInfo.Id = 1;
  auto shortRange = sheet();
  shortRange.Result.PageRange = {0, 1600, 2000};
  auto noDpi = sheet();
  // DpiVersion 0 makes the scale matter, and so the missing second DpiValue. With the fixture's 1
  // the values would not be used.
  noDpi.Result.DpiVersion = 0;
  noDpi.Result.DpiValue = {1.0f};
  // The mean width would still be 800, so this shows that one page without width is enough to fail
  // the sheet.
  auto zeroWidth = sheet(1600, 2000, 0, 2000);
  auto badStart = good;
  badStart.SBPrintInfo.PageStartNo = 2;
  // Harmless next to a sheet that has a size, as in MissingSheetsGiveEmptyPages, but here no other
  // sheet can supply the page size.
  auto noSize = good;
  noSize.Result.PageRange = pw::List<int64_t>::made();
  const std::string full = job(0, {good});
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"truncated json", full.substr(0, full.size() / 2)},
      {"not json", "data.zip"},
      {"wrong kind", R"({"Mode":"0","PData":[]})"},
      {"mode 0 without sheets", job(0, {})},
      {"PageRange of one page", job(0, {shortRange})},
      {"DpiValue of one value", job(0, {noDpi})},
      {"page of width 0", job(0, {zeroWidth})},
      {"PageStartNo 2", job(1, {badStart}, 1)},
      {"mode 1 without a page size", job(1, {noSize}, 1)},
      {"mode 1 without sheets", job(1, {}, 2)},
      {"PageCnt above 10000", job(1, {good}, 10001)},
  };
  for (const Case& c : cases) {
    Printed p;
    print(p, c.text);
    EXPECT_EQ(p.result, 1) << c.name;
    // An empty folder rules out temporary files as well as output.pdf. Each case gets its own
    // Printed, so nothing carries over from the one before.
    EXPECT_TRUE(p.dir.names().empty()) << c.name;
  }
}

TEST(PrinterJobs, OtherModesPrintNothingAndFail) {
  Printed p;
  // The sheet itself would print in mode 0, so the failure comes from the mode alone.
  print(p, job(2, {sheet()}));
  EXPECT_EQ(p.result, 1);
  EXPECT_FALSE(p.exists());
}

TEST(PrinterJobs, KeysMatchWithoutRegardToCase) {
  Printed p;
  // Written by hand because job() always uses the usual spelling of the keys. The unknown key must
  // be skipped without an error.
  print(p, R"({"mode":1,"pagecnt":1,"pdata":[{"sbprintinfo":{"id":1},"result":{
    "pagerange":[0,1600,2000,1,1600,2000],"dpivalue":[1,1],"dpiversion":1,
    "scoreallresult":42,"scoreposition":[0,533,200],"unknown":true}}]})");
  ASSERT_EQ(p.result, 0);
  // The job gives no PageStartNo, which counts as 0, so page index 0 with the total is the second
  // PDF page.
  EXPECT_EQ(tokens(pdfText(p.pdf(), 2)), std::vector<std::string>{"42"});
}

TEST(PrinterJobs, ANewPdfReplacesTheOlderOne) {
  Printed p;
  writeFile(p.pdf(), "older pdf");
  auto d = sheet();
  d.Result.ScoreAllResult = 12;
  d.Result.ScorePosition = {0, 533, 200};
  // The folder without its trailing separator still gets output.pdf inside it.
  p.result = pw::cbMakePrinterOutput(job(0, {d}).c_str(), p.dir.path().c_str());
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(pdfInfo(p.pdf()).pages, 2);
  // Nothing but the finished PDF may remain, so any file used on the way must be gone by the time
  // the call returns.
  EXPECT_EQ(p.dir.names(), std::vector<std::string>{"output.pdf"});
}

}  // namespace
