// Recognition runs: pairing, the code step, templates and models once per paper, networks once
// per run, judging through the entry points the run is given, forwarding, the scan-before-print
// summary, papers made elsewhere, and runs that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "fake_judging.h"
#include "intake.h"
#include "intake_fixtures.h"
#include "json.h"
#include "model_tables.h"
#include "protocol.h"
#include "recog_run.h"
#include "run_tasks.h"
#include "sheet_window.h"
#include "sheetgen.h"
#include "picture_queues.h"

namespace {

using namespace pwtest;

constexpr const char* kBatchNumber = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A generated batch: template folder "template" under root, its sides in scan order.
struct Batch {
  std::string root;  // ends in "/"; ModelDataPath of the configuration
  std::string out;   // ResultSavePath
  pw::sheetgen::Truth truth;
  std::vector<pw::SrcMatrixInfo> sides;
};

Batch makeBatch(const std::string& name, pw::sheetgen::Options o) {
  Batch b;
  const std::string dir = freshFolder(name);
  b.root = dir + "gen/";
  b.out = dir + "out/";
  std::filesystem::create_directories(b.out + "template");
  std::string err = pw::sheetgen::generate(o, b.root, &b.truth);
  if (!err.empty()) throw std::runtime_error("sheetgen: " + err);
  for (const auto& sheet : b.truth.Sheets)
    for (const auto& side : sheet.Sides) b.sides.push_back(loadBmpSide(b.truth.ScanFolder + side.File));
  return b;
}

std::string configJson(int mode, const std::string& models, const std::string& results,
                       const std::vector<std::string>& uuids = {}) {
  pw::Json j = pw::Json::object();
  j["ModelDataPath"] = models;
  j["RecogMode"] = mode;
  j["ResultSavePath"] = results;
  if (!uuids.empty()) j["UUID"] = uuids;
  return j.dump();
}

pw::SrcMatrixInfo blankSide(int w = 64, int h = 96) {
  pw::SrcMatrixInfo s;
  s.Width = w;
  s.Height = h;
  s.SrcGrayMatrix.assign(static_cast<size_t>(w * h), 0);
  s.GraySta.assign(256, 0);
  s.GraySta[0] = w * h;
  s.WhiteTH = 80;
  return s;
}

void feed(const std::vector<pw::SrcMatrixInfo>& sides, int end = 1) {
  for (const auto& s : sides) context()->pictureQueues.driverChan.put(pw::driverChanInfo{0, s});
  context()->pictureQueues.driverChan.put(pw::driverChanInfo{end, {}});
}

std::vector<Post> judgeProgress(const HostRecorder& host) {
  std::vector<Post> out;
  for (const Post& p : host.posts())
    if (p.msg == pw::WM_JUDGE_PROGRESS) out.push_back(p);
  return out;
}

pw::FormatModelResult templateReply(const std::string&) { return {kBatchNumber, "template", false}; }

// ---- Pure rules ----

TEST(CodeTurnAndSkew, QuadrantOfTheCodeGivesTheTurn) {
  struct Case {
    std::vector<float> points;  // bottom-left, top-left, top-right
    int64_t alpha3;
    double alpha1;
  };
  const double skew = (std::atan(0.05) / 3.14159265358979323846 * 180.0) / 2.0;  // about 1.4312
  const Case cases[] = {
      {{100, 300, 100, 100, 300, 100, 128}, 0, 0.0},
      {{100, 300, 100, 100, 300, 110, 128}, 0, skew},
      {{1500, 100, 1700, 100, 1700, 300, 128}, 90, 0.0},
      {{1700, 2700, 1700, 2900, 1500, 2900, 128}, 180, 0.0},
      {{300, 2900, 100, 2900, 100, 2700, 128}, 270, 0.0},
      {{100, 2900, 100, 2700, 300, 2700, 128}, 270, 90.0},  // both denominators 0
      {{800, 100, 1000, 100, 1200, 300, 128}, 90, -22.5},   // centre on the half width: right half
  };
  for (const Case& c : cases) {
    int64_t alpha3 = -1;
    float alpha1 = -1;
    pw::codeTurnAndSkew(c.points, 2000, 3000, alpha3, alpha1);
    SCOPED_TRACE(testing::PrintToString(c.points));
    EXPECT_EQ(alpha3, c.alpha3);
    EXPECT_NEAR(alpha1, c.alpha1, 1e-4);
  }
  EXPECT_NEAR(skew, 1.4312, 1e-4);
}

TEST(SheetShape, OrientationFromTheSidesSizes) {
  struct Case {
    int64_t w0, h0, w1, h1;
    std::vector<int64_t> shape;
  };
  const Case cases[] = {
      {1654, 2339, 1654, 2339, {1, 0}},
      {2339, 1654, 2339, 1654, {0, 1}},
      {3307, 2339, 3307, 2339, {1, 0}},
      {2339, 3307, 2339, 3307, {0, 1}},
      {1654, 2339, 2339, 1654, {1, 0}},  // 1654 x 1654 below the limit, W0 not above H1
      // W0 x H1 one below 5484778: the first rule (W0 > H1? no) gives [1, 0] ...
      {1, 10, 5, 5484777, {1, 0}},
      // ... and exactly 5484778: the second rule (H0 > W1) gives [0, 1].
      {1, 10, 5, 5484778, {0, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pw::sheetShape(c.w0, c.h0, c.w1, c.h1), c.shape) << c.w0 << "x" << c.h0 << " " << c.w1 << "x" << c.h1;
  }
}

TEST(NetworkLoading, JudgeTypesLoadEachNetworkAtMostOncePerRun) {
  struct Case {
    std::vector<std::vector<int64_t>> layouts;  // judge types per layout, read in this order
    std::vector<std::string> loads;
  };
  const Case cases[] = {
      {{{6, 12}}, {"digit", "letter", "hanzi"}},
      {{{12}, {6}}, {"digit", "letter", "hanzi"}},  // the digit network is not loaded twice
      {{{0, 1, 2, 3, 4, 5}}, {}},
      {{{7}}, {"digit", "letter", "hanzi"}},
      {{{8, 8}, {8}}, {"english"}},
      {{{12}, {7, 8}}, {"digit", "letter", "hanzi", "english"}},
      {{{9, 10, 11, 13}}, {}},
  };
  for (const Case& c : cases) {
    FakeJudging judging;
    pw::RunState run;
    run.para = std::make_shared<pw::SystemParaInfo>();
    run.constant = std::make_shared<pw::SystemConstantInfo>();
    for (const auto& types : c.layouts) {
      pw::HwAxisInfo layout;
      for (size_t i = 0; i < types.size(); ++i) layout.SubAxisDB[std::to_string(i + 1)].SubCorrectType = types[i];
      pw::loadNetworksFor(layout, run, judging.networks());
    }
    EXPECT_EQ(judging.loads(), c.loads) << testing::PrintToString(c.layouts);
  }
}

TEST(Forwarders, RecordsGoToTheHostUntilTheEmptyOne) {
  HostRecorder host;
  pw::BoundedQueue<pw::PaperResultChanInfo> results(10);
  pw::BoundedQueue<int> done(1);
  results.put({"12340", "A_0_0", "{\"x\":1}", "87", "1"});
  results.put({"12340", "A_0_1", "{}", "0", "2"});  // similarity 0: still sent, with quality 0
  results.put({"12340", "A_0_2", "{}", "n/a", "3"});
  results.put({"", "", "", "", ""});
  results.put({"99990", "late", "{}", "50", "9"});  // after the end: not this batch's
  pw::readResult(done, results, host.link);
  EXPECT_EQ(done.tryTake(), std::optional<int>(1));
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].batchSeq, "A_0_0");
  EXPECT_EQ(jobs[0].quality, 87);
  EXPECT_EQ(jobs[0].json, "{\"x\":1}");
  EXPECT_EQ(jobs[1].quality, 0);
  EXPECT_EQ(jobs[2].quality, 0);
}

TEST(Forwarders, ScanBeforePrintSummaryInIdOrderWithEmptyLists) {
  HostRecorder host;
  pw::BoundedQueue<pw::ScanResultChanInfo> results(10);
  pw::BoundedQueue<int> done(1);
  auto rec = [](int64_t id, std::vector<int64_t> st) {
    auto r = std::make_shared<pw::ScanBeforePrintInfo>();
    r->Id = id;
    r->Uuid = "12340";
    r->StudentNo = std::move(st);
    r->SimilarityState = 90 + id;
    r->SaveFileName = "B_0_" + std::to_string(id);
    return r;
  };
  results.put({1, rec(3, {}), 0});
  results.put({1, rec(1, {4, 2}), 0});
  results.put({-1, nullptr, 3});
  pw::readScanResult(done, results, host.link);
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].key, "uuid");
  EXPECT_EQ(jobs[0].batchSeq, "saveFileName");
  EXPECT_EQ(jobs[0].quality, 1);
  EXPECT_EQ(jobs[0].json,
            "{\"PageCnt\":3,\"ScanResult\":["
            "{\"Id\":1,\"Uuid\":\"12340\",\"StudentNo\":[4,2],\"PageStartNo\":0,\"PageAngle\":0,"
            "\"SimilarityState\":91,\"SaveFileName\":\"B_0_1\"},"
            "{\"Id\":3,\"Uuid\":\"12340\",\"StudentNo\":[],\"PageStartNo\":0,\"PageAngle\":0,"
            "\"SimilarityState\":93,\"SaveFileName\":\"B_0_3\"}]}");
  EXPECT_EQ(pw::scanBeforePrintJson(pw::ScanBeforePrintInfoArray{}), "{\"PageCnt\":0,\"ScanResult\":[]}");
}

// ---- Runs over pictures without codes ----

// The empty result of a sheet that was not judged, as the host receives it.
const std::string kUnjudgedJson = pw::unjudgedResultJson();

// A scan-before-print entry of a sheet that was not judged.
std::string unjudgedEntry(int64_t id, const std::string& key = "") {
  return "{\"Id\":" + std::to_string(id) + ",\"Uuid\":\"" + key +
         "\",\"StudentNo\":[],\"PageStartNo\":0,\"PageAngle\":0,\"SimilarityState\":0,\"SaveFileName\":\"\"}";
}

TEST(RunPairing, SevenPicturesMakeFourSheetsOfWhichNoneIsJudged) {
  HostRecorder host;
  FakeJudging judging;
  const std::string out = freshFolder("pairing");
  host.config = configJson(2, out, out);
  std::vector<pw::SrcMatrixInfo> sides;
  for (int i = 0; i < 7; ++i) sides.push_back(blankSide(64 + i, 96));
  feed(sides);
  const int64_t before = context()->opCnt.load();
  pw::driverOp(entriesWith(host, judging));
  // No code, no model: no sheet is judged, and the summary names all three and the lone
  // seventh side as sheets that were not.
  EXPECT_TRUE(judging.calls().empty());
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].json, "{\"PageCnt\":4,\"ScanResult\":[" + unjudgedEntry(1) + "," + unjudgedEntry(2) + "," +
                              unjudgedEntry(3) + "," + unjudgedEntry(4) + "]}");
  EXPECT_EQ(context()->opCnt.load(), before);
  EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, static_cast<uintptr_t>(before), 1}}));
  EXPECT_TRUE(takeAll().empty());
}

TEST(RunPairing, BatchWithoutAnyReadableCodeReportsEverySheetAsNotJudged) {
  HostRecorder host;
  FakeJudging judging;
  const std::string out = freshFolder("nocode");
  host.config = configJson(0, out, out);
  feed({blankSide(), blankSide(), blankSide(), blankSide()});
  pw::driverOp(entriesWith(host, judging));
  EXPECT_TRUE(judging.calls().empty());
  EXPECT_TRUE(judging.modelBuilds().empty());
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(jobs[i].key, "");  // the run met no paper
    EXPECT_EQ(jobs[i].batchSeq, pw::unjudgedBatchSeq(i + 1));
    EXPECT_EQ(jobs[i].quality, 0);
    EXPECT_EQ(jobs[i].json, kUnjudgedJson);
  }
  EXPECT_TRUE(host.templateRequests().empty());
  EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 0, 1}}));
}

// When the sheet step answers that the first side stands alone, the second starts the next sheet
// and keeps its part of the decoded budget; the lone side's part goes back at once.
TEST(RunPairing, SideHandedOnToTheNextSheetKeepsItsPartOfTheBudget) {
  pw::PictureQueues queues;
  for (int w : {10, 11, 12, 13, 14}) {
    pw::driverChanInfo d{0, blankSide(w, 8)};
    d.budgetBytes = static_cast<size_t>(w) * 1000;
    queues.decoded.acquire(d.budgetBytes);
    queues.driverChan.put(std::move(d));
  }
  queues.driverChan.put(pw::driverChanInfo{1, {}});
  struct Seen {
    int64_t sheetNo;
    int first, second;
    size_t heldSides, usedBytes;
    bool operator==(const Seen& o) const {
      return sheetNo == o.sheetNo && first == o.first && second == o.second && heldSides == o.heldSides &&
             usedBytes == o.usedBytes;
    }
  };
  std::vector<Seen> seen;
  int64_t sheetNo = 0;
  const int alone = pw::pairSheets(
      queues, sheetNo, [] {},
      [&](std::vector<pw::SrcMatrixInfo>& sides, int64_t no, pw::HeldSides& held) {
        seen.push_back({no, sides[0].Width, sides[1].Width, held.sides(), queues.decoded.usedBytes()});
        return sides[0].Width == 12 ? pw::Pairing::kFirstAlone : pw::Pairing::kSheet;
      });
  EXPECT_EQ(alone, 0);
  EXPECT_EQ(sheetNo, 3);
  // What waits in the queue still counts: every side's part until its sheet is done with.
  EXPECT_EQ(seen, (std::vector<Seen>{{1, 10, 11, 2, 60000}, {2, 12, 13, 2, 39000}, {3, 13, 14, 2, 27000}}));
  EXPECT_EQ(queues.decoded.usedBytes(), 0u);
  EXPECT_EQ(queues.decoded.entries(), 0u);
}

// Sheet 2's back is missing: its front and sheet 3's make a pair of two fronts. The front alone is
// reported as not judged under its number, and sheet 3 is judged with its own sides.
TEST(RunPairing, PairOfTwoFrontsLeavesTheFirstAloneAndPairsOnFromTheSecond) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 3;
  o.student = pw::sheetgen::StudentMode::kCode;
  o.codeSides = {0};
  Batch b = makeBatch("twofronts", o);
  host.config = configJson(0, b.root, b.out);
  host.templates = templateReply;
  feed({b.sides[0], b.sides[1], b.sides[2], b.sides[4], b.sides[5]});
  pw::driverOp(entriesWith(host, judging));
  auto calls = judging.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (auto [call, sheet] : {std::pair{0, 1}, std::pair{1, 3}}) {
    SCOPED_TRACE(sheet);
    EXPECT_TRUE(calls[call].withCode);
    EXPECT_EQ(calls[call].sheetNo, sheet);
    EXPECT_EQ(calls[call].paper.QrAtIdx, 0);
    EXPECT_NE(calls[call].student.Str.find(b.truth.Sheets[static_cast<size_t>(sheet - 1)].StudentNumber),
              std::string::npos)
        << calls[call].student.Str;
  }
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2].batchSeq, pw::unjudgedBatchSeq(2));
  EXPECT_EQ(jobs[2].key, b.truth.Sections[0].PaperKey);  // the paper its code names
  EXPECT_EQ(jobs[2].quality, 0);
}

TEST(RunStart, ConfigurationThatCannotBeReadEndsTheRunAndItsBatch) {
  for (std::string config : {std::string(""), std::string("{\"RecogMode\":\"0\"}"), std::string("{\"RecogMode\":")}) {
    HostRecorder host;
    FakeJudging judging;
    host.config = config;
    feed({blankSide(), blankSide()});
    pw::driverOp(entriesWith(host, judging));
    EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 0, 1}})) << config;
    EXPECT_TRUE(takeAll().empty()) << config;  // the batch's pictures do not wait for the next run
  }
  // A failed exchange: the same.
  HostRecorder host;
  host.configFailed = true;
  feed({blankSide()});
  pw::driverOp(entriesWith(host));
  EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 0, 1}}));
  EXPECT_TRUE(takeAll().empty());
}

TEST(RunStart, FailedRunTakesItsJpegBatchOffBeforeAnyDecodeTaskRan) {
  HostRecorder host;
  host.config = "";
  auto jpeg = makeJpeg(32, 32, 0, 0, 0);
  for (int i = 0; i < 3; ++i) pw::cbTransferredJpegData(*context(), host.link, jpeg.size(), jpeg.data());
  pw::cbTransferredData(*context(), host.link, 1);  // the end marker follows the JPEGs through the decode task
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  const pw::EntryPoints entries = entriesWith(host);
  std::thread([finished, &entries] {
    pw::driverOp(entries);
    finished->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 0, 1}}));
  EXPECT_TRUE(takeAll().empty());
  EXPECT_EQ(context()->pictureQueues.middleLayerChan.size(), 0u);
}

// ---- Runs over generated sheets ----

TEST(RunWithCodes, TwoSheetsOfOnePaperShareTemplateAndModel) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 2;
  o.student = pw::sheetgen::StudentMode::kCode;
  o.codeSides = {1};  // the code on the second side
  o.turns = {90};
  Batch b = makeBatch("twosheets", o);
  host.config = configJson(0, b.root, b.out);
  host.templates = templateReply;
  feed(b.sides);
  pw::driverOp(entriesWith(host, judging));

  const std::string key = b.truth.Sections[0].PaperKey;
  EXPECT_EQ(host.templateRequests(), std::vector<std::string>{key});
  EXPECT_EQ(judging.modelBuilds(), std::vector<std::string>{key});
  auto calls = judging.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& sheet = b.truth.Sheets[i];
    EXPECT_TRUE(calls[i].withCode);
    EXPECT_EQ(calls[i].sheetNo, static_cast<int64_t>(i + 1));
    EXPECT_EQ(calls[i].paper.Str, key);
    EXPECT_EQ(calls[i].paper.QrAtIdx, sheet.CodeSide);
    EXPECT_EQ(calls[i].paper.Alpha3, sheet.QuarterTurn);
    EXPECT_NEAR(calls[i].paper.Alpha1, 0.0f, 0.5f);
    EXPECT_EQ(calls[i].student.QrAtIdx, sheet.CodeSide);
    EXPECT_FALSE(calls[i].student.Str.empty());
  }
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  const std::string section(1, key.back());
  EXPECT_EQ(jobs[0].batchSeq, std::string(kBatchNumber) + "_" + section + "_0");
  EXPECT_EQ(jobs[1].batchSeq, std::string(kBatchNumber) + "_" + section + "_1");
  EXPECT_EQ(jobs[0].key, key);
  EXPECT_EQ(jobs[0].quality, 93);
  EXPECT_NE(jobs[1].json.find("\"ScoreAllResult\":2"), std::string::npos);
  // The result pictures are in the paper's job folder.
  EXPECT_TRUE(std::filesystem::exists(b.out + "template/" + jobs[1].batchSeq + "_1.png"));
  EXPECT_EQ(
      judgeProgress(host),
      (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 1, 0}, {pw::WM_JUDGE_PROGRESS, 2, 0}, {pw::WM_JUDGE_PROGRESS, 2, 1}}));
}

TEST(RunWithCodes, ScanFirstBatchSendsOneSummaryAfterTheCodelessSheet) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 3;
  o.damaged = {2};
  Batch b = makeBatch("scanfirst", o);
  host.config = configJson(2, b.root, b.out);
  host.templates = templateReply;
  feed(b.sides);
  pw::driverOp(entriesWith(host, judging));

  auto calls = judging.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].withCode);
  EXPECT_EQ(calls[0].sheetNo, 1);
  EXPECT_TRUE(calls[1].withCode);
  EXPECT_EQ(calls[1].sheetNo, 3);
  EXPECT_FALSE(calls[2].withCode);  // after the last picture, matched against the paper met
  EXPECT_EQ(calls[2].sheetNo, 2);
  EXPECT_EQ(calls[2].models, 1u);

  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].key, "uuid");
  EXPECT_EQ(jobs[0].batchSeq, "saveFileName");
  EXPECT_EQ(jobs[0].quality, 1);
  pw::ScanBeforePrintInfoArray summary;
  ASSERT_EQ(pw::fromJson(jobs[0].json, summary), "");
  EXPECT_EQ(summary.PageCnt, 3);
  ASSERT_EQ(summary.ScanResult.size(), 3u);
  const std::string section(1, b.truth.Sections[0].PaperKey.back());
  EXPECT_EQ(summary.ScanResult[0].Id, 1);
  EXPECT_EQ(summary.ScanResult[0].SaveFileName, std::string(kBatchNumber) + "_" + section + "_1");
  EXPECT_EQ(summary.ScanResult[0].SimilarityState, 93);
  // The code-less sheet matched nothing: it is in the summary as an abnormal sheet of the
  // batch's paper, with no pictures.
  EXPECT_EQ(summary.ScanResult[1].Id, 2);
  EXPECT_EQ(summary.ScanResult[1].SimilarityState, 0);
  EXPECT_EQ(summary.ScanResult[1].Uuid, b.truth.Sections[0].PaperKey);
  EXPECT_EQ(summary.ScanResult[1].SaveFileName, "");
  EXPECT_EQ(summary.ScanResult[2].Id, 3);
  EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 1, 0},
                                                    {pw::WM_JUDGE_PROGRESS, 2, 0},
                                                    {pw::WM_JUDGE_PROGRESS, 2, 0},
                                                    {pw::WM_JUDGE_PROGRESS, 2, 1}}));
}

TEST(RunWithCodes, EmptyTemplateFolderNameIsAFailedRequest) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 1;
  Batch b = makeBatch("emptyfolder", o);
  // Layout files right in the templates root: an empty folder name must not make them the
  // paper's template.
  for (const char* f : {"JSON.txt", "JSON_PIC_CARD.txt"})
    std::filesystem::copy_file(b.truth.TemplateFolder + f, b.root + f);
  host.templates = [](const std::string&) { return pw::FormatModelResult{kBatchNumber, "", false}; };
  pw::RunState run;
  run.para = std::make_shared<pw::SystemParaInfo>();
  run.para->ModelDataPath = b.root;
  run.para->ResultSavePath = b.out;
  run.constant = std::make_shared<pw::SystemConstantInfo>();
  std::vector<pw::SrcMatrixInfo> sides{b.sides[0], b.sides[1]};
  pw::QrCodeStep step = pw::WordQrCodeOp(sides, run, entriesWith(host, judging));
  EXPECT_EQ(step.status, -1);
  EXPECT_EQ(step.paper.Str, b.truth.Sections[0].PaperKey);
  EXPECT_TRUE(run.para->HwSaveDB.empty());
  EXPECT_TRUE(run.para->HwAxisDB.empty());
  EXPECT_TRUE(judging.modelBuilds().empty());
  // A failed request is asked again by the next sheet of the paper.
  pw::WordQrCodeOp(sides, run, entriesWith(host, judging));
  EXPECT_EQ(host.templateRequests().size(), 2u);
}

TEST(RunWithCodes, JudgingFaultEndsOnlyThatSheet) {
  HostRecorder host;
  FakeJudging judging;
  judging.throwOn = [](int64_t sheetNo) { return sheetNo == 1; };
  pw::sheetgen::Options o;
  o.sheets = 2;
  Batch b = makeBatch("fault", o);
  host.config = configJson(0, b.root, b.out);
  host.templates = templateReply;
  feed(b.sides);
  pw::driverOp(entriesWith(host, judging));
  EXPECT_EQ(judging.calls().size(), 2u);
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].json.find("\"ScoreAllResult\":2"), std::string::npos);
  // The faulty sheet is reported after the batch, under the paper its code named.
  EXPECT_EQ(jobs[1].key, b.truth.Sections[0].PaperKey);
  EXPECT_EQ(jobs[1].batchSeq, pw::unjudgedBatchSeq(1));
  EXPECT_EQ(jobs[1].quality, 0);
  EXPECT_EQ(jobs[1].json, kUnjudgedJson);
  EXPECT_EQ(judgeProgress(host).back(), (Post{pw::WM_JUDGE_PROGRESS, 1, 1}));
}

TEST(RunWithCodes, UnreadableSideMakesANoCodeNoMatchSheet) {
  HostRecorder host;
  FakeJudging judging;
  judging.matchCodeless = "would-be-matched";
  pw::sheetgen::Options o;
  o.sheets = 2;
  Batch b = makeBatch("emptyside", o);
  host.config = configJson(0, b.root, b.out);
  host.templates = templateReply;
  std::vector<pw::SrcMatrixInfo> sides = b.sides;
  sides[3] = pw::SrcMatrixInfo{};  // the second sheet's second side failed to decode
  feed(sides);
  pw::driverOp(entriesWith(host, judging));
  auto calls = judging.calls();
  ASSERT_EQ(calls.size(), 1u);  // the sheet with an empty side is neither searched nor matched
  EXPECT_EQ(calls[0].sheetNo, 1);
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].key, b.truth.Sections[0].PaperKey);  // the batch's one paper
  EXPECT_EQ(jobs[1].batchSeq, pw::unjudgedBatchSeq(2));
  EXPECT_EQ(jobs[1].quality, 0);
  // The end notice counts the judged sheet only.
  EXPECT_EQ(
      judgeProgress(host),
      (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 1, 0}, {pw::WM_JUDGE_PROGRESS, 1, 0}, {pw::WM_JUDGE_PROGRESS, 1, 1}}));
}

// ---- Sheets judged side by side ----

// Sheets that finish out of order still reach the host in batch order: records, MaxIds (the
// picture names), progress notices; a sheet that fails in the middle is accounted for in its
// place; the paper's first sheet is judged alone; sheets in flight hold their sides' part of
// the decoded budget until their judging ends.
TEST(SheetsInFlight, OutOfOrderSheetsReachTheHostInBatchOrder) {
  HostRecorder host;
  FakeJudging judging;
  std::mutex m;
  std::condition_variable cv;
  std::set<int64_t> started, finished;
  bool firstEnded = false;
  bool startedBeforeFirstEnded = false;
  int active = 0, mostActive = 0;
  size_t heldWhileFourStarted = 0;
  judging.onJudge = [&](int64_t sheetNo) {
    std::unique_lock lk(m);
    if (sheetNo != 1 && !firstEnded) startedBeforeFirstEnded = true;
    started.insert(sheetNo);
    mostActive = std::max(mostActive, ++active);
    if (sheetNo == 4) heldWhileFourStarted = context()->pictureQueues.decoded.entries();
    cv.notify_all();
    // Sheets 2 and 4 are judged at once (each waits for the other to have started), and sheet 2
    // finishes after sheet 3; the generous limits only keep a broken run from hanging.
    if (sheetNo == 2)
      cv.wait_for(lk, std::chrono::seconds(20), [&] { return started.count(4) != 0 && finished.count(3) != 0; });
    if (sheetNo == 4) cv.wait_for(lk, std::chrono::seconds(20), [&] { return started.count(2) != 0; });
    if (sheetNo == 1) {
      lk.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lk.lock();
      firstEnded = true;
    }
    --active;
  };
  // Asked once a sheet's judging is over: marks it finished, and fails sheet 5.
  judging.throwOn = [&](int64_t sheetNo) {
    std::lock_guard lk(m);
    finished.insert(sheetNo);
    cv.notify_all();
    return sheetNo == 5;
  };
  pw::sheetgen::Options o;
  o.sheets = 7;
  Batch b = makeBatch("inflight", o);
  host.config = configJson(0, b.root, b.out);
  host.templates = templateReply;
  // As intake puts them: every side holds its part of the decoded budget.
  for (const auto& side : b.sides) {
    const size_t bytes = pw::decodedBytes(side);
    context()->pictureQueues.decoded.acquire(bytes);
    context()->pictureQueues.driverChan.put(pw::driverChanInfo{0, side, bytes});
  }
  context()->pictureQueues.driverChan.put(pw::driverChanInfo{1, {}});
  pw::EntryPoints e = entriesWith(host, judging);
  e.sheetsInFlight = 4;
  pw::driverOp(e);

  EXPECT_FALSE(startedBeforeFirstEnded);
  EXPECT_EQ(started.size(), 7u);
  EXPECT_LE(mostActive, 4);
  EXPECT_GE(mostActive, 2);             // sheets 2 and 4 were judged at once
  EXPECT_GE(heldWhileFourStarted, 4u);  // sheets 2 and 4 were being judged
  EXPECT_EQ(context()->pictureQueues.decoded.entries(), 0u);
  std::vector<int64_t> finishOrder;
  for (const auto& call : judging.calls()) finishOrder.push_back(call.sheetNo);
  ASSERT_EQ(finishOrder.size(), 7u);
  EXPECT_LT(std::find(finishOrder.begin(), finishOrder.end(), 3), std::find(finishOrder.begin(), finishOrder.end(), 2));

  const std::string key = b.truth.Sections[0].PaperKey;
  const std::string section(1, key.back());
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 7u);
  const std::vector<int> judgedInOrder{1, 2, 3, 4, 6, 7};
  for (size_t i = 0; i < judgedInOrder.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs[i].batchSeq, std::string(kBatchNumber) + "_" + section + "_" + std::to_string(i));
    EXPECT_NE(jobs[i].json.find("\"ScoreAllResult\":" + std::to_string(judgedInOrder[i]) + ","), std::string::npos)
        << jobs[i].json;
    EXPECT_TRUE(std::filesystem::exists(b.out + "template/" + jobs[i].batchSeq + "_1.png"));
  }
  EXPECT_EQ(jobs[6].batchSeq, pw::unjudgedBatchSeq(5));
  EXPECT_EQ(jobs[6].key, key);
  EXPECT_EQ(jobs[6].quality, 0);
  // The judged count is the process's; it grows by one per judged sheet, in order.
  auto progress = judgeProgress(host);
  ASSERT_FALSE(progress.empty());
  const uintptr_t c = progress[0].w - 1;
  EXPECT_EQ(progress, (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, c + 1, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 2, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 3, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 4, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 4, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 5, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 6, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 6, 1}}));
}

// What a later sheet stores in its private run state lands in the run's own as if it had been
// judged there: at the MaxId its paper has when it is passed on, element by element over what a
// failed sheet left in that row, with the shape counts it added.
TEST(SheetsInFlight, PrivateRunStateMergesAsIfJudgedInTheRun) {
  pw::SystemParaInfo run;
  auto layout = std::make_shared<pw::HwAxisInfo>();
  layout->pageNum = 3;
  run.HwAxisDB["K"] = layout;
  run.HwSaveDB["K"].MaxId = 2;
  run.HwPrintRatioDB["K"][0] = {1.0f, 1.1f, 1.2f};
  run.HwXYRatioDB["K"][0] = {0.9f, 0.9f, 0.9f};
  run.HwPrintRatioDB["K"][1] = {5.0f, 5.0f, 5.0f};  // another sheet's row: not the sheet's affair
  run.HwShapeDB["K"] = {3, 1};

  auto sheet = pw::sheetState(run, "K", 2);
  EXPECT_EQ(sheet->HwPrintRatioDB["K"][0], run.HwPrintRatioDB["K"][0]);
  EXPECT_EQ(sheet->HwPrintRatioDB["K"].count(1), 0u);
  EXPECT_EQ(sheet->HwSaveDB["K"].MaxId, 2);
  EXPECT_TRUE(sheet->HwShapeDB.empty());
  // Judging stores pages 0 and 2 in its own row and counts its shape.
  sheet->HwPrintRatioDB["K"][2][0] = 1.5f;
  sheet->HwXYRatioDB["K"][2][0] = 0.8f;
  sheet->HwRotateAngle["K"][2][0] = 7;
  sheet->HwRecogValue["K"][2][0] = 0.75f;
  sheet->HwPrintRatioDB["K"][2][2] = 0.0f;  // a stored zero is stored
  sheet->HwXYRatioDB["K"][2][2] = 0.5f;
  sheet->HwRotateAngle["K"][2][2] = -3;
  sheet->HwRecogValue["K"][2][2] = 0.25f;
  sheet->HwShapeDB["K"] = {0, 1};

  struct Case {
    const char* name;
    int64_t maxId;
    std::vector<float> before;  // what the run's row held (empty: no row)
    std::vector<float> after;
  };
  const std::vector<Case> cases{
      {"fresh row", 2, {}, {1.5f, 0.0f, 0.0f}},
      {"a failed sheet before it left a row", 2, {9.0f, 9.0f, 9.0f}, {1.5f, 9.0f, 0.0f}},
      {"a sheet before it failed: lower MaxId", 1, {}, {1.5f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pw::SystemParaInfo p = run;
    p.HwPrintRatioDB["K"].erase(c.maxId);
    if (!c.before.empty()) p.HwPrintRatioDB["K"][c.maxId] = c.before;
    pw::mergeSheetState(p, *sheet, "K", 2, c.maxId);
    EXPECT_EQ(p.HwPrintRatioDB["K"][c.maxId], c.after);
    EXPECT_EQ(p.HwXYRatioDB["K"][c.maxId], (std::vector<float>{0.8f, 0.0f, 0.5f}));
    EXPECT_EQ(p.HwRotateAngle["K"][c.maxId], (std::vector<int64_t>{7, 0, -3}));
    EXPECT_EQ(p.HwRecogValue["K"][c.maxId], (std::vector<float>{0.75f, 0.0f, 0.25f}));
    EXPECT_EQ(p.HwPrintRatioDB["K"][0], run.HwPrintRatioDB["K"][0]);
    EXPECT_EQ(p.HwShapeDB["K"], (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(p.HwSaveDB["K"].MaxId, 2);  // MaxId is the run's to advance
  }
}

// ---- Models built beside the sheet loop ----

// Waits (up to a generous limit) until the run has taken every picture and end marker off
// driverChan; true when it did.
bool runTookEveryPicture() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (context()->pictureQueues.driverChan.size() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the run had done when its first model build began.
struct BuildWatch {
  bool tookEveryPicture = false;
  size_t judged = 99;
};

// A RecogMode 0 batch on driverChan, and entry points whose first model build waits until the
// run has taken the whole batch (noting what it had judged by then) before it builds.
Batch fedBatch(const std::string& name, const pw::sheetgen::Options& o, HostRecorder& host) {
  Batch b = makeBatch(name, o);
  host.config = configJson(0, b.root, b.out);
  host.templates = templateReply;
  feed(b.sides);
  return b;
}
pw::EntryPoints entriesWatchingTheBuild(HostRecorder& host, FakeJudging& judging, BuildWatch& watch) {
  pw::EntryPoints e = entriesWith(host, judging);
  e.sheetsInFlight = 3;
  const pw::ModelGenFn build = e.ModelGenMain;
  e.ModelGenMain = [&judging, &watch, build](pw::SystemParaInfo& para, pw::SystemConstantInfo& constant,
                                             const std::string& key, int bands) {
    if (judging.modelBuilds().empty()) {
      watch.tookEveryPicture = runTookEveryPicture();
      watch.judged = judging.calls().size();
    }
    return build(para, constant, key, bands);
  };
  return e;
}

// While a paper's model is built the run goes on taking pictures and reading codes; the sheets
// then reach the judging and the host as if each had waited its turn: the first sheet alone, the
// later ones in batch order, the one without a code after the batch, template and model once.
TEST(ModelsAhead, LaterSheetsAreReadWhileTheModelIsBuilt) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 5;
  o.damaged = {3};
  o.student = pw::sheetgen::StudentMode::kCode;
  Batch b = fedBatch("modelsahead", o, host);
  BuildWatch watch;
  pw::driverOp(entriesWatchingTheBuild(host, judging, watch));

  EXPECT_TRUE(watch.tookEveryPicture);
  EXPECT_EQ(watch.judged, 0u);
  const std::string key = b.truth.Sections[0].PaperKey;
  EXPECT_EQ(host.templateRequests(), std::vector<std::string>{key});
  EXPECT_EQ(judging.modelBuilds(), std::vector<std::string>{key});
  auto calls = judging.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].sheetNo, 1);  // alone, before any other
  std::set<int64_t> withCode;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(calls[i].withCode);
    EXPECT_EQ(calls[i].paper.Str, key);
    EXPECT_FALSE(calls[i].student.Str.empty());  // the student-number code was read ahead too
    withCode.insert(calls[i].sheetNo);
  }
  EXPECT_EQ(withCode, (std::set<int64_t>{1, 2, 4, 5}));
  EXPECT_FALSE(calls[4].withCode);
  EXPECT_EQ(calls[4].sheetNo, 3);
  EXPECT_EQ(calls[4].models, 1u);

  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 5u);
  const std::string section(1, key.back());
  const std::vector<int> judgedInOrder{1, 2, 4, 5};
  for (size_t i = 0; i < judgedInOrder.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs[i].batchSeq, std::string(kBatchNumber) + "_" + section + "_" + std::to_string(i));
    EXPECT_NE(jobs[i].json.find("\"ScoreAllResult\":" + std::to_string(judgedInOrder[i]) + ","), std::string::npos)
        << jobs[i].json;
  }
  EXPECT_EQ(jobs[4].batchSeq, pw::unjudgedBatchSeq(3));
  auto progress = judgeProgress(host);
  ASSERT_EQ(progress.size(), 6u);
  const uintptr_t c = progress[0].w - 1;
  EXPECT_EQ(progress, (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, c + 1, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 2, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 3, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 4, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 4, 0},
                                         {pw::WM_JUDGE_PROGRESS, c + 4, 1}}));
  EXPECT_EQ(context()->pictureQueues.decoded.entries(), 0u);
}

// A model that fails while later sheets of its paper wait: each of them asks for it again, as
// its own code step would have, and every sheet is reported as not judged.
TEST(ModelsAhead, FailedModelLeavesEveryWaitingSheetUnjudged) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 3;
  Batch b = fedBatch("modelsaheadfail", o, host);
  const std::string key = b.truth.Sections[0].PaperKey;
  judging.failModels = {key};
  BuildWatch watch;
  pw::driverOp(entriesWatchingTheBuild(host, judging, watch));

  EXPECT_TRUE(watch.tookEveryPicture);
  EXPECT_EQ(host.templateRequests(), std::vector<std::string>{key});
  EXPECT_EQ(judging.modelBuilds(), (std::vector<std::string>{key, key, key}));
  EXPECT_TRUE(judging.calls().empty());
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  for (int64_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(jobs[static_cast<size_t>(n - 1)].batchSeq, pw::unjudgedBatchSeq(n));
    EXPECT_EQ(jobs[static_cast<size_t>(n - 1)].key, key);
    EXPECT_EQ(jobs[static_cast<size_t>(n - 1)].quality, 0);
  }
}

// ---- Papers made elsewhere ----

TEST(RunElsewhere, ConfiguredPapersArePreparedAndEverySheetIsMatched) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 2;
  o.student = pw::sheetgen::StudentMode::kCode;
  o.codeSides = {1};
  Batch b = makeBatch("elsewhere", o);
  const std::string key = b.truth.Sections[0].PaperKey;
  host.config = configJson(1, b.root, b.out, {"../x", key, "1a2", key});
  host.templates = templateReply;
  std::vector<pw::SrcMatrixInfo> sides = b.sides;
  sides.push_back(b.sides[0]);
  sides.push_back(pw::SrcMatrixInfo{});  // third sheet: a side that could not be read
  feed(sides);
  pw::driverOp(entriesWith(host, judging));

  // Only the key of digits is asked for, once although listed twice; its model is built once.
  EXPECT_EQ(host.templateRequests(), std::vector<std::string>{key});
  EXPECT_EQ(judging.modelBuilds(), std::vector<std::string>{key});
  EXPECT_TRUE(judging.loads().empty());
  auto calls = judging.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(calls[i].withCode);
    EXPECT_EQ(calls[i].sheetNo, static_cast<int64_t>(i + 1));
    EXPECT_TRUE(calls[i].paper.Str.empty());
    EXPECT_EQ(calls[i].student.QrAtIdx, 1);  // the code is on the second side
    EXPECT_FALSE(calls[i].student.Str.empty());
    EXPECT_EQ(calls[i].shapes.at(key), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(calls[i].printRatios.at(key).at(0), (std::vector<float>{2, 0, 0, 0}));
    EXPECT_EQ(calls[i].xyRatios.at(key).at(0), (std::vector<float>{1, 0, 0, 0}));
  }
  // No sheet matched: each is reported as not judged, under the configured paper.
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(jobs[i].key, key);
    EXPECT_EQ(jobs[i].batchSeq, pw::unjudgedBatchSeq(i + 1));
    EXPECT_EQ(jobs[i].quality, 0);
  }
  EXPECT_EQ(judgeProgress(host).back(), (Post{pw::WM_JUDGE_PROGRESS, 0, 1}));
}

TEST(RunElsewhere, StoppedRunStillEndsItsBatchAndTheNextRunGetsOnlyItsOwn) {
  HostRecorder host;
  FakeJudging judging;
  const std::string out = freshFolder("stopped");
  // The first run's template request fails: it stops before any sheet.
  host.config = configJson(1, out, out, {"12345670"});
  feed({blankSide(10, 10), blankSide(11, 10), blankSide(12, 10)});
  pw::driverOp(entriesWith(host, judging));
  EXPECT_EQ(host.templateRequests(), std::vector<std::string>{"12345670"});
  EXPECT_TRUE(judging.calls().empty());
  EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 0, 1}}));
  EXPECT_TRUE(takeAll().empty());
  // Its three pictures are two sheets, reported as not judged under the configured paper.
  auto jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].key, "12345670");
  EXPECT_EQ(jobs[1].batchSeq, pw::unjudgedBatchSeq(2));

  // The next batch: a scan-first run of its own two sheets.
  host.config = configJson(2, out, out);
  feed({blankSide(), blankSide(), blankSide(), blankSide()});
  pw::driverOp(entriesWith(host, judging));
  jobs = host.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2].json, "{\"PageCnt\":2,\"ScanResult\":[" + unjudgedEntry(1) + "," + unjudgedEntry(2) + "]}");
}

TEST(RunElsewhere, ModelFailureStopsTheRunBeforeAnySheet) {
  HostRecorder host;
  FakeJudging judging;
  pw::sheetgen::Options o;
  o.sheets = 1;
  Batch b = makeBatch("modelfail", o);
  const std::string key = b.truth.Sections[0].PaperKey;
  judging.failModels = {key};
  host.config = configJson(1, b.root, b.out, {key});
  host.templates = templateReply;
  feed(b.sides);
  pw::driverOp(entriesWith(host, judging));
  EXPECT_EQ(judging.modelBuilds(), std::vector<std::string>{key});
  EXPECT_TRUE(judging.calls().empty());
  EXPECT_EQ(judgeProgress(host), (std::vector<Post>{{pw::WM_JUDGE_PROGRESS, 0, 1}}));
  EXPECT_TRUE(takeAll().empty());
}

}  // namespace
