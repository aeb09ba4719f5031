#include "codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <png.h>

#include "picture_fixtures.h"

using namespace pw;
using pwtest::makeBmp;
using pwtest::makeCmykJpeg;
using pwtest::makePng;

namespace {

std::vector<uint8_t> px(const RgbImage& img, int x, int y) {
  const uint8_t* p = img.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void expectNear(const RgbImage& img, int x, int y, std::vector<int> rgb, int tol) {
  const uint8_t* p = img.pixel(x, y);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], rgb[c], tol) << "pixel " << x << "," << y << " channel " << c;
  EXPECT_EQ(p[3], 255);
}

// A picture of four flat quadrants, large enough for JPEG to keep flat colours exact-ish.
RgbImage quadrants(int w, int h) {
  RgbImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.rgba.data() + (size_t(y) * w + x) * 4;
      bool right = x >= w / 2, bottom = y >= h / 2;
      uint8_t c[3] = {255, 255, 255};
      if (!right && !bottom) c[0] = 255, c[1] = 0, c[2] = 0;
      if (right && !bottom) c[0] = 0, c[1] = 0, c[2] = 0;
      if (!right && bottom) c[0] = 0, c[1] = 0, c[2] = 255;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return img;
}

std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto dir = std::filesystem::temp_directory_path() / ("pw_codec_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

}  // namespace

TEST(JpegCodec, ColourRoundTripKeepsSizeAndColours) {
  RgbImage src = quadrants(32, 16);
  std::vector<uint8_t> jpg;
  ASSERT_EQ(encodeJpeg(src, 100, jpg), "");
  RgbImage back;
  ASSERT_EQ(decodeJpeg(jpg.data(), jpg.size(), back), "");
  ASSERT_EQ(back.width, 32);
  ASSERT_EQ(back.height, 16);
  ASSERT_EQ(back.rgba.size(), size_t(32 * 16 * 4));
  expectNear(back, 3, 3, {255, 0, 0}, 8);
  expectNear(back, 28, 3, {0, 0, 0}, 8);
  expectNear(back, 3, 12, {0, 0, 255}, 8);
  expectNear(back, 28, 12, {255, 255, 255}, 8);
}

TEST(JpegCodec, QualityChangesTheStream) {
  RgbImage src = quadrants(64, 64);
  for (int y = 0; y < 64; ++y)  // some texture so that quality matters
    for (int x = 0; x < 64; ++x) src.rgba[(y * 64 + x) * 4 + 1] = uint8_t((x * 37 + y * 91) & 0xff);
  std::vector<uint8_t> low, high;
  ASSERT_EQ(encodeJpeg(src, 10, low), "");
  ASSERT_EQ(encodeJpeg(src, 95, high), "");
  EXPECT_LT(low.size(), high.size());
}

TEST(JpegCodec, GreyEncodeAndDecodeGivesEqualChannels) {
  std::vector<uint8_t> gray(24 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) gray[y * 24 + x] = x < 12 ? 30 : 220;
  std::vector<uint8_t> jpg;
  ASSERT_EQ(encodeJpegGray(gray.data(), 24, 16, 100, jpg), "");
  RgbImage back;
  ASSERT_EQ(decodeJpeg(jpg.data(), jpg.size(), back), "");
  ASSERT_EQ(back.width, 24);
  const uint8_t* p = back.pixel(2, 2);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  expectNear(back, 2, 2, {30, 30, 30}, 3);
  expectNear(back, 21, 13, {220, 220, 220}, 3);
}

TEST(JpegCodec, CmykIsConvertedToRgb) {
  // libjpeg writes an Adobe marker for CMYK, so the inks are stored inverted (255 = no ink).
  const int w = 16, h = 16;
  std::vector<uint8_t> cmyk(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &cmyk[(y * w + x) * 4];
      if (x < 8)
        p[0] = 0, p[1] = 255, p[2] = 255, p[3] = 255;  // full cyan
      else
        p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 0;  // full black
    }
  auto jpg = makeCmykJpeg(w, h, cmyk);
  RgbImage img;
  ASSERT_EQ(decodeJpeg(jpg.data(), jpg.size(), img), "");
  expectNear(img, 2, 8, {0, 255, 255}, 6);
  expectNear(img, 13, 8, {0, 0, 0}, 6);
}

TEST(JpegCodec, DecodingIntoAUsedRoomGivesTheFreshBytes) {
  // The decoder writes every byte, alpha too, of colour, grey and CMYK pictures: a room full
  // of stale bytes, larger, the same size or smaller, comes out as a fresh decode does.
  RgbImage colour = quadrants(37, 21);
  std::vector<uint8_t> gray(37 * 21, 90), cmyk(16 * 16 * 4, 0);
  for (size_t i = 0; i < cmyk.size(); i += 4) cmyk[i] = 200;
  std::vector<uint8_t> a, b;
  ASSERT_EQ(encodeJpeg(colour, 90, a), "");
  ASSERT_EQ(encodeJpegGray(gray.data(), 37, 21, 90, b), "");
  for (const std::vector<uint8_t>& jpg : {a, b, makeCmykJpeg(16, 16, cmyk)}) {
    RgbImage fresh;
    ASSERT_EQ(decodeJpeg(jpg.data(), jpg.size(), fresh), "");
    for (size_t room : {size_t(0), size_t(100), fresh.rgba.size(), size_t(1) << 14}) {
      RgbImage used;
      used.rgba.assign(room, 0x5A);
      ASSERT_EQ(decodeJpegInto(jpg.data(), jpg.size(), used), "");
      EXPECT_EQ(used.width, fresh.width);
      EXPECT_EQ(used.height, fresh.height);
      EXPECT_EQ(used.rgba, fresh.rgba) << "room " << room;
    }
  }
  // A refused stream leaves the picture empty.
  RgbImage used;
  used.rgba.assign(64, 1);
  used.width = 4;
  EXPECT_NE(decodeJpegInto(a.data(), a.size() / 2, used), "");
  EXPECT_TRUE(used.empty());
  EXPECT_TRUE(used.rgba.empty());
}

TEST(JpegCodec, BrokenStreamsFailWithAText) {
  RgbImage src = quadrants(256, 256);
  for (size_t i = 0; i < src.rgba.size(); i += 4) src.rgba[i + 1] = uint8_t((i * 2654435761u) >> 24);  // noise

  std::vector<uint8_t> jpg;
  ASSERT_EQ(encodeJpeg(src, 90, jpg), "");
  std::vector<uint8_t> truncated(jpg.begin(), jpg.begin() + jpg.size() / 2);
  std::vector<uint8_t> garbage(100, 0x5a);
  std::vector<uint8_t> headOnly(jpg.begin(), jpg.begin() + 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"truncated", truncated}, {"garbage", garbage}, {"header only", headOnly}, {"empty", {}}};
  for (auto& c : cases) {
    RgbImage img;
    img.width = 5;  // must be cleared
    std::string err = decodeJpeg(c.bytes.data(), c.bytes.size(), img);
    EXPECT_FALSE(err.empty()) << c.name;
    if (std::string(c.name) == "truncated") {
      EXPECT_NE(err.find("ends before"), std::string::npos) << err;
    }
    EXPECT_TRUE(img.empty()) << c.name;
    EXPECT_TRUE(img.rgba.empty()) << c.name;
  }
}

TEST(JpegCodec, SideOverLimitIsRefused) {
  RgbImage src = quadrants(16, 16);
  std::vector<uint8_t> jpg;
  ASSERT_EQ(encodeJpeg(src, 90, jpg), "");
  // Patch the frame header's width (FF C0, length, precision, height, width).
  size_t sof = 0;
  for (size_t i = 0; i + 1 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);
  jpg[sof + 7] = 40000 >> 8;
  jpg[sof + 8] = 40000 & 0xff;
  RgbImage img;
  std::string err = decodeJpeg(jpg.data(), jpg.size(), img);
  EXPECT_NE(err.find("32767"), std::string::npos) << err;
  EXPECT_TRUE(img.empty());

  std::vector<uint8_t> out;
  EXPECT_NE(encodeJpegGray(jpg.data(), 40000, 1, 90, out), "");
  EXPECT_NE(encodeJpegGray(jpg.data(), 0, 1, 90, out), "");
}

TEST(PngCodec, ColourTypesAndDepths) {
  struct Case {
    const char* name;
    int colorType, bitDepth;
    std::vector<uint8_t> rows;  // 2x1 picture
    std::vector<uint8_t> palette, trans;
    bool interlaced;
    std::vector<uint8_t> left, right;  // expected RGBA of the two pixels
  } cases[] = {
      {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, {0x40}, {}, {}, false, {0, 0, 0, 255}, {255, 255, 255, 255}},
      {"grey 16-bit",
       PNG_COLOR_TYPE_GRAY,
       16,
       {0x80, 0x00, 0xFF, 0xFF},
       {},
       {},
       false,
       {128, 128, 128, 255},
       {255, 255, 255, 255}},
      {"palette 4-bit with transparency",
       PNG_COLOR_TYPE_PALETTE,
       4,
       {0x01},
       {10, 20, 30, 200, 0, 0},
       {0},
       false,
       {255, 255, 255, 255},
       {200, 0, 0, 255}},
      {"rgba 8-bit half transparent black",
       PNG_COLOR_TYPE_RGB_ALPHA,
       8,
       {0, 0, 0, 128, 255, 0, 0, 255},
       {},
       {},
       false,
       {127, 127, 127, 255},
       {255, 0, 0, 255}},
      {"rgba 16-bit transparent",
       PNG_COLOR_TYPE_RGB_ALPHA,
       16,
       {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0, 0x34, 0, 0x56, 0, 0xFF, 0xFF},
       {},
       {},
       false,
       {255, 255, 255, 255},
       {0x12, 0x34, 0x56, 255}},
      {"grey alpha",
       PNG_COLOR_TYPE_GRAY_ALPHA,
       8,
       {0, 255, 100, 0},
       {},
       {},
       false,
       {0, 0, 0, 255},
       {255, 255, 255, 255}},
      {"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, {}, {}, true, {1, 2, 3, 255}, {4, 5, 6, 255}},
  };
  for (auto& c : cases) {
    auto png = makePng(2, 1, c.colorType, c.bitDepth, c.rows, c.palette, c.trans, c.interlaced);
    RgbImage img;
    ASSERT_EQ(decodePng(png.data(), png.size(), img), "") << c.name;
    ASSERT_EQ(img.width, 2) << c.name;
    ASSERT_EQ(img.height, 1) << c.name;
    EXPECT_EQ(px(img, 0, 0), c.left) << c.name;
    EXPECT_EQ(px(img, 1, 0), c.right) << c.name;
  }
}

TEST(PngCodec, InterlacedRowsLandInPlace) {
  const int w = 9, h = 7;
  std::vector<uint8_t> rows(w * h);
  for (int i = 0; i < w * h; ++i) rows[i] = uint8_t(i * 3);
  auto png = makePng(w, h, PNG_COLOR_TYPE_GRAY, 8, rows, {}, {}, true);
  RgbImage img;
  ASSERT_EQ(decodePng(png.data(), png.size(), img), "");
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(img.pixel(x, y)[0], uint8_t((y * w + x) * 3)) << x << "," << y;
}

TEST(PngCodec, BrokenAndOversizedStreamsFail) {
  std::vector<uint8_t> rows(8 * 8, 7);
  auto good = makePng(8, 8, PNG_COLOR_TYPE_GRAY, 8, rows);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() - 20);
  std::vector<uint8_t> badCrc = good;
  badCrc[20] ^= 0x01;  // inside IHDR
  auto wide = makePng(40000, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(40000, 0));
  for (auto* bytes : {&truncated, &badCrc, &wide}) {
    RgbImage img;
    std::string err = decodePng(bytes->data(), bytes->size(), img);
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(img.empty());
    if (bytes == &wide) {
      EXPECT_NE(err.find("32767"), std::string::npos) << err;
    }
  }
}

TEST(BmpCodec, DepthsAndRowOrders) {
  // 3x2 pictures; expected top row red, white, black and bottom row blue, green, grey.
  std::vector<std::vector<uint8_t>> expected = {{255, 0, 0, 255, 255, 255, 0, 0, 0},
                                                {0, 0, 255, 0, 255, 0, 128, 128, 128}};
  auto bgr = [&](int bytesPerPixel) {
    std::vector<std::vector<uint8_t>> rows;
    for (auto& r : expected) {
      std::vector<uint8_t> row;
      for (int x = 0; x < 3; ++x) {
        row.push_back(r[x * 3 + 2]);
        row.push_back(r[x * 3 + 1]);
        row.push_back(r[x * 3]);
        if (bytesPerPixel == 4) row.push_back(0);
      }
      rows.push_back(row);
    }
    return rows;
  };
  // Palette in BGRX order: 0 red, 1 white, 2 black, 3 blue, 4 green, 5 grey.
  std::vector<uint8_t> pal = {0, 0, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 128, 128, 128, 0};
  std::vector<std::vector<uint8_t>> idx8 = {{0, 1, 2}, {3, 4, 5}};
  std::vector<std::vector<uint8_t>> idx4 = {{0x01, 0x20}, {0x34, 0x50}};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"24-bit bottom-up", makeBmp(3, 2, 24, false, bgr(3))},
      {"24-bit top-down", makeBmp(3, 2, 24, true, bgr(3))},
      {"32-bit bottom-up", makeBmp(3, 2, 32, false, bgr(4))},
      {"8-bit paletted", makeBmp(3, 2, 8, false, idx8, pal)},
      {"4-bit paletted top-down", makeBmp(3, 2, 4, true, idx4, pal)},
      {"32-bit bitfields BGRX",
       [&] {
         auto v = makeBmp(3, 2, 32, false, bgr(4));
         v.insert(v.begin() + 54, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0});
         v[10] += 12;
         v[30] = 3;
         return v;
       }()},
  };
  for (auto& c : cases) {
    RgbImage img;
    ASSERT_EQ(decodeBmp(c.file.data(), c.file.size(), img), "") << c.name;
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        std::vector<uint8_t> want = {expected[y][x * 3], expected[y][x * 3 + 1], expected[y][x * 3 + 2], 255};
        EXPECT_EQ(px(img, x, y), want) << c.name << " at " << x << "," << y;
      }
  }
}

TEST(BmpCodec, OneBitAndRowPadding) {
  // Width 10 at 1 bit per pixel: 2 bytes of pixels padded to 4.
  std::vector<uint8_t> pal = {0, 0, 0, 0, 255, 255, 255, 0};
  auto file = makeBmp(10, 1, 1, false, {{0b10100000, 0b01000000}}, pal);
  RgbImage img;
  ASSERT_EQ(decodeBmp(file.data(), file.size(), img), "");
  std::string bits;
  for (int x = 0; x < 10; ++x) bits += img.pixel(x, 0)[0] == 255 ? '1' : '0';
  EXPECT_EQ(bits, "1010000001");
}

TEST(BmpCodec, HeadersAreCheckedAgainstTheBytes) {
  auto base = makeBmp(2, 2, 24, false, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
  auto patch32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xff;
    return v;
  };
  std::vector<uint8_t> pal = {0, 0, 0, 0, 255, 255, 255, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* needle;
  } cases[] = {
      {"rows cut short", std::vector<uint8_t>(base.begin(), base.end() - 3), "past the end"},
      {"offset beyond file", patch32(base, 10, 1000), "offset"},
      {"huge width", patch32(base, 18, 40000), "32767"},
      {"most negative height", patch32(base, 22, 0x80000000u), "bmp"},
      {"zero width", patch32(base, 18, 0), "invalid picture size"},
      {"16-bit depth",
       [&] {
         auto v = base;
         v[28] = 16;
         return v;
       }(),
       "16 bits"},
      {"RLE compressed", patch32(base, 30, 1), "compression"},
      {"32-bit masks in another order",
       [&] {
         auto v = makeBmp(1, 1, 32, false, {{1, 2, 3, 0}});
         v.insert(v.begin() + 54, 12, 0);  // room for the masks before the pixels
         v[10] += 12;
         v = patch32(v, 30, 3);
         v = patch32(v, 54, 0x000000FFu);
         v = patch32(v, 58, 0x0000FF00u);
         return patch32(v, 62, 0x00FF0000u);
       }(),
       "masks"},
      {"header size past end", patch32(base, 14, 5000), "info header"},
      {"colour index outside table", makeBmp(2, 1, 8, false, {{0, 5}}, pal), "outside the colour table"},
      {"not a bmp", std::vector<uint8_t>(60, 0), "not a BMP"},
  };
  for (auto& c : cases) {
    RgbImage img;
    std::string err = decodeBmp(c.file.data(), c.file.size(), img);
    EXPECT_NE(err.find(c.needle), std::string::npos) << c.name << ": " << err;
    EXPECT_TRUE(img.empty()) << c.name;
  }
}

// Whether a picture was coded without colour, which no pixel can tell (a colour scan of a page
// without red ink is grey too), follows from its coding alone, and a reused room forgets it.
TEST(NoColour, TheCodingTellsWhetherAPictureHasColour) {
  std::vector<uint8_t> colourJpeg, greyJpeg;
  const std::vector<uint8_t> grey(16 * 8, 90);
  ASSERT_EQ(encodeJpeg(quadrants(16, 8), 90, colourJpeg), "");
  ASSERT_EQ(encodeJpegGray(grey.data(), 16, 8, 90, greyJpeg), "");
  RgbImage allGrey = quadrants(16, 8);
  for (size_t i = 0; i < allGrey.rgba.size(); ++i) allGrey.rgba[i] = 128;
  std::vector<uint8_t> greyInColour;
  ASSERT_EQ(encodeJpeg(allGrey, 90, greyInColour), "");
  const std::vector<uint8_t> rgbRow(12, 200);
  std::vector<uint8_t> greyTable, colourTable;
  for (int i = 0; i < 256; ++i) greyTable.insert(greyTable.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  colourTable = greyTable;
  colourTable[4 * 7 + 2] = 255;  // entry 7 turns red
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool noColour;
  } cases[] = {
      {"colour JPEG", colourJpeg, false},
      {"greyscale JPEG", greyJpeg, true},
      {"colour JPEG of grey pixels", greyInColour, false},
      {"CMYK JPEG", makeCmykJpeg(8, 8, std::vector<uint8_t>(8 * 8 * 4, 0)), false},
      {"grey PNG", makePng(4, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4, 5, 6, 7, 8}), true},
      {"RGB PNG", makePng(1, 2, PNG_COLOR_TYPE_RGB, 8, {9, 9, 9, 9, 9, 9}), false},
      {"8-bit BMP of greys", makeBmp(4, 1, 8, false, {{1, 2, 3, 4}}, greyTable), true},
      {"8-bit BMP with a red entry", makeBmp(4, 1, 8, false, {{1, 2, 3, 4}}, colourTable), false},
      {"24-bit BMP", makeBmp(4, 1, 24, false, {rgbRow}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbImage img;
    ASSERT_EQ(decodePicture(c.bytes.data(), c.bytes.size(), img), "");
    EXPECT_EQ(img.noColour, c.noColour);
    // Into a room a picture of the other kind left behind.
    if (c.bytes[0] == 0xFF) {
      RgbImage used;
      used.noColour = !c.noColour;
      ASSERT_EQ(decodeJpegInto(c.bytes.data(), c.bytes.size(), used), "");
      EXPECT_EQ(used.noColour, c.noColour);
    }
  }
}

TEST(LoadPicture, ChoosesTheDecoderByMagicBytes) {
  auto png = makePng(1, 1, PNG_COLOR_TYPE_RGB, 8, {9, 8, 7});
  auto bmp = makeBmp(1, 1, 24, false, {{7, 8, 9}});
  std::vector<uint8_t> jpg;
  ASSERT_EQ(encodeJpeg(quadrants(8, 8), 90, jpg), "");
  RgbImage img;
  EXPECT_EQ(loadPicture(writeTemp("looks_like.jpg", png), img), "");
  EXPECT_EQ(px(img, 0, 0), (std::vector<uint8_t>{9, 8, 7, 255}));
  EXPECT_EQ(loadPicture(writeTemp("looks_like.png", bmp), img), "");
  EXPECT_EQ(px(img, 0, 0), (std::vector<uint8_t>{9, 8, 7, 255}));
  EXPECT_EQ(loadPicture(writeTemp("no_extension", jpg), img), "");
  EXPECT_EQ(img.width, 8);

  EXPECT_NE(loadPicture(writeTemp("text.png", {'h', 'e', 'l', 'l', 'o'}), img).find("unknown picture format"),
            std::string::npos);
  EXPECT_TRUE(img.empty());
  EXPECT_NE(loadPicture(writeTemp("empty.png", {}), img), "");
  EXPECT_NE(loadPicture("/nonexistent/dir/x.png", img).find("cannot open"), std::string::npos);
  EXPECT_NE(loadPicture(std::filesystem::temp_directory_path().string(), img), "");
}

TEST(PictureSize, ReadsTheHeaderOfEachFormatWithoutDecoding) {
  std::vector<uint8_t> jpg;
  ASSERT_EQ(encodeJpeg(quadrants(40, 24), 90, jpg), "");
  // A PNG header that claims far more than its few bytes hold: only the header is read.
  std::vector<uint8_t> bigPng = makePng(2, 3, PNG_COLOR_TYPE_GRAY, 8, {0, 0, 0, 0, 0, 0});
  bigPng[16] = 0, bigPng[17] = 0, bigPng[18] = 0x7f, bigPng[19] = 0xff;  // width 32767
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int w, h;  // 0: refused
  };
  const Case cases[] = {
      {"jpeg", jpg, 40, 24},
      {"png", makePng(5, 7, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(5 * 7 * 3, 1)), 5, 7},
      {"bmp bottom-up", makeBmp(3, 2, 24, false, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}), 3, 2},
      {"bmp top-down", makeBmp(3, 2, 24, true, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}), 3, 2},
      {"png header only", bigPng, 32767, 3},
      {"jpeg cut in its header", std::vector<uint8_t>(jpg.begin(), jpg.begin() + 20), 0, 0},
      {"png without its header chunk", std::vector<uint8_t>(bigPng.begin(), bigPng.begin() + 12), 0, 0},
      {"text", {'h', 'e', 'l', 'l', 'o'}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int w = -1, h = -1;
    const std::string err = pictureSize(c.bytes.data(), c.bytes.size(), w, h);
    if (c.w == 0) {
      EXPECT_NE(err, "");
      EXPECT_EQ(w, 0);
      EXPECT_EQ(h, 0);
      continue;
    }
    EXPECT_EQ(err, "");
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  // A side over the limit is refused as the decoders refuse it.
  bigPng[16] = 0, bigPng[17] = 0, bigPng[18] = 0x9c, bigPng[19] = 0x40;  // 40000
  int w = 0, h = 0;
  EXPECT_NE(pictureSize(bigPng.data(), bigPng.size(), w, h).find("32767"), std::string::npos);
}

TEST(JpegCodec, ARegionIsEncodedInPlaceAsItsOwnPicture) {
  RgbImage src = quadrants(64, 32);
  // The lower right quarter and a rectangle across the red/black border.
  struct Case {
    int x, y, w, h;
    std::vector<int> left, right;  // colours at the rectangle's left and right ends, middle row
  };
  const Case cases[] = {{32, 16, 32, 16, {255, 255, 255}, {255, 255, 255}}, {16, 0, 32, 8, {255, 0, 0}, {0, 0, 0}}};
  for (const Case& c : cases) {
    std::vector<uint8_t> jpg;
    ASSERT_EQ(encodeJpegRegion(src, c.x, c.y, c.w, c.h, 100, jpg), "");
    RgbImage back;
    ASSERT_EQ(decodeJpeg(jpg.data(), jpg.size(), back), "");
    EXPECT_EQ(back.width, c.w);
    EXPECT_EQ(back.height, c.h);
    expectNear(back, 2, c.h / 2, c.left, 10);
    expectNear(back, c.w - 3, c.h / 2, c.right, 10);
  }
  std::vector<uint8_t> jpg = {1};
  for (auto r : {std::vector<int>{-1, 0, 4, 4}, {61, 0, 4, 4}, {0, 29, 4, 4}, {0, 0, 0, 4}, {0, 0, 4, -2}}) {
    EXPECT_NE(encodeJpegRegion(src, r[0], r[1], r[2], r[3], 90, jpg), "") << r[0] << "," << r[1];
    EXPECT_TRUE(jpg.empty());
  }
}
