// The character checks through the recogniser table with scripted probabilities, and the
// cleaning of gridFilter on small drawn pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "char_checks.h"
#include "hanzi_table.h"
#include "nn_params.h"
#include "settings.h"

namespace {

using namespace pw;

// A drawing surface of one byte per pixel, stored row by row, with 0 as blank paper. Pixel (x, y)
// sits at y * w + x, the same layout the checks receive through px and size().
struct Canvas {
  int64_t w, h;
  CharPixels px;
  Canvas(int64_t w_, int64_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_ * h_), 0) {}
  // Later calls overwrite earlier ones. There is no clipping, so both corners must lie inside the
  // canvas. rect(0, 0, 3, 3, 79) sets 16 pixels.
  void rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v) {  // inclusive
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) px[static_cast<size_t>(y * w + x)] = v;
  }
  uint8_t at(int64_t x, int64_t y) const { return px[static_cast<size_t>(y * w + x)]; }
  // Width comes first, then height, the order the filter and the checks expect.
  std::vector<int64_t> size() const { return {w, h}; }
};

// A plus-shaped character in the middle of a 60 x 60 box.
Canvas character() {
  // Two bars, 21 x 7 and 7 x 21, share a 7 x 7 middle, which stays at 200. The ink spans 20 to 40
  // both ways, so the border is free for the specks and lines the tests add.
  Canvas c(60, 60);
  c.rect(20, 27, 40, 33, 200);
  c.rect(27, 20, 33, 40, 200);
  return c;
}

// Counts pixels that are not 0, however faint they are.
size_t inkCount(const CharPixels& p) {
  return static_cast<size_t>(std::count_if(p.begin(), p.end(), [](uint8_t v) { return v != 0; }));
}

// Scripted recognisers: each returns its list and remembers how often and on what it was asked.
struct Script {
  // The closures made by table() point at these lists and do not copy them. A test can therefore
  // change a probability between two checks, and the Script has to outlive its tables and stay
  // where it is.
  std::vector<double> digit, letter, hanzi;
  int calls = 0;
  CharPixels last;
  // The three entries share one counter and one last picture. calls == 0 thus proves that no
  // recogniser of any kind was asked.
  RecogniserTable table() {
    auto make = [this](std::vector<double>* v) {
      // The list is returned by value, so whatever a check does with its result leaves the script
      // unchanged.
      return [this, v](const NetworkStore&, const CharPixels& p, int64_t, int64_t) {
        ++calls;
        last = p;
        return *v;
      };
    };
    return {make(&digit), make(&letter), make(&hanzi)};
  }
};

// Fills in just the tables from class number to character. The scripted recognisers ignore the
// store, so no weights are needed. The letter and Hanzi parts must be created before their tables
// are assigned.
NetworkStore tables() {
  NetworkStore p;
  p.CharacterNNPara = std::make_shared<CharacterRecNet>();
  p.CharacterNNPara->NumChaTB = loadCharacterTable();
  p.HanziNNPara = std::make_shared<HanziRecNet>();
  p.HanziNNPara->NumChaTB = loadHanziTable();
  return p;
}

// Searches the table by value, since it is keyed by class number. Gives -1 for a character that is
// not there, so callers assert the result before using it as an index.
int64_t hanziIndex(const char* ch) {
  for (const auto& [k, v] : loadHanziTable())
    if (v == ch) return k;
  return -1;
}

// Runs f and returns what it printed. gtest allows one stdout capture at a time, so f must not
// start another.
template <class F>
std::string logOf(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(GridFilter, ModeOneCleansInPlaceAndReturnsTheSameList) {
  Canvas c = character();
  c.rect(0, 0, 3, 3, 79);      // faint speck
  c.rect(50, 50, 52, 52, 90);  // light, below the cut level
  c.rect(5, 50, 6, 51, 200);   // dark speck, kept in mode 1
  CharPixels before = c.px;
  CharPixels fresh;
  // The returned reference tells where the result is: in mode 1 it is the input list itself, hence
  // the comparison of addresses below.
  CharPixels& out = gridFilter(c.px, c.size(), 1, 0.0f, fresh);
  EXPECT_EQ(&out, &c.px);
  for (int64_t y = 0; y < 60; ++y)
    for (int64_t x = 0; x < 60; ++x) {
      const uint8_t b = before[static_cast<size_t>(y * 60 + x)];
      // One rule covers the whole picture: values of 200 stay, including the 2 x 2 speck, while
      // the 79 and 90 specks become 0.
      EXPECT_EQ(c.at(x, y), b == 200 ? 200 : 0) << x << "," << y;
    }
}

TEST(GridFilter, ModeZeroKeepsTheCharacterAndItsStrokes) {
  struct Case {
    const char* name;
    void (*extra)(Canvas&);
    // Whether the added ink is expected to survive the filter along with the character.
    bool kept;
  };
  const Case cases[] = {
      {"line along the border", [](Canvas& c) { c.rect(0, 10, 0, 49, 200); }, false},
      {"speck of 200 at a corner", [](Canvas& c) { c.rect(57, 57, 59, 59, 200); }, false},
      {"speck of 79", [](Canvas& c) { c.rect(0, 0, 2, 2, 79); }, false},
      {"stroke to the border",
       [](Canvas& c) {
         // This line starts at the right end of the plus and then runs up the border column. Being
         // joined to the character is what saves it; the first case has ink on the border too, but
         // standing alone, and loses it.
         c.rect(40, 30, 59, 30, 200);
         c.rect(59, 0, 59, 30, 200);
       },
       true},
  };
  for (const Case& cs : cases) {
    Canvas c = character();
    // The copy taken before the extra ink is the expected result when that ink must go; the copy
    // taken after it is the one when it must stay.
    const Canvas plain = c;
    cs.extra(c);
    const Canvas drawn = c;
    CharPixels fresh;
    CharPixels& out = gridFilter(c.px, c.size(), 0, 0.8f, fresh);
    // Mode 0 must hand back a different list from the one passed in, unlike mode 1.
    EXPECT_NE(&out, &c.px) << cs.name;
    EXPECT_EQ(out, cs.kept ? drawn.px : plain.px) << cs.name;
  }
}

TEST(GridFilter, SecondRunCanClearMore) {
  // A ramp of darkness: the cut level of the second run is taken from what the first left.
  Canvas c(64, 8);
  // Column x gets 80 + 2x, so the values run from 80 to 206, with eight pixels of each. The dark
  // end outlives both runs.
  for (int64_t x = 0; x < 64; ++x) c.rect(x, 0, x, 7, static_cast<uint8_t>(80 + x * 2));
  CharPixels fresh;
  gridFilter(c.px, c.size(), 1, 0.0f, fresh);
  const size_t first = inkCount(c.px);
  gridFilter(c.px, c.size(), 1, 0.0f, fresh);
  // Filtering twice is not the same as filtering once, so a caller that adds or drops a run
  // changes the picture the recogniser sees.
  EXPECT_LT(inkCount(c.px), first);
  EXPECT_GT(inkCount(c.px), 0u);
}

TEST(GridFilter, NoInkLeftGivesAnAllZeroPicture) {
  Canvas c(30, 20);
  c.rect(3, 3, 20, 10, 60);
  CharPixels fresh;
  CharPixels& out = gridFilter(c.px, c.size(), 0, 0.8f, fresh);
  // The result is 30 * 20 = 600 zero bytes and not an empty list: a blank picture keeps its size.
  EXPECT_EQ(out, CharPixels(600, 0));
  // A size that does not match the bytes leaves the picture alone.
  Canvas d = character();
  // 59 * 60 is 3540, but the picture has 3600 bytes. The mismatch is answered with an empty list,
  // which tells it apart from a blank picture.
  CharPixels& bad = gridFilter(d.px, {59, 60}, 0, 0.8f, fresh);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(d.px, character().px);
}

TEST(InkLevel, StretchMapsTheLevelTo128) {
  // 11 ink pixels: the level is where more than trunc(0.8 * 11) = 8 lie at or above it.
  CharPixels p{0, 40, 64, 64, 64, 64, 64, 64, 64, 64, 100, 200};
  // Ten pixels lie at or above 64, which is more than 8, but just two at or above 100, so 64 is
  // the highest level that qualifies.
  EXPECT_EQ(inkLevelByCount(p), 64);
  p[3] = p[4] = 63;  // now only 8 at or above 64
  // Exactly 8 is not enough, so the level drops to 63, where ten pixels count again.
  EXPECT_EQ(inkLevelByCount(p), 63);
  p[3] = p[4] = 64;
  stretchInk(p, 64);
  // Level 64 doubles each value: 40 becomes 80, 64 becomes 128, and 200 would be 400 but is held
  // at 255.
  EXPECT_EQ(p, (CharPixels{0, 80, 128, 128, 128, 128, 128, 128, 128, 128, 200, 255}));
  CharPixels dark{0, 150, 200};
  stretchInk(dark, 150);
  // A level already above 128 leaves the picture as it was; ink is never made lighter here.
  EXPECT_EQ(dark, (CharPixels{0, 150, 200}));
  CharPixels none(5, 0);
  // Without ink both levels are 0, and stretching by a level of 0 has to leave the zeros alone.
  EXPECT_EQ(inkLevelByCount(none), 0);
  EXPECT_EQ(inkLevelByMass(none), 0);
  stretchInk(none, 0);
  EXPECT_EQ(none, CharPixels(5, 0));
  // By mass the darker pixels weigh more: 10 of 250 outweigh 20 of 10.
  CharPixels mass(30, 10);
  std::fill(mass.begin(), mass.begin() + 10, 250);
  // The ten dark pixels hold 2500 of the total 2700, so the level by mass stays at 250. By count
  // they are 10 of 30, too few, and the level falls to 10.
  EXPECT_EQ(inkLevelByMass(mass), 250);
  EXPECT_EQ(inkLevelByCount(mass), 10);
}

TEST(DigitalJudge, FloorAndArgmax) {
  struct Case {
    // Probability scripted for digit 7, while digit 1 stays the best at 0.9.
    double p7;
    const char* expected;
    bool result;
    const char* log;
  };
  // The expected digit need not be the best one: 7 passes at 0.002 although 1 leads, and fails at
  // 0.001. The log gives the expected digit, the best digit and the verdict.
  const Case cases[] = {
      {0.002, "7", true, "7 1 true\n"}, {0.001, "7", false, "7 1 false\n"}, {0.001, "1", true, "1 1 true\n"}};
  for (const Case& c : cases) {
    Script s;
    s.digit.assign(10, 0.0);
    s.digit[1] = 0.9;
    s.digit[7] = c.p7;
    Canvas pic = character();
    bool r = false;
    const std::string log = logOf([&] {
      r = digitalJudge("3", c.expected, pic.px, pic.size(), NetworkStore{}, SystemConstantInfo{}, s.table());
    });
    EXPECT_EQ(r, c.result) << c.expected << " " << c.p7;
    EXPECT_EQ(log, c.log);
  }
  // Ties go to the lower digit.
  Script s;
  s.digit.assign(10, 0.0);
  // Digits 4 and 6 are level at 0.5, so 4 is logged as best, yet the expected 6 passes on its own
  // probability.
  s.digit[4] = s.digit[6] = 0.5;
  Canvas pic = character();
  EXPECT_EQ(logOf([&] { digitalJudge("1", "6", pic.px, pic.size(), {}, {}, s.table()); }), "6 4 true\n");
}

TEST(CharacterJudge, DotsAndCase) {
  // A stem with a dot above it, not touching.
  auto dotted = [] {
    Canvas c(40, 60);
    // The stem covers rows 20 to 57 and the dot rows 2 to 5. The 14 blank rows between them make
    // the dot a separate piece of ink.
    c.rect(18, 20, 21, 57, 200);
    c.rect(18, 2, 21, 5, 200);
    return c;
  };
  struct Case {
    const char* expected;
    bool dotKept;
  };
  for (Case cs : {Case{"i", true}, Case{"j", true}, Case{"I", false}, Case{"J", false}, Case{"l", false}}) {
    Script s;
    s.letter.assign(26, 0.0);
    s.letter[8] = 0.9;
    Canvas c = dotted();
    logOf([&] { characterJudge("1", cs.expected, c.px, c.size(), tables(), {}, s.table()); });
    // last holds the picture sent to the recogniser, and means something only after a call.
    ASSERT_EQ(s.calls, 1);
    // Row 3, column 19 lies in the dot, and row 30 in the stem. The dot must reach the recogniser
    // for i and j, but be gone for I, J and l, while the stem stays in each case.
    EXPECT_EQ(s.last[static_cast<size_t>(3 * 40 + 19)] != 0, cs.dotKept) << cs.expected;
    EXPECT_NE(s.last[static_cast<size_t>(30 * 40 + 19)], 0) << cs.expected;
  }
  Script s;
  s.letter.assign(26, 0.0);
  s.letter[1] = 0.95;
  // Letter classes count from a = 0, so index 1 is b and 3 is d. The scripts have 26 entries, one
  // for both cases of a letter, and the log shows B as b.
  s.letter[3] = 0.0001;
  Canvas c = character();
  bool r = false;
  std::string log = logOf([&] { r = characterJudge("2", "B", c.px, c.size(), tables(), {}, s.table()); });
  EXPECT_TRUE(r);
  EXPECT_EQ(log, "b b 0.95 true\n");
  // Redrawn before each check, because a check may rewrite the pixels it is given.
  c = character();
  log = logOf([&] { r = characterJudge("2", "D", c.px, c.size(), tables(), {}, s.table()); });
  EXPECT_FALSE(r);
  EXPECT_EQ(log, "d b 0.0001 false\n");
  // 0.0001 failed just above and 0.00011 passes, so the floor itself does not count as a pass.
  s.letter[3] = 0.00011;
  c = character();
  EXPECT_TRUE(characterJudge("2", "d", c.px, c.size(), tables(), {}, s.table()));
}

TEST(HanziJudge, RankAndFloors) {
  const int64_t want = hanziIndex("\xE5\xA4\xA7");  // 大
  ASSERT_GE(want, 0);
  struct Case {
    const char* name;
    int rank;  // 1-based rank of the expected character
    double best, p;
    // The largest rank that is still accepted.
    int64_t sensitivity;
    bool result;
  };
  // Two rules meet here. The rank must not exceed the sensitivity: 51 fails at 50 and passes at
  // 51. When the best reaches 0.6 the expected character also needs more than 0.002: 0.0031
  // passes, while with a best of 0.5 even 0.002 is enough.
  const Case cases[] = {
      {"rank 51", 51, 0.011, 0.01, 50, false},
      {"rank 51, sensitivity 51", 51, 0.011, 0.01, 51, true},
      {"rank 3, best 0.7", 3, 0.7, 0.002, 50, false},
      {"rank 3, best 0.5", 3, 0.5, 0.002, 50, true},
      {"best exactly 0.6", 3, 0.6, 0.002, 50, false},
      {"best 0.6, above 0.003", 3, 0.6, 0.0031, 50, true},
      {"best itself", 1, 0.9, 0.9, 50, true},
      {"sensitivity 0", 1, 0.9, 0.9, 0, false},
      {"sensitivity above the classes", 1, 0.9, 0.9, 99999, true},
  };
  for (const Case& c : cases) {
    Script s;
    s.hanzi.assign(static_cast<size_t>(kHanziClassCount), 0.0);
    // The best at class 0 (or the expected one), then rank - 2 classes above the expected one.
    int64_t cls = want == 0 ? 1 : 0;
    if (c.rank > 1) {
      s.hanzi[static_cast<size_t>(cls)] = c.best;
      // For rank 51 this gives 49 classes the same probability as the expected one; with the best
      // that makes 50 ahead of it. The rank comes out right only while the filled classes have
      // lower numbers than the expected one.
      for (int k = 0; k < c.rank - 2; ++k) {
        if (++cls == want) ++cls;
        s.hanzi[static_cast<size_t>(cls)] = c.p;  // ties rank the lower class first
      }
    }
    // Written last, so for rank 1 this is the single value in the list.
    s.hanzi[static_cast<size_t>(want)] = c.p;
    SystemConstantInfo k;
    k.AISensitivity = c.sensitivity;
    Canvas pic = character();
    bool r = false;
    const std::string log =
        logOf([&] { r = hanziJudge("4", "\xE5\xA4\xA7", pic.px, pic.size(), tables(), k, s.table()); });
    EXPECT_EQ(r, c.result) << c.name;
    // Unlike the digit and letter checks, this one prints nothing when it gives a verdict.
    EXPECT_EQ(log, "") << c.name;
  }
  // A character not in the table is never of this check's kind.
  Script s;
  s.hanzi.assign(static_cast<size_t>(kHanziClassCount), 1.0 / 3755);
  Canvas pic = character();
  EXPECT_FALSE(hanziJudge("4", "A", pic.px, pic.size(), tables(), {}, s.table()));
  // The table lookup comes before recognition, so an unknown character costs no network run.
  EXPECT_EQ(s.calls, 0);
}

TEST(SignJudge, OneAgainstTen) {
  const int64_t one = hanziIndex("\xE4\xB8\x80"), ten = hanziIndex("\xE5\x8D\x81");
  // The horizontal stroke is class 0, so a lookup result of 0 is a valid class and not a sign of
  // failure.
  ASSERT_EQ(one, 0);
  ASSERT_GT(ten, 0);
  struct Case {
    double pOne, pTen;
    const char* expected;
    bool result;
  };
  // The plus is judged as the character for ten and the minus as the one for one. At 0.3 each the
  // tie goes to plus. The expected text must be exactly one ASCII sign: doubled signs and the long
  // dash fail even where their stroke wins.
  const Case cases[] = {{0.6, 0.3, "-", true},
                        {0.6, 0.3, "+", false},
                        {0.3, 0.3, "+", true},
                        {0.3, 0.3, "-", false},
                        {0.2, 0.7, "+", true},
                        {0.6, 0.3, "--", false},
                        {0.6, 0.3, "\xE2\x80\x94", false},
                        {0.2, 0.7, "++", false}};
  for (const Case& c : cases) {
    Script s;
    s.hanzi.assign(static_cast<size_t>(kHanziClassCount), 0.0);
    s.hanzi[static_cast<size_t>(one)] = c.pOne;
    s.hanzi[static_cast<size_t>(ten)] = c.pTen;
    Canvas pic = character();
    const CharPixels before = pic.px;
    EXPECT_EQ(signJudge(c.expected, pic.px, pic.size(), tables(), {}, s.table()), c.result)
        << c.expected << " " << c.pOne << " " << c.pTen;
    // The sign check must leave the caller's pixels as they were.
    EXPECT_EQ(pic.px, before);
  }
}

TEST(Checks, EmptyPicturesAreFalseWithoutRecognising) {
  struct Pic {
    const char* name;
    Canvas c;
  };
  Canvas faint(30, 30);
  // 79 is too faint to count as ink once cleaned, so this picture has bytes set but should be
  // treated like a blank one.
  faint.rect(5, 5, 25, 25, 79);
  const Pic pics[] = {{"blank", Canvas(30, 30)}, {"faint", faint}, {"nothing", Canvas(0, 0)}};
  for (const Pic& p : pics) {
    Script s;
    // 0.1 for a digit and 1/26 for a letter are well above the floors, so a false from those
    // checks has to come from the empty picture.
    s.digit.assign(10, 0.1);
    s.letter.assign(26, 1.0 / 26);
    s.hanzi.assign(static_cast<size_t>(kHanziClassCount), 1.0 / 3755);
    const NetworkStore para = tables();
    for (const char* d : {"0", "5"}) {
      // Each check gets its own copy, so that one check's cleaning cannot decide the next one's
      // result.
      Canvas c = p.c;
      EXPECT_FALSE(digitalJudge("1", d, c.px, c.size(), para, {}, s.table())) << p.name;
    }
    for (const char* l : {"a", "i", "J"}) {
      Canvas c = p.c;
      EXPECT_FALSE(characterJudge("1", l, c.px, c.size(), para, {}, s.table())) << p.name << " " << l;
    }
    Canvas c = p.c;
    EXPECT_FALSE(hanziJudge("1", "\xE4\xB8\x80", c.px, c.size(), para, {}, s.table())) << p.name;
    // The faint picture is not put to the sign check, so the call count below says nothing about
    // that pair.
    if (std::string(p.name) != "faint") {
      EXPECT_FALSE(signJudge("+", p.c.px, p.c.size(), para, {}, s.table())) << p.name;
    }
    EXPECT_EQ(s.calls, 0) << p.name;
  }
}

TEST(Checks, WrongKindAndMissingNetworks) {
  Script s;
  s.digit.assign(10, 0.1);
  s.letter.assign(26, 1.0 / 26);
  Canvas c = character();
  // One digit is required: an empty text, a letter, two digits and a signed number are all
  // refused.
  for (const char* e : {"", "a", "10", "-1"})
    EXPECT_FALSE(digitalJudge("1", e, c.px, c.size(), tables(), {}, s.table())) << e;
  // The last entry is a single accented letter of two bytes, which is not one of the 26 either.
  for (const char* e : {"", "1", "ab", "\xC3\xA9"})
    EXPECT_FALSE(characterJudge("1", e, c.px, c.size(), tables(), {}, s.table())) << e;
  EXPECT_EQ(s.calls, 0);

  // No networks loaded: the real recognisers give nothing, and the checks say so.
  NetworkStore none;
  struct Case {
    const char* name;
    std::function<bool()> run;
    // The network the message must name. For signs it is hanzi, since they are read by that
    // network.
    const char* network;
  };
  const Case cases[] = {
      {"digit",
       [&] {
         Canvas p = character();
         return digitalJudge("1", "3", p.px, p.size(), none, {});
       },
       "digit"},
      {"letter",
       [&] {
         Canvas p = character();
         return characterJudge("1", "a", p.px, p.size(), none, {});
       },
       "letter"},
      {"hanzi",
       [&] {
         Canvas p = character();
         return hanziJudge("1", "\xE4\xB8\x80", p.px, p.size(), none, {});
       },
       "hanzi"},
      {"sign",
       [&] {
         Canvas p = character();
         return signJudge("+", p.px, p.size(), none, {});
       },
       "hanzi"},
  };
  for (const Case& cs : cases) {
    // Starts as true, so the false expected below has to come from the check.
    bool r = true;
    const std::string log = logOf([&] { r = cs.run(); });
    EXPECT_FALSE(r) << cs.name;
    EXPECT_NE(log.find(std::string("network not loaded: ") + cs.network), std::string::npos) << cs.name << ": " << log;
  }
}

}  // namespace
