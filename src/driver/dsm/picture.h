// Page pictures for the sources: JPEG streams and DIBs as they are, and conversions between
// them through 24-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twdsm {

using Bytes = std::vector<uint8_t>;

// Rows top-down, three bytes R, G, B per pixel, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  Bytes rgb;
};

constexpr int kMaxSide = 32767;
constexpr int kJpegQuality = 90;

struct JpegHeader {
  int width = 0, height = 0, components = 0;
  double xdpi = 0, ydpi = 0;  // 0 when the stream names no density in dots per inch
};
bool readJpegHeader(const Bytes& jpeg, JpegHeader& out, std::string& error);
bool decodeJpeg(const Bytes& jpeg, RgbImage& out, std::string& error);
bool encodeJpeg(const RgbImage& image, int quality, Bytes& out, std::string& error);

// The packed DIB of a BMP file (info header, colour table, pixel rows) as the file holds it,
// after checking that every part lies inside the file.
struct DibHeader {
  int width = 0, height = 0;  // height negative for top-down rows
  int bitCount = 0;
  uint32_t compression = 0, colorsUsed = 0, headerSize = 0;
  double xdpi = 0, ydpi = 0;
};
bool bmpToDib(const Bytes& file, Bytes& dib, DibHeader& header, std::string& error);
bool readDibHeader(const Bytes& dib, DibHeader& header, std::string& error);
bool decodeDib(const Bytes& dib, RgbImage& out, std::string& error);
// A bottom-up 24-bit DIB without a colour table.
Bytes makeDib24(const RgbImage& image, double xdpi, double ydpi);

}  // namespace twdsm
