// Page matrices from scanned pictures: darkness, histogram, white threshold and red-ink
// points of a colour picture, and the background clean-up of a sheet before judging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "types.h"

namespace pw {

// Ink darkness of one pixel: 0 white paper, 255 black.
inline uint8_t darknessOf(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>(255 - (r * 299 + g * 587 + b * 114 + 500) / 1000);
}

struct HsvValue {
  int h = 0;  // 0..179, half degrees
  int s = 0;  // 0..255
  int v = 0;  // 0..255
};

// Hue, saturation and value of a colour in single precision; scale is always 255.
HsvValue Rgb2hsv(uint8_t r, uint8_t g, uint8_t b, int scale = 255);
// The teacher's red pen: hue <= 10 or 156..180, saturation >= 60, value >= 90.
bool isRedInk(uint8_t r, uint8_t g, uint8_t b);
// White threshold from a 256-bin darkness histogram (50..128); missing bins count as 0.
uint8_t whiteThresholdOf(const std::vector<int64_t>& hist);

// How the colour bytes handed to DriverFigOp are laid out.
enum class PixelLayout { Rgb, Rgba };

// Darkness matrix, histogram and size of an RGBA picture.
struct GrayStats {
  GrayMatrix gray;
  std::vector<int64_t> hist;  // 256 bins
  int width = 0;
  int height = 0;
};

// Darkness and histogram of an RGBA picture (alpha ignored), in bands.
GrayStats ReadJpgSta(const RgbImage& picture, int bands);

// The SrcMatrixInfo of a colour picture whose darkness matrix and histogram are already
// made: white threshold and red-ink points. Returns an empty record when the sizes do not
// agree with the buffers or exceed 32767 px a side.
SrcMatrixInfo DriverFigOp(const std::vector<uint8_t>& colour, PixelLayout layout, GrayMatrix gray,
                          std::vector<int64_t> hist, int width, int height, int bands);

// Decodes a JPEG stream into its SrcMatrixInfo. Returns 0, or -1 with an empty record (and a
// log line saying why) when the stream cannot be decoded, is damaged or is too large.
int ExtractJpgMem(const uint8_t* data, size_t size, SrcMatrixInfo& out, int bands);
// The same, decoding into scratch, whose colour buffer is kept for the next stream: a side's
// colour picture is several times its darkness matrix, and fresh pages of that size cost more
// than the decoding that fills them.
int ExtractJpgMem(const uint8_t* data, size_t size, SrcMatrixInfo& out, RgbImage& scratch, int bands);

// What BackgroundColorEliminate needs of a QR code record of the sheet.
struct QrCodeArea {
  bool found = false;         // the record's text is not empty
  int64_t side = 0;           // QrAtIdx
  std::vector<float> points;  // PointsOut: three finder centres, then the threshold
};

// Removes the background tint of every side in place and redraws the areas of the
// sheet's QR codes as clean black and white. GraySta, SrcRedAxis and WhiteTH stay.
void backgroundColorEliminate(std::vector<SrcMatrixInfo>& sides, const std::vector<QrCodeArea>& codes, int bands);

// Same, with the sheet's paper-code and student-number records (any record type with
// Str, QrAtIdx and PointsOut, as QrCodeInfo has).
template <class QrRecord>
void BackgroundColorEliminate(std::vector<SrcMatrixInfo>& sides, const QrRecord& paperCode, const QrRecord& studentCode,
                              int bands) {
  std::vector<QrCodeArea> codes;
  for (const QrRecord* r : {&paperCode, &studentCode}) {
    codes.push_back(QrCodeArea{!r->Str.empty(), static_cast<int64_t>(r->QrAtIdx),
                               std::vector<float>(r->PointsOut.begin(), r->PointsOut.end())});
  }
  backgroundColorEliminate(sides, codes, bands);
}

struct PathCheck {
  bool exists = false;
  std::string error;  // empty unless the query itself failed
};

// (true, "") when the path exists, (false, "") when it does not, (false, error) otherwise.
PathCheck PathExists(const std::string& path);

// Band kernels.
// Darkness of rows [heightStart, heightEnd) of an RGBA picture into gray, counted in hist.
void extractGrayCase(uint8_t* gray, int64_t* hist, const uint8_t* rgba, int heightStart, int heightEnd, int width);
// Red-ink points (x, y pairs, row order) of rows [heightStart, heightEnd) from RGB bytes.
void extractRedMatrixCase(std::vector<uint16_t>& points, const uint8_t* gray, const uint8_t* rgb, int heightStart,
                          int heightEnd, int width, uint8_t whiteTH);
// Same from an RGBA picture.
void extractRedImgCase(std::vector<uint16_t>& points, const uint8_t* gray, const uint8_t* rgba, int heightStart,
                       int heightEnd, int width, uint8_t whiteTH);
// One band of the background removal: out must be zero-filled.
void ImgEnhance(uint8_t* out, const uint8_t* in, int heightStart, int heightEnd, int width, uint8_t whiteTH,
                float gain);

}  // namespace pw
