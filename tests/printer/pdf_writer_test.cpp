/*
 * Tests PdfWriter by writing real documents and examining them from outside: page size and text
 * through the PDF tools, drawing by counting coloured pixels in rendered pages. Drawing calls
 * return no error themselves; the first failure is kept in the writer, shows in ok() and error(),
 * and makes writeFile refuse. The failure tests therefore also look at the folder, which must hold
 * no new file and leave an older one as it was. Positions are given in millimetres and checked in
 * pixels at 100 dpi.
 */
#include "pdf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "pdf_check.h"
#include "print_fixtures.h"

using namespace pwtest;
using pw::PdfWriter;

namespace {

TEST(PdfWriter, PagesHaveTheSizeInMillimetres) {
  TempDir dir;
  // A point is 1/72 inch, so 203.2 mm / 25.4 * 72 gives 576 points and 254 mm gives 720.
  PdfWriter pdf(203.2, 254.0);
  pdf.addPage();
  pdf.addPage();
  ASSERT_TRUE(pdf.writeFile(dir / "a.pdf")) << pdf.error();
  PdfInfo info = pdfInfo(dir / "a.pdf");
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.pages, 2);
  EXPECT_NEAR(info.widthPt, 576.0, 0.01);
  EXPECT_NEAR(info.heightPt, 720.0, 0.01);
  // Only the finished file is left: the temporary name was renamed away.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.pdf"});
}

TEST(PdfWriter, UnusablePageSizesFailWithoutAFile) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Sizes that are negative, zero, not a number, infinite or far too large. The constructor itself
  // does not throw; the error shows when the file is to be written.
  struct Case {
    double w, h;
  } cases[] = {{-0.127, -0.127}, {0, 100}, {100, 0}, {nan, 100}, {100, inf}, {1e6, 100}};
  for (const Case& c : cases) {
    TempDir dir;
    PdfWriter pdf(c.w, c.h);
    pdf.addPage();
    EXPECT_FALSE(pdf.writeFile(dir / "a.pdf")) << c.w << " x " << c.h;
    EXPECT_FALSE(pdf.ok());
    EXPECT_TRUE(dir.names().empty()) << c.w << " x " << c.h;
  }
}

TEST(PdfWriter, FirstErrorStopsDrawingAndKeepsTheOlderFile) {
  TempDir dir;
  writeFile(dir / "out.pdf", "older");
  PdfWriter pdf(100, 100);
  pdf.addPage();
  pdf.setDrawColor(255, 0, 0);
  pdf.moveTo(10, 10);
  pdf.lineTo(20, 20);
  pdf.strokePath();
  // The drawing so far is valid, so the error that follows can only come from the missing picture.
  EXPECT_TRUE(pdf.ok());
  pdf.image(dir / "missing.png", 0, 0, 100, 100);
  ASSERT_FALSE(pdf.ok());
  const std::string first = pdf.error();
  EXPECT_NE(first.find("missing.png"), std::string::npos) << first;
  // Later misuse would be an error of its own; the first one is what stays.
  pdf.lineTo(30, 30);
  pdf.text(std::nan(""), 5, "x");
  pdf.addPage();
  EXPECT_EQ(pdf.error(), first);
  EXPECT_FALSE(pdf.writeFile(dir / "out.pdf"));
  EXPECT_EQ(readFile(dir / "out.pdf"), "older");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.pdf"});
}

TEST(PdfWriter, MisuseIsAnError) {
  // Each case is a lambda without captures, so it fits a plain function pointer and gets a fresh
  // writer.
  struct Case {
    const char* name;
    void (*run)(PdfWriter&);
  } cases[] = {
      {"text before a page", [](PdfWriter& p) { p.text(1, 1, "x"); }},
      {"lineTo without moveTo",
       [](PdfWriter& p) {
         p.addPage();
         p.lineTo(1, 1);
       }},
      {"text inside a path",
       [](PdfWriter& p) {
         p.addPage();
         p.moveTo(1, 1);
         p.text(1, 1, "x");
       }},
      {"transformEnd alone",
       [](PdfWriter& p) {
         p.addPage();
         p.transformEnd();
       }},
      {"rotate outside a transformation",
       [](PdfWriter& p) {
         p.addPage();
         p.rotate(90, 1, 1);
       }},
      {"open transformation at writing",
       [](PdfWriter& p) {
         p.addPage();
         p.transformBegin();
       }},
      {"infinite coordinate",
       [](PdfWriter& p) {
         p.addPage();
         p.moveTo(std::numeric_limits<double>::infinity(), 1);
       }},
      {"negative font size",
       [](PdfWriter& p) {
         p.addPage();
         p.setBoldFont(-3);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PdfWriter pdf(100, 100);
    c.run(pdf);
    // The error is looked at after writing because a transformation left open can show only then;
    // in the other cases a drawing call has already failed.
    EXPECT_FALSE(pdf.writeFile(dir / "a.pdf")) << c.name;
    EXPECT_FALSE(pdf.error().empty()) << c.name;
    EXPECT_TRUE(dir.names().empty()) << c.name;
  }
}

TEST(PdfWriter, WritesOnceAndFailsOnAMissingFolder) {
  TempDir dir;
  PdfWriter pdf(50, 50);
  pdf.addPage();
  EXPECT_FALSE(pdf.writeFile(dir / "no-such-folder/a.pdf"));
  EXPECT_TRUE(dir.names().empty());

  PdfWriter twice(50, 50);
  twice.addPage();
  ASSERT_TRUE(twice.writeFile(dir / "a.pdf"));
  const std::string written = readFile(dir / "a.pdf");
  // A writer gives out its document once. The second call has to fail without touching the file
  // that the first one made.
  EXPECT_FALSE(twice.writeFile(dir / "a.pdf"));
  EXPECT_EQ(readFile(dir / "a.pdf"), written);
}

TEST(PdfWriter, PicturesFillTheirBoxFromTheTopLeft) {
  TempDir dir;
  writeFile(dir / "p.png", pngPicture(160, 200));
  writeFile(dir / "p.jpg", jpegPicture(160, 200));
  // The pictures are 160 by 200 pixels and the page has the same 4:5 shape, so filling the page
  // does not distort them.
  PdfWriter pdf(203.2, 254.0);
  for (const char* name : {"p.png", "p.jpg"}) {
    pdf.addPage();
    pdf.image(dir / name, 0, 0, 203.2, 254.0);
  }
  ASSERT_TRUE(pdf.writeFile(dir / "a.pdf")) << pdf.error();
  for (int page = 1; page <= 2; ++page) {
    Raster r = renderPage(dir / "a.pdf", page, kDpi, dir.path());
    // 203.2 mm is 8 inches and 254 mm is 10, which makes 800 by 1000 pixels. The picture's
    // quarters meet at (400, 500), and the boxes below keep 20 pixels away from that edge.
    ASSERT_EQ(r.width, 800);
    ASSERT_EQ(r.height, 1000);
    // The black quarter of the picture is the top-left quarter of the page.
    EXPECT_GT(r.darkIn(20, 20, 380, 480), 360 * 460 * 9 / 10) << page;
    EXPECT_EQ(r.darkIn(420, 520, 800, 1000), 0) << page;
    // The top-right quarter must be blank as well; a picture mirrored from left to right would be
    // dark here.
    EXPECT_EQ(r.darkIn(420, 20, 800, 480), 0) << page;
  }
}

TEST(PdfWriter, PalettePicturesWithTransparencyArePlacedByTheirPixels) {
  // A transparency chunk keeps the picture off the PDF library's own reader (which mishandles
  // it); it is placed from our decoded pixels instead, and a plain palette picture beside it is
  // read late. Both print alike.
  TempDir dir;
  std::vector<uint8_t> idx(160 * 200, 0);
  // Index 1, the second palette entry, fills only the top-left 80 by 100 pixels; the rest stays at
  // index 0, white.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 80; ++x) idx[static_cast<size_t>(y) * 160 + x] = 1;
  // Black with alpha 128 over a white page comes out near 127, still below the 160 that counts as
  // dark, so one check serves both pictures.
  for (auto palette : {pw::myPNG::Palette{{255, 255, 255, 255}, {0, 0, 0, 255}},
                       pw::myPNG::Palette{{255, 255, 255, 255}, {0, 0, 0, 128}}}) {
    std::ostringstream png;
    // Encode returns an error value, so false means that it worked.
    ASSERT_FALSE(pw::myPNG::Encode(png, idx, 160, 200, palette));
    const bool transparent = palette[1].A != 255;
    // Makes sure the two files really differ: the tRNS chunk has to be there only for the palette
    // with a translucent entry.
    EXPECT_EQ(png.str().find("tRNS") != std::string::npos, transparent);
    writeFile(dir / (transparent ? "t.png" : "o.png"), png.str());
  }
  PdfWriter pdf(203.2, 254.0);
  for (const char* name : {"o.png", "t.png"}) {
    pdf.addPage();
    pdf.image(dir / name, 0, 0, 203.2, 254.0);
  }
  ASSERT_TRUE(pdf.writeFile(dir / "a.pdf")) << pdf.error();
  for (int page = 1; page <= 2; ++page) {
    Raster r = renderPage(dir / "a.pdf", page, kDpi, dir.path());
    EXPECT_GT(r.darkIn(20, 20, 380, 480), 360 * 460 * 9 / 10) << page;
    EXPECT_EQ(r.darkIn(420, 520, 800, 1000), 0) << page;
  }
}

TEST(PdfWriter, BrokenPicturesFailWithoutAFile) {
  const std::string png = pngPicture(160, 200);
  const std::string jpg = jpegPicture(160, 200);
  // The cuts fall at different depths: 20 bytes of a PNG end inside its header chunk, just after
  // the width, while half of the file ends later, with the header complete.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not a picture at all"},
      {"png-cut-in-header", png.substr(0, 20)},
      {"png-cut-in-data", png.substr(0, png.size() / 2)},
      {"png-bad-crc",
       [&] {
         std::string s = png;
         // The PNG signature takes 8 bytes, and the header chunk's length, type and data take 4, 4
         // and 13, so its checksum fills bytes 29 to 32. Changing byte 30 spoils the checksum and
         // leaves the header fields intact.
         s[30] = static_cast<char>(s[30] ^ 0x55);
         return s;
       }()},
      {"jpeg-cut-in-header", jpg.substr(0, 40)},
      {"jpeg-cut-in-data", jpg.substr(0, jpg.size() / 2)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "pic", c.bytes);
    writeFile(dir / "out.pdf", "older");
    PdfWriter pdf(100, 100);
    pdf.addPage();
    pdf.image(dir / "pic", 0, 0, 100, 100);
    EXPECT_FALSE(pdf.writeFile(dir / "out.pdf")) << c.name;
    // The message has to name the picture, so that a failed document can be traced to its file.
    EXPECT_NE(pdf.error().find(dir / "pic"), std::string::npos) << c.name << ": " << pdf.error();
    EXPECT_EQ(readFile(dir / "out.pdf"), "older") << c.name;
  }
  TempDir dir;
  PdfWriter pdf(100, 100);
  pdf.addPage();
  pdf.image(dir.path(), 0, 0, 100, 100);  // a folder is no picture
  EXPECT_FALSE(pdf.ok());
}

TEST(PdfWriter, RotationTurnsClockwiseAboutItsPoint) {
  // A red line from the centre to the right, drawn inside a turn; 100 mm is 393.7 px at 100 dpi.
  struct Case {
    double angle;
    int x0, y0, x1, y1;  // where the line must show, in rendered pixels
  } cases[] = {{0, 190, 190, 320, 204}, {90, 190, 190, 204, 320}, {180, 75, 190, 204, 204}};
  // Unturned, the line runs from 50 to 80 mm, which is pixel 197 to 315 across. At 90 degrees it
  // covers the same span downwards, and at 180 it runs left to 20 mm, pixel 79. The boxes leave a
  // few pixels of room around that.
  for (const Case& c : cases) {
    TempDir dir;
    PdfWriter pdf(100, 100);
    pdf.addPage();
    pdf.transformBegin();
    pdf.rotate(c.angle, 50, 50);
    pdf.setDrawColor(255, 0, 0);
    pdf.setLineWidth(0.5);
    pdf.moveTo(50, 50);
    pdf.lineTo(80, 50);
    pdf.strokePath();
    pdf.transformEnd();
    // Outside the turn nothing is turned.
    pdf.setDrawColor(255, 0, 0);
    pdf.moveTo(5, 95);
    pdf.lineTo(15, 95);
    pdf.strokePath();
    ASSERT_TRUE(pdf.writeFile(dir / "a.pdf")) << pdf.error();
    Raster r = renderPage(dir / "a.pdf", 1, kDpi, dir.path());
    ASSERT_GT(r.width, 0);
    const int line = r.redIn(c.x0, c.y0, c.x1, c.y1);
    // The line is 30 mm or 118 pixels long and about 2 pixels thick, so more than 100 red pixels
    // mean it is there nearly whole.
    EXPECT_GT(line, 100) << c.angle;
    EXPECT_GT(r.redIn(15, 366, 62, 382), 40) << c.angle;
    // All red must lie in the two boxes; a line also drawn in its unturned place would raise the
    // total.
    EXPECT_EQ(r.redTotal(), line + r.redIn(15, 366, 62, 382)) << c.angle;
  }
}

TEST(PdfWriter, TextsOutsideAsciiUseTheCjkFontOrQuestionMarks) {
  TempDir dir;
  const std::string cjk = PdfWriter::defaultCjkFontPath();
  // The second round passes an empty font path, which leaves the writer without a CJK font.
  for (const std::string& font : {cjk, std::string()}) {
    PdfWriter pdf(100, 100, font);
    pdf.addPage();
    pdf.setBoldFont(16);
    pdf.setTextColor(255, 0, 0);
    pdf.text(10, 20, "Score");
    pdf.text(10, 40, "优秀 ok");
    // The explicit length 4 keeps the zero byte, at which a plain literal would end. Both control
    // characters come out as question marks: a?b?.
    pdf.text(10, 60, std::string("a\0b\x01", 4));
    pdf.text(10, 80, "bad \xff utf8");
    ASSERT_TRUE(pdf.writeFile(dir / "a.pdf")) << pdf.error();
    const std::string text = pdfText(dir / "a.pdf");
    EXPECT_NE(text.find("Score"), std::string::npos) << text;
    EXPECT_NE(text.find("a?b?"), std::string::npos) << text;
    EXPECT_NE(text.find("bad ? utf8"), std::string::npos) << text;
    if (font.empty()) {
      // Each character that cannot be shown becomes one question mark, not one for each of its
      // bytes.
      EXPECT_NE(text.find("?? ok"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("优秀 ok"), std::string::npos) << text;
      // Both glyphs are drawn: 16 pt is 22 px at 100 dpi, baseline at 40 mm = 157 px.
      Raster r = renderPage(dir / "a.pdf", 1, kDpi, dir.path());
      // The text starts at 10 mm, pixel 39, and each glyph is 22 pixels wide, so the first box
      // ends at 61 and the second at 83.
      EXPECT_GT(r.redIn(39, 137, 61, 159), 30);
      EXPECT_GT(r.redIn(61, 137, 83, 159), 30);
    }
  }
  // A font file that is no font: the text falls back instead of failing the document.
  writeFile(dir / "bogus.ttf", "not a font");
  PdfWriter pdf(100, 100, dir / "bogus.ttf");
  pdf.addPage();
  pdf.text(10, 20, "张三");
  ASSERT_TRUE(pdf.writeFile(dir / "b.pdf")) << pdf.error();
  EXPECT_NE(pdfText(dir / "b.pdf").find("??"), std::string::npos);
}

}  // namespace
