// The real Pagewright under scanhost on a generated batch whose paper has a hand-written fill-in
// question (judge type 6) and an English-word question (judge type 8): the run loads the four
// networks from nnPara in its working directory before judging, once each, and a network whose
// file fails is reported once while every sheet still gets its record.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "nn_params.h"
#include "nn_test_support.h"
#include "scanned_batch.h"
#include "seeded.h"
#include "sheetgen.h"

namespace {

namespace fs = std::filesystem;
using namespace nntest;

struct Scan {
  int exitCode = -1;
  std::string log;
  size_t records = 0;
};

class NetworksEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshFolder("e2e");
    o_.seed = 11;
    o_.sheets = 2;
    o_.judgeTypes = {1, 2};
    ASSERT_EQ(pw::sheetgen::generate(o_, dir_ + "gen/", &truth_), "");
    fs::create_directories(dir_ + "templates");
    fs::rename(dir_ + "gen/template", dir_ + "templates/" + truth_.Uuid);
    // The same paper with its two questions turned into a hand-written fill-in question and an
    // English-word question.
    pw::ModelAxisInfo layout;
    pw::ModelPicInfo pics;
    ASSERT_EQ(pw::sheetgen::buildLayout(o_, layout, pics), "");
    ASSERT_GE(layout.Sections[0].Questions.size(), 2u);
    layout.Sections[0].Questions[0].Judge_type = 6;
    layout.Sections[0].Questions[1].Judge_type = 8;
    writeText(dir_ + "templates/" + truth_.Uuid + "/JSON.txt", pw::sheetgen::layoutFileText(layout));

    work_ = dir_ + "work/";
    fs::create_directories(work_);
    for (auto net : {pw::nnkit::Net::kDigit, pw::nnkit::Net::kLetter, pw::nnkit::Net::kHanzi, pw::nnkit::Net::kEnglish})
      ASSERT_EQ(pw::nnkit::writeSeededParams(net, kGoldenSeed, work_), "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Scan scan(const std::string& name) {
    Scan s;
    const std::string out = dir_ + "out-" + name + "/";
    const std::string outFile = dir_ + name + ".out", errFile = dir_ + name + ".err";
    const char* base = std::getenv("PW_MSG_NAMESPACE");
    const std::string ns =
        std::string(base != nullptr ? base : "nn-e2e") + "-" + name + "-" + std::to_string(::getpid());
    s.exitCode = pwtest::runProgram({SCANHOST_PATH, "--templates", dir_ + "templates", "--pictures", truth_.ScanFolder,
                                     "--out", out, "--workdir", work_, "--timeout", "300"},
                                    outFile, errFile, {"PW_MSG_NAMESPACE=" + ns});
    s.log = readText(errFile);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out + "records", ec))
      if (e.path().extension() == ".json") ++s.records;
    return s;
  }

  pw::sheetgen::Options o_;
  pw::sheetgen::Truth truth_;
  std::string dir_, work_;
};

TEST_F(NetworksEndToEnd, SeededParametersLoadAndAFailedDigitFileIsReportedOnce) {
  {
    const Scan s = scan("seeded");
    EXPECT_EQ(s.exitCode, 0) << s.log;
    EXPECT_EQ(s.records, 2u) << s.log;
    EXPECT_EQ(countOf(s.log, "神经网络参数失败"), 0u) << s.log;
    EXPECT_EQ(countOf(s.log, "network parameters not loaded"), 0u) << s.log;
  }
  // The digit network's first file with a line break after its last number.
  const std::string first = work_ + "nnPara" + pw::digitalParaFiles()[0];
  writeText(first, readText(first) + "\n");
  {
    const Scan s = scan("broken-digit");
    EXPECT_EQ(s.exitCode, 0) << s.log;
    EXPECT_EQ(s.records, 2u) << s.log;
    EXPECT_EQ(countOf(s.log, "加载手写数字神经网络参数失败！"), 1u) << s.log;
    EXPECT_EQ(countOf(s.log, "神经网络参数失败"), 1u) << s.log;
  }
}

}  // namespace
