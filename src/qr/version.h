// Symbol versions 1 to 40: dimensions, alignment-pattern centres and error-correction
// block structure of each level, as ISO/IEC 18004 tabulates them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pw::qr {

// The four error-correction levels; `bits` is their code in the format word.
struct ErrorCorrectionLevel {
  int ordinal;
  int bits;
  const char* name;
};

const ErrorCorrectionLevel& levelL();
const ErrorCorrectionLevel& levelM();
const ErrorCorrectionLevel& levelQ();
const ErrorCorrectionLevel& levelH();
// Level by the two bits of the format word (0..3).
const ErrorCorrectionLevel& levelForBits(int bits);

// Blocks of one level: error-correction codewords per block and one or two groups of
// (block count, data codewords per block).
struct EcBlocks {
  int ecCodewordsPerBlock = 0;
  std::vector<std::pair<int, int>> groups;

  int numBlocks() const;
  int totalDataCodewords() const;
};

struct VersionInfo {
  int number = 0;
  std::vector<int> alignmentCenters;  // ascending; empty for version 1
  std::array<EcBlocks, 4> levels;     // by ErrorCorrectionLevel::ordinal
  int totalCodewords = 0;

  int dimension() const { return 4 * number + 17; }
  const EcBlocks& blocksFor(const ErrorCorrectionLevel& level) const {
    return levels[static_cast<size_t>(level.ordinal)];
  }
};

// One table entry from the alignment list and the four level lists; the total number of
// codewords is summed from the level-L groups.
VersionInfo versionsCombine(int number, std::vector<int> alignment, const std::array<EcBlocks, 4>& levels);

// The version table, built once on first use; index 1..40 (index 0 is unused).
const std::array<VersionInfo, 41>& versionAll();
// Entry of one version, or nullptr outside 1..40.
const VersionInfo* versionFor(int number);

// The 18-bit version information word of versions 7..40 (BCH(18,6) code).
uint32_t versionInformationWord(int version);
// Version 7..40 whose information word lies within 3 bits of `bits` (exact match first,
// ties to the lower version), else 0.
int decodeVersionInformation(uint32_t bits);

}  // namespace pw::qr
