// The glyph words of the generator read back through the English chain (cut, cleaning,
// preparation and the real network on the hand-built vocabulary weights): each word is right for
// itself at level 1 and wrong for every other word of the vocabulary.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "char_checks.h"
#include "english_judge.h"
#include "english_recog.h"
#include "handglyphs.h"
#include "nn_params.h"
#include "occupancy.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kWords{"apple", "tree", "book", "milk", "sun", "dog", "fish", "bird"};

// The word's picture in a writing area as the judge cuts it: a margin around the word and 15
// blank rows below.
CharPixels inArea(const handglyphs::GlyphPicture& g, int64_t left, int64_t top, int64_t& w, int64_t& h) {
  w = g.width + 2 * left;
  h = g.height + 2 * top + 15;
  CharPixels pic(static_cast<size_t>(w * h), 0);
  for (int64_t y = 0; y < g.height; ++y)
    for (int64_t x = 0; x < g.width; ++x)
      pic[static_cast<size_t>((y + top) * w + x + left)] = g.pixels[static_cast<size_t>(y * g.width + x)];
  return pic;
}

}  // namespace

TEST(GlyphWords, TemplatesAreDistinctAndSpanTheBox) {
  for (size_t a = 0; a < kWords.size(); ++a) {
    const auto t = handglyphs::wordTemplate(kWords[a]);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(t[static_cast<size_t>(8 + c)], 1) << kWords[a];
    EXPECT_NE(handglyphs::wordCode(kWords[a]), 0) << kWords[a];
    for (size_t b = 0; b < a; ++b) EXPECT_NE(handglyphs::wordCode(kWords[a]), handglyphs::wordCode(kWords[b]));
  }
  const fs::path dir = fs::path(testing::TempDir()) / "english_occupancy_clash";
  EXPECT_NE(nnkit::writeEnglishOccupancyParams({"tree", "tree"}, dir.string()), "");
  EXPECT_NE(nnkit::writeEnglishOccupancyParams({"42"}, dir.string()), "");
  EXPECT_NE(nnkit::writeEnglishOccupancyParams({}, dir.string()), "");
}

TEST(GlyphWords, EveryWordReadsBackAsItselfOnly) {
  const fs::path dir = fs::path(testing::TempDir()) / "english_occupancy";
  fs::remove_all(dir);
  ASSERT_EQ(nnkit::writeEnglishOccupancyParams(kWords, dir.string()), "");
  auto net = std::make_shared<EnglishRecNet>();
  setEnglishShapes(*net);
  ASSERT_EQ(EnglishNNParaLoad(*net, (dir / "nnPara").string()), 0);

  const handglyphs::GlyphStyle styles[] = {{56, 3.0, 1}, {72, 4.0, 2}, {90, 5.0, 3}};
  for (const std::string& word : kWords)
    for (const auto& style : styles) {
      int64_t w = 0, h = 0;
      CharPixels pic = inArea(handglyphs::drawWord(word, style), 20, 8, w, h);
      CharPixels fresh;
      const CharPixels cleaned = gridFilter(pic, {w, h}, 0, 0.95f, fresh);
      for (const std::string& accepted : kWords) {
        std::vector<double> scores = EnglishRecog(*net, cleaned, w, h);
        ASSERT_EQ(scores.size(), static_cast<size_t>(kWordCodeSize));
        const WordVerdict v = isWordTrue(accepted, "8", scores);
        EXPECT_EQ(v.right, accepted == word) << word << " read for " << accepted << " at height " << style.height;
        if (accepted == word) EXPECT_EQ(v.level, 1) << word << " at height " << style.height;
      }
    }
}
