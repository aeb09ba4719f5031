// nnkit's English commands: word code, verdict, prepared picture and scores of a seeded network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "english_recog.h"
#include "handglyphs.h"
#include "pgm.h"

namespace fs = std::filesystem;

namespace {

// Output and exit code of a shell command.
std::string run(const std::string& cmd, int& code) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

const std::string kNnkit = NNKIT_PATH;

}  // namespace

TEST(NnkitEnglish, WordCodeAndWordJudge) {
  int code = -1;
  const std::string out = run(kNnkit + " wordcode abc", code);
  EXPECT_EQ(code, 0);
  const pw::WordCode abc = pw::Unigram("abc", -1);
  std::string line;
  for (uint8_t f : abc.flags) line += f ? '1' : '0';
  EXPECT_EQ(out, line + "\n17\n");

  const fs::path dir = fs::path(::testing::TempDir()) / ("nnkit_english_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "s.txt");
    for (uint8_t v : abc.flags) f << (v ? 0.9 : 0.1) << "\n";
  }
  EXPECT_EQ(run(kNnkit + " wordjudge --word abc --scores " + (dir / "s.txt").string(), code), "true 1\n");
  EXPECT_EQ(run(kNnkit + " wordjudge --word xyz --scores " + (dir / "s.txt").string(), code), "false 1\n");  // 17 false scores
  {
    std::ofstream f(dir / "short.txt");
    f << "0.5 0.5\n";
  }
  run(kNnkit + " wordjudge --word abc --scores " + (dir / "short.txt").string() + " 2>/dev/null", code);
  EXPECT_EQ(code, 3);

  // prep: the 128 x 32 picture; recog: 780 scores with a seeded network in the working folder.
  pw::CharPixels pic(200 * 50, 0);
  for (int x = 30; x < 170; ++x)
    for (int y = 10; y < 35; ++y)
      if (x % 20 < 3 || y % 12 < 2) pic[static_cast<size_t>(y * 200 + x)] = 210;
  ASSERT_EQ(pw::handglyphs::writePgm((dir / "w.pgm").string(), pic, 200, 50), "");
  run("cd " + dir.string() + " && " + kNnkit + " prep --net english w.pgm --out p.pgm", code);
  EXPECT_EQ(code, 0);
  pw::CharPixels prepared;
  int64_t w = 0, h = 0;
  ASSERT_EQ(pw::handglyphs::readPgm((dir / "p.pgm").string(), prepared, w, h), "");
  EXPECT_EQ(prepared, pw::EnglishExtract(nullptr, pic, 200, 50).pixels);
  run("cd " + dir.string() + " && " + kNnkit + " recog --net english w.pgm 2>/dev/null", code);
  EXPECT_EQ(code, 1);  // no network yet
  run("cd " + dir.string() + " && " + kNnkit + " gen --net english --seed 3 --dir .", code);
  ASSERT_EQ(code, 0);
  const std::string scores = run("cd " + dir.string() + " && " + kNnkit + " recog --net english w.pgm", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::count(scores.begin(), scores.end(), '\n'), 780);
  fs::remove_all(dir);
}

TEST(NnkitEnglish, OccupancyOverAVocabulary) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("nnkit_english_occ_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int code = -1;
  // The glyph word of "tree", read with the weights over the vocabulary: its own flags only.
  const auto g = pw::handglyphs::drawWord("tree", {72, 4.0, 5});
  const int64_t w = g.width + 40, h = g.height + 31;
  pw::CharPixels pic(static_cast<size_t>(w * h), 0);
  for (int64_t y = 0; y < g.height; ++y)
    for (int64_t x = 0; x < g.width; ++x)
      pic[static_cast<size_t>((y + 8) * w + x + 20)] = g.pixels[static_cast<size_t>(y * g.width + x)];
  ASSERT_EQ(pw::handglyphs::writePgm((dir / "tree.pgm").string(), pic, w, h), "");
  run("cd " + dir.string() + " && " + kNnkit + " occupancy --net english --words apple,tree,book --dir .", code);
  ASSERT_EQ(code, 0);
  const std::string out = run("cd " + dir.string() + " && " + kNnkit + " recog --net english tree.pgm", code);
  ASSERT_EQ(code, 0);
  std::istringstream in(out);
  const pw::WordCode tree = pw::Unigram("tree", -1);
  double v = 0;
  for (size_t k = 0; k < tree.flags.size(); ++k) {
    ASSERT_TRUE(in >> v);
    EXPECT_EQ(v > 0.5, tree.flags[k] != 0) << "flag " << k;
  }
  // Words without letters, clashing templates and a missing vocabulary are refused.
  for (const std::string bad : {" occupancy --net english --words 42 --dir .", " occupancy --net english --words tree,tree --dir .",
                                " occupancy --net english --dir .", " occupancy --net digit --words tree --dir ."}) {
    run("cd " + dir.string() + " && " + kNnkit + bad + " 2>/dev/null", code);
    EXPECT_EQ(code, 3) << bad;
  }
  fs::remove_all(dir);
}
