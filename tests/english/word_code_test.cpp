// Word code, verdict rules and look-alike merging, and the picture preparation steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "english_judge.h"
#include "english_recog.h"

using namespace pw;

namespace {

// Letters of a 52-block as text, "a".."z" then "A".."Z".
std::string blockLetters(const std::vector<uint8_t>& flags, size_t start) {
  std::string out;
  for (int i = 0; i < kWordBlock; ++i)
    if (flags[start + static_cast<size_t>(i)]) out += static_cast<char>(i < 26 ? 'a' + i : 'A' + i - 26);
  return out;
}

// The parts of level p as letter texts.
std::vector<std::string> levelParts(const std::vector<uint8_t>& code, int p) {
  std::vector<std::string> parts;
  for (int i = 0; i < p; ++i)
    parts.push_back(blockLetters(code, static_cast<size_t>(kWordBlock * (p * (p - 1) / 2 + i))));
  return parts;
}

using Parts = std::vector<std::string>;

}  // namespace

TEST(WordCode, LevelsOfAbcAndApple) {
  const WordCode abc = Unigram("abc", -1);
  ASSERT_EQ(abc.flags.size(), 780u);
  EXPECT_EQ(abc.N, 17);
  EXPECT_EQ(levelParts(abc.flags, 1), (Parts{"abc"}));
  EXPECT_EQ(levelParts(abc.flags, 2), (Parts{"ab", "bc"}));
  EXPECT_EQ(levelParts(abc.flags, 3), (Parts{"a", "b", "c"}));
  EXPECT_EQ(levelParts(abc.flags, 4), (Parts{"a", "b", "b", "c"}));
  EXPECT_EQ(levelParts(abc.flags, 5), (Parts{"a", "", "b", "", "c"}));

  const WordCode apple = Unigram("apple", -1);
  EXPECT_EQ(apple.N, 24);
  EXPECT_EQ(levelParts(apple.flags, 2), (Parts{"ap", "elp"}));  // app and ple as letter sets
  EXPECT_EQ(UnigramPartition("apple", 2).length, 5);
}

TEST(WordCode, OtherBytesSetNoFlagButCountInLength) {
  // "a1" splits into a | 1 at level 2; "é" is two bytes; "-" and digits set nothing.
  const WordCode a1 = Unigram("a1", -1);
  EXPECT_EQ(levelParts(a1.flags, 2), (Parts{"a", ""}));
  EXPECT_EQ(UnigramPartition("a\xC3\xA9-9", 1).length, 5);
  EXPECT_EQ(Unigram("a\xC3\xA9-9", -1).N, 5);  // a in every level's first part only
  EXPECT_EQ(Unigram("12-!", -1).N, 0);
  EXPECT_EQ(Unigram("Zz", -1).flags[51], 1);
  EXPECT_EQ(Unigram("Zz", -1).flags[25], 1);
  // Only mode -1 builds a code.
  EXPECT_TRUE(Unigram("abc", 0).flags.empty());
  EXPECT_EQ(Unigram("abc", 0).N, 0);
}

namespace {

// Scores for word w: the first `hits` flagged positions and `falses` unflagged positions of d,
// e, f, h (no look-alikes) at 0.9, everything else at 0.1.
std::vector<double> scripted(const std::string& w, int hits, int falses) {
  const WordCode code = Unigram(w, -1);
  std::vector<double> s(780, 0.1);
  for (size_t i = 0; i < 780 && hits > 0; ++i)
    if (code.flags[i]) {
      s[i] = 0.9;
      --hits;
    }
  for (int k = 0; k < 15 && falses > 0; ++k)
    for (int letter : {3, 4, 5, 7})
      if (falses > 0 && !code.flags[static_cast<size_t>(52 * k + letter)]) {
        s[static_cast<size_t>(52 * k + letter)] = 0.9;
        --falses;
      }
  return s;
}

}  // namespace

TEST(IsWordTrue, RulesWithSeventeenFlags) {
  // N = 17: t(0.8) = 13, t(0.55) = 9, t(0.6) = 10, t(0.4) = 6.
  struct Case {
    int hits, falses;
    bool right;
    int64_t level;
  } cases[] = {
      {17, 0, true, 1}, {13, 13, true, 1}, {17, 14, false, 1}, {12, 9, true, 2}, {12, 10, false, 2}, {10, 0, true, 2},
      {9, 7, false, 3}, {9, 0, true, 3},   {6, 6, true, 3},    {5, 0, false, 3}, {0, 0, false, 3},
  };
  for (const Case& c : cases) {
    std::vector<double> s = scripted("abc", c.hits, c.falses);
    const WordVerdict v = isWordTrue("abc", "7", s);
    EXPECT_EQ(v.right, c.right) << c.hits << " hits, " << c.falses << " false";
    EXPECT_EQ(v.level, c.level) << c.hits << " hits, " << c.falses << " false";
  }
}

TEST(IsWordTrue, WordsWithoutLettersAndShortScores) {
  std::vector<double> low(780, 0.2);
  EXPECT_TRUE(isWordTrue("42", "1", low).right);
  EXPECT_EQ(isWordTrue("42", "1", low).level, 1);
  std::vector<double> one = low;
  one[3] = 0.6;
  const WordVerdict v = isWordTrue("42", "1", one);
  EXPECT_FALSE(v.right);
  EXPECT_EQ(v.level, 1);
  std::vector<double> shortScores(779, 0.9);
  EXPECT_FALSE(isWordTrue("abc", "1", shortScores).right);
}

TEST(SpecialCharacterOp, LookAlikeMerging) {
  constexpr size_t c = 2, C = 28, p = 15, q = 16, g = 6;
  struct Case {
    std::string word;
    size_t block;   // block checked (0..14)
    double c0, C0;  // c and C scores before
    double c1, C1;  // after
  } cases[] = {
      {"cat", 0, 0.1, 0.9, 0.9, 0.0},                                   // a written capital C counts for c
      {"cat", 7, 0.3, 0.2, 0.3, 0.0},  {"Cat", 0, 0.8, 0.2, 0.0, 0.8},  // and the other way round
      {"cCat", 3, 0.4, 0.7, 0.7, 0.7},                                  // both letters keep the larger
      {"dog", 0, 0.4, 0.7, 0.4, 0.7},                                   // neither: unchanged
  };
  for (const Case& k : cases) {
    std::vector<double> s(780, 0.0);
    s[c + 52 * k.block] = k.c0;
    s[C + 52 * k.block] = k.C0;
    isWordTrue(k.word, "1", s);
    EXPECT_DOUBLE_EQ(s[c + 52 * k.block], k.c1) << k.word;
    EXPECT_DOUBLE_EQ(s[C + 52 * k.block], k.C1) << k.word;
  }
  // p without q and g: q and g are merged into p, then cleared.
  std::vector<double> s(780, 0.0);
  s[q] = 0.7;
  s[g + 52 * 3] = 0.8;
  s[p + 52 * 3] = 0.1;
  isWordTrue("pen", "1", s);
  EXPECT_DOUBLE_EQ(s[p], 0.7);
  EXPECT_DOUBLE_EQ(s[p + 52 * 3], 0.8);
  EXPECT_DOUBLE_EQ(s[q], 0.0);
  EXPECT_DOUBLE_EQ(s[g + 52 * 3], 0.0);
}

TEST(Preparation, MaxRegionSearch) {
  using V = std::vector<int64_t>;
  EXPECT_EQ(maxRegionSearch(V{0, 3, 0, 1, 2, 0}), (V{1}));  // equal weights: the first
  EXPECT_EQ(maxRegionSearch(V{0, 1, 0, 2, 2, 0}), (V{3, 4}));
  EXPECT_EQ(maxRegionSearch(V{0, -1, 0}), (V{0, 2}));  // nothing above 0: first and last
  EXPECT_EQ(maxRegionSearch(V{5}), (V{0}));
  EXPECT_TRUE(maxRegionSearch(V{}).empty());
}

TEST(Preparation, ContentAdjustPadsToFourToOne) {
  struct Case {
    int64_t w, h, ow, oh, left, top;
  } cases[] = {{400, 60, 400, 100, 0, 20}, {100, 60, 240, 60, 70, 0}, {400, 100, 400, 100, 0, 0}};
  for (const Case& k : cases) {
    CharPixels pic(static_cast<size_t>(k.w * k.h), 0);
    pic[0] = 9;  // top-left pixel shows where the picture went
    const CharPicture out = contentAdjust(pic, k.w, k.h);
    EXPECT_EQ(out.width, k.ow);
    EXPECT_EQ(out.height, k.oh);
    ASSERT_EQ(out.pixels.size(), static_cast<size_t>(k.ow * k.oh));
    EXPECT_EQ(out.pixels[static_cast<size_t>(k.top * k.ow + k.left)], 9);
  }
}

TEST(Preparation, ContentSearch2CutsTheWordAboveItsLine) {
  // A word block 60..139 x 10..29 and a written line at row 31 over the whole width.
  const int64_t w = 200, h = 50;
  CharPixels pic(static_cast<size_t>(w * h), 0);
  for (int64_t y = 10; y < 30; ++y)
    for (int64_t x = 60; x < 140; ++x) pic[static_cast<size_t>(y * w + x)] = 200;
  for (int64_t x = 0; x < w; ++x) pic[static_cast<size_t>(31 * w + x)] = 255;
  CharPixels work = pic;
  const CharPicture cut = contentSearch2(work, w, h);
  EXPECT_EQ(cut.width, 80);  // columns 60..139 (the last one left blank): the smoothing undone
  // Rows 9..32: the word with its line, smoothed by one row.
  EXPECT_EQ(cut.height, 24);
  EXPECT_EQ(cut.pixels[static_cast<size_t>(1 * cut.width + 0)], 200);   // row 10, column 60
  EXPECT_EQ(cut.pixels[static_cast<size_t>(22 * cut.width + 5)], 255);  // the line, row 31
  EXPECT_EQ(cut.pixels.back(), 0);                                      // last row and column stay 0
  EXPECT_EQ(work[static_cast<size_t>(31 * w)], 0);                      // the line was blanked in the given picture

  // Under 31 columns the cut starts beyond the picture and reads nothing outside it.
  const int64_t nw = 10;
  CharPixels narrow(static_cast<size_t>(nw * h), 200);
  const CharPicture n = contentSearch2(narrow, nw, h);
  EXPECT_EQ(n.width, 2);
  for (uint8_t v : n.pixels) EXPECT_EQ(v, 0);
}

TEST(Preparation, EquilibriumAndRegularization2) {
  // 8 pixels of 200 and 2 of 50: 80 % of the mass (1360) is reached at 200, mapped to 128.
  CharPixels pic{200, 200, 200, 200, 200, 200, 200, 200, 50, 50, 0, 0};
  equilibrium(pic, 4, 3);
  EXPECT_EQ(pic[0], 128);
  EXPECT_EQ(pic[8], 32);
  EXPECT_EQ(pic[10], 0);
  const NetworkInput in = regularization2(CharPixels{1, 2, 3, 4, 5, 6}, 3, 2);
  EXPECT_EQ(in.values, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(in.h, 2);
  EXPECT_EQ(in.w, 3);
}

TEST(Preparation, ExtractGivesTheFrameForAnyPicture) {
  for (auto [w, h] : {std::pair<int64_t, int64_t>{400, 80}, {10, 40}, {31, 5}, {1, 1}}) {
    CharPixels pic(static_cast<size_t>(w * h), 0);
    for (int64_t x = 0; x < w; x += 2) pic[static_cast<size_t>((h / 2) * w + x)] = 220;
    const CharPicture out = EnglishExtract(nullptr, pic, w, h);
    EXPECT_EQ(out.width, 128);
    EXPECT_EQ(out.height, 32);
    EXPECT_EQ(out.pixels.size(), 128u * 32u);
  }
}
