// Picture codecs: JPEG, PNG and BMP decoding into one RGBA layout, JPEG encoding.
// Every decoder checks the sizes its header claims against the bytes present and refuses
// sides over 32767 pixels (red-ink coordinates are 16-bit); none ever ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pw {

// Largest width or height of a picture the worker accepts.
constexpr int kMaxPictureSide = 32767;

// Largest number of pixels a decoder accepts, checked from the header before anything is
// allocated: a few hundred header bytes must not make the worker claim gigabytes. The largest
// paper a layout describes is A3 (297 x 420 mm); at 300 dpi that is 3508 x 4961 pixels. Each
// side gets half as much again for a scanner bed larger than the paper and for skew.
constexpr long long kA3ShortSidePx300 = 297LL * 300 * 10 / 254;  // 3507
constexpr long long kA3LongSidePx300 = 420LL * 300 * 10 / 254;   // 4960
constexpr long long kMaxPicturePixels = (kA3ShortSidePx300 * 3 / 2) * (kA3LongSidePx300 * 3 / 2);
// What libjpeg may allocate for one picture (a progressive stream keeps every coefficient of the
// picture, 2 bytes a sample); a stream needing more is refused.
constexpr long kMaxJpegMemory = 320L << 20;

// A decoded picture: 4 bytes per pixel in the order red, green, blue, alpha, rows of
// 4 * width bytes, row-major with the top row first. The page matrices are built from
// RGBA pictures, so the decoders hand them out in that form; alpha is always 255 after
// decoding (transparency is composited onto white paper).
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  // The picture was coded without colour (a greyscale JPEG or PNG, a BMP whose colour table
  // holds only greys): whatever was red on the paper is grey here.
  bool noColour = false;

  bool empty() const { return width <= 0 || height <= 0; }
  const uint8_t* pixel(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Each decoder returns an empty text on success, else the error (out is then left empty).
// Pictures over kMaxPicturePixels are refused before their pixels are read.

// JPEG of any colour model libjpeg-turbo reads: greyscale, RGB/YCbCr, CMYK and YCCK.
// A stream that ends before its last scan line is refused, and so is one whose entropy-coded
// data libjpeg finds corrupt (it would paint the rest of the page grey and carry on).
std::string decodeJpeg(const uint8_t* data, size_t size, RgbImage& out);
// The same into the room out.rgba already has (the buffer of an earlier picture, kept by the
// caller): the decoder writes every byte, so the room is neither cleared nor filled.
std::string decodeJpegInto(const uint8_t* data, size_t size, RgbImage& out);
// PNG of any colour type and bit depth; 16-bit samples are reduced to 8 bits and any
// transparency is composited onto white.
std::string decodePng(const uint8_t* data, size_t size, RgbImage& out);
// The fields of a BMP information header: the 12-byte core header (16-bit sizes, 3-byte colour
// entries) or one of 40 bytes or more. Both the BMP decoder and picture intake (packed DIBs)
// read headers through readBmpInfoHeader, then apply their own rules to the fields.
struct BmpInfoHeader {
  uint32_t size = 0;     // header bytes as stored
  int64_t width = 0;     // as stored (signed)
  int64_t height = 0;    // absolute
  bool topDown = false;  // stored height was negative
  unsigned bits = 0;     // bits per pixel
  unsigned compression = 0;
  unsigned colorsUsed = 0;
  size_t paletteEntry = 4;  // bytes per colour-table entry
};
// Reads the header at ih, of which avail bytes are present. coreAllowed admits the 12-byte core
// header. Returns an empty text, or why the header cannot be read.
std::string readBmpInfoHeader(const uint8_t* ih, size_t avail, bool coreAllowed, BmpInfoHeader& out);

// BMP file (file header + info header): 1/4/8-bit paletted, 24 and 32-bit uncompressed,
// bottom-up or top-down rows.
std::string decodeBmp(const uint8_t* data, size_t size, RgbImage& out);
// Decodes from the first bytes of the buffer: JPEG, PNG or BMP.
std::string decodePicture(const uint8_t* data, size_t size, RgbImage& out);
// Reads a picture file and decodes it by its magic bytes (never by its name).
std::string loadPicture(const std::string& path, RgbImage& out);

// The width and height that a JPEG, PNG or BMP stream's header gives, read without decoding any
// pixel, so that a caller can decide before the decoder allocates. Empty text on success.
std::string pictureSize(const uint8_t* data, size_t size, int& width, int& height);

// JPEG of an RGBA picture (alpha ignored), quality 1..100 (values outside are clamped).
std::string encodeJpeg(const RgbImage& img, int quality, std::vector<uint8_t>& out);
// JPEG of the rectangle at (x, y) of w x h pixels of an RGBA picture, read in place (no copy of
// the rectangle is made); the rectangle must lie inside the picture.
std::string encodeJpegRegion(const RgbImage& img, int x, int y, int w, int h, int quality, std::vector<uint8_t>& out);
// Greyscale JPEG of width * height brightness bytes (0 black, 255 white), top row first.
std::string encodeJpegGray(const uint8_t* gray, int width, int height, int quality, std::vector<uint8_t>& out);

}  // namespace pw
