/*
 * Reads, checks and converts page pictures in memory: JPEG streams go through libjpeg, while
 * uncompressed DIBs are parsed byte by byte. Both kinds meet in RgbImage, which the decoders fill
 * and the encoders consume. Every DIB path runs its header through one layout check before any
 * pixel is touched, and a BMP file is first repacked into a DIB and then checked again as one.
 * Functions that can fail return false with a text in error; their output is then not to be used.
 * No state is kept between calls.
 */
#include "picture.h"

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace twdsm {
namespace {

struct JpegError {
  // Must stay the first member: libjpeg only knows a jpeg_error_mgr pointer, and onJpegError casts
  // it back to the whole JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which would end the process. It must not return to the
// library, so it formats the text first and then jumps to the setjmp point of the running call.
void onJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  longjmp(err->jump, 1);
}

void quietJpegMessage(j_common_ptr) {}

// A (de)compressor's error manager: an error jumps back to err.jump with the library's text;
// warnings stay quiet.
jpeg_error_mgr* watchJpegErrors(JpegError& err) {
  // jpeg_std_error fills the whole manager with defaults, so the two handlers have to be set after
  // it.
  jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  err.mgr.output_message = quietJpegMessage;
  return mgr;
}

// Reads the stream's header and hands the decompressor to `then`; an error in either ends the
// decompression with the library's text.
template <class Then>
bool decompressJpeg(const Bytes& jpeg, std::string& error, Then&& then) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = watchJpegErrors(err);
  // Set before the decompressor is created, so that an error in creating it, in the header or in
  // then lands here. The jump runs no destructors, so then must not hold objects that need one
  // when it calls the library.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    error = err.text;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  then(cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Assembles the bytes explicitly, so neither alignment nor the machine's byte order matters. The
// top byte is widened to unsigned first because shifting it by 24 as an int could reach the sign
// bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;

// Bytes of the colour table and masks that follow the info header.
bool dibLayout(const DibHeader& h, uint64_t& tableBytes, uint64_t& rowBytes, std::string& error) {
  // Both results are written only on success. The size check also comes before anyone negates the
  // height, which bounds that negation and the later products.
  if (h.headerSize < 40) {
    error = "info header shorter than 40 bytes";
    return false;
  }
  if (h.width <= 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide || h.height < -kMaxSide) {
    error = "picture size out of range";
    return false;
  }
  switch (h.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      error = "unknown bit count";
      return false;
  }
  if (h.compression != kBiRgb && !(h.compression == kBiBitfields && (h.bitCount == 16 || h.bitCount == 32))) {
    error = "compressed bitmaps are not read";
    return false;
  }
  uint64_t colors = h.colorsUsed;
  // Zero colours means a full table for palette pictures: 4 bits give 16 entries, 64 bytes. Above
  // 8 bits a table is optional, but its entries still count because they push the pixel rows back.
  if (colors == 0 && h.bitCount <= 8) colors = 1ull << h.bitCount;
  if (h.bitCount <= 8 && colors > (1ull << h.bitCount)) {
    error = "colour table larger than the bit count allows";
    return false;
  }
  tableBytes = 4 * colors;
  // With a plain 40-byte header the three 4-byte colour masks stand after it; longer headers
  // contain them already.
  if (h.compression == kBiBitfields && h.headerSize == 40) tableBytes += 12;
  // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 =
  // 8 words, so 32 bytes.
  rowBytes = ((static_cast<uint64_t>(h.bitCount) * h.width + 31) / 32) * 4;
  return true;
}

}  // namespace

bool readJpegHeader(const Bytes& jpeg, JpegHeader& out, std::string& error) {
  // A cheap test for the start marker FF D8 spares the library anything that is plainly not a
  // JPEG.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    error = "not a JPEG stream";
    return false;
  }
  const bool read = decompressJpeg(jpeg, error, [&](jpeg_decompress_struct& cinfo) {
    out.width = static_cast<int>(cinfo.image_width);
    out.height = static_cast<int>(cinfo.image_height);
    out.components = cinfo.num_components;
    // Unit 1 is dots per inch and unit 2 dots per centimetre, so 118 becomes 299.72 dpi. With any
    // other unit the densities keep the values that out came in with.
    if (cinfo.saw_JFIF_marker && cinfo.density_unit == 1) {
      out.xdpi = cinfo.X_density;
      out.ydpi = cinfo.Y_density;
    } else if (cinfo.saw_JFIF_marker && cinfo.density_unit == 2) {
      out.xdpi = cinfo.X_density * 2.54;
      out.ydpi = cinfo.Y_density * 2.54;
    }
  });
  if (!read) return false;
  if (out.width <= 0 || out.height <= 0 || out.width > kMaxSide || out.height > kMaxSide) {
    error = "picture size out of range";
    return false;
  }
  return true;
}

bool decodeJpeg(const Bytes& jpeg, RgbImage& out, std::string& error) {
  JpegHeader h;
  if (!readJpegHeader(jpeg, h, error)) return false;
  // Four-component streams are turned away here because libjpeg has no conversion from them to
  // RGB.
  if (h.components != 1 && h.components != 3) {
    error = "only grey and colour JPEG streams are converted";
    return false;
  }
  out.width = h.width;
  out.height = h.height;
  // Sized before the decompression starts, so that the callback works on a plain pointer and no
  // allocation happens where an error may jump out.
  out.rgb.assign(static_cast<size_t>(h.width) * h.height * 3, 0);
  uint8_t* base = out.rgb.data();
  return decompressJpeg(jpeg, error, [&](jpeg_decompress_struct& cinfo) {
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The library advances output_scanline itself, and the target row is derived from it; grey
    // streams are expanded to three equal channels by the JCS_RGB setting.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = base + static_cast<size_t>(cinfo.output_scanline) * h.width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  });
}

bool encodeJpeg(const RgbImage& image, int quality, Bytes& out, std::string& error) {
  if (image.width <= 0 || image.height <= 0 || image.rgb.size() < static_cast<size_t>(image.width) * image.height * 3) {
    error = "empty picture";
    return false;
  }
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = watchJpegErrors(err);
  // A null buffer makes jpeg_mem_dest allocate and grow one with malloc. It belongs to this
  // function, so it is released with free, not by destroying the compressor.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    error = err.text;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, which is why that is set earlier; they also reset the
  // quantisation tables, so the quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.rgb.data()) + static_cast<size_t>(cinfo.next_scanline) * image.width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Buffer and size hold the final stream only once jpeg_finish_compress has flushed it.
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

bool readDibHeader(const Bytes& dib, DibHeader& h, std::string& error) {
  if (dib.size() < 40) {
    error = "DIB shorter than its info header";
    return false;
  }
  const uint8_t* p = dib.data();
  h.headerSize = le32(p);
  h.width = static_cast<int32_t>(le32(p + 4));
  h.height = static_cast<int32_t>(le32(p + 8));
  h.bitCount = le16(p + 14);
  h.compression = le32(p + 16);
  // The file stores pixels per metre: 11811 * 0.0254 gives 299.9994 dpi.
  h.xdpi = static_cast<int32_t>(le32(p + 24)) * 0.0254;
  h.ydpi = static_cast<int32_t>(le32(p + 28)) * 0.0254;
  h.colorsUsed = le32(p + 32);
  if (h.headerSize > dib.size()) {
    error = "info header longer than the DIB";
    return false;
  }
  uint64_t table = 0, row = 0;
  if (!dibLayout(h, table, row, error)) return false;
  // Summed in 64 bits, since a colour count taken from the file could wrap a 32-bit total and slip
  // past the comparison.
  uint64_t need = h.headerSize + table + row * static_cast<uint64_t>(h.height < 0 ? -h.height : h.height);
  if (need > dib.size()) {
    error = "pixel rows run past the end";
    return false;
  }
  return true;
}

bool bmpToDib(const Bytes& file, Bytes& dib, DibHeader& h, std::string& error) {
  if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') {
    error = "not a BMP file";
    return false;
  }
  uint32_t offBits = le32(file.data() + 10);
  Bytes info(file.begin() + 14, file.end());
  h.headerSize = le32(info.data());
  // The header length comes from the file, so it is checked before it is used as an offset.
  if (h.headerSize < 40 || 14ull + h.headerSize > file.size()) {
    error = "bad info header";
    return false;
  }
  // Measure with the header alone first, then take the pixel rows from where the file says.
  DibHeader probe;
  {
    const uint8_t* p = info.data();
    probe.headerSize = h.headerSize;
    probe.width = static_cast<int32_t>(le32(p + 4));
    probe.height = static_cast<int32_t>(le32(p + 8));
    probe.bitCount = le16(p + 14);
    probe.compression = le32(p + 16);
    probe.colorsUsed = le32(p + 32);
  }
  uint64_t table = 0, row = 0;
  if (!dibLayout(probe, table, row, error)) return false;
  uint64_t rows = row * static_cast<uint64_t>(probe.height < 0 ? -probe.height : probe.height);
  uint64_t head = h.headerSize + table;
  // The order matters: offBits is known to lie within the file before it is subtracted from the
  // size, otherwise the unsigned difference would wrap.
  if (14 + head > file.size() || offBits < 14 + head || offBits > file.size() || rows > file.size() - offBits) {
    error = "BMP file shorter than its pixel rows";
    return false;
  }
  dib.clear();
  dib.reserve(head + rows);
  // Header and table are joined directly to the rows, dropping any gap the file leaves before
  // offBits, because a packed DIB has no field that could tell of one.
  dib.insert(dib.end(), file.begin() + 14, file.begin() + 14 + static_cast<std::ptrdiff_t>(head));
  dib.insert(dib.end(), file.begin() + offBits, file.begin() + offBits + static_cast<std::ptrdiff_t>(rows));
  return readDibHeader(dib, h, error);
}

bool decodeDib(const Bytes& dib, RgbImage& out, std::string& error) {
  DibHeader h;
  if (!readDibHeader(dib, h, error)) return false;
  uint64_t table = 0, row = 0;
  // Cannot fail here, since readDibHeader has just passed the same header through it; only the two
  // sizes are wanted.
  dibLayout(h, table, row, error);
  const uint8_t* palette = dib.data() + h.headerSize;
  uint32_t colors =
      static_cast<uint32_t>((table - ((h.compression == kBiBitfields && h.headerSize == 40) ? 12 : 0)) / 4);
  uint32_t masks[3] = {0, 0, 0};
  if (h.compression == kBiBitfields) {
    const uint8_t* m = dib.data() + 40;  // masks follow the 40-byte part of every header kind
    for (int i = 0; i < 3; ++i) masks[i] = le32(m + 4 * i);
  } else if (h.bitCount == 16) {
    // The default layouts without masks: five bits per channel at 16 bits, eight per channel at 32
    // bits.
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (h.bitCount == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  // Shifts a masked channel down and scales it to 0..255 with rounding. For mask 0x7C00 the
  // maximum m is 31, so a value of 16 becomes (16 * 255 + 15) / 31 = 132.
  auto channel = [](uint32_t v, uint32_t mask) -> uint8_t {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t m = mask >> shift;
    uint32_t c = (v & mask) >> shift;
    return static_cast<uint8_t>(m == 255 ? c : (c * 255 + m / 2) / m);
  };
  int height = h.height < 0 ? -h.height : h.height;
  out.width = h.width;
  out.height = height;
  out.rgb.assign(static_cast<size_t>(h.width) * height * 3, 0);
  const uint8_t* pixels = dib.data() + h.headerSize + table;
  for (int y = 0; y < height; ++y) {
    // A positive height means the last picture row is stored first, so the source row is mirrored
    // to get top-down output.
    int srcRow = h.height < 0 ? y : height - 1 - y;
    const uint8_t* s = pixels + static_cast<size_t>(srcRow) * row;
    uint8_t* d = out.rgb.data() + static_cast<size_t>(y) * h.width * 3;
    for (int x = 0; x < h.width; ++x, d += 3) {
      if (h.bitCount <= 8) {
        int bits = h.bitCount;
        size_t bit = static_cast<size_t>(x) * bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        uint32_t idx = (s[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index beyond a shortened table leaves the pixel black, as the output was zeroed.
        // Entries are stored blue, green, red, unused.
        if (idx < colors) {
          d[0] = palette[4 * idx + 2];
          d[1] = palette[4 * idx + 1];
          d[2] = palette[4 * idx];
        }
      } else if (h.bitCount == 24) {
        d[0] = s[3 * x + 2];
        d[1] = s[3 * x + 1];
        d[2] = s[3 * x];
      } else {
        uint32_t v = h.bitCount == 16 ? le16(s + 2 * x) : le32(s + 4 * x);
        d[0] = channel(v, masks[0]);
        d[1] = channel(v, masks[1]);
        d[2] = channel(v, masks[2]);
      }
    }
  }
  return true;
}

// The image must hold width * height * 3 bytes; this is not checked here.
Bytes makeDib24(const RgbImage& image, double xdpi, double ydpi) {
  size_t row = ((static_cast<size_t>(image.width) * 24 + 31) / 32) * 4;
  // Zero filling also settles the row padding and the header fields not written below, including
  // the colour count.
  Bytes dib(40 + row * image.height, 0);
  uint8_t* p = dib.data();
  put32(p, 40);
  put32(p + 4, static_cast<uint32_t>(image.width));
  put32(p + 8, static_cast<uint32_t>(image.height));
  put16(p + 12, 1);
  put16(p + 14, 24);
  put32(p + 16, kBiRgb);
  put32(p + 20, static_cast<uint32_t>(row * image.height));
  // Dots per inch to pixels per metre, rounded: 300 / 0.0254 + 0.5 truncates to 11811.
  put32(p + 24, static_cast<uint32_t>(xdpi / 0.0254 + 0.5));
  put32(p + 28, static_cast<uint32_t>(ydpi / 0.0254 + 0.5));
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* s = image.rgb.data() + static_cast<size_t>(y) * image.width * 3;
    // The height is written as positive, so picture row 0 goes to the end of the buffer.
    uint8_t* d = p + 40 + static_cast<size_t>(image.height - 1 - y) * row;
    for (int x = 0; x < image.width; ++x) {
      d[3 * x] = s[3 * x + 2];
      d[3 * x + 1] = s[3 * x + 1];
      d[3 * x + 2] = s[3 * x];
    }
  }
  return dib;
}

}  // namespace twdsm
