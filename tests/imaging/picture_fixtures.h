// Small pictures made in memory for the codec tests, written with libpng and libjpeg
// directly so that our decoders meet streams they did not produce themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

// PNG of the given colour type and bit depth; samples are packed as libpng expects for
// that type (one row of png_get_rowbytes bytes per row). palette/trans are optional.
std::vector<uint8_t> makePng(int w, int h, int colorType, int bitDepth, const std::vector<uint8_t>& rows,
                             const std::vector<uint8_t>& paletteRgb = {}, const std::vector<uint8_t>& trans = {},
                             bool interlaced = false);

// CMYK JPEG (Adobe marker written by libjpeg, so inks are stored inverted).
std::vector<uint8_t> makeCmykJpeg(int w, int h, const std::vector<uint8_t>& cmyk, int quality = 100);

// BMP file with a 40-byte info header; rows are given top row first and written in the
// order the sign of the height asks for, each padded to 4 bytes.
std::vector<uint8_t> makeBmp(int w, int h, int bits, bool topDown,
                             const std::vector<std::vector<uint8_t>>& rowsTopFirst,
                             const std::vector<uint8_t>& paletteBgrx = {});

}  // namespace pwtest
