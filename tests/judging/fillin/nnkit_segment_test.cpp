// nnkit segment on a drawn page: one picture and mask file per box, each with its own blob.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "box_rows.h"
#include "pgm.h"

namespace pw::fillin {
namespace {

namespace fs = std::filesystem;

// Collects the command's stdout through a shell; stderr is not captured. rc receives the raw wait
// status from pclose, not the exit code, and stays untouched if popen fails, so callers preset it
// to -1.
std::string run(const std::string& cmd, int& rc) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  rc = ::pclose(p);
  return out;
}

TEST(NnkitSegment, WritesOnePictureAndMaskPerBox) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("pw-nnkit-seg-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  DrawnPage page = blankPage(900, 500);
  // The grid is drawn at (203, 198) but the boxes passed below start at (200, 200), so the command
  // must find a shift of 3 right and 2 up.
  drawBoxRow(page, 203, 198, 4, 100);
  for (int64_t k = 0; k < 4; ++k) drawBlob(page, 203 + 100 * k, 198, 100, k, k == 2);
  ASSERT_EQ(handglyphs::writePgm((dir / "page.pgm").string(), page.gray, page.W, page.H), "");
  ASSERT_EQ(handglyphs::writePgm((dir / "red.pgm").string(), page.red, page.W, page.H), "");
  int rc = -1;
  const std::string out =
      run(std::string(NNKIT_PATH) + " segment --page " + (dir / "page.pgm").string() + " --red " +
              (dir / "red.pgm").string() +
              " --boxes \"200,200,100,100;300,200,100,100;400,200,100,100;500,200,100,100\" --out " +
              (dir / "cut").string(),
          rc);
  ASSERT_EQ(rc, 0) << out;
  int lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 4) << out;
  for (int64_t k = 0; k < 4; ++k) {
    std::vector<uint8_t> pic, mask;
    int64_t w = 0, h = 0, mw = 0, mh = 0;
    ASSERT_EQ(handglyphs::readPgm((dir / "cut" / (std::to_string(k) + ".pgm")).string(), pic, w, h), "");
    ASSERT_EQ(handglyphs::readPgm((dir / "cut" / (std::to_string(k) + ".mask.pgm")).string(), mask, mw, mh), "");
    EXPECT_NE(out.find(std::to_string(k) + " " + std::to_string(w) + " " + std::to_string(h)), std::string::npos);
    // Blob k is a square of side 8 + 4k, so k = 3 gives 400 ink pixels; leftover grid ink would
    // break the equality.
    EXPECT_EQ(inkCount(pic), (8 + 4 * k) * (8 + 4 * k));
    EXPECT_EQ(inkCount(mask), k == 2 ? 16 * 16 : 0);
  }
  int bad = -1;
  run(std::string(NNKIT_PATH) + " segment --page " + (dir / "page.pgm").string() + " --boxes \"1,2,3\" --out " +
          (dir / "x").string() + " 2>/dev/null",
      bad);
  // Three numbers do not make a box. Exit code 3 has to be unpacked from the wait status.
  EXPECT_EQ(WEXITSTATUS(bad), 3);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pw::fillin
