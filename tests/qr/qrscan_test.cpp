// The qrscan command on picture files: output lines, escapes and exit status.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "codec.h"
#include "qr_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Runs the command at QRSCAN_PATH as a child process on picture files and compares its standard
// output and exit status with exact expectations. pictureOf encodes texts and renders them as a
// darkness page, brightness inverts that page, and the PNG, BMP and JPEG writers store the result
// in a directory that the fixture creates before a test and removes after it. runQrscan then
// passes the paths to the command and collects what it prints.
struct ScanRun {
  // Stays -1 when popen fails or the child does not exit normally, so it matches no expected
  // status.
  int status = -1;
  std::string out;
};

ScanRun runQrscan(const std::vector<std::string>& args) {
  std::string cmd = QRSCAN_PATH;
  // The quotes stop the shell from splitting or expanding a path, so an argument must not contain
  // a single quote itself.
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  ScanRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose returns a wait status, not the exit code: on Linux, exit code 2 arrives as 512 and has
  // to be unpacked.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct Picture {
  pw::GrayMatrix dark;
  int w = 0, h = 0;
};

Picture pictureOf(const std::vector<std::string>& texts) {
  Picture pic;
  std::vector<qrtest::Placement> placed;
  double y = 10;
  for (const std::string& t : texts) {
    qrtest::Placement p;
    p.sym = qrtest::encodeBytes(t, 0, qrtest::Level::M);
    p.modulePx = 4;
    // Four modules of margin on each side: a 21-module symbol takes (21 + 8) * 4 = 116 pixels.
    double side = (p.sym.d + 8) * 4.0;
    p.cx = 10 + side / 2;
    p.cy = y + side / 2;
    y += side + 10;
    placed.push_back(p);
  }
  pic.w = pic.h = std::max(600, static_cast<int>(y));
  qrtest::PageStyle st;
  st.width = pic.w;
  st.height = pic.h;
  pic.dark = qrtest::renderPage(st, placed);
  return pic;
}

std::vector<uint8_t> brightness(const Picture& p) {
  std::vector<uint8_t> b(p.dark.size());
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(255 - p.dark[i]);
  return b;
}

void writePng(const fs::path& path, const Picture& p) {
  std::vector<uint8_t> b = brightness(p);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(p.w);
  img.height = static_cast<png_uint_32>(p.h);
  img.format = PNG_FORMAT_GRAY;
  // Row stride 0 tells libpng that rows are packed without gaps. A failed ASSERT leaves this
  // helper, not the calling test.
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, b.data(), 0, nullptr));
}

void writeBmp(const fs::path& path, const Picture& p) {
  std::vector<uint8_t> b = brightness(p);
  // BMP rows are padded to a multiple of four bytes: width 601 needs 1803 bytes and gets 1804.
  int stride = (p.w * 3 + 3) / 4 * 4;
  uint32_t dataSize = static_cast<uint32_t>(stride * p.h), fileSize = 54 + dataSize;
  std::vector<uint8_t> f(fileSize, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, fileSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(p.w));
  put32(22, static_cast<uint32_t>(p.h));
  f[26] = 1;
  f[28] = 24;
  put32(34, dataSize);
  for (int y = 0; y < p.h; ++y) {
    // A positive BMP height means rows run bottom-up, so picture row 0 goes into the last row of
    // the file.
    uint8_t* row = f.data() + 54 + static_cast<size_t>(p.h - 1 - y) * stride;
    for (int x = 0; x < p.w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = b[static_cast<size_t>(y) * p.w + x];
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

void writeJpeg(const fs::path& path, const Picture& p) {
  std::vector<uint8_t> b = brightness(p), out;
  ASSERT_EQ(pw::encodeJpegGray(b.data(), p.w, p.h, 95, out), "");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

class Qrscan : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("qrscan-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(Qrscan, PrintsEveryDistinctTextEscaped) {
  Picture two = pictureOf({std::string("a\\b\tc\r\nd\x01\x1f\x7f\xC3\xA9", 13), "plain 0042", "plain 0042"});
  writePng(dir_ / "two.png", two);
  writeBmp(dir_ / "two.bmp", two);
  writeJpeg(dir_ / "two.jpg", two);
  // Control bytes 01 and 1F become uppercase hex escapes, while 7F and the two UTF-8 bytes pass
  // through unchanged.
  const std::string expect = "\ta\\\\b\\tc\\r\\nd\\x01\\x1F\x7f\xC3\xA9\n";
  for (const char* name : {"two.png", "two.bmp", "two.jpg"}) {
    std::string path = (dir_ / name).string();
    ScanRun r = runQrscan({path});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, path + expect + path + "\tplain 0042\n") << name;
  }
}

TEST_F(Qrscan, ExitStatus) {
  writePng(dir_ / "code.png", pictureOf({"x"}));
  Picture blank;
  blank.w = blank.h = 200;
  blank.dark.assign(200 * 200, 0);
  writePng(dir_ / "blank.png", blank);
  // The PNG signature is intact and the data after it is not, so decoding has to fail later than
  // the type check.
  std::ofstream(dir_ / "broken.png") << "\x89PNG\r\n\x1a\n not really";
  std::string code = (dir_ / "code.png").string(), empty = (dir_ / "blank.png").string(),
              broken = (dir_ / "broken.png").string(), missing = (dir_ / "missing.jpg").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // One text read is enough for 0, none gives 1, and an unreadable file gives 2 even when another
  // file was read.
  const Case cases[] = {
      {{code}, 0, code + "\tx\n"},
      {{empty}, 1, ""},
      {{broken}, 2, ""},
      {{missing}, 2, ""},
      {{empty, code}, 0, code + "\tx\n"},
      {{broken, code}, 2, code + "\tx\n"},  // the other files are still read
      {{}, 2, ""},
  };
  for (const Case& c : cases) {
    ScanRun r = runQrscan(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.size();
    EXPECT_EQ(r.out, c.out);
  }
}
