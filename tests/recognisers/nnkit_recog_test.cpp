// nnkit's picture commands as a program: occupancy files, prep, recog and check on glyph files.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "char_checks.h"
#include "handglyphs.h"
#include "nn_test_support.h"
#include "pgm.h"

namespace {

using namespace pw;
using handglyphs::GlyphKind;
namespace fs = std::filesystem;

// Runs the program inside dir, which is why the arguments below can be bare file names. Returns
// the exit code and leaves the output of this run alone in out.
int runNnkit(const std::vector<std::string>& args, const std::string& dir, std::string& out) {
  return nntest::runProgram(NNKIT_PATH, args, dir, &out);
}

// Drops trailing newlines first, so a text ending in "true\n" gives "true" and not an empty line.
// A text without a newline comes back whole.
std::string lastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Writes the glyph to a file and returns the same pixels, so a test can work out the expected
// result from memory and compare it with what the program made of the file.
handglyphs::GlyphPicture glyphFile(GlyphKind kind, const std::string& text, const std::string& path) {
  auto g = handglyphs::drawGlyph(*handglyphs::findGlyphClass(kind, text), {60, 3.5, 3});
  EXPECT_EQ(handglyphs::writePgm(path, g.pixels, g.width, g.height), "");
  return g;
}

TEST(NnkitPictures, PrepRecogAndCheck) {
  // File names are appended directly, so this path has to end in a separator.
  const std::string dir = nntest::freshFolder("nnkit-pictures");
  std::string out;
  // Without parameter files nothing loads.
  const auto three = glyphFile(GlyphKind::kDigit, "3", dir + "three.pgm");
  // Must run before the parameter files are written. Missing networks give exit code 1, while
  // unusable input further down gives 3.
  EXPECT_EQ(runNnkit({"check", "--kind", "digit", "--expect", "3", "three.pgm"}, dir, out), 1);
  for (const char* net : {"digit", "letter", "hanzi"})
    ASSERT_EQ(runNnkit({"occupancy", "--net", net, "--dir", dir}, dir, out), 0) << net;

  // prep: one picture, then a batch in name order.
  fs::create_directories(dir + "batch");
  // b is written before a, so the order of creation cannot pass for name order.
  const auto b = glyphFile(GlyphKind::kDigit, "7", dir + "batch/b.pgm");
  const auto a = glyphFile(GlyphKind::kDigit, "3", dir + "batch/a.pgm");
  // Must be skipped by the batch commands: the size check below leaves room for two pictures only.
  nntest::writeText(dir + "batch/notes.txt", "not a picture");
  ASSERT_EQ(runNnkit({"prep", "--net", "digit", "--clean", "three.pgm", "--out", "p.pgm"}, dir, out), 0);
  CharPixels got;
  int64_t w = 0, h = 0;
  ASSERT_EQ(handglyphs::readPgm(dir + "p.pgm", got, w, h), "");
  const ShapeList range{128, 128, 1, 124, 124};
  // The library's own result for the same steps, with cleaning because the command was given
  // --clean.
  const CharPicture want =
      preparedPicture(CharNet::kDigit, range, cleanForCheck(CharNet::kDigit, three.pixels, three.width, three.height),
                      three.width, three.height);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(got, want.pixels);
  // Without --clean here, so the expected pictures are made from the raw pixels.
  ASSERT_EQ(runNnkit({"prep", "--net", "letter", "--batch", "batch", "--out", "all.bin"}, dir, out), 0);
  const std::string all = nntest::readText(dir + "all.bin");
  // Each picture is 128 * 128 = 16384 bytes, written one after another with no header or
  // separator.
  ASSERT_EQ(all.size(), 2u * 16384u);
  const CharPicture first = preparedPicture(CharNet::kLetter, range, a.pixels, a.width, a.height);
  const CharPicture second = preparedPicture(CharNet::kLetter, range, b.pixels, b.width, b.height);
  EXPECT_EQ(all.substr(0, 16384), std::string(first.pixels.begin(), first.pixels.end()));
  EXPECT_EQ(all.substr(16384), std::string(second.pixels.begin(), second.pixels.end()));

  // recog: name, class, probability per picture.
  ASSERT_EQ(runNnkit({"recog", "--net", "digit", "--clean", "--batch", "batch"}, dir, out), 0);
  std::istringstream lines(out);
  std::string name, cls;
  double p = 0;
  ASSERT_TRUE(lines >> name >> cls >> p);
  EXPECT_EQ(name + " " + cls, "a.pgm 3");
  EXPECT_GT(p, 0.99);
  ASSERT_TRUE(lines >> name >> cls >> p);
  EXPECT_EQ(name + " " + cls, "b.pgm 7");
  glyphFile(GlyphKind::kHanzi, "\xE5\xA4\xA7", dir + "da.pgm");
  ASSERT_EQ(runNnkit({"recog", "--net", "hanzi", "--clean", "da.pgm"}, dir, out), 0);
  // Cuts at the last space to drop the probability, which is not compared.
  EXPECT_EQ(out.substr(0, out.rfind(' ')), "da.pgm \xE5\xA4\xA7");

  // check: true or false on the last line.
  glyphFile(GlyphKind::kLetter, "q", dir + "q.pgm");
  glyphFile(GlyphKind::kHanzi, "\xE4\xB8\x80", dir + "one.pgm");
  struct Case {
    std::vector<std::string> args;
    const char* result;
  };
  // Upper-case Q is accepted for a drawn q, as the letter check treats both cases alike.
  const Case cases[] = {{{"--kind", "digit", "--expect", "3", "three.pgm"}, "true"},
                        {{"--kind", "digit", "--expect", "8", "three.pgm"}, "false"},
                        {{"--kind", "letter", "--expect", "Q", "q.pgm"}, "true"},
                        {{"--kind", "letter", "--expect", "p", "q.pgm"}, "false"},
                        {{"--kind", "hanzi", "--expect", "\xE5\xA4\xA7", "da.pgm"}, "true"},
                        {{"--kind", "sign", "--expect", "-", "one.pgm"}, "true"},
                        {{"--kind", "sign", "--expect", "+", "one.pgm"}, "false"}};
  for (const Case& c : cases) {
    std::vector<std::string> args{"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A verdict of false is still a successful run: the exit code is 0 either way, and the answer
    // is in the output.
    ASSERT_EQ(runNnkit(args, dir, out), 0) << c.args[3];
    EXPECT_EQ(lastLine(out), c.result) << c.args[1] << " " << c.args[3];
  }

  // check --list: the network loaded once, a verdict line per check, the same verdicts.
  nntest::writeText(dir + "checks.txt", "3 three.pgm\n\n8 three.pgm\n");
  ASSERT_EQ(runNnkit({"check", "--kind", "digit", "--list", "checks.txt"}, dir, out), 0);
  // Searched for and not compared whole, since the digit check prints its own log line as well.
  // The positions then prove that list order is kept.
  const size_t right = out.find("three.pgm 3 true\n"), wrong = out.find("three.pgm 8 false\n");
  EXPECT_NE(right, std::string::npos) << out;
  EXPECT_NE(wrong, std::string::npos) << out;
  EXPECT_LT(right, wrong);
  nntest::writeText(dir + "hanzi.txt", "\xE5\xA4\xA7 da.pgm\n\xE4\xB8\x80 da.pgm\n");
  ASSERT_EQ(runNnkit({"check", "--kind", "hanzi", "--list", "hanzi.txt"}, dir, out), 0);
  // The Hanzi check logs nothing, so here the complete output can be compared.
  EXPECT_EQ(out, "da.pgm \xE5\xA4\xA7 true\nda.pgm \xE4\xB8\x80 false\n");
  // There is no space between the expected text and the file name, so the line cannot be split.
  nntest::writeText(dir + "bad.txt", "3three.pgm\n");
  EXPECT_EQ(runNnkit({"check", "--kind", "digit", "--list", "bad.txt"}, dir, out), 3);
  nntest::writeText(dir + "bad.txt", "3 absent.pgm\n");
  EXPECT_EQ(runNnkit({"check", "--kind", "digit", "--list", "bad.txt"}, dir, out), 3);
  // A list brings its own expected texts, so combining it with --expect is refused.
  EXPECT_EQ(runNnkit({"check", "--kind", "digit", "--list", "checks.txt", "--expect", "3"}, dir, out), 3);
  EXPECT_EQ(runNnkit({"check", "--kind", "digit", "--list", "absent.txt"}, dir, out), 3);

  // Bad input: not a PGM, a wrong kind, no picture.
  EXPECT_EQ(runNnkit({"check", "--kind", "digit", "--expect", "3", "batch/notes.txt"}, dir, out), 3);
  EXPECT_EQ(runNnkit({"check", "--kind", "word", "--expect", "3", "three.pgm"}, dir, out), 3);
  EXPECT_EQ(runNnkit({"recog", "--net", "digit"}, dir, out), 3);
  fs::remove_all(dir);
}

}  // namespace
