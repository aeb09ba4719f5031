// Picture intake: DIB conversion, header checks, the JPEG decode task, progress, end markers and
// the numbered picture files of folder mode.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "intake.h"
#include "intake_fixtures.h"
#include "page_matrix.h"
#include "protocol.h"
#include "utf.h"
#include "picture_queues.h"

namespace {

using namespace pwtest;
using pw::driverChanInfo;

// Bytes placed right before an inaccessible page: reading one byte too many faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::vector<uint8_t>& bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t body = (bytes.size() + page - 1) / page * page;
    total_ = body + page;
    base_ = static_cast<uint8_t*>(::mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap");
    ::mprotect(base_ + body, page, PROT_NONE);
    data_ = base_ + body - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  ~GuardedBuffer() { ::munmap(base_, total_); }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t total_ = 0, size_ = 0;
};

// ---- DIB pixels ----

TEST(DibPixels, DarknessOfWhiteBlackAndRed) {
  // One row of three pixels, blue-green-red order in the DIB.
  std::vector<uint8_t> dib = makeDib24(3, 1, false, [](int x, int) {
    if (x == 0) return Bgr{255, 255, 255};
    if (x == 1) return Bgr{0, 0, 0};
    return Bgr{0, 0, 255};  // pure red
  });
  pw::SrcMatrixInfo s = pw::ExtractRGB(dib.data(), dib.size(), context()->multiCaseNum.get());
  ASSERT_EQ(s.Width, 3);
  ASSERT_EQ(s.Height, 1);
  EXPECT_EQ(s.SrcGrayMatrix, (pw::GrayMatrix{0, 255, 179}));
  int64_t counted = 0;
  for (int64_t c : s.GraySta) counted += c;
  EXPECT_EQ(counted, 3);
  EXPECT_EQ(s.GraySta[179], 1);
}

TEST(DibPixels, BottomUpRowsArePaddedAndTurnedTheRightWayUp) {
  // Width 1, height 2, written by hand: each stored row is 3 pixel bytes and 1 fill byte, and
  // the first stored row is the bottom row of the picture.
  std::vector<uint8_t> dib = makeDibHeader(1, 2, 24, 0, 8);
  const uint8_t rows[8] = {0, 0, 255, 0x7F /* red, fill */, 255, 255, 255, 0x7F /* white, fill */};
  std::memcpy(dib.data() + 40, rows, 8);
  GuardedBuffer exact(dib);
  pw::SrcMatrixInfo s = pw::ExtractRGB(exact.data(), exact.size(), context()->multiCaseNum.get());
  ASSERT_EQ(s.Width, 1);
  ASSERT_EQ(s.Height, 2);
  EXPECT_EQ(s.SrcGrayMatrix, (pw::GrayMatrix{0, 179}));
  // The red-ink point is at (0, 1): the colour rows were turned with the darkness rows.
  EXPECT_EQ(s.SrcRedAxis, (std::vector<uint16_t>{0, 1}));

  // The same picture stored top-down (negative height).
  std::vector<uint8_t> top = makeDibHeader(1, -2, 24, 0, 8);
  const uint8_t topRows[8] = {255, 255, 255, 0x7F, 0, 0, 255, 0x7F};
  std::memcpy(top.data() + 40, topRows, 8);
  pw::SrcMatrixInfo t = pw::ExtractRGB(top.data(), top.size(), context()->multiCaseNum.get());
  EXPECT_EQ(t.SrcGrayMatrix, (pw::GrayMatrix{0, 179}));
  EXPECT_EQ(t.SrcRedAxis, (std::vector<uint16_t>{0, 1}));
}

TEST(DibPixels, WidePictureInTenBandsMatchesEveryPixel) {
  // Height 23 does not divide by the ten bands; width 5 needs a fill byte per row.
  auto colour = [](int x, int y) {
    return Bgr{static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 11), static_cast<uint8_t>((x + y) * 7)};
  };
  for (bool topDown : {false, true}) {
    std::vector<uint8_t> dib = makeDib24(5, 23, topDown, colour);
    GuardedBuffer exact(dib);
    pw::SrcMatrixInfo s = pw::ExtractRGB(exact.data(), exact.size(), context()->multiCaseNum.get());
    ASSERT_EQ(s.SrcGrayMatrix.size(), 5u * 23u);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 5; ++x) {
        Bgr c = colour(x, y);
        EXPECT_EQ(s.SrcGrayMatrix[static_cast<size_t>(y * 5 + x)], pw::darknessOf(c.r, c.g, c.b))
            << "x " << x << " y " << y << " topDown " << topDown;
      }
  }
}

// An 8-bit DIB: its colour table (colorsUsed entries, 256 when the header names none), then
// rows of 4 one-byte pixels (no fill at width 4).
std::vector<uint8_t> makeDib8(int32_t h, uint32_t clrUsed, const std::vector<std::array<uint8_t, 3>>& table,
                              const std::vector<uint8_t>& pixels) {
  const size_t entries = clrUsed == 0 ? 256 : clrUsed;
  std::vector<uint8_t> dib = makeDibHeader(4, h, 8, clrUsed, entries * 4 + pixels.size());
  for (size_t i = 0; i < table.size() && i < entries; ++i) {
    dib[40 + 4 * i] = table[i][2];  // blue, green, red, unused
    dib[40 + 4 * i + 1] = table[i][1];
    dib[40 + 4 * i + 2] = table[i][0];
  }
  std::memcpy(dib.data() + 40 + entries * 4, pixels.data(), pixels.size());
  return dib;
}

std::vector<std::array<uint8_t, 3>> greys() {
  std::vector<std::array<uint8_t, 3>> t;
  for (int v = 0; v < 256; ++v)
    t.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  return t;
}

TEST(DibPixels, EightBitDibIsReadThroughItsTableAndStillCounts) {
  HostRecorder host;
  // A greyscale scan: 4 x 2 pixels, bottom row stored first, through a table of 256 greys.
  std::vector<uint8_t> dib = makeDib8(2, 0, greys(), {255, 0, 128, 255, 10, 20, 30, 40});
  const int64_t before = context()->receiveCnt;
  GuardedBuffer exact(dib);
  pw::cbTransferredData(*context(), host.link, 0, exact.data(), exact.size());
  EXPECT_EQ(context()->receiveCnt, before + 1);
  auto items = takeAll();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].idx, 0);
  const pw::SrcMatrixInfo& s = items[0].srcMatrix;
  ASSERT_EQ(s.Width, 4);
  ASSERT_EQ(s.Height, 2);
  EXPECT_EQ(s.SrcGrayMatrix, (pw::GrayMatrix{245, 235, 225, 215, 0, 255, 127, 0}));
  EXPECT_TRUE(s.NoColour) << "a table of greys alone is a side without colour";

  // A table with colour in it reads its colours: the red entry is red ink.
  std::vector<std::array<uint8_t, 3>> colours = {{255, 255, 255}, {230, 20, 30}, {0, 0, 0}};
  const std::vector<uint8_t> colourDib = makeDib8(1, 3, colours, {0, 1, 2, 0});
  pw::SrcMatrixInfo c = pw::ExtractRGB(colourDib.data(), colourDib.size(), context()->multiCaseNum.get());
  ASSERT_EQ(c.Width, 4);
  EXPECT_FALSE(c.NoColour);
  EXPECT_EQ(c.SrcGrayMatrix[2], 255);
  EXPECT_EQ(c.SrcRedAxis, (std::vector<uint16_t>{1, 0}));

  // A 24-bit side always has colour.
  const std::vector<uint8_t> grey24 = makeDib24(2, 2, false, [](int, int) { return Bgr{90, 90, 90}; });
  EXPECT_FALSE(pw::ExtractRGB(grey24.data(), grey24.size(), context()->multiCaseNum.get()).NoColour);
}

TEST(DibPixels, EightBitDibsThatCannotBeReadAreEmptySides) {
  struct Case {
    const char* name;
    std::vector<uint8_t> dib;
  };
  std::vector<std::array<uint8_t, 3>> two = {{0, 0, 0}, {255, 255, 255}};
  std::vector<Case> cases = {
      {"a pixel past a table of two", makeDib8(1, 2, two, {0, 1, 5, 0})},
      {"a table longer than 8 bits can name", makeDibHeader(4, 1, 8, 300, 300 * 4 + 4)},
      {"rows cut short", makeDibHeader(4, 2, 8, 0, 256 * 4 + 6)},
      {"table cut short", makeDibHeader(4, 1, 8, 0, 100)},
      {"4 bits per pixel", makeDibHeader(4, 1, 4, 0, 16 * 4 + 4)},
      {"compressed",
       [] {
         auto d = makeDibHeader(4, 1, 8, 0, 256 * 4 + 4);
         d[16] = 1;
         return d;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBuffer buf(c.dib);
    testing::internal::CaptureStdout();
    pw::SrcMatrixInfo s = pw::ExtractRGB(buf.data(), buf.size(), context()->multiCaseNum.get());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.Width, 0);
    EXPECT_FALSE(log.empty()) << "the refusal is logged";
  }
}

// ---- Malformed headers ----

TEST(DibHeaders, MalformedPicturesAreRefusedWithoutReadingPastTheBuffer) {
  const size_t rows10 = 32 * 10;  // 10 x 10 at 24 bits: 32-byte rows
  struct Case {
    const char* name;
    std::vector<uint8_t> dib;
    std::optional<size_t> pixelOffset;
  };
  std::vector<Case> cases;
  {
    auto cut = makeDibHeader(10, 10, 24, 0, 0);
    cut.resize(20);
    cases.push_back({"header cut short", cut, std::nullopt});
  }
  cases.push_back({"rows cut short", makeDibHeader(10, 10, 24, 0, rows10 / 2), std::nullopt});
  cases.push_back({"last row one byte short", makeDibHeader(10, 10, 24, 0, rows10 - 3), std::nullopt});
  cases.push_back({"huge width", makeDibHeader(40000, 10, 24, 0, rows10), std::nullopt});
  cases.push_back({"largest sides, small buffer", makeDibHeader(32767, 32767, 24, 0, rows10), std::nullopt});
  cases.push_back({"huge height", makeDibHeader(10, 100000, 24, 0, rows10), std::nullopt});
  cases.push_back({"most negative height", makeDibHeader(10, INT32_MIN, 24, 0, rows10), std::nullopt});
  cases.push_back({"negative width", makeDibHeader(-10, 10, 24, 0, rows10), std::nullopt});
  cases.push_back({"zero height", makeDibHeader(10, 0, 24, 0, rows10), std::nullopt});
  cases.push_back({"colour table beyond the buffer", makeDibHeader(10, 10, 24, 0xFFFFFFFFu, rows10), std::nullopt});
  cases.push_back({"colour table pushes rows out", makeDibHeader(10, 10, 24, 4, rows10), std::nullopt});
  {
    auto d = makeDibHeader(10, 10, 24, 0, rows10);
    d[0] = 0xF0;  // biSize 240 > size? no: 40 + 320 = 360 bytes, so 240 fits but rows do not
    cases.push_back({"large header size pushes rows out", d, std::nullopt});
    auto e = makeDibHeader(10, 10, 24, 0, rows10);
    e[0] = 0x00;
    e[1] = 0x10;  // 4096
    cases.push_back({"header size beyond the buffer", e, std::nullopt});
    auto f = makeDibHeader(10, 10, 24, 0, rows10);
    f[0] = 12;  // a core header is not read
    cases.push_back({"header size below 40", f, std::nullopt});
    auto g = makeDibHeader(10, 10, 24, 0, rows10);
    g[16] = 1;  // compressed
    cases.push_back({"compressed 24-bit", g, std::nullopt});
  }
  cases.push_back({"pixel offset inside the header", makeDibHeader(10, 10, 24, 0, rows10), size_t{20}});
  cases.push_back({"pixel offset beyond the buffer", makeDibHeader(10, 10, 24, 0, rows10), size_t{100000}});
  cases.push_back({"pixel offset leaves too few rows", makeDibHeader(10, 10, 24, 0, rows10), size_t{60}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBuffer buf(c.dib);
    pw::DibLayout layout;
    std::string err = pw::checkDib(buf.data(), buf.size(), c.pixelOffset, layout);
    EXPECT_FALSE(err.empty());
    EXPECT_NE(err, "depth");
    EXPECT_TRUE(pw::ExtractRGB(buf.data(), buf.size(), context()->multiCaseNum.get(), c.pixelOffset).empty());
  }

  // The control: the same header with all its rows reads.
  GuardedBuffer whole(makeDibHeader(10, 10, 24, 0, rows10));
  EXPECT_FALSE(pw::ExtractRGB(whole.data(), whole.size(), context()->multiCaseNum.get()).empty());
  // A last row without its fill bytes is still whole.
  GuardedBuffer unpadded(makeDibHeader(10, 10, 24, 0, rows10 - 2));
  EXPECT_FALSE(pw::ExtractRGB(unpadded.data(), unpadded.size(), context()->multiCaseNum.get()).empty());
}

TEST(DibHeaders, RefusedPictureKeepsItsPlaceInTheBatch) {
  HostRecorder host;
  auto good = makeDib24(4, 4, false, [](int, int) { return Bgr{0, 0, 0}; });
  auto bad = makeDibHeader(40000, 4, 24, 0, 64);
  pw::cbTransferredData(*context(), host.link, 0, good.data(), good.size());
  pw::cbTransferredData(*context(), host.link, 0, bad.data(), bad.size());
  pw::cbTransferredData(*context(), host.link, 0, good.data(), good.size());
  auto items = takeAll();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[0].srcMatrix.empty());
  EXPECT_TRUE(items[1].srcMatrix.empty());
  EXPECT_FALSE(items[2].srcMatrix.empty());
}

// ---- Progress and end markers ----

TEST(Progress, DibsReportEverySecondPictureAndEndDirectly) {
  HostRecorder host;
  const int64_t before = context()->receiveCnt;
  auto dib = makeDib24(2, 2, false, [](int, int) { return Bgr{}; });
  pw::cbTransferredData(*context(), host.link, 0, dib.data(), dib.size());
  EXPECT_TRUE(host.posts().empty());
  pw::cbTransferredData(*context(), host.link, 0, dib.data(), dib.size());
  pw::cbTransferredData(*context(), host.link, 0, dib.data(), dib.size());
  pw::cbTransferredData(*context(), host.link, 1);
  const uintptr_t sheets = static_cast<uintptr_t>((before + 2) / 2);
  const uintptr_t atEnd = static_cast<uintptr_t>((before + 3) / 2);
  EXPECT_EQ(host.posts(), (std::vector<Post>{{pw::WM_SCAN_PROGRESS, sheets, 0}, {pw::WM_SCAN_PROGRESS, atEnd, 1}}));
  auto items = takeAll();
  ASSERT_EQ(items.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[static_cast<size_t>(i)].idx, 0);
  EXPECT_EQ(items[3].idx, 1);
  EXPECT_TRUE(items[3].srcMatrix.empty());
}

TEST(Progress, JpegEndMarkerFollowsTheLastDecodedPicture) {
  HostRecorder host;
  pw::ensureMiddleLayer(context());
  const int64_t before = context()->receiveCnt;
  ASSERT_EQ(before, 0);  // every test runs in a fresh process
  for (int i = 0; i < 3; ++i) {
    auto jpeg = makeJpeg(40 + 8 * i, 24, 10, 10, 10);
    pw::cbTransferredJpegData(*context(), host.link, jpeg.size(), jpeg.data());
  }
  pw::cbTransferredData(*context(), host.link, 1);
  EXPECT_EQ(host.posts(), (std::vector<Post>{{pw::WM_SCAN_PROGRESS, 1, 0}, {pw::WM_SCAN_PROGRESS, 1, 1}}));
  auto items = takeN(4);
  ASSERT_EQ(items.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[static_cast<size_t>(i)].idx, 0);
    EXPECT_EQ(items[static_cast<size_t>(i)].srcMatrix.Width, 40 + 8 * i);
  }
  EXPECT_EQ(items[3].idx, 1);
}

TEST(Progress, BrokenJpegKeepsItsPlaceAsAnEmptySide) {
  HostRecorder host;
  pw::ensureMiddleLayer(context());
  auto good = makeJpeg(32, 16, 200, 200, 200);
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 3));
  pw::cbTransferredJpegData(*context(), host.link, good.size(), good.data());
  pw::cbTransferredJpegData(*context(), host.link, cut.size(), cut.data());
  pw::cbTransferredJpegData(*context(), host.link, 0, nullptr);  // a stream of 0 bytes
  pw::cbTransferredJpegData(*context(), host.link, good.size(), good.data());
  pw::cbTransferredData(*context(), host.link, 1);
  auto items = takeN(5);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_FALSE(items[0].srcMatrix.empty());
  EXPECT_EQ(items[1].idx, 0);
  EXPECT_TRUE(items[1].srcMatrix.empty());
  EXPECT_TRUE(items[2].srcMatrix.empty());
  EXPECT_FALSE(items[3].srcMatrix.empty());
  EXPECT_EQ(items[4].idx, 1);
  EXPECT_EQ(context()->receiveCnt, 4);
}

TEST(Progress, ScannerErrorStopsScanningAndArrivesBehindTheJpegs) {
  HostRecorder host;
  pw::ensureMiddleLayer(context());
  for (int i = 0; i < 3; ++i) {
    auto jpeg = makeJpeg(600, 800, 50, 60, 70);  // big enough to take the decoder a moment
    pw::cbTransferredJpegData(*context(), host.link, jpeg.size(), jpeg.data());
  }
  pw::cbTransferredData(*context(), host.link, 2);
  EXPECT_EQ(host.exitScans(), 1);
  auto items = takeN(4);
  ASSERT_EQ(items.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[static_cast<size_t>(i)].idx, 0);
  EXPECT_EQ(items[3].idx, 2);
}

// ---- Folder mode ----

TEST(FolderNames, NumbersWrittenIntoThePattern) {
  struct Case {
    std::wstring pattern;
    int64_t n;
    std::optional<std::wstring> name;
  };
  const Case cases[] = {
      {L"****", 7, L"0007"},
      {L"****.jpg", 7, L"0007.jpg"},
      {L"****.JPG", 1234, L"1234.JPG"},
      {L"****", 12345, std::nullopt},  // more digits than stars: no name, never "1234"
      {L"scan_**_*.bmp", 42, L"scan_04_2.bmp"},
      {L"***", 0, L"000"},
      {L"**", -1, std::nullopt},
      {L"", 1, L"1"},
      {L"", 12, L"12"},
      {L"page.bmp", 3, L"page3.bmp"},
      {L"a.b.jpeg", 5, L"a.b5.jpeg"},
      {L"page", 9, L"page9"},
  };
  for (const Case& c : cases) {
    auto got = pw::folderPictureName(c.pattern, c.n);
    EXPECT_EQ(got, c.name) << pw::wideToUtf8(c.pattern) << " " << c.n;
  }
}

class FolderModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = freshFolder("folder");
    context()->scanPath = pw::utf8ToWide(folder_);
    context()->scanStartIdx = 0;
    context()->scanFilenameIdx = 0;
    context()->file_pattern.clear();
    context()->pattern_replace = 0;
    context()->scanImgExt = 0;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::vector<uint8_t> dibOfWidth(int w) {
    return makeDib24(w, 3, false, [](int x, int) { return Bgr{0, 0, static_cast<uint8_t>(x * 30)}; });
  }
  std::string folder_;
  HostRecorder host_;
};

TEST_F(FolderModeTest, ReadsNumberedBmpFilesUntilTheFirstMissingOne) {
  for (int i = 1; i <= 3; ++i) writeFile(folder_ + std::to_string(i), makeBmpFile(dibOfWidth(i)));
  writeFile(folder_ + "5", makeBmpFile(dibOfWidth(5)));  // after the gap: never read
  for (int i = 0; i < 4; ++i) pw::readFolderPicture(*context(), host_.link);
  EXPECT_EQ(context()->scanFilenameIdx.load(), -1);
  pw::readFolderPicture(*context(), host_.link);  // after the end, every read reports the end again
  auto items = takeAll();
  ASSERT_EQ(items.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[static_cast<size_t>(i)].idx, 0);
    EXPECT_EQ(items[static_cast<size_t>(i)].srcMatrix.Width, i + 1);
  }
  EXPECT_EQ(items[3].idx, 1);
  EXPECT_EQ(items[4].idx, 1);
}

TEST_F(FolderModeTest, NumberWithMoreDigitsThanThePatternEndsTheBatch) {
  context()->file_pattern = L"*.bmp";
  context()->pattern_replace = 1;
  context()->scanStartIdx = 7;  // start 8
  writeFile(folder_ + "8.bmp", makeBmpFile(dibOfWidth(8)));
  writeFile(folder_ + "9.bmp", makeBmpFile(dibOfWidth(9)));
  writeFile(folder_ + "1.bmp", makeBmpFile(dibOfWidth(1)));  // what "10" cut to one digit would read
  for (int i = 0; i < 4; ++i) pw::readFolderPicture(*context(), host_.link);
  auto items = takeAll();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].srcMatrix.Width, 8);
  EXPECT_EQ(items[1].srcMatrix.Width, 9);
  EXPECT_EQ(items[2].idx, 1);
  EXPECT_EQ(items[3].idx, 1);
  EXPECT_EQ(context()->scanFilenameIdx.load(), -1);
}

TEST_F(FolderModeTest, JpegPatternFilesGoThroughTheDecodeTask) {
  pw::ensureMiddleLayer(context());
  context()->file_pattern = L"****.jpg";
  context()->pattern_replace = 4;
  context()->scanImgExt = 1;
  writeFile(folder_ + "0001.jpg", makeJpeg(16, 8, 0, 0, 0));
  writeFile(folder_ + "0002.jpg", makeJpeg(24, 8, 0, 0, 0));
  for (int i = 0; i < 3; ++i) pw::readFolderPicture(*context(), host_.link);
  auto items = takeN(3);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].srcMatrix.Width, 16);
  EXPECT_EQ(items[1].srcMatrix.Width, 24);
  EXPECT_EQ(items[2].idx, 1);
}

TEST_F(FolderModeTest, BmpRowsAreReadFromTheFileHeadersOffset) {
  auto dib = makeDib24(3, 2, false, [](int x, int y) { return x == 1 && y == 0 ? Bgr{0, 0, 0} : Bgr{}; });
  writeFile(folder_ + "1", makeBmpFile(dib, 12));  // 12 bytes between the header and the rows
  writeFile(folder_ + "2", {'B', 'M', 1, 2, 3});   // too short to be a BMP
  for (int i = 0; i < 3; ++i) pw::readFolderPicture(*context(), host_.link);
  auto items = takeAll();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].srcMatrix.SrcGrayMatrix, (pw::GrayMatrix{0, 255, 0, 0, 0, 0}));
  EXPECT_EQ(items[1].idx, 0);
  EXPECT_TRUE(items[1].srcMatrix.empty());
  EXPECT_EQ(items[2].idx, 1);
}

// A name the folder cannot be asked for (longer than a file name may be) tells nothing of the
// side: the batch ends there, and the log says why.
TEST_F(FolderModeTest, SideThatCannotBeLookedForEndsTheBatchWithItsReason) {
  context()->file_pattern = std::wstring(300, L'a') + L".bmp";
  testing::internal::CaptureStdout();
  pw::readFolderPicture(*context(), host_.link);
  const std::string log = testing::internal::GetCapturedStdout();
  auto items = takeAll();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].idx, 1);
  EXPECT_EQ(context()->scanFilenameIdx.load(), -1);
  EXPECT_NE(log.find("cannot be looked for (File name too long): the batch ends"), std::string::npos) << log;
}

long peakRssKb() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Side 2 is there but cannot be read: it keeps its place as an empty side, its reason in the log,
// and the batch goes on to side 3; only the missing side 4 ends it. A side file larger than any
// page can be is refused from its size, before it is read.
TEST_F(FolderModeTest, SideThatIsThereButUnreadableIsRefusedInItsPlace) {
  namespace fs = std::filesystem;
  pw::ensureMiddleLayer(context());
  struct Case {
    const char* name;
    bool jpeg;
    std::function<void(const std::string& path)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"folder", false, [](const std::string& p) { fs::create_directory(p); }, "is not a regular file"},
      {"fifo", false, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
      {"link to itself", false, [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); },
       "Too many levels of symbolic links"},
      {"link to nothing", false, [](const std::string& p) { fs::create_symlink("gone", p); },
       "No such file or directory"},
      {"no read permission", false,
       [](const std::string& p) {
         writeFile(p, makeBmpFile(makeDib24(4, 2, false, [](int, int) { return Bgr{}; })));
         fs::permissions(p, fs::perms::none);
       },
       "Permission denied"},
      {"1 GiB BMP side", false,
       [](const std::string& p) {
         writeFile(p, {'B', 'M'}), fs::resize_file(p, 1ull << 30);
       },
       "is larger than"},
      {"1 GiB JPEG side", true,
       [](const std::string& p) {
         writeFile(p, {0xFF, 0xD8}), fs::resize_file(p, 1ull << 30);
       },
       "is larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "no read permission" && ::geteuid() == 0) continue;  // root reads it all the same
    const std::string folder = folder_ + std::to_string(&c - cases) + "/";
    fs::create_directories(folder);
    context()->scanPath = pw::utf8ToWide(folder);
    context()->scanFilenameIdx = 0;
    context()->file_pattern = c.jpeg ? L"*.jpg" : L"";
    context()->pattern_replace = c.jpeg ? 1 : 0;
    context()->scanImgExt = c.jpeg ? 1 : 0;
    const std::string ext = c.jpeg ? ".jpg" : "";
    for (int n : {1, 3})
      writeFile(folder + std::to_string(n) + ext, c.jpeg ? makeJpeg(8 * n, 8, 0, 0, 0) : makeBmpFile(dibOfWidth(n)));
    c.make(folder + "2" + ext);

    const long rssBefore = peakRssKb();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) pw::readFolderPicture(*context(), host_.link);
    auto items = takeN(4);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].srcMatrix.Width, c.jpeg ? 8 : 1);
    EXPECT_EQ(items[1].idx, 0);
    EXPECT_TRUE(items[1].srcMatrix.empty());
    EXPECT_EQ(items[2].srcMatrix.Width, c.jpeg ? 24 : 3);
    EXPECT_EQ(items[3].idx, 1);
    EXPECT_NE(log.find("picture file could not be read: "), std::string::npos) << log;
    EXPECT_NE(log.find(folder + "2" + ext), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_LT(peakRssKb() - rssBefore, 64 * 1024) << "kB taken for a refused side";
  }
}

}  // namespace

// ---- What waits for the judging ----

namespace {

TEST(WaitingBudget, EntriesAndBytesBothBoundWhatWaits) {
  struct Case {
    size_t maxBytes, maxEntries;
    std::vector<size_t> held;  // taken already
    size_t next;
    bool fits;
  };
  const Case cases[] = {
      {100, 4, {}, 1000, true},    // one entry always passes, however big
      {100, 4, {60}, 40, true},    // exactly the bytes
      {100, 4, {60}, 41, false},   // one byte over
      {100, 2, {1, 1}, 1, false},  // the entries are full with bytes to spare
      {100, 4, {1000}, 1, false},  // an oversized entry holds the rest back
  };
  for (const Case& c : cases) {
    pw::ByteBudget b(c.maxBytes, c.maxEntries);
    for (size_t n : c.held) ASSERT_TRUE(b.acquireFor(n, std::chrono::milliseconds(0)));
    EXPECT_EQ(b.acquireFor(c.next, std::chrono::milliseconds(1)), c.fits) << c.maxBytes << " " << c.next;
  }
  // A release makes room for a waiter.
  pw::ByteBudget b(100, 1);
  b.acquire(10);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.release(10);
  });
  EXPECT_TRUE(b.acquireFor(50, std::chrono::seconds(20)));
  later.join();
  EXPECT_EQ(b.usedBytes(), 50u);
  EXPECT_EQ(b.entries(), 1u);
}

TEST(WaitingBudget, IntakeWaitsForTheJudgingAndGivesUpWhenTheHostHasGone) {
  // Nobody takes the decoded sides: intake holds at most the budget's number of them; the next
  // waits, and this host (which has gone) ends the wait, so the picture is dropped.
  HostRecorder host;
  auto dib = makeDib24(4, 4, false, [](int, int) { return Bgr{}; });
  for (size_t i = 0; i < pw::kDecodedBudgetSides + 1; ++i)
    pw::cbTransferredData(*context(), host.link, 0, dib.data(), dib.size());
  EXPECT_EQ(context()->pictureQueues.decoded.entries(), pw::kDecodedBudgetSides);
  EXPECT_EQ(context()->pictureQueues.driverChan.size(), pw::kDecodedBudgetSides);
  // The judging takes one: the next fits again, and what is taken is given back.
  ASSERT_TRUE(context()->pictureQueues.takeDriverChan().has_value());
  pw::cbTransferredData(*context(), host.link, 0, dib.data(), dib.size());
  EXPECT_EQ(context()->pictureQueues.driverChan.size(), pw::kDecodedBudgetSides);
  pw::cbTransferredData(*context(), host.link, 1);
  EXPECT_EQ(takeAll().size(), pw::kDecodedBudgetSides + 1);
  EXPECT_EQ(context()->pictureQueues.decoded.entries(), 0u);
  EXPECT_EQ(context()->pictureQueues.decoded.usedBytes(), 0u);
}

}  // namespace
