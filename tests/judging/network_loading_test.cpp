// Papers made elsewhere (RecogMode 1) load the networks their hand-written questions need,
// as papers with a code do: a run over a paper with a hand-written fill-in question asks for
// the digit, letter and Chinese-character networks once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_judging.h"
#include "intake_fixtures.h"
#include "json.h"
#include "recog_run.h"
#include "sheetgen.h"
#include "picture_queues.h"

namespace {

using namespace pwtest;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A template folder "template" under root whose first question is of judge type `type`;
// returns its paper key.
std::string writeTemplate(const std::string& root, int64_t type) {
  pw::sheetgen::Options o;
  o.judgeTypes = {1, 2};
  pw::ModelAxisInfo layout;
  pw::ModelPicInfo pics;
  EXPECT_EQ(pw::sheetgen::buildLayout(o, layout, pics), "");
  layout.Sections[0].Questions[0].Judge_type = type;
  layout.Sections[0].Questions[0].Answer = "甲,乙";
  std::filesystem::create_directories(root + "template");
  writeText(root + "template/JSON.txt", pw::sheetgen::layoutFileText(layout));
  writeText(root + "template/JSON_PIC_CARD.txt", pw::sheetgen::picFileText(pics));
  return layout.Uuid + std::to_string(layout.Sections[0].Section);
}

std::vector<std::string> loadsOfAnElsewhereRun(int64_t type) {
  HostRecorder host;
  FakeJudging judging;
  const std::string root = freshFolder("elsewhere-networks");
  const std::string key = writeTemplate(root, type);
  pw::Json cfg = pw::Json::object();
  cfg["ModelDataPath"] = root;
  cfg["ResultSavePath"] = root;
  cfg["RecogMode"] = 1;
  cfg["UUID"] = std::vector<std::string>{key};
  host.config = cfg.dump();
  host.templates = [](const std::string&) { return pw::FormatModelResult{"batch", "template", false}; };
  context()->pictureQueues.driverChan.put(pw::driverChanInfo{1, {}});  // an empty batch
  pw::driverOp(entriesWith(host, judging));
  EXPECT_EQ(judging.modelBuilds(), std::vector<std::string>{key});
  return judging.loads();
}

TEST(ElsewhereNetworks, HandWrittenQuestionsLoadTheirNetworks) {
  EXPECT_EQ(loadsOfAnElsewhereRun(6), (std::vector<std::string>{"digit", "letter", "hanzi"}));
  EXPECT_EQ(loadsOfAnElsewhereRun(8), (std::vector<std::string>{"english"}));
  EXPECT_TRUE(loadsOfAnElsewhereRun(1).empty());
}

}  // namespace
