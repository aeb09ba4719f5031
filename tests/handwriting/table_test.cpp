// The character table against iconv(3), its telling rows and its bounds; the letter table.

#include <gtest/gtest.h>

#include "hanzi_table.h"
#include "nn_params.h"
#include "seeded.h"

namespace {

// The Hanzi table is checked as a whole against a fresh iconv decoding, at chosen rows, and for
// its order; the letter table is checked in full. codePoint supports this by decoding one
// three-byte UTF-8 character and giving 0 for anything else, a value that no check here accepts.
uint32_t codePoint(const std::string& s) {
  if (s.size() != 3) return 0;
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  // 4, 6 and 6 payload bits are joined: E4 B8 80 gives 0x4000 + 0xE00 + 0 = 0x4E00.
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

TEST(CharacterTable, RecomputedWithIconvIsIdentical) {
  std::string error;
  const std::string decoded = pw::nnkit::gb2312Level1ByIconv(error);
  ASSERT_EQ(error, "");
  // 3755 characters of three bytes each, without separators, so character k starts at byte 3 * k;
  // 402 starts at 1206.
  EXPECT_EQ(decoded.size(), 11265u);
  EXPECT_TRUE(decoded == pw::hanziTableText());
  const pw::CharTable t = pw::loadHanziTable();
  ASSERT_EQ(t.size(), 3755u);
  for (const auto& [k, v] : t) ASSERT_EQ(v, decoded.substr(static_cast<size_t>(k) * 3, 3)) << k;
}

TEST(CharacterTable, TellingRows) {
  struct Row {
    int64_t index;
    const char* text;
    uint32_t cp;
  };
  const Row rows[] = {{0, "一", 0x4E00},    {1, "丁", 0x4E01},    {2, "七", 0x4E03},
                      {5, "三", 0x4E09},    {402, "十", 0x5341},  {593, "啊", 0x554A},
                      {1046, "座", 0x5EA7}, {3752, "龙", 0x9F99}, {3754, "龟", 0x9F9F}};
  const pw::CharTable t = pw::loadHanziTable();
  for (const Row& r : rows) {
    ASSERT_TRUE(t.count(r.index)) << r.index;
    EXPECT_EQ(t.at(r.index), r.text) << r.index;
    EXPECT_EQ(codePoint(t.at(r.index)), r.cp) << r.index;
  }
}

TEST(CharacterTable, KeysWithoutGapsValuesRising) {
  const pw::CharTable t = pw::loadHanziTable();
  EXPECT_EQ(t.count(3755), 0u);
  EXPECT_EQ(t.count(-1), 0u);
  int64_t expect = 0;
  uint32_t last = 0;
  for (const auto& [k, v] : t) {
    ASSERT_EQ(k, expect++);
    const uint32_t cp = codePoint(v);
    ASSERT_GE(cp, 0x4E00u) << k;
    ASSERT_LE(cp, 0x9F9Fu) << k;
    // Strictly rising code points also rule out duplicates; last starts at 0, so the first row
    // passes.
    ASSERT_GT(cp, last) << k;
    last = cp;
  }
  // Each call makes its own map.
  pw::CharTable again = pw::loadHanziTable();
  // Changing one map must not show in the next call's result.
  again[0] = "x";
  EXPECT_EQ(pw::loadHanziTable().at(0), "一");
}

TEST(LetterTable, TwentySixLowerCaseLetters) {
  const pw::CharTable t = pw::loadCharacterTable();
  ASSERT_EQ(t.size(), 26u);
  EXPECT_EQ(t.at(0), "a");
  EXPECT_EQ(t.at(1), "b");
  EXPECT_EQ(t.at(25), "z");
  for (int64_t i = 0; i < 26; ++i) EXPECT_EQ(t.at(i), std::string(1, static_cast<char>('a' + i)));
}

}  // namespace
