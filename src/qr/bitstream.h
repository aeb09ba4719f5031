// The data bit stream of a QR symbol: mode indicators, character counts and segment data,
// turned into the symbol's text (raw bytes, no character-set conversion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "version.h"

namespace pw::qr {

struct BitSource {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t byteOffset = 0;
  int bitOffset = 0;

  explicit BitSource(const std::vector<uint8_t>& b) : bytes(&b) {}
  size_t available() const { return 8 * (bytes->size() - byteOffset) - static_cast<size_t>(bitOffset); }
};

// Reads n bits (0..32), most significant first. Fails, leaving the reader unchanged, when
// n is above 32 or more than the bits left.
bool readBits(BitSource& src, int n, uint32_t& value);

struct Mode {
  int indicator;
  int characterCountBitsForVersions0To9_;
  int characterCountBitsForVersions10To26_;
  int characterCountBitsForVersions27AndHigher_;
  const char* name_;

  int characterCountBits(int version) const;
};

// The mode named by a 4-bit indicator, or nullptr for 6, 10, 11, 12, 14 and 15.
const Mode* modeForBits(int indicator);

struct CharacterSetECI {
  std::vector<int> values;
  std::vector<std::string> names;
};

// ECI value -> character set, and name -> character set; built once.
const std::map<int, const CharacterSetECI*>& VALUE_TO_ECI();
const std::map<std::string, const CharacterSetECI*>& NAME_TO_ECI();

extern const char ALPHANUMERIC_CHARS[46];

bool parseECIValue(BitSource& src, int& value);
bool decodeNumericSegment(BitSource& src, int count, std::string& out);
bool decodeAlphanumericSegment(BitSource& src, int count, bool fc1InEffect, std::string& out);
bool decodeByteSegment(BitSource& src, int count, std::string& out);

// Decodes the joined data codewords of a symbol. Returns 0 with the text, or -1 with an
// empty text when the stream is malformed.
int bitStreamDecode(const std::vector<uint8_t>& bytes, int version, const ErrorCorrectionLevel& level,
                    std::string& text);

}  // namespace pw::qr
