// Reed-Solomon error correction over GF(256) with the QR field polynomial 0x11D and
// generator base 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pw::qr {

struct GenericGF {
  static constexpr int size = 256;
  static constexpr int primitive = 0x11D;
  static constexpr int generatorBase = 0;
  std::array<int, 256> expTable{};
  std::array<int, 256> logTable{};

  int exp(int a) const { return expTable[static_cast<size_t>(a)]; }
  int log(int a) const;      // a != 0
  int inverse(int a) const;  // a != 0
  int multiply(int a, int b) const;
};

// The field tables: alpha^0 = 1, each next power doubled and reduced by 0x11D.
GenericGF gfInitial();

// Polynomial over the field, coefficients highest degree first, no leading zeros except
// for the zero polynomial itself.
struct GenericGFPoly {
  std::vector<int> coefficients;

  int degree() const { return static_cast<int>(coefficients.size()) - 1; }
  bool isZero() const { return coefficients[0] == 0; }
  int coefficient(int degree) const { return coefficients[coefficients.size() - 1 - static_cast<size_t>(degree)]; }
};

enum class RsStatus {
  NoErrors,   // every syndrome was zero: the block stays as read
  Corrected,  // errors were found and fixed
  Failed,     // more errors than the block can correct
};

// Corrects `received` in place; `twoS` is the number of error-correction codewords.
RsStatus rsDecode(std::vector<int>& received, int twoS, const GenericGF& field);

// Corrects one block (data then error-correction codewords) in place; only a successful
// correction writes back its first `numDataCodewords` values.
RsStatus correctErrors(std::vector<uint8_t>& codewords, int numDataCodewords);

}  // namespace pw::qr
