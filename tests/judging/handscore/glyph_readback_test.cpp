// Every generator digit glyph, written in red into a units box at the generator's sizes and
// offsets, reads back through the box cut, the cleaning and the real digit network loaded from
// the hand-built occupancy parameter set.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "canvas.h"
#include "char_checks.h"
#include "glyphs.h"
#include "hand_score.h"
#include "handglyphs.h"
#include "layout.h"
#include "model_tables.h"
#include "nn_params.h"
#include "occupancy.h"
#include "pic_correct.h"
#include "run_para.h"
#include "settings.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kW = 300, kH = 300;

struct Page {
  PicCorrectResult c;
  std::map<int, PageSize> src{{0, PageSize{kW, kH}}};
  HwModelInfo model;
  HwAxisInfo layout;
  SystemConstantInfo constant;
  SheetContext context;  // the run context's part that the sheets share
  Page() {
    c.GrayMatrix200DPI[0] = GrayMatrix(static_cast<size_t>(kW * kH), 0);
    c.RedMatrix200DPI[0] = RedMatrix(static_cast<size_t>(kW * kH), 0);
    c.Range200DPI[0] = PageSize{kW, kH};
    c.Start[0] = {24, 16};
    model.model_startPoint[0][0] = StartPoint{30, 20};
  }
  // A drawn canvas of the page's size: red where the red channel stands out, darkness elsewhere.
  void take(const sheetgen::Canvas& canvas) {
    for (int64_t y = 0; y < kH; ++y)
      for (int64_t x = 0; x < kW; ++x) {
        const uint8_t* px = canvas.at(static_cast<int>(x), static_cast<int>(y));
        const double lum = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
        const size_t at = static_cast<size_t>(y * kW + x);
        c.GrayMatrix200DPI[0][at] = static_cast<uint8_t>(255 - static_cast<int>(lum + 0.5));
        c.RedMatrix200DPI[0][at] = px[0] > 150 && px[1] < 110 ? 255 : 0;
      }
  }
  // The glyph in red ink with its top left corner at page pixel (x, y).
  void write(const handglyphs::GlyphPicture& g, int64_t x, int64_t y) {
    for (int64_t j = 0; j < g.height; ++j)
      for (int64_t i = 0; i < g.width; ++i) {
        const uint8_t v = g.pixels[static_cast<size_t>(j * g.width + i)];
        if (v == 0) continue;
        const size_t at = static_cast<size_t>((y + j) * kW + x + i);
        c.GrayMatrix200DPI[0][at] = v;
        c.RedMatrix200DPI[0][at] = 255;
      }
  }
};

// The hand-built digit parameter set, written into a fresh folder of that name and loaded.
void loadBuiltDigitNet(const std::string& name, SystemParaInfo& para) {
  const fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  ASSERT_EQ(nnkit::writeOccupancyParams(nnkit::Net::kDigit, dir.string()), "");
  auto net = std::make_shared<DigitalRecNet>();
  setDigitalShapes(*net);
  ASSERT_EQ(DigitalNNParaLoad(*net, (dir / "nnPara").string()), 0);
  para.DigitalNNPara = net;
}

}  // namespace

TEST(HandScoreGlyphs, EveryDigitGlyphReadsBack) {
  SystemParaInfo para;
  ASSERT_NO_FATAL_FAILURE(loadBuiltDigitNet("handscore_glyphs", para));

  // Units box: layout 100..239 x 60..199, page 94..233 x 56..195 (shift 6, 4).
  subAxisInfo sub;
  sub.subScore = 9;
  sub.subCheckCellsAxis = {{0, 100, 60, 239, 199}};
  static const std::string answer, number = "12", key = "k";
  const int64_t offsets[][2] = {{0, 0}, {-7, 5}, {6, -6}};
  for (const auto& cls : handglyphs::glyphClasses(handglyphs::GlyphKind::kDigit)) {
    for (uint64_t seed : {1u, 7u}) {
      for (const auto& style : handglyphs::standardStyles(seed)) {
        for (const auto& off : offsets) {
          const auto g = handglyphs::drawGlyph(cls, style);
          Page p;
          p.write(g, 94 + (140 - g.width) / 2 + off[0], 56 + (140 - g.height) / 2 + off[1]);
          const SheetPages pages{p.c, p.src};
          const QuestionInputs q{answer,   number, key,  80,   pages,      sub,      p.model,
                                 p.layout, 1.0f,   1.0f, para, p.constant, p.context};
          SubjectResultInfo r;
          handWriteCase(q, r);
          const std::string what = cls.text + " height " + std::to_string(style.height) + " seed " +
                                   std::to_string(seed) + " offset " + std::to_string(off[0]);
          EXPECT_FLOAT_EQ(r.ScoreResult, static_cast<float>(cls.text[0] - '0')) << what;
          EXPECT_TRUE(r.RecResult.empty()) << what;
        }
      }
    }
  }
}

// The generator's red digits as a batch draws them on 100-dpi model pages scanned at 200 dpi:
// the extremes of its pen height, pen width, slant and offset in a 12 x 14 mm box.
TEST(HandScoreGlyphs, GeneratorDigitsReadBackAtTheBatchVariations) {
  SystemParaInfo para;
  ASSERT_NO_FATAL_FAILURE(loadBuiltDigitNet("handscore_generator_glyphs", para));

  // The box: model 47 x 55 pixels at (53, 32); with the shift (6, 4) and zoom 2 it covers the
  // page's 94..186 x 56..164, drawn here with the model's middle (70, 55) at the page's (140, 110).
  const double mm = 100 / 25.4;
  subAxisInfo sub;
  sub.subScore = 9;
  sub.subCheckCellsAxis = {{0, 50 + 3, 30 + 2, 50 + 3 + 46, 30 + 2 + 54}};
  static const std::string answer, number = "12", key = "k";
  int cases = 0;
  for (const auto& cls : handglyphs::glyphClasses(handglyphs::GlyphKind::kDigit)) {
    for (double height : {6.0, 8.5})
      for (double width : {0.35, 0.6})
        for (double slant : {-5.0, 0.0, 5.0})
          for (double off : {-1.2, 1.2}) {
            sheetgen::GlyphPen pen;
            pen.height = height * mm;
            pen.width = width * mm;
            pen.slant = slant;
            pen.ink = sheetgen::GlyphInk::kRed;
            pen.seed = static_cast<uint64_t>(++cases);
            sheetgen::Shapes shapes;
            sheetgen::drawGlyph(shapes, cls, 70 + off * mm, 55 - off * mm, pen);
            sheetgen::Canvas canvas(static_cast<int>(kW), static_cast<int>(kH));
            sheetgen::draw(canvas, shapes, sheetgen::Affine::scale(2, 2));
            Page p;
            p.take(canvas);
            const SheetPages pages{p.c, p.src};
            const QuestionInputs q{answer,   number, key,  80,   pages,      sub,      p.model,
                                   p.layout, 2.0f,   2.0f, para, p.constant, p.context};
            SubjectResultInfo r;
            handWriteCase(q, r);
            EXPECT_FLOAT_EQ(r.ScoreResult, static_cast<float>(cls.text[0] - '0'))
                << cls.text << " height " << height << " width " << width << " slant " << slant << " offset " << off;
          }
  }
}
