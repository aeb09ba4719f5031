// Numbers, parameter files, the conversions into the working order and the loads of a run.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "nn_layers.h"
#include "nn_params.h"
#include "nn_test_support.h"
#include "seeded.h"
#include "settings.h"

namespace {

using namespace nntest;
namespace fs = std::filesystem;

// These tests follow network parameters from text to use: one number is parsed strictly, a
// comma-separated file is read whole or refused, its values are reordered for the passes, and
// whole records are loaded. A record gets its shapes first, then its tensors from files whose
// paths are a common prefix plus a listed ending. One bad file fails the load but leaves the other
// tensors and the shapes in place, and the pass then answers with an empty result. Tests that
// touch the disk work in a folder of their own and remove it at the end.
TEST(ParamNumber, AcceptedForms) {
  struct Case {
    const char* text;
    double value;
  };
  // Underflow is a value, not an error: 1e-400 gives 0. The last rows sit at the edges of double:
  // 1.7976931348623157e308 is the largest finite value, and 3e-324 is nearer to the smallest
  // subnormal, about 4.94e-324, than to 0, so it rounds up to it.
  const Case cases[] = {{"1", 1},
                        {"-2.25", -2.25},
                        {"+1.5", 1.5},
                        {"0.125", 0.125},
                        {"1.25e-1", 0.125},
                        {"125E-3", 0.125},
                        {"1.5e+3", 1500},
                        {".5", 0.5},
                        {"5.", 5},
                        {"007", 7},
                        {"0", 0},
                        {"1e-400", 0},
                        {"0.1", 0.1},
                        {"1.7976931348623157e308", 1.7976931348623157e308},
                        {"4.9e-324", 4.9e-324},
                        {"3e-324", 4.9406564584124654e-324}};
  for (const Case& c : cases) {
    // No row expects -99, so a parse that returns true without storing a number fails the next
    // check, even in the rows that expect 0.
    double v = -99;
    EXPECT_TRUE(pw::parseParamNumber(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  double v = 1;
  ASSERT_TRUE(pw::parseParamNumber("-1e-400", v));
  // -0.0 == 0 holds, so only the sign bit shows that the minus survived the underflow.
  EXPECT_TRUE(v == 0 && std::signbit(v));
}

TEST(ParamNumber, RefusedForms) {
  // Several of these are forms strtod would take in full or in part: inf, nan, hex, a leading
  // blank, or a number with text after it. Overflow is refused although underflow is accepted;
  // 1.7976931348623159e308 is just far enough above the largest double to round to infinity. The
  // last row is a digit outside ASCII.
  const char* cases[] = {"",
                         "+",
                         "-",
                         ".",
                         "inf",
                         "-inf",
                         "nan",
                         "Infinity",
                         "0x1p3",
                         "0x10",
                         "1e309",
                         "-1e309",
                         "1.7976931348623159e308",
                         "1e",
                         "1e+",
                         "e5",
                         " 1",
                         "1 ",
                         "1\n",
                         "1\r",
                         "1,2",
                         "--1",
                         "+-1",
                         "1.2.3",
                         "1e5.5",
                         "1f",
                         "١"};
  for (const char* c : cases) {
    double v = 0;
    EXPECT_FALSE(pw::parseParamNumber(c, v)) << '"' << c << '"';
  }
}

struct FileCase {
  const char* name;
  std::string text;
  // The status readCSV must return: 0 for a file read whole, -1 for one refused.
  int status;
  std::vector<double> values;  // checked when the status is 0
};

TEST(ReadCSV, TableOfFiles) {
  const std::string dir = freshFolder("csv");
  // One bad token refuses the whole file, and so does a line break at its end. The long rows fix
  // the token limit at 4095 bytes: "0." with 4092 zeros and a "5" is 2 + 4092 + 1 = 4095 bytes and
  // reads as 0 by underflow, while one more zero makes 4096 and is refused.
  const std::vector<FileCase> cases = {
      {"plain", "1,2,3", 0, {1, 2, 3}},
      {"exponent and plus", "+1.5,15e-1,0.15E1", 0, {1.5, 1.5, 1.5}},
      {"underflow", "1e-400,2", 0, {0, 2}},
      {"one number", "-0.5", 0, {-0.5}},
      {"trailing line break", "1,2,3\n", -1, {}},
      {"trailing comma", "1,2,3,", -1, {}},
      {"empty file", "", -1, {}},
      {"two commas", ",,", -1, {}},
      {"blank inside", "1, 2,3", -1, {}},
      {"inf", "1,inf", -1, {}},
      {"nan", "nan,1", -1, {}},
      {"hex", "0x1p3", -1, {}},
      {"overflow", "1,1e309", -1, {}},
      {"4095-byte token", "1," + std::string("0.") + std::string(4092, '0') + "5", 0, {1, 0}},
      {"4096-byte token", std::string("0.") + std::string(4093, '0') + "5", -1, {}},
      {"4096-byte token later", "1,2," + std::string(4096, '1') + ",3", -1, {}},
  };
  for (const FileCase& c : cases) {
    const std::string path = dir + "f.csv";
    writeText(path, c.text);
    pw::CsvResult r = pw::readCSV(path);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(r.values, c.values) << c.name;
    }
  }
  EXPECT_EQ(pw::readCSV(dir + "missing.csv").status, -1);
  EXPECT_EQ(pw::readCSV(dir).status, -1);  // a folder
  fs::remove_all(dir);
}

// Many tokens go to eight parse tasks; a bad token in any range fails the file, and every
// number lands at its own position.
TEST(ReadCSV, RangesOfTheParseTasks) {
  const std::string dir = freshFolder("csv-ranges");
  // The counts lie around the eight tasks: fewer tokens than tasks, one for each, one left over,
  // and 1001 = 8 * 125 + 1 for long ranges with a remainder.
  for (size_t count : {size_t{3}, size_t{8}, size_t{9}, size_t{1001}}) {
    std::string text;
    // Each number names its position, and k + 0.5 is exact in a double, so the values can be
    // compared with ==.
    for (size_t k = 0; k < count; ++k) text += (k ? "," : "") + std::to_string(k) + ".5";
    writeText(dir + "f.csv", text);
    pw::CsvResult r = pw::readCSV(dir + "f.csv");
    ASSERT_EQ(r.status, 0) << count;
    ASSERT_EQ(r.values.size(), count);
    for (size_t k = 0; k < count; ++k) ASSERT_EQ(r.values[k], static_cast<double>(k) + 0.5);
    // The first, a middle and the last token in turn: for 1001 these are 0, 500 and 1000, so the
    // failure must be reported from different ranges.
    for (size_t bad : {size_t{0}, count / 2, count - 1}) {
      std::string broken;
      for (size_t k = 0; k < count; ++k) broken += (k ? "," : "") + (k == bad ? std::string("x") : std::to_string(k));
      writeText(dir + "g.csv", broken);
      EXPECT_EQ(pw::readCSV(dir + "g.csv").status, -1) << count << " bad at " << bad;
    }
  }
  fs::remove_all(dir);
}

TEST(Conversions, ExamplesOfTheWorkingOrder) {
  // The file holds the rows 1 2 3 and 4 5 6; the result runs down the columns. Row r, column c
  // lands at c * 2 + r, so 6 at row 1, column 2 goes to 2 * 2 + 1 = 5.
  EXPECT_EQ(pw::para2Matrix2D({1, 2, 3, 4, 5, 6}, {2, 3}), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  std::vector<double> v(24);
  // Each value is its own file position, so the expected list shows where every element came from:
  // 12 is ky = 1 with all other indices 0 and lands at 1, because ky runs fastest in the result.
  for (int i = 0; i < 24; ++i) v[i] = i;
  EXPECT_EQ(pw::para2Matrix4D(v, {2, 3, 4, 1}), (std::vector<double>{0, 12, 4, 16, 8,  20, 1, 13, 5, 17, 9,  21,
                                                                     2, 14, 6, 18, 10, 22, 3, 15, 7, 19, 11, 23}));
  // Wrong counts and shapes give nothing rather than reading outside.
  EXPECT_TRUE(pw::para2Matrix2D({1, 2, 3}, {2, 2}).empty());
  EXPECT_TRUE(pw::para2Matrix4D(v, {2, 3, 4}).empty());
  // The product of 2, 3, -4 and -1 is 24, the right count, so comparing the product alone would
  // let this shape through.
  EXPECT_TRUE(pw::para2Matrix4D(v, {2, 3, -4, -1}).empty());
}

// A working folder with the digit network's seeded files.
class DigitFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshFolder("digit-files");
    // An empty string means the files were written. A fatal failure here keeps the test body from
    // running on an incomplete folder.
    ASSERT_EQ(pw::nnkit::writeSeededParams(pw::nnkit::Net::kDigit, kGoldenSeed, dir_), "");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Gives the path of tensor k's file, built from the same prefix that the tests pass to the load,
  // so a test can damage exactly one tensor.
  std::string file(size_t k) const { return dir_ + "nnPara" + pw::digitalParaFiles()[k]; }
  std::string dir_;
};

TEST_F(DigitFiles, CountsMustMatchTheShape) {
  // Tensor 1 is B_conv1 (16 numbers), tensor 9 B_fc1 (128).
  const std::string bias = readText(file(1));
  struct Case {
    const char* name;
    std::string text;
  };
  // The first two texts are well-formed files of 17 and 15 numbers and can only be refused by
  // their count; the other two already fail as files.
  const Case cases[] = {{"one more", bias + ",0.5"},
                        {"one fewer", bias.substr(0, bias.rfind(','))},
                        {"a blank inside", " " + bias},
                        {"a line break at the end", bias + "\n"}};
  for (const Case& c : cases) {
    writeText(file(1), c.text);
    // A new record for each case, so that no tensor from an earlier load can hide a failed one.
    pw::DigitalRecNet net;
    pw::setDigitalShapes(net);
    EXPECT_EQ(pw::DigitalNNParaLoad(net, dir_ + "nnPara"), -1) << c.name;
    EXPECT_TRUE(net.B_conv1.empty()) << c.name;
    // The load goes on past the bad file: W_conv1 has its 3 * 3 * 1 * 16 = 144 values, and B_fc2,
    // the last file, is there too.
    EXPECT_EQ(net.W_conv1.size(), 144u) << c.name;
    EXPECT_EQ(net.B_fc2.size(), 10u) << c.name;
    // A record with a tensor missing is refused by the pass.
    EXPECT_TRUE(pw::DigitalNNCompute(net, std::vector<double>(128 * 128, 0.5), 128, 128).empty()) << c.name;
  }
  // With the old text back, the same load and pass succeed, so the refusals above came from the
  // changed file alone.
  writeText(file(1), bias);
  pw::DigitalRecNet net;
  pw::setDigitalShapes(net);
  EXPECT_EQ(pw::DigitalNNParaLoad(net, dir_ + "nnPara"), 0);
  EXPECT_EQ(pw::DigitalNNCompute(net, std::vector<double>(128 * 128, 0.5), 128, 128).size(), 10u);
}

TEST_F(DigitFiles, LoadedTensorsAreInTheWorkingOrder) {
  pw::DigitalRecNet net;
  pw::setDigitalShapes(net);
  ASSERT_EQ(pw::DigitalNNParaLoad(net, dir_ + "nnPara"), 0);
  // Kernel file [KH][KW][Cin][Cout] -> ((o * Cin + i) * KW + kx) * KH + ky.
  const std::vector<double> k2 = pw::nnkit::seededValues(pw::nnkit::Net::kDigit, kGoldenSeed, 2);
  const int64_t KH = 3, KW = 3, Cin = 16, Cout = 32;
  // Channels are sampled in steps of 5 and 7 to keep the loop short. For ky = 1, kx = 2, i = 5, o
  // = 7 the file position is ((1 * 3 + 2) * 16 + 5) * 32 + 7 = 2727 and the working one ((7 * 16 +
  // 5) * 3 + 2) * 3 + 1 = 1060.
  for (int64_t ky = 0; ky < KH; ++ky)
    for (int64_t kx = 0; kx < KW; ++kx)
      for (int64_t i = 0; i < Cin; i += 5)
        for (int64_t o = 0; o < Cout; o += 7)
          ASSERT_EQ(net.W_conv2[((o * Cin + i) * KW + kx) * KH + ky], k2[((ky * KW + kx) * Cin + i) * Cout + o]);
  // Dense file [Nin][Nout] -> o * Nin + i; biases as read.
  const std::vector<double> fc2 = pw::nnkit::seededValues(pw::nnkit::Net::kDigit, kGoldenSeed, 10);
  for (int64_t i = 0; i < 128; ++i)
    for (int64_t o = 0; o < 10; ++o) ASSERT_EQ(net.W_fc2[o * 128 + i], fc2[i * 10 + o]);
  EXPECT_EQ(net.B_fc2, pw::nnkit::seededValues(pw::nnkit::Net::kDigit, kGoldenSeed, 11));
}

// The loads of a run, from "nnPara" in the working directory.
TEST(RunLoads, MissingFolderFailsWithTheNetworksTextOnce) {
  const std::string dir = freshFolder("no-nnpara");
  // The run's loads take no path, so the test must move into the folder; the guard moves back even
  // when an assertion leaves the test early.
  WorkingDirectory wd(dir);
  struct Case {
    int (*load)(pw::NetworkStore&);
    const char* text;
  };
  const Case cases[] = {{pw::LoadDigitalNNPara, "加载手写数字神经网络参数失败！"},
                        {pw::LoadCharacterNNPara, "加载手写字母神经网络参数失败！"},
                        {pw::LoadHanziNNPara, "加载手写汉字神经网络参数失败！"},
                        {pw::LoadEnglishNNPara, "加载手写英语单词神经网络参数失败！"}};
  for (const Case& c : cases) {
    pw::NetworkStore para;
    testing::internal::CaptureStdout();
    const int r = c.load(para);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, -1) << c.text;
    EXPECT_EQ(countOf(out, c.text), 1u) << out;
    // Every expected text contains this word once, so a single hit in all the output rules out
    // further failure lines, such as one for each tensor.
    EXPECT_EQ(countOf(out, "失败"), 1u) << out;
  }
  fs::remove_all(dir);
}

TEST(RunLoads, ShapesAndTablesStayAfterAFailedTensor) {
  const std::string dir = freshFolder("letter-hanzi");
  ASSERT_EQ(pw::nnkit::writeSeededParams(pw::nnkit::Net::kLetter, kGoldenSeed, dir), "");
  fs::remove(dir + "nnPara" + pw::characterParaFiles()[4]);  // W_conv3
  WorkingDirectory wd(dir);
  pw::NetworkStore para;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pw::LoadCharacterNNPara(para), -1);
  EXPECT_EQ(pw::LoadHanziNNPara(para), -1);  // no Hanzi files at all
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(out, "加载手写字母神经网络参数失败！"), 1u);
  EXPECT_EQ(countOf(out, "加载手写汉字神经网络参数失败！"), 1u);

  // The record stays in the store after a failed load, with its shapes and character table filled.
  ASSERT_TRUE(para.CharacterNNPara);
  const pw::CharacterRecNet& letter = *para.CharacterNNPara;
  EXPECT_EQ(letter.PicData_range, (pw::ShapeList{128, 128, 1, 124, 124}));
  EXPECT_EQ(letter.W_conv3_range, (pw::ShapeList{3, 3, 16, 32}));
  EXPECT_EQ(letter.W_fc2_range, (pw::ShapeList{512, 26}));
  EXPECT_EQ(letter.DownSapmle1, 4);
  EXPECT_TRUE(letter.W_conv3.empty());
  EXPECT_EQ(letter.W_conv4.size(), 3u * 3 * 32 * 64);
  EXPECT_EQ(letter.NumChaTB.size(), 26u);
  EXPECT_TRUE(pw::CharacterNNCompute(para.CharacterNNPara, std::vector<double>(128 * 128, 0.5), 128, 128).empty());

  ASSERT_TRUE(para.HanziNNPara);
  EXPECT_EQ(para.HanziNNPara->PicData_range, (pw::ShapeList{128, 128, 1, 124, 124}));
  EXPECT_EQ(para.HanziNNPara->B_fc2_range, (pw::ShapeList{3755}));
  EXPECT_EQ(para.HanziNNPara->NumChaTB.size(), 3755u);
  EXPECT_EQ(para.HanziNNPara->NumChaTB.at(402), "十");
  fs::remove_all(dir);
}

TEST(RunLoads, SeededFilesLoadWithoutALogLine) {
  const std::string dir = freshFolder("digit-ok");
  ASSERT_EQ(pw::nnkit::writeSeededParams(pw::nnkit::Net::kDigit, kGoldenSeed, dir), "");
  WorkingDirectory wd(dir);
  pw::NetworkStore para;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pw::LoadDigitalNNPara(para), 0);
  // A successful load must print nothing at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(para.DigitalNNPara);
  EXPECT_EQ(para.DigitalNNPara->W_fc1.size(), 2048u * 128);
  fs::remove_all(dir);
}

TEST(Passes, NeverLoadedRecordsAreRefused) {
  // Both pictures have the right size for their networks, so an empty result can only come from
  // the record: a null pointer, a record without shapes, or one with shapes but no tensors.
  const std::vector<double> pic(128 * 128, 0.25), word(128 * 32, 0.25);
  EXPECT_TRUE(pw::DigitalNNCompute(std::shared_ptr<pw::DigitalRecNet>(), pic, 128, 128).empty());
  EXPECT_TRUE(pw::HanziNNCompute(std::shared_ptr<pw::HanziRecNet>(), pic, 128, 128).empty());
  EXPECT_TRUE(pw::EnglishNNCompute(std::shared_ptr<pw::EnglishRecNet>(), word, 128, 32).empty());
  pw::DigitalRecNet empty;
  EXPECT_TRUE(pw::DigitalNNCompute(empty, pic, 128, 128).empty());
  pw::EnglishRecNet shapesOnly;
  pw::setEnglishShapes(shapesOnly);
  EXPECT_TRUE(pw::EnglishNNCompute(shapesOnly, word, 128, 32).empty());
  pw::CharacterRecNet letterShapes;
  pw::setCharacterShapes(letterShapes);
  EXPECT_TRUE(pw::CharacterNNCompute(letterShapes, pic, 128, 128).empty());
}

}  // namespace
