// Symbol decoding: version and format information, unmasking, codeword placement, block
// de-interleaving and Reed-Solomon correction, then the bit stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reed_solomon.h"
#include "version.h"

namespace pw::qr {

constexpr uint32_t FORMAT_INFO_MASK_QR = 0x5412;

struct FormatInformation {
  const ErrorCorrectionLevel* errorCorrectionLevel = nullptr;
  int dataMask = 0;
};

// The masked 15-bit format word of 5 data bits (level bits << 3 | mask).
uint32_t formatInformationWord(int dataBits);

struct BitMatrixParser {
  std::vector<uint8_t>* bitMatrix = nullptr;  // d x d, row order, 1 = dark
  int height = 0;                             // d
  int parsedVersion = 0;
  FormatInformation parsedFormatInfo;

  bool get(int row, int col) const { return (*bitMatrix)[static_cast<size_t>(row) * height + col] != 0; }
};

// Version 1..40 or -1.
int readVersion(BitMatrixParser& p);
bool doDecodeFormatInformation(uint32_t word1, uint32_t word2, FormatInformation& out);
bool decodeFormatInformation(uint32_t word1, uint32_t word2, FormatInformation& out);
bool readFormatInformation(BitMatrixParser& p, FormatInformation& out);

bool isMasked(int row, int col, int mask);
void unmaskBitMatrix(std::vector<uint8_t>& bits, int d, int mask);
// Marks of the function modules of a version: d x d, 1 where a module is not data.
std::vector<uint8_t> buildFunctionPattern(const VersionInfo& v);
bool readCodewords(BitMatrixParser& p, const VersionInfo& v, std::vector<uint8_t>& codewords);

struct DataBlock {
  int numDataCodewords = 0;
  std::vector<uint8_t> codewords;
};

bool getDataBlocks(const std::vector<uint8_t>& raw, const VersionInfo& v, const ErrorCorrectionLevel& level,
                   std::vector<DataBlock>& blocks);

// Decodes a d x d bit matrix (n = d*d bytes, 1 = dark) to its text; empty when the symbol
// does not decode (including a block with more errors than it can correct).
std::string qrDecoder(int d, int n, std::vector<uint8_t> bits);

}  // namespace pw::qr
