/*
 * Encodes small palette pictures into memory and checks the bytes two ways: chunk by chunk through
 * pngChunks, and pixel by pixel through a libpng decode. Valid input goes through encodeOk, which
 * fails the test on an error and returns the bytes; refused input calls Encode directly, so the
 * error and whatever was already written can be compared. A stream buffer that stops accepting
 * bytes and a one-slot buffer pool exercise the writer's failure and reuse paths. Random pictures
 * use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <streambuf>

#include "png_test_util.h"
#include "png_writer.h"

namespace {

using pw::myPNG::Color;
using pw::myPNG::Palette;
using pwtest::flatten;

const Palette kFour = {{255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}};
const Palette kTwo = {{255, 255, 255, 255}, {0, 0, 0, 255}};

std::vector<uint8_t> bytesOf(const std::ostringstream& s) {
  std::string t = s.str();
  return std::vector<uint8_t>(t.begin(), t.end());
}

// ASSERT cannot be used in a function that returns a value, so after a failed encode the partial
// bytes still come back; callers assert on the decode before indexing its rows.
std::vector<uint8_t> encodeOk(const std::vector<uint8_t>& idx, int64_t w, int64_t h, const Palette& pal,
                              const pw::myPNG::Encoder& enc = {}) {
  std::ostringstream out;
  pw::myPNG::Error e = enc.Encode(out, idx, w, h, pal);
  EXPECT_FALSE(e) << e.message();
  return bytesOf(out);
}

// pngChunks stops at the first chunk that runs past the end, so a cut-off chunk is missing from
// this list.
std::vector<std::string> chunkTypes(const std::vector<uint8_t>& png) {
  std::vector<std::string> types;
  for (const auto& c : pwtest::pngChunks(png)) types.push_back(c.type);
  return types;
}

// The remainder keeps each index below colours, so none points past the palette.
std::vector<uint8_t> randomIndices(size_t n, int colours, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() % static_cast<unsigned>(colours));
  return v;
}

}  // namespace

TEST(PalettedPng, FourColoursWidthFivePacksTwoBitsPerPixel) {
  const std::vector<uint8_t> idx = {0, 1, 2, 3, 1,  //
                                    3, 3, 3, 3, 3,  //
                                    2, 0, 0, 1, 2};
  std::vector<uint8_t> png = encodeOk(idx, 5, 3, kFour);
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10}));
  EXPECT_EQ(chunkTypes(png), (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));

  auto packed = pwtest::decodePng(png, false);
  ASSERT_TRUE(packed.ok);
  EXPECT_EQ(packed.width, 5u);
  EXPECT_EQ(packed.height, 3u);
  EXPECT_EQ(packed.depth, 2);
  EXPECT_EQ(packed.colorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_FALSE(packed.hasTrns);
  ASSERT_EQ(packed.palette.size(), 4u);
  const uint8_t plte[12] = {0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(packed.palette[i].red, plte[3 * i]);
    EXPECT_EQ(packed.palette[i].green, plte[3 * i + 1]);
    EXPECT_EQ(packed.palette[i].blue, plte[3 * i + 2]);
  }
  // Two data bytes after the filter byte: pixels 0-3, then pixel 4 in bits 7-6, rest zero.
  ASSERT_EQ(packed.rows.size(), 3u);
  // The leftmost pixel takes the highest bits: 0, 1, 2, 3 become 00 01 10 11, which is 0x1B, and
  // the fifth pixel, 1, becomes 01 and six zero bits, 0x40.
  EXPECT_EQ(packed.rows[0], (std::vector<uint8_t>{0x1B, 0x40}));
  EXPECT_EQ(packed.rows[1], (std::vector<uint8_t>{0xFF, 0xC0}));
  EXPECT_EQ(packed.rows[2], (std::vector<uint8_t>{0x81, 0x80}));

  auto unpacked = pwtest::decodePng(png, true);
  ASSERT_TRUE(unpacked.ok);
  EXPECT_EQ(flatten(unpacked.rows), idx);
}

TEST(PalettedPng, TwoColoursWidthNineUseOneBit) {
  const std::vector<uint8_t> idx = {1, 0, 1, 1, 0, 0, 0, 1, 1,  //
                                    0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<uint8_t> png = encodeOk(idx, 9, 2, kTwo);
  auto packed = pwtest::decodePng(png, false);
  ASSERT_TRUE(packed.ok);
  EXPECT_EQ(packed.depth, 1);
  // Pixels 1 0 1 1 0 0 0 1 make 0xB1; the ninth sits alone in the top bit of a second byte, 0x80.
  EXPECT_EQ(packed.rows[0], (std::vector<uint8_t>{0xB1, 0x80}));
  EXPECT_EQ(packed.rows[1], (std::vector<uint8_t>{0x00, 0x80}));
  EXPECT_EQ(flatten(pwtest::decodePng(png, true).rows), idx);

  // One colour is depth 1 too.
  std::vector<uint8_t> one = encodeOk(std::vector<uint8_t>(6, 0), 3, 2, Palette{{10, 20, 30, 255}});
  EXPECT_EQ(pwtest::decodePng(one, false).depth, 1);
}

TEST(PalettedPng, TransparencyChunkOnlyUpToLastTranslucentEntry) {
  const std::vector<uint8_t> idx = {0, 1, 2, 3};
  struct Case {
    Palette pal;
    bool trns;
    std::vector<uint8_t> alphas;
  };
  // Opaque entries before the last translucent one are kept, because tRNS lists alphas by palette
  // position: 255, 0, 255, 255 gives {255, 0}, while 17 in the last place needs all four.
  const Case cases[] = {
      {kFour, false, {}},
      {{{255, 255, 255, 255}, {128, 128, 128, 0}, {0, 0, 0, 255}, {255, 0, 0, 255}}, true, {255, 0}},
      {{{255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}, {255, 0, 0, 17}}, true, {255, 255, 255, 17}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> png = encodeOk(idx, 2, 2, c.pal);
    auto chunks = pwtest::pngChunks(png);
    std::vector<uint8_t> trnsData;
    bool found = false;
    for (const auto& ch : chunks)
      if (ch.type == "tRNS") {
        found = true;
        trnsData = ch.data;
      }
    EXPECT_EQ(found, c.trns);
    EXPECT_EQ(trnsData, c.alphas);
    // PNG requires tRNS after PLTE and before the first IDAT.
    if (c.trns) {
      EXPECT_EQ(chunkTypes(png), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    }
    auto dec = pwtest::decodePng(png, true);
    ASSERT_TRUE(dec.ok);
    EXPECT_EQ(dec.hasTrns, c.trns);
    EXPECT_EQ(dec.trns, c.alphas);
  }
}

TEST(PalettedPng, RefusedSizesWriteNothing) {
  struct Case {
    int64_t w, h;
    const char* text;
  };
  // The last width would become 0 if narrowed to 32 bits, so the message must show it in full. It
  // also asks for far more than the 64 indices given, so the size has to be checked before the
  // index count.
  const Case cases[] = {
      {0, 7, "png: invalid format: invalid image size: 0x7"},
      {7, 0, "png: invalid format: invalid image size: 7x0"},
      {-3, 2, "png: invalid format: invalid image size: -3x2"},
      {int64_t{1} << 32, 1, "png: invalid format: invalid image size: 4294967296x1"},
  };
  const std::vector<uint8_t> idx(64, 0);
  for (const auto& c : cases) {
    std::ostringstream out;
    pw::myPNG::Error e = pw::myPNG::Encode(out, idx, c.w, c.h, kFour);
    EXPECT_EQ(e.kind, pw::myPNG::ErrorKind::FormatError);
    EXPECT_EQ(e.message(), c.text);
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(PalettedPng, BadInputIsAnErrorNotACrash) {
  // A palette of 0 or 257 entries: signature and IHDR, then the error.
  for (size_t n : {size_t{0}, size_t{257}}) {
    std::ostringstream out;
    pw::myPNG::Error e = pw::myPNG::Encode(out, std::vector<uint8_t>(4, 0), 2, 2, Palette(n));
    EXPECT_EQ(e.message(), "png: invalid format: bad palette length: " + std::to_string(n));
    std::vector<uint8_t> png = bytesOf(out);
    // The signature is 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    EXPECT_EQ(png.size(), 8u + 25u);
    EXPECT_EQ(chunkTypes(png), (std::vector<std::string>{"IHDR"}));
  }
  // Five colours cannot be packed in 2 bits.
  {
    std::ostringstream out;
    // Unlike 0 or 257 entries, five are refused before the signature goes out, so the stream stays
    // empty.
    pw::myPNG::Error e = pw::myPNG::Encode(out, std::vector<uint8_t>(4, 0), 2, 2, Palette(5));
    EXPECT_EQ(e.kind, pw::myPNG::ErrorKind::UnsupportedError);
    EXPECT_EQ(e.message().rfind("png: unsupported feature: ", 0), 0u);
    EXPECT_TRUE(out.str().empty());
  }
  // An index matrix shorter than width x height is never read past.
  {
    std::ostringstream out;
    // 4 x 3 needs 12 indices; 11 is one short.
    pw::myPNG::Error e = pw::myPNG::Encode(out, std::vector<uint8_t>(11, 0), 4, 3, kFour);
    EXPECT_EQ(e.kind, pw::myPNG::ErrorKind::FormatError);
    EXPECT_TRUE(out.str().empty());
  }
}

namespace {
// A stream that refuses every byte after the first limit bytes.
class LimitedBuf : public std::streambuf {
 public:
  // No put area is set, so single characters reach overflow and blocks reach xsputn; both draw on
  // left_.
  explicit LimitedBuf(size_t limit) : left_(limit) {}
  size_t written = 0;

 protected:
  // Returning eof makes the ostream set badbit. An eof argument carries no character, so it
  // succeeds without using up the allowance.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (left_ == 0) return traits_type::eof();
    --left_;
    ++written;
    return c;
  }
  // A block that does not fit is taken in part, and the short count makes ostream::write set
  // badbit.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    std::streamsize k = std::min<std::streamsize>(n, static_cast<std::streamsize>(left_));
    left_ -= static_cast<size_t>(k);
    written += static_cast<size_t>(k);
    return k;
  }

 private:
  size_t left_;
};
}  // namespace

TEST(PalettedPng, WriteErrorIsReturnedAndStopsOutput) {
  const std::vector<uint8_t> idx = randomIndices(300 * 300, 4, 1);
  // The limits fail at different stages: 0 at the signature, 20 inside IHDR, which ends at byte
  // 33, and 5000 in the image data, as 300 rows of 75 random bytes cannot shrink that far.
  for (size_t limit : {size_t{0}, size_t{20}, size_t{5000}}) {
    LimitedBuf buf(limit);
    std::ostream out(&buf);
    pw::myPNG::Error e = pw::myPNG::Encode(out, idx, 300, 300, kFour);
    EXPECT_EQ(e.kind, pw::myPNG::ErrorKind::WriteError) << limit;
    EXPECT_LE(buf.written, limit);
  }
}

TEST(PalettedPng, LongStreamIsCutIntoIdatChunksOf32768) {
  // Random 2-bit indices barely compress: 600 x 600 gives about 90 kB of deflate output.
  const int w = 600, h = 600;
  const std::vector<uint8_t> idx = randomIndices(static_cast<size_t>(w) * h, 4, 7);
  std::vector<uint8_t> png = encodeOk(idx, w, h, kFour);
  std::vector<uint32_t> idat;
  for (const auto& c : pwtest::pngChunks(png))
    if (c.type == "IDAT") idat.push_back(c.length);
  // With a single chunk the loop below would check nothing.
  ASSERT_GE(idat.size(), 2u);
  for (size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], 32768u) << i;
  EXPECT_GT(idat.back(), 0u);
  EXPECT_LE(idat.back(), 32768u);
  EXPECT_EQ(chunkTypes(png).back(), "IEND");
  EXPECT_EQ(flatten(pwtest::decodePng(png, true).rows), idx);
}

namespace {
// Get moves the kept state out and leaves the slot null, so the first call hands out null and the
// encoder must make its own. Put fills the slot for the next call.
class OnePool : public pw::myPNG::EncoderBufferPool {
 public:
  std::unique_ptr<pw::myPNG::EncoderBuffer> Get() override {
    ++gets;
    return std::move(kept);
  }
  void Put(std::unique_ptr<pw::myPNG::EncoderBuffer> b) override {
    ++puts;
    kept = std::move(b);
  }
  std::unique_ptr<pw::myPNG::EncoderBuffer> kept;
  int gets = 0, puts = 0;
};
}  // namespace

TEST(PalettedPng, LevelsAndPooledStatesGiveTheSamePicture) {
  OnePool pool;
  pw::myPNG::Encoder enc;
  enc.BufferPool = &pool;
  // Widths change between calls so the kept row buffer is both reused and outgrown;
  // levels change so the kept compressor is both reset and remade.
  struct Case {
    int level, w, h;
  };
  // Packed rows take 10, 3, 16, 50, 50, 3 and 4 bytes, so the need both shrinks and grows. The
  // level stays the same from the first case to the second and between the two -3 cases.
  const Case cases[] = {{0, 37, 20}, {0, 11, 5}, {-1, 64, 30}, {-2, 200, 3}, {-3, 200, 3}, {-3, 9, 9}, {5, 13, 2}};
  unsigned seed = 3;
  for (const auto& c : cases) {
    enc.CompressionLevel = c.level;
    auto idx = randomIndices(static_cast<size_t>(c.w) * c.h, 4, seed++);
    std::vector<uint8_t> png = encodeOk(idx, c.w, c.h, kFour, enc);
    auto dec = pwtest::decodePng(png, true);
    ASSERT_TRUE(dec.ok) << c.level;
    EXPECT_EQ(flatten(dec.rows), idx) << c.level << " " << c.w;
    if (c.level == -1) {
      // Stored blocks: the stream is at least as long as the raw rows.
      size_t total = 0;
      for (const auto& ch : pwtest::pngChunks(png))
        if (ch.type == "IDAT") total += ch.length;
      // A row is one filter byte plus its pixels rounded up to whole bytes: width 64 gives 1 + 16,
      // so 30 rows give at least 510.
      EXPECT_GE(total, static_cast<size_t>(c.h) * (1 + (c.w * 2 + 7) / 8));
    }
  }
  EXPECT_EQ(pool.gets, 7);
  EXPECT_EQ(pool.puts, 7);

  // A failed call hands its state back as well, and the next call still works.
  std::ostringstream bad;
  // The empty palette fails only after IHDR is written, when a state may already be taken from the
  // pool; the eighth Put shows that it came back.
  EXPECT_TRUE(enc.Encode(bad, std::vector<uint8_t>(4, 0), 2, 2, Palette(0)));
  EXPECT_EQ(pool.puts, 8);
  auto idx = randomIndices(100, 2, 99);
  EXPECT_EQ(flatten(pwtest::decodePng(encodeOk(idx, 10, 10, kTwo, enc), true).rows), idx);
}

TEST(PalettedPng, RowsOfEveryWidthRoundTrip) {
  // Widths around the whole bytes of one- and two-bit pixels: every pixel comes back.
  for (int64_t w = 1; w <= 40; ++w) {
    // Up to width 40 the last byte of a row is filled to every possible degree: one to eight
    // pixels at one bit, one to four at two bits.
    for (const Palette* pal : {&kTwo, &kFour}) {
      const int colours = static_cast<int>(pal->size());
      const std::vector<uint8_t> idx = randomIndices(static_cast<size_t>(w) * 3, colours, static_cast<unsigned>(w));
      const std::vector<uint8_t> png = encodeOk(idx, w, 3, *pal);
      EXPECT_EQ(flatten(pwtest::decodePng(png, true).rows), idx) << w << " " << colours;
    }
  }
}
