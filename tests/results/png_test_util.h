// Reading PNG files back with libpng, for checking what the writers produced.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pwtest {

struct DecodedPng {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 0;
  int colorType = -1;
  std::vector<png_color> palette;
  bool hasTrns = false;
  std::vector<uint8_t> trns;
  std::vector<std::vector<uint8_t>> rows;  // as stored (packed), or one byte per pixel with unpack
};

struct PngChunk {
  std::string type;
  uint32_t length = 0;
  std::vector<uint8_t> data;
};

namespace detail {
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
inline void readFn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->pos + n > r->size) png_error(png, "truncated");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}
inline void silentWarning(png_structp, png_const_charp) {}
}  // namespace detail

// Decodes with libpng (CRCs and the zlib stream checked by it). With unpack, rows hold one
// byte per pixel; otherwise the packed bytes as stored.
// The result lives in the caller's frame, so libpng's error jump leaves it intact.
inline bool decodeInto(const std::vector<uint8_t>& bytes, bool unpack, DecodedPng& out) {
  detail::Reader reader{bytes.data(), bytes.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, detail::silentWarning);
  png_infop info = png_create_info_struct(png);
  std::vector<std::vector<uint8_t>>* rows = &out.rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, detail::readFn);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.depth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  png_colorp pal = nullptr;
  int npal = 0;
  if (png_get_PLTE(png, info, &pal, &npal)) out.palette.assign(pal, pal + npal);
  png_bytep trans = nullptr;
  int ntrans = 0;
  if (png_get_tRNS(png, info, &trans, &ntrans, nullptr)) {
    out.hasTrns = true;
    out.trns.assign(trans, trans + ntrans);
  }
  if (unpack) png_set_packing(png);
  png_read_update_info(png, info);
  size_t rowBytes = png_get_rowbytes(png, info);
  rows->assign(out.height, std::vector<uint8_t>(rowBytes));
  for (auto& row : *rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

inline DecodedPng decodePng(const std::vector<uint8_t>& bytes, bool unpack) {
  DecodedPng out;
  out.ok = decodeInto(bytes, unpack, out);
  return out;
}

// Chunk list of a PNG stream after its signature (no CRC check: libpng does that).
inline std::vector<PngChunk> pngChunks(const std::vector<uint8_t>& b) {
  std::vector<PngChunk> chunks;
  size_t pos = 8;
  while (pos + 12 <= b.size()) {
    PngChunk c;
    c.length = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
    c.type.assign(reinterpret_cast<const char*>(&b[pos + 4]), 4);
    if (pos + 12 + c.length > b.size()) break;
    c.data.assign(b.begin() + static_cast<long>(pos + 8), b.begin() + static_cast<long>(pos + 8 + c.length));
    size_t len = c.length;
    chunks.push_back(std::move(c));
    pos += 12 + len;
  }
  return chunks;
}

inline std::vector<uint8_t> flatten(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> all;
  for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
  return all;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace pwtest
