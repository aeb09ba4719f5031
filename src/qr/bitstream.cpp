/*
 * Turns the joined data codewords of a QR symbol into text by moving a bit cursor through them.
 * bitStreamDecode drives the work: it reads a 4-bit indicator, looks it up in a constant mode
 * table, reads a character count whose width depends on the version, and passes the segment to the
 * decoder for its kind, which appends to one result string. The helpers share the cursor, so a
 * segment must consume exactly its own bits or the next indicator is read from the wrong place.
 * The first failure ends the decoding, so the segment decoders do not rewind.
 */
#include "bitstream.h"

#include <memory>

namespace pw::qr {

namespace {

constexpr Mode kModes[] = {
    {0, 0, 0, 0, "TERMINATOR"},
    {1, 10, 12, 14, "NUMERIC"},
    {2, 9, 11, 13, "ALPHANUMERIC"},
    {3, 0, 0, 0, "STRUCTURED_APPEND"},
    {4, 8, 16, 16, "BYTE"},
    {5, 0, 0, 0, "FNC1_FIRST_POSITION"},
    {7, 0, 0, 0, "ECI"},
    {8, 8, 10, 12, "KANJI"},
    {9, 0, 0, 0, "FNC1_SECOND_POSITION"},
    {13, 8, 10, 12, "HANZI"},
};

// Dereferences the lookup result directly, so the indicator must be one listed in kModes; 0 is,
// and that is what bitStreamDecode passes.
const Mode& modeOf(int indicator) { return *modeForBits(indicator); }

struct EciTables {
  // Holds the sets through pointers so that the raw pointers in both maps stay valid when this
  // vector grows and when the struct is moved.
  std::vector<std::unique_ptr<CharacterSetECI>> sets;
  std::map<int, const CharacterSetECI*> byValue;
  std::map<std::string, const CharacterSetECI*> byName;

  void addCharacterSet(std::vector<int> values, std::vector<std::string> names) {
    sets.push_back(std::make_unique<CharacterSetECI>(CharacterSetECI{std::move(values), std::move(names)}));
    const CharacterSetECI* cs = sets.back().get();
    // The parameters were moved from above, so both loops read the stored set. A value or name
    // registered twice would end up pointing to the later set.
    for (int v : cs->values) byValue[v] = cs;
    for (const auto& n : cs->names) byName[n] = cs;
  }
};

EciTables initECITable() {
  EciTables t;
  t.addCharacterSet({0, 2}, {"Cp437"});
  t.addCharacterSet({1, 3}, {"ISO8859_1", "ISO-8859-1"});
  for (int i = 2; i <= 16; ++i) {
    // ISO 8859 parts 2..16 take ECI values 4..18.
    std::string n = std::to_string(i);
    t.addCharacterSet({i + 2}, {"ISO8859_" + n, "ISO-8859-" + n});
  }
  t.addCharacterSet({20}, {"SJIS", "Shift_JIS"});
  t.addCharacterSet({21}, {"Cp1250", "windows-1250"});
  t.addCharacterSet({22}, {"Cp1251", "windows-1251"});
  t.addCharacterSet({23}, {"Cp1252", "windows-1252"});
  t.addCharacterSet({24}, {"Cp1256", "windows-1256"});
  t.addCharacterSet({25}, {"UnicodeBigUnmarked", "UTF-16BE", "UnicodeBig"});
  t.addCharacterSet({26}, {"UTF8", "UTF-8"});
  t.addCharacterSet({27, 170}, {"ASCII", "US-ASCII"});
  t.addCharacterSet({28}, {"Big5"});
  t.addCharacterSet({29}, {"GB18030", "GB2312", "EUC_CN", "GBK"});
  t.addCharacterSet({30}, {"EUC_KR", "EUC-KR"});
  return t;
}

const EciTables& eciTables() {
  static const EciTables t = initECITable();
  return t;
}

// Bits of one Hanzi character in a Hanzi segment.
constexpr int kHanziCharBits = 13;

}  // namespace

const char ALPHANUMERIC_CHARS[46] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int Mode::characterCountBits(int version) const {
  // The width must match the one the symbol was written with: a numeric count takes 10 bits in
  // version 9, 12 in version 10 and 14 in version 27. A wrong width shifts everything read after
  // it.
  if (version <= 9) return characterCountBitsForVersions0To9_;
  if (version <= 26) return characterCountBitsForVersions10To26_;
  return characterCountBitsForVersions27AndHigher_;
}

const Mode* modeForBits(int indicator) {
  for (const Mode& m : kModes) {
    if (m.indicator == indicator) return &m;
  }
  return nullptr;
}

const std::map<int, const CharacterSetECI*>& VALUE_TO_ECI() { return eciTables().byValue; }
const std::map<std::string, const CharacterSetECI*>& NAME_TO_ECI() { return eciTables().byName; }

bool readBits(BitSource& src, int n, uint32_t& value) {
  // The output is cleared first, so a failed read yields 0 and not an old value.
  value = 0;
  if (n < 0 || n > 32 || static_cast<size_t>(n) > src.available()) return false;
  const std::vector<uint8_t>& b = *src.bytes;
  uint64_t result = 0;
  int left = n;
  size_t byteOffset = src.byteOffset;
  int bitOffset = src.bitOffset;
  // Takes the wanted bits byte by byte. For n = 10 at bitOffset 4, the first round takes the low 4
  // bits (mask 0x0F, shift 0) and the second the top 6 bits of the next byte (mask 0xFC, shift 2),
  // leaving bitOffset at 6.
  while (left > 0) {
    int bitsLeftInByte = 8 - bitOffset;
    int toRead = left < bitsLeftInByte ? left : bitsLeftInByte;
    int shift = bitsLeftInByte - toRead;
    int mask = (0xFF >> (8 - toRead)) << shift;
    result = (result << toRead) | static_cast<uint64_t>((b[byteOffset] & mask) >> shift);
    left -= toRead;
    bitOffset += toRead;
    if (bitOffset == 8) {
      bitOffset = 0;
      ++byteOffset;
    }
  }
  src.byteOffset = byteOffset;
  src.bitOffset = bitOffset;
  value = static_cast<uint32_t>(result);
  return true;
}

bool parseECIValue(BitSource& src, int& value) {
  uint32_t first = 0, more = 0;
  if (!readBits(src, 8, first)) return false;
  // The leading bits of the first byte give the length: 0 means 7 value bits in one byte, 10 means
  // 14 bits in two, 110 means 21 bits in three, and 111 is refused. The bytes 0x80 0xAA give 170.
  if ((first & 0x80) == 0) {
    value = static_cast<int>(first & 0x7F);
    return true;
  }
  if ((first & 0xC0) == 0x80) {
    if (!readBits(src, 8, more)) return false;
    value = static_cast<int>(((first & 0x3F) << 8) | more);
    return true;
  }
  if ((first & 0xE0) == 0xC0) {
    if (!readBits(src, 16, more)) return false;
    value = static_cast<int>(((first & 0x1F) << 16) | more);
    return true;
  }
  return false;
}

bool decodeNumericSegment(BitSource& src, int count, std::string& out) {
  uint32_t v = 0;
  while (count >= 3) {
    // Three digits share 10 bits, which can hold up to 1023, so values from 1000 are malformed.
    // The digits are split arithmetically to keep leading zeros: 73 becomes "073".
    if (!readBits(src, 10, v) || v >= 1000) return false;
    out += static_cast<char>('0' + v / 100);
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
    count -= 3;
  }
  // One or two digits left over are packed in 4 or 7 bits instead of 10; a count divisible by
  // three ends here with nothing more to read.
  if (count == 2) {
    if (!readBits(src, 7, v) || v >= 100) return false;
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  } else if (count == 1) {
    if (!readBits(src, 4, v) || v >= 10) return false;
    out += static_cast<char>('0' + v);
  }
  return true;
}

bool decodeAlphanumericSegment(BitSource& src, int count, bool fc1InEffect, std::string& out) {
  // The segment is gathered apart from out so that the percent rewriting below cannot touch text
  // from earlier segments.
  std::string seg;
  uint32_t v = 0;
  while (count > 1) {
    if (!readBits(src, 11, v)) return false;
    // A pair is stored as 45 * first + second: 462 gives 10 and 12, "AC". Eleven bits reach 2047,
    // and from 2025 on the first index would be 45, the table's closing zero byte.
    if (v / 45 >= 45) return false;
    seg += ALPHANUMERIC_CHARS[v / 45];
    seg += ALPHANUMERIC_CHARS[v % 45];
    count -= 2;
  }
  if (count == 1) {
    if (!readBits(src, 6, v) || v >= 45) return false;
    seg += ALPHANUMERIC_CHARS[v];
  }
  if (fc1InEffect) {
    // "%%" stands for a percent sign, a lone "%" for the GS1 group separator.
    std::string rewritten;
    // Pairs are matched from the left, so "%%%" becomes a percent sign followed by a separator.
    for (size_t i = 0; i < seg.size(); ++i) {
      if (seg[i] == '%') {
        if (i + 1 < seg.size() && seg[i + 1] == '%') {
          rewritten += '%';
          ++i;
        } else {
          rewritten += '\x1D';
        }
      } else {
        rewritten += seg[i];
      }
    }
    seg = std::move(rewritten);
  }
  out += seg;
  return true;
}

bool decodeByteSegment(BitSource& src, int count, std::string& out) {
  // Checking the whole length first means a count too large for the stream fails before out has
  // grown.
  if (count < 0 || static_cast<size_t>(count) * 8 > src.available()) return false;
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    if (!readBits(src, 8, v)) return false;
    out += static_cast<char>(v);
  }
  return true;
}

int bitStreamDecode(const std::vector<uint8_t>& bytes, int version, const ErrorCorrectionLevel& level,
                    std::string& text) {
  (void)level;
  text.clear();
  if (version < 1 || version > 40) return -1;
  BitSource src(bytes);
  // Text is collected here and moved to the caller only at the terminator, so a failure halfway
  // through leaves text empty.
  std::string result;
  bool fc1InEffect = false;
  const CharacterSetECI* currentCharacterSet = nullptr;
  for (;;) {
    const Mode* mode = &modeOf(0);
    // With fewer than 4 bits left there is no room for another indicator, and the preset
    // terminator mode ends the stream normally. Otherwise a round consumes at least the 4
    // indicator bits, so the loop must end.
    if (src.available() >= 4) {
      uint32_t indicator = 0;
      readBits(src, 4, indicator);
      mode = modeForBits(static_cast<int>(indicator));
      if (mode == nullptr) return -1;
    }
    uint32_t v = 0;
    switch (mode->indicator) {
      case 0:  // terminator; any fill bits after it are ignored
        text = std::move(result);
        return 0;
      case 5:
      case 9:
        // Stays set for the rest of the symbol, so it affects the alphanumeric segments that
        // follow, not those already decoded.
        fc1InEffect = true;
        break;
      case 3:
        // Sequence indicator and parity of a structured append: read and dropped.
        if (src.available() < 16 || !readBits(src, 16, v)) return -1;
        break;
      case 7: {
        int value = 0;
        if (!parseECIValue(src, value)) return -1;
        auto it = VALUE_TO_ECI().find(value);
        // An ECI value that is not in the table makes the whole symbol unreadable, even if the
        // segments after it would decode.
        if (value >= 900 || it == VALUE_TO_ECI().end()) return -1;
        // Byte segments stay raw bytes whatever set is named; the set is only checked.
        currentCharacterSet = it->second;
        break;
      }
      case 13: {
        uint32_t subset = 0, count = 0;
        if (!readBits(src, 4, subset)) return -1;
        if (!readBits(src, mode->characterCountBits(version), count)) return -1;
        // Hanzi characters are not part of any text the system accepts: their data are
        // skipped so that the next mode indicator is read where it stands.
        size_t skip = static_cast<size_t>(count) * kHanziCharBits;
        // This check guarantees that the reads in the loop below succeed, which is why their
        // results are not tested.
        if (skip > src.available()) return -1;
        while (skip > 0) {
          // readBits takes at most 32 bits at a time: 5 characters are 65 bits, skipped as 32, 32
          // and 1.
          int n = skip > 32 ? 32 : static_cast<int>(skip);
          readBits(src, n, v);
          skip -= static_cast<size_t>(n);
        }
        break;
      }
      default: {
        uint32_t count = 0;
        if (!readBits(src, mode->characterCountBits(version), count)) return -1;
        bool ok = false;
        switch (mode->indicator) {
          case 1:
            ok = decodeNumericSegment(src, static_cast<int>(count), result);
            break;
          case 2:
            ok = decodeAlphanumericSegment(src, static_cast<int>(count), fc1InEffect, result);
            break;
          case 4:
            ok = decodeByteSegment(src, static_cast<int>(count), result);
            break;
          default:
            ok = false;
            break;  // Kanji segments are refused
        }
        if (!ok) return -1;
        break;
      }
    }
  }
  (void)currentCharacterSet;
}

}  // namespace pw::qr
