// Drawn glyphs through the real chain: occupancy parameter files written and loaded as a run
// loads them, every templated glyph at three sizes and pen widths cleaned and recognised as its
// class, passing its own check and no other of its kind.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "char_checks.h"
#include "handglyphs.h"
#include "hanzi_table.h"
#include "nn_params.h"
#include "nn_test_support.h"
#include "occupancy.h"
#include "settings.h"

namespace {

using namespace pw;
using handglyphs::GlyphKind;
using nnkit::Net;

// Writes and loads the three parameter sets once for the whole suite, because the tests only read
// them. The recognition cache is an ordinary member, so it starts empty for each test.
class Glyphs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(nntest::freshFolder("glyphs"));
    para_ = new NetworkStore;
    for (Net n : {Net::kDigit, Net::kLetter, Net::kHanzi}) ASSERT_EQ(nnkit::writeOccupancyParams(n, *dir_), "");
    // The loaders take no path and look in the working directory, so it has to be the parameter
    // folder while they run.
    nntest::WorkingDirectory wd(*dir_);
    ASSERT_EQ(LoadDigitalNNPara(*para_), 0);
    ASSERT_EQ(LoadCharacterNNPara(*para_), 0);
    ASSERT_EQ(LoadHanziNNPara(*para_), 0);
  }
  static void TearDownTestSuite() {
    // The folder goes first, since its path is in the string deleted next.
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete para_;
  }

  // The network recognisers, each picture recognised once: the other-class checks ask again.
  RecogniserTable memo() {
    // Puts the cache in front of one recogniser. The returned closures use this fixture object and
    // must not outlive it.
    auto wrap = [this](RecogniserFn fn) {
      return [this, fn](const NetworkStore& p, const CharPixels& pic, int64_t w, int64_t h) {
        // The key is the pixel bytes followed by the size, so equal bytes shaped 2x3 and 3x2 stay
        // apart. The network is not part of it: within one test, a picture may be put to one
        // network only, which holds because each test using the cache works with a single kind.
        std::string key(pic.begin(), pic.end());
        key += std::to_string(w) + "x" + std::to_string(h);
        auto it = cache_.find(key);
        if (it == cache_.end()) it = cache_.emplace(key, fn(p, pic, w, h)).first;
        return it->second;
      };
    };
    const RecogniserTable& n = networkRecognisers();
    return {wrap(n.digit), wrap(n.letter), wrap(n.hanzi)};
  }

  // Reduces a prepared picture to a 4 x 4 grid of 32-pixel cells, where one inked pixel is enough
  // to set a cell. Pixel (40, 100) falls in row 3, column 1, cell 13. The picture must not exceed
  // 128 x 128, or the index would leave the array.
  static std::array<uint8_t, 16> occupancy(const CharPicture& p) {
    std::array<uint8_t, 16> cells{};
    for (int64_t y = 0; y < p.height; ++y)
      for (int64_t x = 0; x < p.width; ++x)
        if (p.pixels[static_cast<size_t>(y * p.width + x)] != 0) cells[static_cast<size_t>((y / 32) * 4 + x / 32)] = 1;
    return cells;
  }

  // Follows each glyph twice: step by step through cleaning, preparation and the network, then
  // through the complete check against each class of its kind. The first part shows where a
  // failure of the second begins. The three arguments must name the same kind.
  void readsEveryGlyph(GlyphKind kind, Net net, CharNet chain) {
    const auto& classes = handglyphs::glyphClasses(kind);
    SystemConstantInfo constant;
    RecogniserTable rec = memo();
    for (const auto& cls : classes) {
      for (const auto& style : handglyphs::standardStyles(11)) {
        const std::string what = cls.text + " at " + std::to_string(style.height);
        const handglyphs::GlyphPicture g = handglyphs::drawGlyph(cls, style);
        const std::vector<int64_t> size{g.width, g.height};
        // The prepared picture has the class's template.
        const CharPixels cleaned = cleanForCheck(chain, g.pixels, g.width, g.height);
        const ShapeList range{128, 128, 1, 124, 124};
        EXPECT_EQ(occupancy(preparedPicture(chain, range, cleaned, g.width, g.height)), cls.cells) << what;
        std::vector<double> p = net == Net::kDigit ? DigitalRecog(para_->DigitalNNPara, cleaned, g.width, g.height)
                                : net == Net::kLetter
                                    ? CharacterRecog(para_->CharacterNNPara, cleaned, g.width, g.height)
                                    : HanziRecog(para_->HanziNNPara, cleaned, g.width, g.height);
        const int64_t want = nnkit::occupancyClassIndex(net, cls.text);
        ASSERT_GE(want, 0);
        // Guards the indexing below, as a recogniser gives an empty list when it cannot run.
        ASSERT_GT(p.size(), static_cast<size_t>(want));
        EXPECT_EQ(argmaxFirst(p, p.size()), static_cast<size_t>(want)) << what;
        EXPECT_GT(p[static_cast<size_t>(want)], 0.99) << what;
        for (const auto& other : classes) {
          // The check may rewrite its picture, so each class is tried on a fresh copy of the
          // drawing.
          CharPixels pic = g.pixels;
          bool r = false;
          // Captured only to keep the verdict lines out of the test output; each capture must be
          // closed before the next begins.
          testing::internal::CaptureStdout();
          switch (kind) {
            case GlyphKind::kDigit:
              r = digitalJudge("1", other.text, pic, size, *para_, constant, rec);
              break;
            case GlyphKind::kLetter:
              r = characterJudge("1", other.text, pic, size, *para_, constant, rec);
              break;
            case GlyphKind::kHanzi:
              r = hanziJudge("1", other.text, pic, size, *para_, constant, rec);
              break;
          }
          testing::internal::GetCapturedStdout();
          // Both directions are tested: the glyph passes as itself and fails as each other class.
          // For digits that is one true and nine false per style.
          EXPECT_EQ(r, other.text == cls.text) << what << " checked as " << other.text;
        }
      }
    }
  }

  static std::string* dir_;
  static NetworkStore* para_;
  std::map<std::string, std::vector<double>> cache_;
};

std::string* Glyphs::dir_ = nullptr;
NetworkStore* Glyphs::para_ = nullptr;

TEST_F(Glyphs, TemplatesOfAKindDifferInTwoCells) {
  for (GlyphKind k : {GlyphKind::kDigit, GlyphKind::kLetter, GlyphKind::kHanzi}) {
    const auto& c = handglyphs::glyphClasses(k);
    for (size_t i = 0; i < c.size(); ++i)
      for (size_t j = i + 1; j < c.size(); ++j) {
        int d = 0;
        // Counts the cells in which two templates differ. With at least two, a single wrong cell
        // cannot turn one glyph into another.
        for (size_t q = 0; q < 16; ++q) d += c[i].cells[q] != c[j].cells[q];
        EXPECT_GE(d, 2) << c[i].text << " " << c[j].text;
      }
  }
  // Fixed sizes, so a class dropped from the lists cannot quietly shrink the tests that loop over
  // them.
  EXPECT_EQ(handglyphs::glyphClasses(GlyphKind::kDigit).size(), 10u);
  EXPECT_EQ(handglyphs::glyphClasses(GlyphKind::kLetter).size(), 26u);
  EXPECT_EQ(handglyphs::glyphClasses(GlyphKind::kHanzi).size(), 12u);
}

TEST_F(Glyphs, DigitsAreReadAndPassOnlyTheirOwnCheck) {
  readsEveryGlyph(GlyphKind::kDigit, Net::kDigit, CharNet::kDigit);
}

TEST_F(Glyphs, LettersAreReadAndPassOnlyTheirOwnCheck) {
  readsEveryGlyph(GlyphKind::kLetter, Net::kLetter, CharNet::kLetter);
}

TEST_F(Glyphs, HanziAreReadAndPassOnlyTheirOwnCheck) {
  readsEveryGlyph(GlyphKind::kHanzi, Net::kHanzi, CharNet::kHanzi);
}

TEST_F(Glyphs, SignsFromOneAndTen) {
  struct Case {
    const char* glyph;
    const char* expected;
    bool result;
  };
  const Case cases[] = {{"\xE4\xB8\x80", "-", true},
                        {"\xE4\xB8\x80", "+", false},
                        {"\xE5\x8D\x81", "+", true},
                        {"\xE5\x8D\x81", "-", false}};
  for (const Case& c : cases)
    for (const auto& style : handglyphs::standardStyles(11)) {
      // The lookup result is dereferenced at once, so each glyph named in the table above must
      // have a template.
      const auto g = handglyphs::drawGlyph(*handglyphs::findGlyphClass(GlyphKind::kHanzi, c.glyph), style);
      // No recogniser table is passed, so the loaded Hanzi network answers directly and the cache
      // is not involved.
      EXPECT_EQ(signJudge(c.expected, g.pixels, {g.width, g.height}, *para_, {}), c.result) << c.expected;
    }
}

}  // namespace
