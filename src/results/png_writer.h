// Paletted PNG writer: a matrix of palette indices (one byte per pixel) becomes a PNG of
// colour type 3 with 1 bit per pixel (one or two colours) or 2 bits (three or four).
// Rows are stored unfiltered; the zlib stream is cut into IDAT chunks of 32768 bytes.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pw::myPNG {

// One palette entry, straight (not premultiplied) colour.
struct Color {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 255;
};
using Palette = std::vector<Color>;

enum class ErrorKind { None, FormatError, UnsupportedError, WriteError };

// The first error of a call; empty (false) on success.
struct Error {
  ErrorKind kind = ErrorKind::None;
  std::string text;

  explicit operator bool() const { return kind != ErrorKind::None; }
  // "png: invalid format: ...", "png: unsupported feature: ..." or the write error's text.
  std::string message() const;
};

Error FormatError(std::string text);
Error UnsupportedError(std::string text);

class EncoderBuffer;

// Hands out writer states so that repeated calls reuse their compressor and buffers.
// Implementations must give each state to one call at a time.
class EncoderBufferPool {
 public:
  virtual ~EncoderBufferPool() = default;
  virtual std::unique_ptr<EncoderBuffer> Get() = 0;  // may return none
  virtual void Put(std::unique_ptr<EncoderBuffer> b) = 0;
};

// Writer settings. CompressionLevel: 0 default (deflate 6), -1 no compression (0),
// -2 best speed (1), -3 best compression (9); any other value counts as 0.
struct Encoder {
  int CompressionLevel = 0;
  EncoderBufferPool* BufferPool = nullptr;

  // Writes index (width x height bytes, row by row) as a PNG with the given palette.
  // Nothing is written when the size is refused; after the first error nothing more is.
  Error Encode(std::ostream& out, std::span<const uint8_t> index, int64_t width, int64_t height,
               const Palette& palette) const;
};

// Encode with the default level and no pool.
Error Encode(std::ostream& out, std::span<const uint8_t> index, int64_t width, int64_t height, const Palette& palette);

// The state of one call: output, header and palette scratch, row buffer, compressor and the
// 32768-byte buffer that cuts the compressed stream into IDAT chunks.
class EncoderBuffer {
 public:
  EncoderBuffer();
  ~EncoderBuffer();
  EncoderBuffer(const EncoderBuffer&) = delete;
  EncoderBuffer& operator=(const EncoderBuffer&) = delete;

  // Writes bytes as one IDAT chunk: (count, none) or (0, the error).
  std::pair<size_t, Error> Write(const uint8_t* p, size_t n);

 private:
  friend struct Encoder;

  // Buffered writer in front of Write: every flush is one chunk; a write larger than the
  // free space that finds the buffer empty goes out whole as a chunk of its own.
  struct ChunkBuffer {
    static constexpr size_t kSize = 32768;
    std::vector<uint8_t> buf = std::vector<uint8_t>(kSize);
    size_t n = 0;
    Error err;
    EncoderBuffer* sink = nullptr;

    void reset(EncoderBuffer* s);
    void write(const uint8_t* p, size_t len);
    void flush();
  };

  void writeBytes(const uint8_t* p, size_t n);
  void writeChunk(const uint8_t* data, size_t n, const char* type);
  void writeIHDR();
  void writePLTEAndTRNS();
  void writeIDATs();
  void writeImage();
  void deflateOut(int flush);
  void writeIEND();

  const Encoder* enc_ = nullptr;
  std::ostream* w_ = nullptr;
  std::span<const uint8_t> m_;
  int64_t width_ = 0;
  int64_t height_ = 0;
  int depth_ = 0;
  Error err_;
  uint8_t header_[8] = {};
  uint8_t footer_[4] = {};
  uint8_t tmp_[4 * 256] = {};  // header data and palette bytes; alpha values from byte 768
  std::vector<uint8_t> cr_;    // one row: filter byte and packed indices
  z_stream zw_{};
  bool zwInit_ = false;
  int zwLevel_ = 0;
  std::vector<uint8_t> zout_ = std::vector<uint8_t>(16384);
  ChunkBuffer bw_;
  Palette palette_;
};

}  // namespace pw::myPNG
