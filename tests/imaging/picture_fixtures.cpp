/*
 * Builds small encoded pictures in memory for tests: PNG through libpng, four-channel JPEG through
 * libjpeg, and BMP laid out byte by byte. Each maker takes raw rows, top row first, and returns
 * the finished stream by value, keeping no state between calls. Row lengths are not checked, so
 * the caller must supply enough bytes for the stated size and depth.
 */
#include "picture_fixtures.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace pwtest {

namespace {
void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// A vector needs no flushing, but passing null would make libpng fall back to its own flush, which
// treats the io pointer as a FILE.
void pngFlush(png_structp) {}
}  // namespace

std::vector<uint8_t> makePng(int w, int h, int colorType, int bitDepth, const std::vector<uint8_t>& rows,
                             const std::vector<uint8_t>& paletteRgb, const std::vector<uint8_t>& trans,
                             bool interlaced) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports failure by jumping back here; the exception then
  // starts from C++ code.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("fixture png failed");
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, w, h, bitDepth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  // An incomplete trailing triple is dropped: 7 bytes give two entries.
  for (size_t i = 0; i + 2 < paletteRgb.size(); i += 3)
    pal.push_back({paletteRgb[i], paletteRgb[i + 1], paletteRgb[i + 2]});
  if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  if (!trans.empty()) png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
  png_write_info(png, info);
  size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> ptrs(h);
  // Rows are packed at libpng's row size, so 5 one-bit gray pixels take one byte.
  for (int y = 0; y < h; ++y) ptrs[y] = const_cast<uint8_t*>(rows.data()) + y * rowBytes;
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> makeCmykJpeg(int w, int h, const std::vector<uint8_t>& cmyk, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // With a null buffer libjpeg allocates the memory itself, and the caller must free it.
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // Defaults depend on the input colour space and reset the quality, hence this order.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(cmyk.data()) + cinfo.next_scanline * w * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

namespace {
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = x & 0xff;
  v[at + 1] = x >> 8;
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xff;
}
}  // namespace

std::vector<uint8_t> makeBmp(int w, int h, int bits, bool topDown,
                             const std::vector<std::vector<uint8_t>>& rowsTopFirst,
                             const std::vector<uint8_t>& paletteBgrx) {
  // Rows are padded to four bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12.
  size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  size_t off = 14 + 40 + paletteBgrx.size();
  std::vector<uint8_t> v(off + stride * h, 0);
  v[0] = 'B';
  v[1] = 'M';
  put32(v, 2, static_cast<uint32_t>(v.size()));
  put32(v, 10, static_cast<uint32_t>(off));
  put32(v, 14, 40);
  put32(v, 18, static_cast<uint32_t>(w));
  // A negative height marks rows stored top first.
  put32(v, 22, static_cast<uint32_t>(topDown ? -h : h));
  put16(v, 26, 1);
  put16(v, 28, static_cast<uint16_t>(bits));
  put32(v, 46, static_cast<uint32_t>(paletteBgrx.size() / 4));
  if (!paletteBgrx.empty()) std::memcpy(v.data() + 54, paletteBgrx.data(), paletteBgrx.size());
  for (int y = 0; y < h; ++y) {
    // Bottom-up files store the last row first: with h = 4, row 0 goes to slot 3.
    int stored = topDown ? y : h - 1 - y;
    std::memcpy(v.data() + off + stored * stride, rowsTopFirst[y].data(), rowsTopFirst[y].size());
  }
  return v;
}

}  // namespace pwtest
