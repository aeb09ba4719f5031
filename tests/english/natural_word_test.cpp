// Natural hand-written words and the vocabulary they are drawn from: the held-out split that the
// word network's training leaves out, and the sheet generator's type 8 answers in that hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "english_vocab.h"
#include "natural.h"
#include "sheetgen.h"

namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Pieces of ink (8-connected, above 40) of a picture.
int inkPieces(const pw::handglyphs::GlyphPicture& g) {
  std::vector<int> seen(g.pixels.size(), 0);
  int pieces = 0;
  for (size_t start = 0; start < g.pixels.size(); ++start) {
    if (g.pixels[start] <= 40 || seen[start]) continue;
    ++pieces;
    std::vector<size_t> stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      const size_t p = stack.back();
      stack.pop_back();
      const int64_t x = static_cast<int64_t>(p) % g.width, y = static_cast<int64_t>(p) / g.width;
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= g.width || ny >= g.height) continue;
          const size_t q = static_cast<size_t>(ny * g.width + nx);
          if (g.pixels[q] > 40 && !seen[q]) seen[q] = 1, stack.push_back(q);
        }
    }
  }
  return pieces;
}

}  // namespace

TEST(NaturalWords, SeededJoinedAndOnlySmallLetters) {
  using pw::handglyphs::drawNaturalWord;
  EXPECT_EQ(drawNaturalWord("window", 9).pixels, drawNaturalWord("window", 9).pixels);
  EXPECT_NE(drawNaturalWord("window", 9).pixels, drawNaturalWord("window", 10).pixels);
  for (const char* bad : {"", "Window", "win dow", "x1", "caf\xC3\xA9"})
    EXPECT_TRUE(drawNaturalWord(bad, 9).pixels.empty()) << bad;
  // Most hands join the letters: a word without dots or crossings is mostly one piece of ink.
  int joined = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) joined += inkPieces(drawNaturalWord("moon", seed)) == 1;
  EXPECT_GE(joined, 28) << "of 40";
  // A longer word is written wider in the same hand.
  EXPECT_GT(drawNaturalWord("mountaineers", 3).width, drawNaturalWord("mount", 3).width);
}

TEST(EnglishVocabulary, SplitsTheListAsTheTrainingDoes) {
  const fs::path dir = freshDir("english_vocab");
  {
    std::ofstream f(dir / "words");
    // Words the vocabulary leaves out: capitals, possessives, one letter, more than 12 letters,
    // other than ASCII; and a duplicate.
    f << "aardvark\nabaft\nabashed\nzebra\nzebra\nmoon\nParis\ndog's\na\nabcdefghijklm\ncaf\xC3\xA9\ngarden\n";
  }
  std::set<std::string> all;
  size_t total = 0;
  for (auto split : {pw::WordSplit::kTraining, pw::WordSplit::kValidation, pw::WordSplit::kHeldOut}) {
    const auto words = pw::vocabularyWords(split, (dir / "words").string());
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    for (const auto& w : words) EXPECT_EQ(pw::wordSplit(w), split) << w;
    all.insert(words.begin(), words.end());
    total += words.size();
  }
  EXPECT_EQ(total, all.size());
  EXPECT_EQ(all, (std::set<std::string>{"aardvark", "abaft", "abashed", "zebra", "moon", "garden"}));
  // The first held-out words of Debian's list as tools/train/words.py splits it.
  for (const char* w : {"aardvark", "abaft", "abashed"}) EXPECT_EQ(pw::wordSplit(w), pw::WordSplit::kHeldOut) << w;
  EXPECT_TRUE(pw::vocabularyWords(pw::WordSplit::kHeldOut, (dir / "missing").string()).empty());
  fs::remove_all(dir);
}

// With natural glyphs every type 8 question accepts held-out words and students write held-out
// words (or nothing).
TEST(EnglishVocabulary, SheetsWithNaturalGlyphsUseHeldOutWords) {
  const auto& held = pw::sheetgen::naturalVocabulary();
  if (held.empty()) GTEST_SKIP() << pw::kDictionaryPath << " is not installed";
  pw::sheetgen::Options o;
  o.seed = 31;
  o.sheets = 3;
  o.judgeTypes = {8};
  o.perType = 4;
  o.naturalGlyphs = true;
  const fs::path dir = freshDir("english_natural_sheets");
  pw::sheetgen::Truth truth;
  ASSERT_EQ(pw::sheetgen::generate(o, (dir / "out").string(), &truth), "");
  int written = 0;
  for (const auto& s : truth.Sheets)
    for (const auto& q : s.Questions) {
      ASSERT_EQ(q.JudgeType, 8);
      ASSERT_EQ(q.Written.size(), 1u);
      if (q.Written[0].empty()) continue;
      ++written;
      EXPECT_TRUE(std::binary_search(held.begin(), held.end(), q.Written[0])) << q.Written[0];
    }
  EXPECT_GT(written, 0);
  fs::remove_all(dir);
}
