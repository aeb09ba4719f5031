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
#include "scanhost_fixture.h"
#include "sheetgen.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;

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
