// Process level: scanhost hosts Pagewright over a generated batch of picture files; the records
// arrive one per sheet, in order, and the run reports its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "intake_fixtures.h"
#include "json.h"
#include "protocol.h"
#include "sheetgen.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;

struct Generated {
  std::string dir;        // ends in "/"
  std::string templates;  // holds the paper's template folder under its uuid
  std::string pictures;
  std::string out;
  pw::sheetgen::Truth truth;
};

Generated generateBatch(const std::string& name, const pw::sheetgen::Options& o) {
  Generated g;
  g.dir = freshFolder(name);
  std::string err = pw::sheetgen::generate(o, g.dir + "gen/", &g.truth);
  if (!err.empty()) throw std::runtime_error("sheetgen: " + err);
  g.templates = g.dir + "templates/";
  fs::create_directories(g.templates);
  fs::rename(g.dir + "gen/template", g.templates + g.truth.Uuid);
  g.pictures = g.truth.ScanFolder;
  g.out = g.dir + "out/";
  return g;
}

struct Outcome {
  int exitCode = -1;
  std::vector<std::string> lines;  // standard output: one line per sheet
  std::string log;                 // standard error: scanhost's and Pagewright's lines
};

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Outcome runScanhost(const Generated& g, const std::vector<std::string>& extra) {
  // Each run gets its own message namespace: the cases of this binary run side by side.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string ns = std::string("scanhost-") + info->name() + "-" + std::to_string(::getpid());
  std::string cmd = "PW_MSG_NAMESPACE='" + ns + "' '" SCANHOST_PATH "' --templates '" + g.templates +
                    "' --pictures '" + g.pictures + "' --out '" + g.out + "' --timeout 120";
  for (const auto& a : extra) cmd += " '" + a + "'";
  cmd += " > '" + g.dir + "stdout.txt' 2> '" + g.dir + "stderr.txt'";
  Outcome o;
  int status = std::system(cmd.c_str());
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(readText(g.dir + "stdout.txt"));
  for (std::string l; std::getline(lines, l);) o.lines.push_back(l);
  o.log = readText(g.dir + "stderr.txt");
  return o;
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream ss(line);
  std::vector<std::string> out;
  for (std::string f; ss >> f;) out.push_back(f);
  return out;
}

TEST(Scanhost, EveryRecordArrivesInOrderBeforeTheRunsEnd) {
  pw::sheetgen::Options o;
  o.sheets = 4;
  o.damaged = {3};  // judged after the last picture, so it comes last
  o.student = pw::sheetgen::StudentMode::kCode;
  Generated g = generateBatch("order", o);
  Outcome r = runScanhost(g, {"--worker", TEST_WORKER_PATH});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  EXPECT_NE(r.log.find("scanhost: 4 record(s), run ended"), std::string::npos) << r.log;

  const std::string key = g.truth.Sections[0].PaperKey;
  ASSERT_EQ(r.lines.size(), 4u) << r.log;
  const std::vector<std::string> totals = {"1", "2", "4", "3"};
  std::string batchNumber;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(r.lines[i]);
    auto f = fields(r.lines[i]);
    ASSERT_EQ(f.size(), 5u);
    // batch seq: the template's batch number, the section digit, the paper's running number.
    const std::string suffix = "_" + std::string(1, key.back()) + "_" + std::to_string(i);
    ASSERT_GT(f[0].size(), suffix.size());
    EXPECT_EQ(f[0].substr(f[0].size() - suffix.size()), suffix);
    if (i == 0) batchNumber = f[0].substr(0, f[0].size() - suffix.size());
    EXPECT_EQ(f[0].substr(0, f[0].size() - suffix.size()), batchNumber);
    EXPECT_EQ(f[1], key);
    EXPECT_EQ(f[2], "93");
    EXPECT_EQ(f[4], totals[i]);
    const int64_t sheet = std::stoll(totals[i]);
    if (sheet != 3) {
      EXPECT_EQ(f[3], g.truth.Sheets[static_cast<size_t>(sheet - 1)].StudentNumber);
    }

    // The record as received, and the sheet's two result pictures in the paper's job folder.
    pw::Json record = pw::Json::parse(readText(g.out + "records/" + f[0] + ".json"));
    EXPECT_EQ(record["ScoreAllResult"].get<double>(), static_cast<double>(sheet));
    for (int side = 0; side < 2; ++side)
      EXPECT_TRUE(fs::exists(g.out + g.truth.Uuid + "/" + f[0] + "_" + std::to_string(side) + ".png"));
  }
}

TEST(Scanhost, PapersMadeElsewhereAreNamedByTheConfiguration) {
  pw::sheetgen::Options o;
  o.sheets = 2;
  Generated g = generateBatch("elsewhere", o);
  const std::string key = g.truth.Sections[0].PaperKey;
  Outcome r = runScanhost(g, {"--worker", TEST_WORKER_PATH, "--mode", "1", "--papers", key});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  ASSERT_EQ(r.lines.size(), 2u) << r.log;
  EXPECT_EQ(fields(r.lines[0])[4], "1");
  EXPECT_EQ(fields(r.lines[1])[4], "2");
  EXPECT_NE(r.log.find("进入任意试卷识别模式"), std::string::npos);
}

TEST(Scanhost, RealPagewrightRunsTheBatchToItsEnd) {
  // The Pagewright program itself: whether or not its judging gives a record per sheet, the
  // batch flows to its end.
  pw::sheetgen::Options o;
  o.sheets = 2;
  Generated g = generateBatch("real", o);
  Outcome r = runScanhost(g, {});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  EXPECT_TRUE(r.lines.empty() || r.lines.size() == 2u) << r.log;
  EXPECT_NE(r.log.find("run ended"), std::string::npos);
  EXPECT_NE(r.log.find("开始生成模型: " + g.truth.Sections[0].PaperKey), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("试卷: 2"), std::string::npos);
}

TEST(Scanhost, MissingTemplateFolderIsAFailureButTheRunStillEnds) {
  pw::sheetgen::Options o;
  o.sheets = 1;
  Generated g = generateBatch("notemplate", o);
  fs::remove_all(g.templates + g.truth.Uuid);
  Outcome r = runScanhost(g, {"--worker", TEST_WORKER_PATH});
  EXPECT_EQ(r.exitCode, 1) << r.log;
  // The sheet itself is reported as not judged.
  ASSERT_EQ(r.lines.size(), 1u) << r.log;
  EXPECT_EQ(r.lines[0].substr(0, 11), pw::unjudgedBatchSeq(1) + " ");
  EXPECT_NE(r.lines[0].find(" not judged"), std::string::npos);
  EXPECT_NE(r.log.find("no template folder for paper " + g.truth.Uuid), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("run ended"), std::string::npos);
}

}  // namespace
