/*
 * Turns a matrix of palette indices into a PNG stream, pushing each row through zlib. Encode
 * checks the sizes, sets up an EncoderBuffer and runs the chunk writers in file order. Packed rows
 * go from writeImage to deflateOut, then to ChunkBuffer, whose flushes come back through
 * EncoderBuffer::Write as IDAT chunks. The steps share err_: the first failure stays there and
 * later steps return without output, so Encode reads it once at the end.
 */
#include "png_writer.h"

#include <algorithm>
#include <cstring>

namespace pw::myPNG {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Width and height must stay below 2^32, so that the casts to uint32_t in writeIHDR lose nothing.
constexpr int64_t kLimit = int64_t{1} << 32;

// PNG stores its integers high byte first; shifting gives that order on any host.
void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// writeImage compares the mapped level, so settings that map to the same level share one
// compressor.
int zlibLevel(int compressionLevel) {
  switch (compressionLevel) {
    case -1:
      return Z_NO_COMPRESSION;
    case -2:
      return Z_BEST_SPEED;
    case -3:
      return Z_BEST_COMPRESSION;
    default:
      return Z_DEFAULT_COMPRESSION;
  }
}

// message() returns this text without a prefix, so callers put their own "png: " or "zlib: " in
// front.
Error writeError(std::string text) { return Error{ErrorKind::WriteError, std::move(text)}; }

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case ErrorKind::None:
      return "";
    case ErrorKind::FormatError:
      return "png: invalid format: " + text;
    case ErrorKind::UnsupportedError:
      return "png: unsupported feature: " + text;
    case ErrorKind::WriteError:
      return text;
  }
  return text;
}

Error FormatError(std::string text) { return Error{ErrorKind::FormatError, std::move(text)}; }
Error UnsupportedError(std::string text) { return Error{ErrorKind::UnsupportedError, std::move(text)}; }

// ---- chunk buffer ----

void EncoderBuffer::ChunkBuffer::reset(EncoderBuffer* s) {
  sink = s;
  n = 0;
  err = Error{};
}

void EncoderBuffer::ChunkBuffer::write(const uint8_t* p, size_t len) {
  // A write that exactly fills the buffer stays in it until the next write or flush. With n =
  // 30000 and len = 16384, 2768 bytes complete the chunk, flush sends it, and the remaining 13616
  // bytes start the next one.
  while (len > kSize - n && !err) {
    size_t m;
    if (n == 0) {
      // Nothing buffered: the whole write goes out as one chunk.
      auto [written, e] = sink->Write(p, len);
      m = written;
      err = e;
    } else {
      m = kSize - n;
      std::memcpy(buf.data() + n, p, m);
      n += m;
      flush();
    }
    p += m;
    len -= m;
  }
  if (err) return;
  std::memcpy(buf.data() + n, p, len);
  n += len;
}

void EncoderBuffer::ChunkBuffer::flush() {
  if (err || n == 0) return;
  auto [written, e] = sink->Write(buf.data(), n);
  if (e) {
    err = e;
    return;
  }
  n = 0;
}

// ---- writer state ----

EncoderBuffer::EncoderBuffer() = default;

EncoderBuffer::~EncoderBuffer() {
  // zw_ holds zlib memory only after a successful deflateInit, which zwInit_ records.
  if (zwInit_) deflateEnd(&zw_);
}

std::pair<size_t, Error> EncoderBuffer::Write(const uint8_t* p, size_t n) {
  writeChunk(p, n, "IDAT");
  if (err_) return {0, err_};
  return {n, Error{}};
}

void EncoderBuffer::writeBytes(const uint8_t* p, size_t n) {
  if (err_) return;
  w_->write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  // Also catches a stream that had already failed before this call.
  if (!*w_) err_ = writeError("png: write error");
}

void EncoderBuffer::writeChunk(const uint8_t* data, size_t n, const char* type) {
  if (err_) return;
  if (n > 0xFFFFFFFFu) {
    err_ = UnsupportedError(std::string(type) + " chunk is too large: " + std::to_string(n));
    return;
  }
  putU32(header_, static_cast<uint32_t>(n));
  // Copies the four letters without the terminating zero. They lie right behind the length, so
  // header_ goes out in one write.
  std::memcpy(header_ + 4, type, 4);
  // The checksum covers type and data but not the length field.
  uLong crc = crc32(0L, header_ + 4, 4);
  // crc32 takes a 32-bit length; feed long chunks in slices.
  size_t off = 0;
  while (off < n) {
    uInt part = static_cast<uInt>(std::min<size_t>(n - off, 1u << 30));
    crc = crc32(crc, data + off, part);
    off += part;
  }
  putU32(footer_, static_cast<uint32_t>(crc));
  writeBytes(header_, 8);
  if (n > 0) writeBytes(data, n);
  writeBytes(footer_, 4);
}

void EncoderBuffer::writeIHDR() {
  putU32(tmp_, static_cast<uint32_t>(width_));
  putU32(tmp_ + 4, static_cast<uint32_t>(height_));
  tmp_[8] = static_cast<uint8_t>(depth_);
  tmp_[9] = 3;  // indexed colour
  tmp_[10] = 0;
  tmp_[11] = 0;
  tmp_[12] = 0;
  writeChunk(tmp_, 13, "IHDR");
}

void EncoderBuffer::writePLTEAndTRNS() {
  if (err_) return;
  size_t count = palette_.size();
  // Also protects writeImage: an empty palette gives depth 0, and the error set here stops
  // writeIDATs before it divides by the depth.
  if (count < 1 || count > 256) {
    err_ = FormatError("bad palette length: " + std::to_string(count));
    return;
  }
  int last = -1;
  for (size_t i = 0; i < count; ++i) {
    const Color& c = palette_[i];
    tmp_[3 * i + 0] = c.R;
    tmp_[3 * i + 1] = c.G;
    tmp_[3 * i + 2] = c.B;
    // Entries after the last one that is not opaque are left out of tRNS, since readers take
    // missing ones as opaque. Alphas 255, 0, 255, 255 give last = 1 and a chunk of two bytes.
    if (c.A != 255) last = static_cast<int>(i);
    tmp_[768 + i] = c.A;
  }
  writeChunk(tmp_, 3 * count, "PLTE");
  if (last != -1) writeChunk(tmp_ + 768, static_cast<size_t>(last) + 1, "tRNS");
}

void EncoderBuffer::deflateOut(int flush) {
  // Drains the compressor into the chunk buffer; for Z_FINISH until the stream has ended.
  for (;;) {
    zw_.next_out = zout_.data();
    zw_.avail_out = static_cast<uInt>(zout_.size());
    int rc = deflate(&zw_, flush);
    // Z_BUF_ERROR is no failure here: it only means that an extra round found nothing to do.
    if (rc == Z_STREAM_ERROR) {
      err_ = writeError(std::string("zlib: ") + (zw_.msg ? zw_.msg : "stream error"));
      return;
    }
    size_t have = zout_.size() - zw_.avail_out;
    if (have > 0) {
      bw_.write(zout_.data(), have);
      if (bw_.err) {
        if (!err_) err_ = bw_.err;
        return;
      }
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return;
    } else if (zw_.avail_in == 0 && zw_.avail_out != 0) {
      return;
    }
  }
}

void EncoderBuffer::writeImage() {
  int level = zlibLevel(enc_->CompressionLevel);
  // deflateReset keeps the allocated memory and the level, and clears whatever an earlier call
  // left in the stream.
  if (zwInit_ && zwLevel_ == level) {
    if (deflateReset(&zw_) != Z_OK) {
      err_ = writeError("zlib: cannot reset the compressor");
      return;
    }
  } else {
    if (zwInit_) deflateEnd(&zw_);
    // Cleared first, so that a failed deflateInit leaves nothing for the destructor to end.
    zwInit_ = false;
    // Null allocator fields make zlib use its own allocation functions.
    zw_ = z_stream{};
    if (deflateInit(&zw_, level) != Z_OK) {
      err_ = writeError("zlib: cannot start the compressor");
      return;
    }
    zwInit_ = true;
    zwLevel_ = level;
  }

  // One filter byte plus the bits rounded up to bytes: width 10 at 2 bits gives 1 + 27 / 8 = 4.
  const size_t rowBytes = 1 + static_cast<size_t>((static_cast<uint64_t>(width_) * depth_ + 7) / 8);
  // The buffer only grows and may be longer than this row, so the code below uses rowBytes, not
  // its size.
  if (cr_.size() < rowBytes) cr_.resize(rowBytes);
  const size_t w = static_cast<size_t>(width_);
  const uint8_t mask = static_cast<uint8_t>((1u << depth_) - 1);
  const int perByte = 8 / depth_;

  for (int64_t y = 0; y < height_ && !err_; ++y) {
    std::memset(cr_.data(), 0, rowBytes);  // filter type 0, padding bits 0
    const uint8_t* row = m_.data() + static_cast<size_t>(y) * w;
    uint8_t* out = cr_.data() + 1;
    // Whole bytes of one- and two-bit pixels are packed a byte at a time (the same bits);
    // the rest of the row pixel by pixel.
    size_t x = 0;
    if (depth_ == 1) {
      for (; x + 8 <= w; x += 8) {
        const uint8_t* p = row + x;
        out[x / 8] =
            static_cast<uint8_t>(((p[0] & 1) << 7) | ((p[1] & 1) << 6) | ((p[2] & 1) << 5) | ((p[3] & 1) << 4) |
                                 ((p[4] & 1) << 3) | ((p[5] & 1) << 2) | ((p[6] & 1) << 1) | (p[7] & 1));
      }
    } else if (depth_ == 2) {
      for (; x + 4 <= w; x += 4) {
        const uint8_t* p = row + x;
        out[x / 4] = static_cast<uint8_t>(((p[0] & 3) << 6) | ((p[1] & 3) << 4) | ((p[2] & 3) << 2) | (p[3] & 3));
      }
    }
    for (; x < w; ++x) {
      // The leftmost pixel takes the highest bits. At 2 bits and width 10, pixels 8 and 9 get
      // shifts 6 and 4 in the third byte; the OR relies on the zeroed row.
      int shift = 8 - depth_ * (1 + static_cast<int>(x % static_cast<size_t>(perByte)));
      out[x / static_cast<size_t>(perByte)] |= static_cast<uint8_t>((row[x] & mask) << shift);
    }
    size_t off = 0;
    while (off < rowBytes && !err_) {
      uInt part = static_cast<uInt>(std::min<size_t>(rowBytes - off, 1u << 30));
      zw_.next_in = cr_.data() + off;
      zw_.avail_in = part;
      // Returns without error only once the slice is consumed, so cr_ can be refilled for the next
      // row.
      deflateOut(Z_NO_FLUSH);
      off += part;
    }
  }
  if (err_) return;
  zw_.next_in = nullptr;
  zw_.avail_in = 0;
  deflateOut(Z_FINISH);
}

void EncoderBuffer::writeIDATs() {
  if (err_) return;
  // A pooled state may still hold bytes or an error from its last call.
  bw_.reset(this);
  writeImage();
  if (err_) return;
  // The end of the stream rarely fills a whole chunk; without this flush the buffered tail would
  // be lost.
  bw_.flush();
  if (bw_.err && !err_) err_ = bw_.err;
}

void EncoderBuffer::writeIEND() { writeChunk(nullptr, 0, "IEND"); }

// ---- entry points ----

Error Encoder::Encode(std::ostream& out, std::span<const uint8_t> index, int64_t width, int64_t height,
                      const Palette& palette) const {
  if (width <= 0 || height <= 0 || width >= kLimit || height >= kLimit)
    return FormatError("invalid image size: " + std::to_string(width) + "x" + std::to_string(height));
  // The callers' matrices come from outside the writer: never read past them.
  if (static_cast<uint64_t>(index.size()) / static_cast<uint64_t>(width) < static_cast<uint64_t>(height))
    return FormatError("index matrix of " + std::to_string(index.size()) + " bytes is smaller than " +
                       std::to_string(width) + "x" + std::to_string(height));
  // Rows are packed for 1 and 2 bits only; larger palettes would need depths 4 or 8.
  if (palette.size() > 4 && palette.size() <= 256)
    return UnsupportedError("palette of " + std::to_string(palette.size()) +
                            " colours needs more than 2 bits per pixel");

  std::unique_ptr<EncoderBuffer> e;
  if (BufferPool) e = BufferPool->Get();
  if (!e) e = std::make_unique<EncoderBuffer>();

  // Every per-call field is set anew because a pooled state carries old values; compressor and
  // buffers are kept for reuse.
  e->enc_ = this;
  e->w_ = &out;
  e->m_ = index;
  e->width_ = width;
  e->height_ = height;
  // One or two colours give depth 1, three or four give depth 2.
  e->depth_ = static_cast<int>((palette.size() + 1) / 2);
  e->err_ = Error{};
  e->palette_ = palette;

  e->writeBytes(kSignature, sizeof kSignature);
  e->writeIHDR();
  e->writePLTEAndTRNS();
  e->writeIDATs();
  e->writeIEND();

  // Copied out before Put takes the state away.
  Error result = e->err_;
  // The state goes back without references to this call's data.
  e->w_ = nullptr;
  e->m_ = {};
  e->enc_ = nullptr;
  e->bw_.sink = nullptr;
  // The state goes back after a failed call too; without a pool it is freed on return.
  if (BufferPool) BufferPool->Put(std::move(e));
  return result;
}

Error Encode(std::ostream& out, std::span<const uint8_t> index, int64_t width, int64_t height, const Palette& palette) {
  Encoder enc;
  return enc.Encode(out, index, width, height, palette);
}

}  // namespace pw::myPNG
