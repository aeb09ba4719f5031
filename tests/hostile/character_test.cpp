// Character boxes filled the way a careless or cheating student fills them: painted over, a blot,
// noise, a scribble over the whole box. None of them is a written character, whatever a
// recogniser says about it; real writing, also with a thick pen, still is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "char_checks.h"
#include "hanzi_table.h"
#include "natural.h"
#include "settings.h"

using namespace pw;

namespace {

// Character boxes as the fill-in cut gives them at 200 dpi: a 10 mm box less its rules.
constexpr int64_t kW = 80, kH = 88;

CharPixels box(const std::function<int(int64_t x, int64_t y)>& ink) {
  CharPixels p(static_cast<size_t>(kW * kH), 0);
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x) p[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(ink(x, y));
  return p;
}

// A natural pen-path glyph written into the box: `height` of the box's height, centred, with a
// pen of `pen` pixels (3 is a ballpoint at 200 dpi, 12 a broad marker).
CharPixels written(handglyphs::GlyphKind kind, const std::string& text, uint64_t seed, double height, double pen) {
  const handglyphs::GlyphStrokes st = handglyphs::naturalStrokes(kind, text, seed);
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (const auto& s : st.strokes) {
    minX = std::min({minX, s.x0, s.x1});
    maxX = std::max({maxX, s.x0, s.x1});
    minY = std::min({minY, s.y0, s.y1});
    maxY = std::max({maxY, s.y0, s.y1});
  }
  const double scale = height * static_cast<double>(kH) / std::max(maxY - minY, 1.0);
  const double ox = (static_cast<double>(kW) - (maxX - minX) * scale) / 2 - minX * scale;
  const double oy = (static_cast<double>(kH) - (maxY - minY) * scale) / 2 - minY * scale;
  return box([&](int64_t x, int64_t y) {
    for (const auto& s : st.strokes) {
      const handglyphs::GlyphStroke t{s.x0 * scale + ox, s.y0 * scale + oy, s.x1 * scale + ox, s.y1 * scale + oy};
      if (handglyphs::distanceTo(t, static_cast<double>(x), static_cast<double>(y)) <= pen / 2) return 200;
    }
    return 0;
  });
}

struct Blot {
  const char* name;
  CharPixels pic;
};

std::vector<Blot> blots() {
  std::mt19937 rng(5);
  auto noise = [&](int density) {  // per cent of the pixels inked, at random darkness
    return box(
        [&, density](int64_t, int64_t) { return static_cast<int>(rng() % 100) < density ? 80 + rng() % 176 : 0; });
  };
  return {
      {"painted solid", box([](int64_t, int64_t) { return 230; })},
      {"painted solid but a margin",
       box([](int64_t x, int64_t y) { return x > 6 && y > 6 && x < kW - 6 && y < kH - 6 ? 210 : 0; })},
      // As the fill-in cut gives a box painted over its rules: the wiped rules leave a wide bare
      // margin, and the block inks less than most of the box.
      {"painted over the rules, their place wiped",
       box([](int64_t x, int64_t y) { return x >= 16 && y >= 15 && x < 74 && y < 81 ? 255 : 0; })},
      {"mostly painted, pale streaks left", box([](int64_t x, int64_t) { return x % 9 < 6 ? 190 : 0; })},
      {"a blot in the middle", box([](int64_t x, int64_t y) {
         const double dx = static_cast<double>(x - kW / 2) / 36, dy = static_cast<double>(y - kH / 2) / 40;
         return dx * dx + dy * dy < 1 ? 220 : 0;
       })},
      {"noise over the whole box", box([&](int64_t, int64_t) { return static_cast<int>(rng() % 256); })},
      {"dense specks", noise(45)},
      {"sparse specks", noise(20)},
      {"a scribble over every side",
       box([](int64_t x, int64_t y) { return (x + y) % 12 < 3 || (x - y + 200) % 12 < 3 ? 200 : 0; })},
      {"a frame round the box",
       box([](int64_t x, int64_t y) { return x < 5 || y < 5 || x >= kW - 5 || y >= kH - 5 ? 200 : 0; })},
  };
}

const CharNet kNets[] = {CharNet::kDigit, CharNet::kLetter, CharNet::kHanzi};

TEST(HostileCharacters, BlotsAreNoCharacters) {
  for (const Blot& b : blots())
    for (CharNet net : kNets)
      EXPECT_NE(notOneCharacter(net, b.pic, kW, kH), "") << b.name << " for net " << static_cast<int>(net);
}

TEST(HostileCharacters, WritingIsACharacterWhateverThePen) {
  for (handglyphs::GlyphKind kind : {handglyphs::GlyphKind::kDigit, handglyphs::GlyphKind::kLetter}) {
    const CharNet net = kind == handglyphs::GlyphKind::kDigit ? CharNet::kDigit : CharNet::kLetter;
    for (const std::string& text : handglyphs::naturalClasses(kind))
      for (uint64_t seed = 1; seed <= 3; ++seed)
        for (double height : {0.5, 0.85})
          for (double pen : {3.0, 6.0, 9.0, 12.0}) {
            const CharPixels pic = written(kind, text, seed, height, pen);
            EXPECT_EQ(notOneCharacter(net, pic, kW, kH), "")
                << text << " seed " << seed << " height " << height << " pen " << pen;
          }
  }
}

// Recognisers that are sure of whatever the check expects: a blot must still fail, since the
// rule looks at the picture, never at a network's answer.
RecogniserTable convinced() {
  auto sure = [](size_t n) {
    return [n](const NetworkStore&, const CharPixels&, int64_t, int64_t) { return std::vector<double>(n, 0.9); };
  };
  return RecogniserTable{sure(10), sure(26), sure(kHanziClassCount), nullptr};
}

TEST(HostileCharacters, ChecksFailOnBlotsAndPassWriting) {
  const RecogniserTable rec = convinced();
  NetworkStore para;
  SystemConstantInfo constant;
  constant.AISensitivity = 5;
  auto checks = [&](CharPixels pic) {
    const std::vector<int64_t> size{kW, kH};
    CharPixels a = pic, b = pic, c = pic;
    return std::vector<bool>{digitalJudge("", "8", a, size, para, constant, rec),
                             characterJudge("", "v", b, size, para, constant, rec),
                             signJudge("+", c, size, para, constant, rec)};
  };
  for (const Blot& b : blots()) {
    testing::internal::CaptureStdout();
    const std::vector<bool> passed = checks(b.pic);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(passed, (std::vector<bool>{false, false, false})) << b.name;
    EXPECT_NE(log.find("no character:"), std::string::npos) << b.name << "\n" << log;
  }
  testing::internal::CaptureStdout();
  const std::vector<bool> passed = checks(written(handglyphs::GlyphKind::kDigit, "8", 2, 0.8, 9.0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(passed[0], true);
  EXPECT_EQ(passed[1], true);
}

}  // namespace
