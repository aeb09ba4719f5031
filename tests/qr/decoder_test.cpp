// Symbols made by libqrencode, fed to the decoder as module matrices.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <set>
#include <stdexcept>

#include "decoder.h"
#include "qr_fixtures.h"
#include "version.h"

using qrtest::Level;
using qrtest::Symbol;

namespace {

const Level kLevels[] = {Level::L, Level::M, Level::Q, Level::H};
const char* kLevelNames[] = {"L", "M", "Q", "H"};

// The tests read an empty result as a refused symbol, so every text expected to decode must itself
// be non-empty.
std::string decode(const Symbol& s) { return pw::qr::qrDecoder(s.d, s.d * s.d, s.bits); }

// Mixed digits, capitals and lower-case/UTF-8 runs, so that one symbol carries numeric,
// alphanumeric and byte segments.
std::string mixedText(size_t len, uint32_t seed) {
  // The draws use raw generator output with a modulus, and the standard fixes the sequence of
  // std::mt19937, so a seed gives the same text everywhere.
  std::mt19937 rng(seed);
  const std::string digits = "0123456789",
                    upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:", lower = "abcdefghijklmnopqrstuvwxyz,;!?";
  std::string s;
  while (s.size() < len) {
    // Runs are 4 to 17 characters long and cut off at len. The two-byte letter is added only if
    // both bytes still fit, and an 'x' fills a last single byte, so the result has exactly len
    // bytes and no broken UTF-8.
    int kind = static_cast<int>(rng() % 4);
    size_t run = 4 + rng() % 14;
    for (size_t i = 0; i < run && s.size() < len; ++i) {
      if (kind == 0)
        s += digits[rng() % digits.size()];
      else if (kind == 1)
        s += upper[rng() % upper.size()];
      else if (kind == 2)
        s += lower[rng() % lower.size()];
      else if (s.size() + 2 <= len)
        s += "\xC3\xA9";  // é in UTF-8, two bytes
      else
        s += 'x';
    }
  }
  return s;
}

// The largest mixed text libqrencode still fits into exactly this version.
std::pair<std::string, Symbol> fullSymbol(int version, Level level, uint32_t seed) {
  const pw::qr::VersionInfo* v = pw::qr::versionFor(version);
  // The search starts from the data codeword count of level L whatever the level asked for, then
  // shortens the text until it fits.
  size_t len = static_cast<size_t>(v->blocksFor(pw::qr::levelL()).totalDataCodewords());
  for (;;) {
    std::string text = mixedText(len, seed);
    try {
      Symbol s = qrtest::encodeText(text, version, level);
      // libqrencode moves up to a larger version when the text is too long for the one requested,
      // so a successful encoding alone does not prove the fit.
      if (s.version() == version) return {text, s};
    } catch (const std::runtime_error&) {
      // too long even for version 40
    }
    // Integer division always shortens the text, for example 19, 17, 15, 13 bytes, so the loop
    // cannot stall on one length.
    len = len * 9 / 10;
  }
}

// (block, position in block) of every codeword in reading order.
std::vector<std::pair<int, int>> interleaving(int version, const pw::qr::ErrorCorrectionLevel& level) {
  // Data codewords are read round by round across the blocks, then the error correction codewords
  // in the same way. With two blocks of 15 data codewords followed by two of 16, round k = 15
  // takes only blocks 2 and 3. Error correction positions continue after the block's own data
  // length, so they start at 15 or 16.
  const pw::qr::EcBlocks& b = pw::qr::versionFor(version)->blocksFor(level);
  std::vector<int> dataLen;
  for (auto [count, data] : b.groups) {
    for (int i = 0; i < count; ++i) dataLen.push_back(data);
  }
  // Taking the last block's length as the maximum relies on the groups being listed with the
  // shorter blocks first.
  int n = static_cast<int>(dataLen.size()), maxData = dataLen.back();
  std::vector<std::pair<int, int>> order;
  for (int k = 0; k < maxData; ++k) {
    for (int j = 0; j < n; ++j) {
      if (k < dataLen[static_cast<size_t>(j)]) order.emplace_back(j, k);
    }
  }
  for (int k = 0; k < b.ecCodewordsPerBlock; ++k) {
    for (int j = 0; j < n; ++j) order.emplace_back(j, dataLen[static_cast<size_t>(j)] + k);
  }
  return order;
}

const pw::qr::ErrorCorrectionLevel& ourLevel(Level l) {
  switch (l) {
    case Level::L:
      return pw::qr::levelL();
    case Level::M:
      return pw::qr::levelM();
    case Level::Q:
      return pw::qr::levelQ();
    default:
      return pw::qr::levelH();
  }
}

// Puts `errors[j]` wrong codewords into block j at random positions.
Symbol corrupt(const Symbol& s, Level level, const std::vector<int>& errors, uint32_t seed) {
  // Index k means the same codeword in mods and in order, because both follow reading order. That
  // lets a block position be turned into the eight modules to flip.
  Symbol out = s;
  auto mods = qrtest::codewordModules(s);
  auto order = interleaving(s.version(), ourLevel(level));
  std::mt19937 rng(seed);
  std::vector<std::vector<size_t>> byBlock(errors.size());
  for (size_t k = 0; k < order.size(); ++k) byBlock[static_cast<size_t>(order[k].first)].push_back(k);
  for (size_t j = 0; j < errors.size(); ++j) {
    // Shuffling and taking the first entries gives distinct codewords, so errors[j] is the true
    // number of wrong codewords. It must not exceed the length of block j.
    std::shuffle(byBlock[j].begin(), byBlock[j].end(), rng);
    for (int e = 0; e < errors[j]; ++e) {
      size_t k = byBlock[j][static_cast<size_t>(e)];
      // The value lies in 1 to 255. Zero would leave the codeword unchanged and make the error
      // count too low.
      uint8_t value = static_cast<uint8_t>(1 + rng() % 255);
      for (int bit = 0; bit < 8; ++bit) {
        if ((value >> (7 - bit)) & 1)
          out.at(mods[k][static_cast<size_t>(bit)][0], mods[k][static_cast<size_t>(bit)][1]) ^= 1;
      }
    }
  }
  return out;
}

}  // namespace

// Each of the 160 symbols is decoded once as made and once under each of the eight masks. The seed
// v * 4 + l differs for every pair of version and level.
TEST(QrDecoder, EveryVersionAndLevelUnderEveryMask) {
  std::set<int> libMasks;
  for (int v = 1; v <= 40; ++v) {
    for (int l = 0; l < 4; ++l) {
      auto [text, sym] = fullSymbol(v, kLevels[l], static_cast<uint32_t>(v * 4 + l));
      ASSERT_EQ(sym.d, 4 * v + 17);
      int fb = qrtest::formatDataBits(sym);
      ASSERT_GE(fb, 0) << "v" << v;
      // The low three of the five format data bits are the mask number; the two above them give
      // the level.
      libMasks.insert(fb & 7);
      EXPECT_EQ(decode(sym), text) << "v" << v << kLevelNames[l];
      for (int mask = 0; mask < 8; ++mask) {
        Symbol m = sym;
        qrtest::remask(m, mask);
        ASSERT_EQ(qrtest::formatDataBits(m) & 7, mask);
        EXPECT_EQ(decode(m), text) << "v" << v << kLevelNames[l] << " mask " << mask;
      }
    }
  }
  // libqrencode's own mask choices, too, cover several masks.
  EXPECT_GE(libMasks.size(), 4u);
}

// Reed-Solomon decoding corrects half as many unknown errors as there are check codewords, so 7 of
// them give t = 3. All blocks are damaged at once in the first half, and a single block in the
// second.
TEST(QrDecoder, CorrectsUpToCapacityAndRejectsBeyond) {
  for (int v = 1; v <= 40; ++v) {
    for (int l = 0; l < 4; ++l) {
      auto [text, sym] = fullSymbol(v, kLevels[l], static_cast<uint32_t>(1000 + v * 4 + l));
      const pw::qr::EcBlocks& b = pw::qr::versionFor(v)->blocksFor(ourLevel(kLevels[l]));
      int n = b.numBlocks(), t = b.ecCodewordsPerBlock / 2;
      std::vector<int> within(static_cast<size_t>(n), t);
      EXPECT_EQ(decode(corrupt(sym, kLevels[l], within, static_cast<uint32_t>(v * 7 + l))), text)
          << "v" << v << kLevelNames[l] << " with " << t << " errors per block";
      // One block past its capacity: the symbol must not be read at all.
      std::vector<int> beyond(static_cast<size_t>(n), 0);
      // The overloaded block moves with version and level, so that it is not always the first one.
      beyond[static_cast<size_t>((v + l) % n)] = t + 1;
      EXPECT_EQ(decode(corrupt(sym, kLevels[l], beyond, static_cast<uint32_t>(v * 11 + l))), "")
          << "v" << v << kLevelNames[l] << " block " << (v + l) % n << " with " << t + 1 << " errors";
    }
  }
}

TEST(QrDecoder, FormatInformation) {
  auto [text, sym] = fullSymbol(3, Level::Q, 5);
  int fb = qrtest::formatDataBits(sym);
  uint32_t good = qrtest::formatWord(fb);
  // A word farther than 3 bits from every masked and every unmasked format word.
  uint32_t far = 0;
  // Zero equals the unmasked word for data bits 0, so its distance is 0 and it cannot be picked.
  // That leaves 0 free to mean that nothing was found.
  for (uint32_t w = 0; w < (1u << 15); ++w) {
    int best = 99;
    for (int i = 0; i < 32; ++i) {
      best = std::min(
          {best, std::popcount(w ^ qrtest::formatWord(i)), std::popcount(w ^ qrtest::formatWord(i) ^ 0x5412u)});
    }
    if (best >= 4) {
      far = w;
      break;
    }
  }
  ASSERT_NE(far, 0u);
  struct Case {
    const char* name;
    uint32_t w1, w2;
    bool reads;
  };
  // Each XOR constant described as 3 bits off has exactly three bits set, the most a format word
  // can lose and still be corrected. XOR with 0x5412 takes the format mask off again.
  const Case cases[] = {
      {"3 bits off in copy 1", good ^ 0x0111u, good, true},
      {"3 bits off in both copies", good ^ 0x4801u, good ^ 0x0023u, true},
      {"copy 1 unreadable", far, good, true},
      {"copy 2 unreadable", good, far, true},
      {"unmasked words", good ^ 0x5412u, good ^ 0x5412u, true},
      {"both unreadable", far, far, false},
  };
  for (const Case& c : cases) {
    Symbol s = sym;
    qrtest::writeFormatWord(s, c.w1, true, false);
    qrtest::writeFormatWord(s, c.w2, false, true);
    EXPECT_EQ(decode(s), c.reads ? text : "") << c.name;
  }
}

TEST(QrDecoder, VersionInformation) {
  for (int v : {7, 22, 40}) {
    auto [text, sym] = fullSymbol(v, Level::M, static_cast<uint32_t>(v));
    uint32_t far = 0;
    // Starting at 1 keeps 0 as the sign of a failed search.
    for (uint32_t w = 1; w < (1u << 18); ++w) {
      int best = 99;
      for (int u = 7; u <= 40; ++u) best = std::min(best, std::popcount(w ^ qrtest::versionWord(u)));
      if (best >= 4) {
        far = w;
        break;
      }
    }
    ASSERT_NE(far, 0u);
    // This is a genuine word of a neighbouring version, so it reads without any bit error and only
    // the symbol's size contradicts it.
    uint32_t other = qrtest::versionWord(v == 40 ? 39 : v + 1);
    uint32_t good = qrtest::versionWord(v);
    struct Case {
      const char* name;
      uint32_t topRight, bottomLeft;
      bool reads;
    };
    const Case cases[] = {
        {"3 bits off top right", good ^ 0x20101u, good, true},  {"top right unreadable", far, good, true},
        {"top right names another version", other, good, true}, {"both unreadable", far, far, false},
        {"both name another version", other, other, false},
    };
    for (const Case& c : cases) {
      Symbol s = sym;
      qrtest::writeVersionWord(s, c.topRight, true, false);
      qrtest::writeVersionWord(s, c.bottomLeft, false, true);
      EXPECT_EQ(decode(s), c.reads ? text : "") << "v" << v << ": " << c.name;
    }
  }
}

TEST(QrDecoder, RefusesBadGeometryAndMirroredSymbols) {
  // Sizes follow 4 * v + 17, so 17 would be version 0 and 20 belongs to no version.
  std::vector<uint8_t> blank17(17 * 17, 0), blank20(20 * 20, 0);
  EXPECT_EQ(pw::qr::qrDecoder(17, 17 * 17, blank17), "");
  EXPECT_EQ(pw::qr::qrDecoder(20, 20 * 20, blank20), "");
  auto [text, sym] = fullSymbol(2, Level::L, 9);
  EXPECT_EQ(pw::qr::qrDecoder(sym.d, sym.d * sym.d - 1, sym.bits), "");
  // Here the stated module count agrees with the side, but the vector is one module short of it.
  std::vector<uint8_t> shortBits(sym.bits.begin(), sym.bits.end() - 1);
  EXPECT_EQ(pw::qr::qrDecoder(sym.d, sym.d * sym.d, shortBits), "");
  for (int v : {1, 4, 9}) {
    auto [t, s] = fullSymbol(v, Level::M, static_cast<uint32_t>(v + 50));
    Symbol mirrored = s;
    for (int r = 0; r < s.d; ++r) {
      // Swapping row and column mirrors the symbol about its main diagonal, which leaves the three
      // finder patterns in their corners.
      for (int c = 0; c < s.d; ++c) mirrored.at(r, c) = s.bits[static_cast<size_t>(c) * s.d + r];
    }
    EXPECT_EQ(decode(s), t);
    EXPECT_EQ(decode(mirrored), "") << "v" << v;
  }
}

TEST(QrDecoder, BinaryPayloadPassesUnchanged) {
  std::string data;
  // The zero byte comes first, so the data has to go through encodeBytes; a C string would end
  // before its first character.
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  Symbol s = qrtest::encodeBytes(data, 0, Level::M);
  EXPECT_EQ(decode(s), data);
}
