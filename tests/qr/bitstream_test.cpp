// Crafted data bit streams for every segment mode and the failure cases.
#include <gtest/gtest.h>

#include "bitstream.h"

namespace {

// Builds a stream with the most significant bit first, as QR data is read. Only bytes reaches the
// decoder, not used, so the zero bits that fill the last byte count as stream data. The four-digit
// numeric case writes 28 bits, and the 4 zeros after them read as a terminator.
struct Bits {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits in use

  // Appends the low n bits of value and ignores higher ones; n may be 0 to 32. It returns the
  // object so that fields can be chained: put(1, 4).put(10, 10) gives 0001 0000001010, stored as
  // 0x10 0x28 with 14 bits used.
  Bits& put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      // A new byte is opened only when a bit needs it, so bytes is never longer than the bits
      // require.
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
      ++used;
    }
    return *this;
  }
};

// version selects the width of the count fields, so the same bits can mean something else under
// another version. A case that fails has status -1 and expects an empty text.
struct Case {
  const char* name;
  Bits bits;
  int version;
  int status;
  std::string text;
};

// The numeric segment "0123456789" in version 1 (10-bit count).
Bits numeric10() { return Bits().put(1, 4).put(10, 10).put(12, 10).put(345, 10).put(678, 10).put(9, 4); }

}  // namespace

TEST(QrBitStream, Streams) {
  // Each segment is a 4-bit mode, a count and its data. Bad values sit just past the valid range:
  // three digits fit in 10 bits, which could hold 1000, and an alphanumeric pair is first * 45 +
  // second in 11 bits, so 44 * 45 + 44 = 2024 is the highest and 2025 must fail. "A " is 10 * 45 +
  // 36 = 486. The numeric count widths are tested on both sides of their changes, at versions 9
  // and 10 and at 26 and 27. When adding a case, write the count in the width its version uses, or
  // the data after it shift.
  const std::vector<Case> cases = {
      {"terminator first", Bits().put(0, 4), 1, 0, ""},
      {"empty stream", Bits(), 1, 0, ""},
      {"numeric, ends without terminator (0 bits left)", numeric10(), 1, 0, "0123456789"},
      {"numeric then 3 bits left", numeric10().put(0, 3), 1, 0, "0123456789"},
      {"numeric, then terminator and fill", numeric10().put(0, 4).put(0xEC11, 16), 1, 0, "0123456789"},
      {"numeric 4 digits: 10 then 4 bits", Bits().put(1, 4).put(4, 10).put(987, 10).put(6, 4), 1, 0, "9876"},
      {"numeric 2 digits in 7 bits", Bits().put(1, 4).put(2, 10).put(7, 7), 1, 0, "07"},
      {"numeric group of 1000 fails", Bits().put(1, 4).put(3, 10).put(1000, 10), 1, -1, ""},
      {"numeric pair of 100 fails", Bits().put(1, 4).put(2, 10).put(100, 7), 1, -1, ""},
      {"numeric digit of 10 fails", Bits().put(1, 4).put(1, 10).put(10, 4), 1, -1, ""},
      {"numeric count past the data fails", Bits().put(1, 4).put(9, 10).put(123, 10), 1, -1, ""},
      {"version 9 counts in 10 bits", Bits().put(1, 4).put(1, 10).put(5, 4), 9, 0, "5"},
      {"version 10 counts in 12 bits", Bits().put(1, 4).put(1, 12).put(5, 4), 10, 0, "5"},
      {"version 26 counts in 12 bits", Bits().put(1, 4).put(1, 12).put(5, 4), 26, 0, "5"},
      {"version 27 counts in 14 bits", Bits().put(1, 4).put(1, 14).put(5, 4), 27, 0, "5"},
      {"alphanumeric pair and single", Bits().put(2, 4).put(3, 9).put(10 * 45 + 36, 11).put(44, 6), 1, 0, "A :"},
      {"alphanumeric 2025 fails", Bits().put(2, 4).put(2, 9).put(2025, 11), 1, -1, ""},
      {"alphanumeric single 45 fails", Bits().put(2, 4).put(1, 9).put(45, 6), 1, -1, ""},
      {"alphanumeric percent without FNC1", Bits().put(2, 4).put(3, 9).put(10 * 45 + 38, 11).put(11, 6), 1, 0, "A%B"},
      {"FNC1 first: lone percent is GS", Bits().put(5, 4).put(2, 4).put(3, 9).put(10 * 45 + 38, 11).put(11, 6), 1, 0,
       "A\x1D"
       "B"},
      {"FNC1 second: double percent is one",
       Bits().put(9, 4).put(2, 4).put(4, 9).put(38 * 45 + 38, 11).put(10 * 45 + 38, 11), 1, 0, "%A\x1D"},
      {"byte segment", Bits().put(4, 4).put(2, 8).put('h', 8).put('i', 8), 1, 0, "hi"},
      {"byte count 16 bits from version 10", Bits().put(4, 4).put(1, 16).put('z', 8), 10, 0, "z"},
      {"byte segment short of data fails", Bits().put(4, 4).put(3, 8).put('a', 8), 1, -1, ""},
      {"invalid UTF-8 after ECI UTF-8 passes unchanged",
       Bits().put(7, 4).put(0x1A, 8).put(4, 4).put(3, 8).put(0xC3, 8).put(0x28, 8).put(0xFF, 8), 1, 0, "\xC3\x28\xFF"},
      {"ECI Shift_JIS bytes stay raw", Bits().put(7, 4).put(20, 8).put(4, 4).put(2, 8).put(0x82, 8).put(0xA0, 8), 1, 0,
       "\x82\xA0"},
      {"ECI two-byte form (170)", Bits().put(7, 4).put(0x80, 8).put(170, 8).put(1, 4).put(1, 10).put(3, 4), 1, 0, "3"},
      {"ECI 19 fails", Bits().put(7, 4).put(19, 8).put(1, 4).put(1, 10).put(3, 4), 1, -1, ""},
      {"ECI 31 fails", Bits().put(7, 4).put(31, 8), 1, -1, ""},
      {"ECI 899 (two bytes) fails", Bits().put(7, 4).put(0x80 | (899 >> 8), 8).put(899 & 0xFF, 8), 1, -1, ""},
      {"ECI 900 fails", Bits().put(7, 4).put(0x80 | (900 >> 8), 8).put(900 & 0xFF, 8), 1, -1, ""},
      {"ECI three-byte form (26)", Bits().put(7, 4).put(0xC0, 8).put(26, 16).put(4, 4).put(1, 8).put('u', 8), 1, 0,
       "u"},
      {"ECI three-byte form over 899 fails", Bits().put(7, 4).put(0xC1, 8).put(0, 16), 1, -1, ""},
      {"ECI designator 111xxxxx fails", Bits().put(7, 4).put(0xE0, 8).put(0, 16), 1, -1, ""},
      {"ECI designator cut short fails", Bits().put(7, 4).put(0x80, 8), 1, -1, ""},
      {"structured append adds nothing", Bits().put(3, 4).put(0x12, 8).put(0x34, 8).put(1, 4).put(1, 10).put(7, 4), 1,
       0, "7"},
      {"structured append cut short fails", Bits().put(3, 4).put(0x12, 8).put(0x3, 4), 1, -1, ""},
      {"kanji fails", Bits().put(8, 4).put(1, 8).put(0x0001, 13), 1, -1, ""},
      {"hanzi adds nothing and its data are skipped",
       Bits().put(13, 4).put(1, 4).put(2, 8).put(0x1FFF, 13).put(0x0ABC, 13).put(1, 4).put(1, 10).put(4, 4), 1, 0, "4"},
      {"hanzi count past the data fails", Bits().put(13, 4).put(1, 4).put(3, 8).put(0, 13), 1, -1, ""},
      {"indicator 6 fails", Bits().put(6, 4).put(0, 12), 1, -1, ""},
      {"indicator 15 fails", Bits().put(15, 4).put(0, 12), 1, -1, ""},
      {"mixed segments", numeric10().put(2, 4).put(2, 9).put(33 * 45 + 34, 11).put(4, 4).put(1, 8).put('!', 8), 1, 0,
       "0123456789XY!"},
  };
  for (const Case& c : cases) {
    // The old content must be gone after every call, failed ones included, so a decoder that
    // appends to text or leaves it alone is caught.
    std::string text = "junk";
    int st = pw::qr::bitStreamDecode(c.bits.bytes, c.version, pw::qr::levelM(), text);
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one it was.
    EXPECT_EQ(st, c.status) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

// Reads run on across byte borders, and a refused read must leave the position where it was. The
// 40 bits start 101 00101 0011 1100: 3 bits give 5, the next 9 give 001010011 = 0x53, and 28
// remain.
TEST(QrBitStream, ReadBits) {
  std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xFF, 0x00, 0x81};
  pw::qr::BitSource src(bytes);
  // Starts non-zero so that the read of 0 bits is seen to store 0.
  uint32_t v = 7;
  ASSERT_TRUE(pw::qr::readBits(src, 0, v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(pw::qr::readBits(src, 3, v));
  EXPECT_EQ(v, 0x5u);
  ASSERT_TRUE(pw::qr::readBits(src, 9, v));
  EXPECT_EQ(v, 0x053u);
  // 33 bits are more than the 32-bit result can hold, and also more than are left.
  EXPECT_FALSE(pw::qr::readBits(src, 33, v));
  EXPECT_FALSE(pw::qr::readBits(src, 29, v));  // only 28 left
  EXPECT_EQ(src.available(), 28u);             // and the reader did not move
  // Succeeds with the right value only if the two refused reads consumed nothing.
  ASSERT_TRUE(pw::qr::readBits(src, 28, v));
  EXPECT_EQ(v, 0xCFF0081u);
  EXPECT_EQ(src.available(), 0u);
  // Five bytes leave data over after a full 32-bit read, the widest that fits the result; the
  // first byte ends up highest.
  std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  pw::qr::BitSource wide(five);
  ASSERT_TRUE(pw::qr::readBits(wide, 32, v));
  EXPECT_EQ(v, 0x01020304u);
}

TEST(QrBitStream, CharacterSetTables) {
  const auto& byValue = pw::qr::VALUE_TO_ECI();
  // These two values have no entry, which matches the streams above where ECI 19 and 31 fail.
  ASSERT_EQ(byValue.count(19), 0u);
  ASSERT_EQ(byValue.count(31), 0u);
  // Compares the entries themselves, not their names: several values may lead to one shared entry.
  EXPECT_EQ(byValue.at(0), byValue.at(2));
  EXPECT_EQ(byValue.at(27), byValue.at(170));
  // The order of names matters here, as the first and the last one are checked by position.
  EXPECT_EQ(byValue.at(4)->names.front(), "ISO8859_2");
  EXPECT_EQ(byValue.at(18)->names.back(), "ISO-8859-16");
  EXPECT_EQ(byValue.at(29)->names.size(), 4u);
  // Lookup by name and by value must reach the same entry.
  EXPECT_EQ(pw::qr::NAME_TO_ECI().at("UTF-8"), byValue.at(26));
  // An indicator without a mode gives null, so callers have to test the result before using it.
  EXPECT_EQ(pw::qr::modeForBits(6), nullptr);
  EXPECT_STREQ(pw::qr::modeForBits(13)->name_, "HANZI");
}
