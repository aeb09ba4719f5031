// Every generator digit glyph, written in red into a units box at the generator's sizes and
// offsets, reads back through the box cut, the cleaning and the real digit network loaded from
// the hand-built occupancy parameter set.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "char_checks.h"
#include "hand_score.h"
#include "handglyphs.h"
#include "layout.h"
#include "model_tables.h"
#include "nn_params.h"
#include "occupancy.h"
#include "pic_correct.h"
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
  Page() {
    c.GrayMatrix200DPI[0] = GrayMatrix(static_cast<size_t>(kW * kH), 0);
    c.RedMatrix200DPI[0] = RedMatrix(static_cast<size_t>(kW * kH), 0);
    c.Range200DPI[0] = PageSize{kW, kH};
    c.Start[0] = {24, 16};
    model.model_startPoint[0][0] = StartPoint{30, 20};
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

}  // namespace

TEST(HandScoreGlyphs, EveryDigitGlyphReadsBack) {
  const fs::path dir = fs::path(testing::TempDir()) / "handscore_glyphs";
  fs::remove_all(dir);
  ASSERT_EQ(nnkit::writeOccupancyParams(nnkit::Net::kDigit, dir.string()), "");
  auto net = std::make_shared<DigitalRecNet>();
  setDigitalShapes(*net);
  ASSERT_EQ(DigitalNNParaLoad(*net, (dir / "nnPara").string()), 0);
  SystemParaInfo para;
  para.DigitalNNPara = net;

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
          const QuestionInputs q{answer, number, key, 80, pages, sub, p.model, p.layout, 1.0f, 1.0f, para,
                                 p.constant};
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
