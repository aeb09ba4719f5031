// nnkit's English commands: word code, verdict, prepared picture and scores of a seeded network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <cmath>
#include <string>

#include "char_checks.h"
#include "english_recog.h"
#include "handglyphs.h"
#include "natural.h"
#include "pgm.h"

namespace fs = std::filesystem;

namespace {

// Output and exit code of a shell command.
std::string run(const std::string& cmd, int& code) {
  // Only standard output is caught; commands that are meant to fail send their error text to
  // /dev/null themselves.
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // code keeps the caller's value when the shell cannot be started, which is why callers begin
  // with -1.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end before pclose waits for the command, so a long output cannot
  // block it. A command ended by a signal has no exit code and gives -1.
  const int st = ::pclose(p);
  code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The path is put into shell commands without quotes, so it must hold no spaces or shell
// characters.
const std::string kNnkit = NNKIT_PATH;

}  // namespace

// The tool is checked against the library functions called directly: the word code against
// Unigram, the prepared picture against EnglishExtract. The steps share one folder, and their
// order matters: prep and the first recog run while it holds no network, then gen writes the one
// that the last recog loads.
TEST(NnkitEnglish, WordCodeAndWordJudge) {
  int code = -1;
  const std::string out = run(kNnkit + " wordcode abc", code);
  EXPECT_EQ(code, 0);
  const pw::WordCode abc = pw::Unigram("abc", -1);
  std::string line;
  for (uint8_t f : abc.flags) line += f ? '1' : '0';
  EXPECT_EQ(out, line + "\n17\n");

  // The process number keeps test processes running at the same time out of one another's folders.
  const fs::path dir = fs::path(::testing::TempDir()) / ("nnkit_english_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner block closes the file, and so writes it out, before the tool reads it.
    std::ofstream f(dir / "s.txt");
    // The scores lean clearly towards the flags of abc, so the same file must be right for abc and
    // wrong for xyz.
    for (uint8_t v : abc.flags) f << (v ? 0.9 : 0.1) << "\n";
  }
  EXPECT_EQ(run(kNnkit + " wordjudge --word abc --scores " + (dir / "s.txt").string(), code), "true 1\n");
  EXPECT_EQ(run(kNnkit + " wordjudge --word xyz --scores " + (dir / "s.txt").string(), code),
            "false 1\n");  // 17 false scores
  {
    // Two scores where the word code has 780 flags: the command must refuse them with exit code 3
    // and not judge on a part.
    std::ofstream f(dir / "short.txt");
    f << "0.5 0.5\n";
  }
  run(kNnkit + " wordjudge --word abc --scores " + (dir / "short.txt").string() + " 2>/dev/null", code);
  EXPECT_EQ(code, 3);

  // prep: the 128 x 32 picture; recog: 780 scores with a seeded network in the working folder.
  pw::CharPixels pic(200 * 50, 0);
  // A lattice of ink in columns 30 to 169 and rows 10 to 34: three columns in twenty and two rows
  // in twelve, for example columns 40 to 42 and rows 12 and 13.
  for (int x = 30; x < 170; ++x)
    for (int y = 10; y < 35; ++y)
      if (x % 20 < 3 || y % 12 < 2) pic[static_cast<size_t>(y * 200 + x)] = 210;
  ASSERT_EQ(pw::handglyphs::writePgm((dir / "w.pgm").string(), pic, 200, 50), "");
  // run starts a new shell for each command, so the cd has to be repeated; a folder change does
  // not last until the next call.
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
  // For a single picture the scores stand one to a line, so counting line ends counts scores.
  EXPECT_EQ(std::count(scores.begin(), scores.end(), '\n'), 780);
  fs::remove_all(dir);
}

// Weights written for a small vocabulary must make the tool read a drawn word as that word's code,
// with no training involved. The second half checks that unusable vocabularies end with exit code
// 3.
TEST(NnkitEnglish, OccupancyOverAVocabulary) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("nnkit_english_occ_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int code = -1;
  // The glyph word of "tree", read with the weights over the vocabulary: its own flags only.
  const auto g = pw::handglyphs::drawWord("tree", {72, 4.0, 5});
  // The word gets 20 blank columns on both sides, 8 blank rows above and 23 below, the same
  // margins as the writing areas in the glyph word test.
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
    // A short output stops the test here; otherwise v would be compared without a new score having
    // been read.
    ASSERT_TRUE(in >> v);
    // Scores need only fall on the correct side of 0.5, as their exact values depend on the
    // weights.
    EXPECT_EQ(v > 0.5, tree.flags[k] != 0) << "flag " << k;
  }
  // Words without letters, clashing templates and a missing vocabulary are refused.
  for (const std::string bad :
       {" occupancy --net english --words 42 --dir .", " occupancy --net english --words tree,tree --dir .",
        " occupancy --net english --dir .", " occupancy --net digit --words tree --dir ."}) {
    // The fourth command has a good word but names the digit network, which takes no vocabulary.
    run("cd " + dir.string() + " && " + kNnkit + bad + " 2>/dev/null", code);
    EXPECT_EQ(code, 3) << bad;
  }
  fs::remove_all(dir);
}

// prep and recog --clean clean the cut as the judge does before preparing it; a batch gives the
// same scores as single pictures, one line per picture in name order.
TEST(NnkitEnglish, CleanedCutsAndBatches) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("nnkit_english_batch_" + std::to_string(::getpid()));
  fs::create_directories(dir / "pics");
  int code = -1;
  // A natural word in a writing area, and a stroke far off in a corner that the cleaning drops.
  const auto g = pw::handglyphs::drawNaturalWord("garden", 11);
  // The word starts at column 60 and row 20, leaving 60 columns to its right and 40 rows below it.
  const int64_t w = g.width + 120, h = g.height + 60;
  pw::CharPixels pic(static_cast<size_t>(w * h), 0);
  for (int64_t y = 0; y < g.height; ++y)
    for (int64_t x = 0; x < g.width; ++x)
      pic[static_cast<size_t>((y + 20) * w + x + 60)] = g.pixels[static_cast<size_t>(y * g.width + x)];
  // The stroke covers columns 2 to 39 in the third row from the bottom: it ends 21 columns before
  // the word's picture begins and lies 38 rows below its last row.
  for (int64_t x = 2; x < 40; ++x) pic[static_cast<size_t>((h - 3) * w + x)] = 200;
  ASSERT_EQ(pw::handglyphs::writePgm((dir / "pics" / "a.pgm").string(), pic, w, h), "");
  const auto g2 = pw::handglyphs::drawNaturalWord("sun", 12);
  ASSERT_EQ(pw::handglyphs::writePgm((dir / "pics" / "b.pgm").string(), g2.pixels, g2.width, g2.height), "");

  // The filter works on a copy, because pic is needed as it was for the comparison with the
  // uncleaned preparation.
  pw::CharPixels copy = pic, fresh;
  const pw::CharPixels cleaned = pw::gridFilter(copy, {w, h}, 0, 0.95f, fresh);
  const pw::CharPixels want = pw::EnglishExtract(nullptr, cleaned, w, h).pixels;
  // If cleaning made no difference to this picture, a tool that ignored --clean would pass the
  // checks below.
  ASSERT_NE(want, pw::EnglishExtract(nullptr, pic, w, h).pixels) << "the far stroke must change the preparation";
  run("cd " + dir.string() + " && " + kNnkit + " prep --net english --clean pics/a.pgm --out p.pgm", code);
  ASSERT_EQ(code, 0);
  pw::CharPixels got;
  int64_t pw_ = 0, ph = 0;
  ASSERT_EQ(pw::handglyphs::readPgm((dir / "p.pgm").string(), got, pw_, ph), "");
  EXPECT_EQ(got, want);
  run("cd " + dir.string() + " && " + kNnkit + " prep --net english --clean --batch pics --out all.bin", code);
  ASSERT_EQ(code, 0);
  std::ifstream all(dir / "all.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(all)), std::istreambuf_iterator<char>());
  // The batch file is bare pixels without a header: 128 x 32 = 4096 bytes a picture, so a.pgm
  // fills the first 4096 and b.pgm the next.
  ASSERT_EQ(bytes.size(), 2u * 4096u);
  EXPECT_EQ(bytes.substr(0, 4096), std::string(want.begin(), want.end()));

  run("cd " + dir.string() + " && " + kNnkit + " gen --net english --seed 5 --dir .", code);
  ASSERT_EQ(code, 0);
  const std::string batch =
      run("cd " + dir.string() + " && " + kNnkit + " recog --net english --clean --batch pics", code);
  ASSERT_EQ(code, 0);
  std::istringstream lines(batch);
  // A batch line is the picture's name followed by its scores. The name is taken off first, so
  // that the rest can be read as numbers.
  for (const std::string name : {"a.pgm", "b.pgm"}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << name;
    std::istringstream in(line);
    std::string first;
    in >> first;
    EXPECT_EQ(first, name);
    // The single run separates scores by line ends and the batch by blanks; reading with >> skips
    // both, so the two streams stay in step.
    std::istringstream single(
        run("cd " + dir.string() + " && " + kNnkit + " recog --net english --clean pics/" + name, code));
    ASSERT_EQ(code, 0);
    double a = 0, b = 0;
    int n = 0;
    while (in >> a) {
      ASSERT_TRUE(single >> b) << name << " score " << n;
      // The allowed difference is 1e-8 for values up to 1 and grows in proportion above that,
      // which leaves room for rounding but not for a different result.
      EXPECT_NEAR(a, b, 1e-8 * std::max(1.0, std::abs(b))) << name << " score " << n;
      ++n;
    }
    // A batch line that is too short shows up here; one that is too long already fails when the
    // single run has no score left.
    EXPECT_EQ(n, 780) << name;
  }
  std::string extra;
  // Two pictures must give exactly two lines, with no summary or empty line after them.
  EXPECT_FALSE(std::getline(lines, extra)) << extra;
  fs::remove_all(dir);
}

// Natural words from a list: one picture per word, named by number and word, the same for the
// same seed; a list with anything but small letters is refused.
TEST(NnkitEnglish, NaturalWordsFromAList) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("nnkit_english_words_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "w.txt");
    // The empty line is skipped and takes no number, so zebra is word 1 and not word 2.
    f << "apple\n\nzebra\n";
  }
  int code = -1;
  run(kNnkit + " glyphs --natural --seed 4 --words " + (dir / "w.txt").string() + " --out " + (dir / "out").string(),
      code);
  ASSERT_EQ(code, 0);
  for (const auto& [name, word, k] :
       {std::tuple{"00000-apple.pgm", "apple", 0}, std::tuple{"00001-zebra.pgm", "zebra", 1}}) {
    pw::CharPixels got;
    int64_t w = 0, h = 0;
    ASSERT_EQ(pw::handglyphs::readPgm((dir / "out" / "word" / name).string(), got, w, h), "") << name;
    // A word's own seed is the command's seed times 1000003 plus its number: 4000012 for apple and
    // 4000013 for zebra. Changing this formula in the tool changes the pictures made for a given
    // seed.
    const auto want = pw::handglyphs::drawNaturalWord(word, 4 * 1000003ULL + static_cast<uint64_t>(k));
    EXPECT_EQ(got, want.pixels) << name;
    EXPECT_EQ(w, want.width) << name;
  }
  // Exactly two files show that the empty line made no picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out" / "word"), fs::directory_iterator{}), 2);
  for (const char* bad : {"Apple\n", "two words\n", "caf\xC3\xA9\n"}) {
    {
      std::ofstream f(dir / "bad.txt");
      f << bad;
    }
    // The three lists break the rule in different ways: a capital, a space inside a line and a
    // letter beyond ASCII.
    run(kNnkit + " glyphs --natural --seed 4 --words " + (dir / "bad.txt").string() + " --out " +
            (dir / "bad").string() + " 2>/dev/null",
        code);
    EXPECT_EQ(code, 3) << bad;
  }
  // The list is the good one from above, so the refusal comes from giving --count together with
  // --words.
  run(kNnkit + " glyphs --natural --seed 4 --count 2 --words " + (dir / "w.txt").string() + " --out x 2>/dev/null",
      code);
  EXPECT_EQ(code, 3);
  fs::remove_all(dir);
}
