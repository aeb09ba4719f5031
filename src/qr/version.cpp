#include "version.h"

#include <bit>

namespace pw::qr {

namespace {

constexpr ErrorCorrectionLevel kL{0, 1, "L"};
constexpr ErrorCorrectionLevel kM{1, 0, "M"};
constexpr ErrorCorrectionLevel kQ{2, 3, "Q"};
constexpr ErrorCorrectionLevel kH{3, 2, "H"};

// Error-correction codewords per block, by level (L, M, Q, H) and version 1..40.
constexpr int kEcPerBlock[4][40] = {
    {7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};

// Number of error-correction blocks, by level and version.
constexpr int kNumBlocks[4][40] = {
    {1, 1, 1, 1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Alignment-pattern centre coordinates, by version 1..40.
const std::vector<int> kAlignment[40] = {
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
    {6, 30, 54},
    {6, 32, 58},
    {6, 34, 62},
    {6, 26, 46, 66},
    {6, 26, 48, 70},
    {6, 26, 50, 74},
    {6, 30, 54, 78},
    {6, 30, 56, 82},
    {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94},
    {6, 26, 50, 74, 98},
    {6, 30, 54, 78, 102},
    {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114},
    {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126},
    {6, 26, 52, 78, 104, 130},
    {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138},
    {6, 30, 58, 86, 114, 142},
    {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150},
    {6, 24, 50, 76, 102, 128, 154},
    {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162},
    {6, 26, 54, 82, 110, 138, 166},
    {6, 30, 58, 86, 114, 142, 170},
};

// Modules left for data and error correction once every function pattern is placed.
int rawDataModules(int v) {
  int result = (16 * v + 128) * v + 64;
  if (v >= 2) {
    int numAlign = v / 7 + 2;
    result -= (25 * numAlign - 10) * numAlign - 55;
    if (v >= 7) result -= 36;
  }
  return result;
}

// Splits the version's codewords into the level's blocks: the shorter blocks first, the
// last ones one data codeword longer when the total does not divide evenly.
EcBlocks blocksOf(int v, int level) {
  int total = rawDataModules(v) / 8;
  int ec = kEcPerBlock[level][v - 1];
  int n = kNumBlocks[level][v - 1];
  int longCount = total % n;
  int shortData = total / n - ec;
  EcBlocks b;
  b.ecCodewordsPerBlock = ec;
  b.groups.emplace_back(n - longCount, shortData);
  if (longCount > 0) b.groups.emplace_back(longCount, shortData + 1);
  return b;
}

std::array<VersionInfo, 41> versionBuild() {
  std::array<VersionInfo, 41> all{};
  for (int v = 1; v <= 40; ++v) {
    std::array<EcBlocks, 4> levels;
    for (int l = 0; l < 4; ++l) levels[static_cast<size_t>(l)] = blocksOf(v, l);
    all[static_cast<size_t>(v)] = versionsCombine(v, kAlignment[v - 1], levels);
  }
  return all;
}

}  // namespace

const ErrorCorrectionLevel& levelL() { return kL; }
const ErrorCorrectionLevel& levelM() { return kM; }
const ErrorCorrectionLevel& levelQ() { return kQ; }
const ErrorCorrectionLevel& levelH() { return kH; }

const ErrorCorrectionLevel& levelForBits(int bits) {
  switch (bits & 3) {
    case 0:
      return kM;
    case 1:
      return kL;
    case 2:
      return kH;
    default:
      return kQ;
  }
}

int EcBlocks::numBlocks() const {
  int n = 0;
  for (const auto& g : groups) n += g.first;
  return n;
}

int EcBlocks::totalDataCodewords() const {
  int n = 0;
  for (const auto& g : groups) n += g.first * g.second;
  return n;
}

VersionInfo versionsCombine(int number, std::vector<int> alignment, const std::array<EcBlocks, 4>& levels) {
  VersionInfo info;
  info.number = number;
  info.alignmentCenters = std::move(alignment);
  info.levels = levels;
  const EcBlocks& l = levels[0];
  for (const auto& g : l.groups) info.totalCodewords += g.first * (l.ecCodewordsPerBlock + g.second);
  return info;
}

const std::array<VersionInfo, 41>& versionAll() {
  static const std::array<VersionInfo, 41> table = versionBuild();
  return table;
}

const VersionInfo* versionFor(int number) {
  if (number < 1 || number > 40) return nullptr;
  return &versionAll()[static_cast<size_t>(number)];
}

uint32_t versionInformationWord(int version) {
  // Remainder of version * x^12 divided by the generator x^12+x^11+x^10+x^9+x^8+x^5+x^2+1.
  uint32_t rem = static_cast<uint32_t>(version) << 12;
  for (int bit = 17; bit >= 12; --bit) {
    if (rem & (1u << bit)) rem ^= 0x1F25u << (bit - 12);
  }
  return (static_cast<uint32_t>(version) << 12) | rem;
}

int decodeVersionInformation(uint32_t bits) {
  int bestDiff = 1 << 30;
  int best = 0;
  for (int v = 7; v <= 40; ++v) {
    uint32_t target = versionInformationWord(v);
    if (target == bits) return v;
    int diff = std::popcount(target ^ bits);
    if (diff < bestDiff) {
      bestDiff = diff;
      best = v;
    }
  }
  return bestDiff <= 3 ? best : 0;
}

}  // namespace pw::qr
