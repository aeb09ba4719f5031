#include "codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "file_io.h"
#include "scratch_page.h"

namespace pw {

namespace {

std::string sideError(const char* kind, long long w, long long h) {
  if (w <= 0 || h <= 0) {
    return std::string(kind) + ": invalid picture size " + std::to_string(w) + "x" + std::to_string(h);
  }
  return std::string(kind) + ": picture of " + std::to_string(w) + "x" + std::to_string(h) +
         " pixels exceeds the largest side of " + std::to_string(kMaxPictureSide) + " pixels";
}

bool sidesOk(long long w, long long h) { return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide; }

bool pixelsOk(long long w, long long h) { return w * h <= kMaxPicturePixels; }

std::string pixelsError(const char* kind, long long w, long long h) {
  return std::string(kind) + ": picture of " + std::to_string(w) + "x" + std::to_string(h) +
         " pixels exceeds the largest page of " + std::to_string(kMaxPicturePixels) + " pixels";
}

// Allocates the RGBA buffer filled with 255; false when the memory cannot be had. With
// `overwritten` the decoder writes every byte itself: the room out.rgba has is used as it is
// (a room too small is dropped, not copied) and nothing is filled.
bool allocate(RgbImage& out, int w, int h, bool overwritten = false) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  try {
    if (!overwritten) {
      out.rgba.assign(n, 255);
    } else {
      sizeForOverwrite(out.rgba, n);
    }
  } catch (const std::bad_alloc&) {
    out = RgbImage{};
    return false;
  }
  out.width = w;
  out.height = h;
  out.noColour = false;
  return true;
}

// ---------------------------------------------------------------- JPEG

// libjpeg reports fatal errors through error_exit, which must not return: we jump back
// to the decoder's entry with the message kept.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
  bool inScan;   // the headers are read: warnings from here on are about the picture's data
  bool corrupt;  // a warning came from the data; message holds the first one
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void jpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  // A stream cut short is padded with grey by libjpeg; we refuse it instead of handing on
  // half a page. So is one whose coded data is damaged: libjpeg goes on past a bad code and
  // the rest of the page becomes a smear that would be judged as a real sheet. Warnings while
  // the headers are read (stray bytes between markers) leave a usable picture.
  if (level >= 0) return;
  cinfo->err->num_warnings++;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
  if (err->inScan && !err->corrupt) {
    err->corrupt = true;
    (*cinfo->err->format_message)(cinfo, err->message);
  }
}

void jpegOutputMessage(j_common_ptr) {}

void initJpegError(JpegError& err) {
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegEmitMessage;
  err.mgr.output_message = jpegOutputMessage;
  err.message[0] = 0;
  err.truncated = false;
  err.inScan = false;
  err.corrupt = false;
}

// CMYK as libjpeg hands it out; Adobe writers store the inks inverted.
inline uint8_t cmykChannel(unsigned ink, unsigned k, bool inverted) {
  if (inverted) return static_cast<uint8_t>((ink * k + 127) / 255);
  return static_cast<uint8_t>(((255 - ink) * (255 - k) + 127) / 255);
}

// Returns 0 on success, 1 on a libjpeg error (message in err), 2 on a size refusal,
// 3 when memory runs out, 5 on a pixel-count refusal. No C++ object with a destructor lives in
// this frame.
int jpegDecodeRaw(const uint8_t* data, size_t size, RgbImage& out, JpegError& err, long long& w, long long& h) {
  // A picture is handed out only when every scan line was decoded, and every decoded line
  // writes all four bytes of each pixel (alpha 0xFF, or the CMYK inks converted below).
  constexpr bool kEveryByteWritten = true;
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = &err.mgr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  // Without a backing store libjpeg refuses what would go past this, rather than allocating.
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  err.inScan = true;
  w = cinfo.image_width;
  h = cinfo.image_height;
  if (!sidesOk(w, h) || !pixelsOk(w, h)) {
    jpeg_destroy_decompress(&cinfo);
    return sidesOk(w, h) ? 5 : 2;
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  bool inverted = cinfo.saw_Adobe_marker;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (!allocate(out, static_cast<int>(w), static_cast<int>(h), kEveryByteWritten)) {
    jpeg_destroy_decompress(&cinfo);
    return 3;
  }
  out.noColour = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const size_t stride = static_cast<size_t>(w) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgba.data() + static_cast<size_t>(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (err.truncated || err.corrupt) break;
  }
  if (cmyk) {
    // CMYK has 4 samples per pixel too: convert in place.
    uint8_t* p = out.rgba.data();
    for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i, p += 4) {
      unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      p[0] = cmykChannel(c, k, inverted);
      p[1] = cmykChannel(m, k, inverted);
      p[2] = cmykChannel(y, k, inverted);
      p[3] = 255;
    }
  }
  if (!err.truncated && !err.corrupt) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// ---------------------------------------------------------------- PNG

struct PngState {
  std::jmp_buf jump;
  char message[256];
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void pngError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof(st->message), "%s", msg ? msg : "unknown error");
  std::longjmp(st->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep dst, png_size_t n) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  if (n > st->size - st->pos) png_error(png, "unexpected end of data");
  std::memcpy(dst, st->data + st->pos, n);
  st->pos += n;
}

// Same return codes as jpegDecodeRaw.
int pngDecodeRaw(PngState& st, RgbImage& out, long long& w, long long& h, png_bytep** rowsOut) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, pngError, pngWarning);
  if (!png) {
    std::snprintf(st.message, sizeof(st.message), "cannot create the reader");
    return 1;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(st.message, sizeof(st.message), "cannot create the reader");
    return 1;
  }
  if (setjmp(st.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
  }
  png_set_read_fn(png, &st, pngRead);
  png_read_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  if (!sidesOk(w, h) || !pixelsOk(w, h)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return sidesOk(w, h) ? 5 : 2;
  }
  const png_byte colourType = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);  // RGB gains an opaque alpha byte
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) {
    std::snprintf(st.message, sizeof(st.message), "unexpected row layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
  }
  if (!allocate(out, static_cast<int>(w), static_cast<int>(h))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 3;
  }
  out.noColour = (colourType & PNG_COLOR_MASK_COLOR) == 0;
  // Kept in the caller's frame so that it is freed after an error jump too.
  *rowsOut = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * static_cast<size_t>(h)));
  png_bytep* rows = *rowsOut;
  if (!rows) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 3;
  }
  for (long long y = 0; y < h; ++y) rows[y] = out.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

// Composites every pixel onto white paper and leaves alpha 255.
void compositeOntoWhite(RgbImage& img) {
  uint8_t* p = img.rgba.data();
  for (size_t i = 0, n = static_cast<size_t>(img.width) * static_cast<size_t>(img.height); i < n; ++i, p += 4) {
    unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
    p[3] = 255;
  }
}

// ---------------------------------------------------------------- BMP

inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::string readBmpInfoHeader(const uint8_t* ih, size_t avail, bool coreAllowed, BmpInfoHeader& out) {
  out = BmpInfoHeader{};
  if (ih == nullptr || avail < (coreAllowed ? 12u : 40u))
    return "information header truncated (" + std::to_string(avail) + " bytes)";
  const uint32_t hdrSize = le32(ih);
  if ((hdrSize != 12 || !coreAllowed) && hdrSize < 40)
    return "unsupported info header of " + std::to_string(hdrSize) + " bytes";
  if (hdrSize > avail) return "info header runs past the end of the file";
  long long hSigned = 0;
  out.size = hdrSize;
  if (hdrSize == 12) {
    out.width = le16(ih + 4);
    hSigned = static_cast<int16_t>(le16(ih + 6));
    out.bits = le16(ih + 10);
    out.paletteEntry = 3;
  } else {
    out.width = static_cast<int32_t>(le32(ih + 4));
    hSigned = static_cast<int32_t>(le32(ih + 8));
    out.bits = le16(ih + 14);
    out.compression = le32(ih + 16);
    out.colorsUsed = le32(ih + 32);
    out.paletteEntry = 4;
  }
  out.topDown = hSigned < 0;
  out.height = out.topDown ? -hSigned : hSigned;
  return {};
}

std::string decodeJpeg(const uint8_t* data, size_t size, RgbImage& out) {
  out = RgbImage{};
  return decodeJpegInto(data, size, out);
}

std::string decodeJpegInto(const uint8_t* data, size_t size, RgbImage& out) {
  // The bytes out.rgba holds stay until the decoder writes over them: clearing it would make
  // the next resize fill them.
  out.width = out.height = 0;
  if (data == nullptr || size == 0 || size > std::numeric_limits<unsigned long>::max()) {
    out = RgbImage{};
    return data == nullptr || size == 0 ? "jpeg: empty input" : "jpeg: input too large";
  }
  JpegError err;
  initJpegError(err);
  long long w = 0, h = 0;
  int rc = jpegDecodeRaw(data, size, out, err, w, h);
  if (rc == 0 && err.truncated) rc = 4;
  if (rc == 0 && err.corrupt) rc = 6;
  if (rc == 0) return {};
  out = RgbImage{};
  switch (rc) {
    case 1:
      return std::string("jpeg: ") + err.message;
    case 2:
      return sideError("jpeg", w, h);
    case 5:
      return pixelsError("jpeg", w, h);
    case 6:
      return std::string("jpeg: damaged picture data: ") + err.message;
    case 3:
      return "jpeg: out of memory for " + std::to_string(w) + "x" + std::to_string(h) + " pixels";
    default:
      return "jpeg: stream ends before the last scan line";
  }
}

std::string decodePng(const uint8_t* data, size_t size, RgbImage& out) {
  out = RgbImage{};
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return "png: not a PNG stream";
  PngState st;
  st.message[0] = 0;
  st.data = data;
  st.size = size;
  st.pos = 0;
  long long w = 0, h = 0;
  png_bytep* rows = nullptr;
  int rc = pngDecodeRaw(st, out, w, h, &rows);
  std::free(rows);
  if (rc == 0) {
    compositeOntoWhite(out);
    return {};
  }
  out = RgbImage{};
  switch (rc) {
    case 1:
      return std::string("png: ") + st.message;
    case 2:
      return sideError("png", w, h);
    case 5:
      return pixelsError("png", w, h);
    default:
      return "png: out of memory for " + std::to_string(w) + "x" + std::to_string(h) + " pixels";
  }
}

std::string decodeBmp(const uint8_t* data, size_t size, RgbImage& out) {
  out = RgbImage{};
  if (data == nullptr || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return "bmp: not a BMP file";
  const uint32_t offBits = le32(data + 10);
  BmpInfoHeader hdr;
  if (std::string err = readBmpInfoHeader(data + 14, size - 14, true, hdr); !err.empty()) return "bmp: " + err;
  const uint8_t* ih = data + 14;
  const uint32_t hdrSize = hdr.size;
  const long long w = hdr.width;
  const long long h = hdr.height;
  const bool topDown = hdr.topDown;
  const unsigned bits = hdr.bits, compression = hdr.compression, clrUsed = hdr.colorsUsed;
  const size_t paletteEntry = hdr.paletteEntry;
  if (!sidesOk(w, h)) return sideError("bmp", w, h);
  if (!pixelsOk(w, h)) return pixelsError("bmp", w, h);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return "bmp: unsupported depth of " + std::to_string(bits) + " bits per pixel";
  }
  // Uncompressed only; 32-bit bitfields in the usual BGRX order read the same way.
  if (compression == 3 && bits == 32) {
    // The masks follow a 40-byte header and sit inside the larger ones, at the same place.
    if (14 + 40 + 12 > size) return "bmp: colour masks run past the end of the file";
    if (le32(ih + 40) != 0x00FF0000u || le32(ih + 44) != 0x0000FF00u || le32(ih + 48) != 0x000000FFu) {
      return "bmp: unsupported colour masks";
    }
  } else if (compression != 0) {
    return "bmp: unsupported compression " + std::to_string(compression);
  }
  std::vector<uint8_t> palette;  // R, G, B per entry
  if (bits <= 8) {
    size_t count = clrUsed == 0 ? (size_t{1} << bits) : clrUsed;
    if (count > (size_t{1} << bits)) return "bmp: colour table of " + std::to_string(count) + " entries is too long";
    size_t palStart = 14 + static_cast<size_t>(hdrSize);
    if (palStart + count * paletteEntry > size) return "bmp: colour table runs past the end of the file";
    if (palStart + count * paletteEntry > offBits) return "bmp: colour table overlaps the pixel rows";
    palette.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = data + palStart + i * paletteEntry;
      palette[i * 3] = e[2];
      palette[i * 3 + 1] = e[1];
      palette[i * 3 + 2] = e[0];
    }
  }
  const size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  if (offBits < 14 + static_cast<size_t>(hdrSize) || offBits > size) return "bmp: pixel data offset outside the file";
  if (stride * static_cast<size_t>(h) > size - offBits) {
    return "bmp: pixel rows of " + std::to_string(stride * static_cast<size_t>(h)) +
           " bytes run past the end of the file";
  }
  if (!allocate(out, static_cast<int>(w), static_cast<int>(h))) return "bmp: out of memory";
  const size_t paletteCount = palette.size() / 3;
  if (bits <= 8) {
    out.noColour = true;
    for (size_t i = 0; i < paletteCount; ++i)
      if (palette[3 * i] != palette[3 * i + 1] || palette[3 * i] != palette[3 * i + 2]) out.noColour = false;
  }
  for (long long r = 0; r < h; ++r) {
    const uint8_t* src = data + offBits + static_cast<size_t>(r) * stride;
    long long y = topDown ? r : h - 1 - r;
    uint8_t* dst = out.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (long long x = 0; x < w; ++x, dst += 4) {
      if (bits >= 24) {
        const uint8_t* p = src + x * (bits / 8);
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        continue;
      }
      unsigned idx;
      if (bits == 8) {
        idx = src[x];
      } else if (bits == 4) {
        idx = (src[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0f;
      } else {
        idx = (src[x / 8] >> (7 - (x & 7))) & 1;
      }
      if (idx >= paletteCount) {
        out = RgbImage{};
        return "bmp: colour index " + std::to_string(idx) + " outside the colour table";
      }
      std::memcpy(dst, &palette[idx * 3], 3);
    }
  }
  return {};
}

std::string decodePicture(const uint8_t* data, size_t size, RgbImage& out) {
  out = RgbImage{};
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decodeJpeg(data, size, out);
  if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) return decodePng(data, size, out);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return decodeBmp(data, size, out);
  return "unknown picture format";
}

namespace {

// Returns 0 and the sizes, or 1 on a libjpeg error. No C++ object with a destructor lives here.
int jpegHeaderRaw(const uint8_t* data, size_t size, JpegError& err, long long& w, long long& h) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = &err.mgr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  w = cinfo.image_width;
  h = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

std::string pictureSize(const uint8_t* data, size_t size, int& width, int& height) {
  width = height = 0;
  long long w = 0, h = 0;
  const char* kind = "";
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    kind = "jpeg";
    if (size > std::numeric_limits<unsigned long>::max()) return "jpeg: input too large";
    JpegError err;
    initJpegError(err);
    if (jpegHeaderRaw(data, size, err, w, h) != 0) return std::string("jpeg: ") + err.message;
  } else if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) {
    kind = "png";
    // The header chunk comes first: length 13, type IHDR, then width and height.
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return "png: no header chunk";
    w = be32(data + 16);
    h = be32(data + 20);
  } else if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    kind = "bmp";
    if (size < 14 + 12) return "bmp: not a BMP file";
    BmpInfoHeader hdr;
    if (std::string err = readBmpInfoHeader(data + 14, size - 14, true, hdr); !err.empty()) return "bmp: " + err;
    w = hdr.width;
    h = hdr.height;
  } else {
    return "unknown picture format";
  }
  if (!sidesOk(w, h)) return sideError(kind, w, h);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return {};
}

std::string loadPicture(const std::string& path, RgbImage& out) {
  out = RgbImage{};
  std::vector<uint8_t> bytes;
  bool opened = false;
  if (std::string err = readWholeFile(path, bytes, kNoFileLimit, &opened); !err.empty())
    return (opened ? "cannot read: " : "cannot open: ") + err;
  std::string err = decodePicture(bytes.data(), bytes.size(), out);
  if (!err.empty()) return path + ": " + err;
  return {};
}

namespace {

// Returns 0 on success, 1 on a libjpeg error. No C++ object with a destructor lives here.
int jpegEncodeRaw(const uint8_t* pixels, int w, int h, size_t stride, int components, J_COLOR_SPACE space, int quality,
                  JpegError& err, unsigned char** buf, unsigned long* len) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = &err.mgr;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 1;
  }
  jpeg_create_compress(&cinfo);
  // The buffer lives in the caller's frame so that it is freed after an error jump too.
  jpeg_mem_dest(&cinfo, buf, len);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels) + static_cast<size_t>(cinfo.next_scanline) * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

// Rows of w pixels, `stride` bytes apart.
std::string encodeCommon(const uint8_t* pixels, int w, int h, size_t stride, int components, J_COLOR_SPACE space,
                         int quality, std::vector<uint8_t>& out) {
  out.clear();
  if (!sidesOk(w, h)) return sideError("jpeg", w, h);
  if (pixels == nullptr) return "jpeg: no pixels";
  quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  JpegError err;
  initJpegError(err);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  int rc = jpegEncodeRaw(pixels, w, h, stride, components, space, quality, err, &buf, &len);
  if (rc != 0) {
    std::free(buf);
    return std::string("jpeg: ") + err.message;
  }
  try {
    out.assign(buf, buf + len);
  } catch (const std::bad_alloc&) {
    std::free(buf);
    return "jpeg: out of memory";
  }
  std::free(buf);
  return {};
}

}  // namespace

std::string encodeJpeg(const RgbImage& img, int quality, std::vector<uint8_t>& out) {
  if (img.rgba.size() != static_cast<size_t>(img.width < 0 ? 0 : img.width) * (img.height < 0 ? 0 : img.height) * 4) {
    out.clear();
    return "jpeg: picture buffer does not match its size";
  }
  return encodeCommon(img.rgba.data(), img.width, img.height, static_cast<size_t>(img.width) * 4, 4, JCS_EXT_RGBA,
                      quality, out);
}

std::string encodeJpegRegion(const RgbImage& img, int x, int y, int w, int h, int quality, std::vector<uint8_t>& out) {
  out.clear();
  if (img.rgba.size() != static_cast<size_t>(img.width < 0 ? 0 : img.width) * (img.height < 0 ? 0 : img.height) * 4)
    return "jpeg: picture buffer does not match its size";
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > img.width - w || y > img.height - h)
    return "jpeg: region outside the picture";
  return encodeCommon(img.pixel(x, y), w, h, static_cast<size_t>(img.width) * 4, 4, JCS_EXT_RGBA, quality, out);
}

std::string encodeJpegGray(const uint8_t* gray, int width, int height, int quality, std::vector<uint8_t>& out) {
  return encodeCommon(gray, width, height, static_cast<size_t>(width), 1, JCS_GRAYSCALE, quality, out);
}

}  // namespace pw
