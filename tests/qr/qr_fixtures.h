// Test fixtures of the QR reader: symbols made by libqrencode, symbol surgery (masks,
// format and version words, codewords), pages rendered from symbols, and zbar as the
// independent reader to compare with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace qrtest {

// A module matrix: d x d, row order, 1 = dark. `flags` keeps libqrencode's module flags
// (bit 7 set on function modules) when the symbol came from it.
struct Symbol {
  int d = 0;
  std::vector<uint8_t> bits;
  std::vector<uint8_t> flags;
  int version() const { return (d - 17) / 4; }
  uint8_t& at(int row, int col) { return bits[static_cast<size_t>(row) * d + col]; }
};

enum class Level { L, M, Q, H };

// Encodes text (mixed numeric/alphanumeric/byte segments as libqrencode picks them) at
// the given minimum version (0 = smallest that fits).
Symbol encodeText(const std::string& text, int version, Level level);
// Encodes raw bytes as one byte segment.
Symbol encodeBytes(const std::string& data, int version, Level level);

// Format word bits of a symbol: 5 data bits (level bits << 3 | mask) read from copy 1 by
// exact match; -1 when copy 1 is not a valid masked format word.
int formatDataBits(const Symbol& s);
// The masked 15-bit format word of 5 data bits.
uint32_t formatWord(int dataBits);
// Writes a 15-bit word into format copy 1 and/or copy 2.
void writeFormatWord(Symbol& s, uint32_t word, bool copy1, bool copy2);
// Re-masks the data area with another mask and rewrites both format copies.
void remask(Symbol& s, int mask);
// 18-bit version information word of versions 7..40.
uint32_t versionWord(int version);
// Writes an 18-bit word into the top-right and/or bottom-left version block.
void writeVersionWord(Symbol& s, uint32_t word, bool topRight, bool bottomLeft);

// Modules of every codeword in reading order (interleaved stream), from libqrencode's
// flags: codeword k is modules[k] (8 (row, col) pairs, most significant bit first).
std::vector<std::array<std::array<int, 2>, 8>> codewordModules(const Symbol& s);
// XORs value into the interleaved codeword k.
void xorCodeword(Symbol& s, int k, uint8_t value);

// A 3 x 3 projective map, row layout (x' = (h0 u + h1 v + h2) / (h6 u + h7 v + h8), ...).
struct Homography {
  std::array<double, 9> h{};
  std::array<double, 2> map(double u, double v) const;
  Homography inverse() const;
  // Maps the four source points to the four destination points.
  static Homography fromQuads(const std::array<double, 8>& src, const std::array<double, 8>& dst);
};

// One symbol on a page.
struct Placement {
  Symbol sym;
  double cx = 0, cy = 0;  // page position of the symbol's centre
  double modulePx = 4;    // module size in pixels
  double angleDeg = 0;    // clockwise on screen
  double keystone = 0;    // top edge shorter than the bottom one by this fraction
  // Page map of symbol coordinates (modules from the symbol's top-left corner).
  Homography toPage() const;
  // Expected finder centres: bottom-left, top-left, top-right (x, y each).
  std::array<double, 6> finderCentres() const;
};

struct PageStyle {
  int width = 0, height = 0;
  int paper = 0;          // darkness of the paper
  int ink = 255;          // darkness of dark modules
  double blurSigma = 0;   // Gaussian blur in pixels
  double noiseSigma = 0;  // Gaussian noise in darkness units
  uint32_t seed = 1;
  bool textClutter = false;  // random printed strokes and boxes around the symbols
};

pw::GrayMatrix renderPage(const PageStyle& style, const std::vector<Placement>& placements);

// zbar's QR texts on a darkness page (each symbol's bytes as zbar hands them).
std::vector<std::string> zbarRead(const pw::GrayMatrix& gray, int width, int height);
// The same on brightness bytes (0 black, 255 white), as zbar takes them.
std::vector<std::string> zbarReadBrightness(const uint8_t* y800, int width, int height);

// A paper-code text of n digits (19..25) with even bit sums, made from a seed.
std::string makePaperCode(int n, uint32_t seed);

}  // namespace qrtest
