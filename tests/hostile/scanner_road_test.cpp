// Runs that go wrong half way, with the real Pagewright.
//
// A batch through the whole scanner road (the picture-folder source of the stand-in manager,
// driver and Pagewright under `scanhost --scanner`) in which one side is damaged: cut short on
// disk, or failed by the manager. The damaged sheet must come as unjudged, and every other sheet
// with its own student number and total: a side that went missing would pair every later back
// with the next sheet's front and give normal-looking records with wrong totals.
//
// A host that goes away in the middle of a run: nothing more is written for it.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "record_lines.h"
#include "sandbox.h"
#include "scanhost_run.h"
#include "sheetgen.h"
#include "twain_app.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace sheetgen = pw::sheetgen;

constexpr int kSheets = 8;

struct Batch {
  std::string dir;
  std::string templates;
  sheetgen::Truth truth;
};

// One generated batch for every case: feeder-like sides, either side first, some upside down.
const Batch& batch() {
  static Batch* b = [] {
    auto* out = new Batch;
    out->dir = (fs::temp_directory_path() / ("pw_scanner_road_" + std::to_string(getpid()))).string() + "/";
    fs::remove_all(out->dir);
    sheetgen::Options o;
    o.seed = 11;
    o.sheets = kSheets;
    o.pages = 2;
    o.turns = {0, 180};
    o.codeSides = {0, 1};
    o.skew = {-1.0, 1.0};
    o.noise = 3;
    EXPECT_EQ(sheetgen::generate(o, out->dir + "gen/", &out->truth), "");
    out->templates = out->dir + "templates/";
    fs::create_directories(out->templates);
    fs::rename(out->dir + "gen/template", out->templates + out->truth.Uuid);
    return out;
  }();
  return *b;
}

// The batch's folder goes when every case has run.
class RemoveBatch : public ::testing::Environment {
 public:
  void TearDown() override {
    fs::remove_all((fs::temp_directory_path() / ("pw_scanner_road_" + std::to_string(getpid()))));
  }
};
const auto* removeBatch = ::testing::AddGlobalTestEnvironment(new RemoveBatch);

struct Case {
  const char* name;
  bool dib;         // JPEG compression refused: the sides travel as DIBs over native transfer
  int damagedSide;  // scan index from 0
  bool cutShort;    // the side's file cut short by 15 %; else the manager fails that page
};

class ScannerRoadDamage : public ::testing::TestWithParam<Case> {};

TEST_P(ScannerRoadDamage, OnlyTheDamagedSheetIsUnjudged) {
  const Case& c = GetParam();
  const Batch& b = batch();
  ASSERT_EQ(b.truth.Sheets.size(), static_cast<size_t>(kSheets));
  const std::string dir = b.dir + c.name + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The sides in scan order, each by its own path, so that one can be damaged here alone.
  json pages = json::array();
  int index = 0;
  for (const auto& sheet : b.truth.Sheets)
    for (const auto& side : sheet.Sides) {
      const std::string copy = dir + std::to_string(index + 1) + ".bmp";
      fs::copy_file(b.truth.ScanFolder + side.File, copy);
      if (c.cutShort && index == c.damagedSide) fs::resize_file(copy, fs::file_size(copy) * 85 / 100);
      pages.push_back(copy);
      ++index;
    }
  ASSERT_EQ(index, 2 * kSheets);
  json source = {{"productName", "Feeder"}, {"manufacturer", "Test Maker"}, {"pages", pages}};
  if (c.dib) source["refuse"] = {{{"cap", 0x0100}, {"value", 6}}};  // ICAP_COMPRESSION JPEG
  if (!c.cutShort) source["failAtPage"] = c.damagedSide + 1;
  twtest::writeJson(dir + "twain.json", {{"log", dir + "calls.jsonl"}, {"sources", {source}}});

  pw::test::Road road = pw::test::runScanhost(
      SCANHOST_PATH, dir, "run", {"--templates", b.templates, "--scanner"},
      {{"PW_MSG_NAMESPACE", std::string("scanner-road-") + c.name + "-" + std::to_string(getpid())},
       {"PW_TWAIN_CONFIG", dir + "twain.json"}});
  EXPECT_EQ(road.exitCode, 4) << "the run ends with a sheet not judged\n" << road.log;

  const int damagedSheet = c.damagedSide / 2 + 1;
  std::set<int> whole;
  for (int i = 1; i <= kSheets; ++i)
    if (i != damagedSheet) whole.insert(i);
  for (const std::string& text : road.lines) std::cout << c.name << ": " << text << "\n";
  pwtest::expectRightOrRefused(road.lines, b.truth, whole, {damagedSheet}, road.log);
  EXPECT_EQ(road.lines.size(), static_cast<size_t>(kSheets));
  // Pagewright names the refused side in its log.
  EXPECT_NE(road.log.find("page refused: driver could not hand it over"), std::string::npos) << road.log;
}

// Sheet 3's second side, and sheet 4's second or first side: either side of a sheet may carry the
// paper code, so the damaged side is sometimes the one that names the paper.
INSTANTIATE_TEST_SUITE_P(Batches, ScannerRoadDamage,
                         ::testing::Values(Case{"jpeg_cut_short", false, 5, true}, Case{"dib_cut_short", true, 5, true},
                                           Case{"jpeg_manager_fails", false, 7, false},
                                           Case{"dib_manager_fails", true, 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host window goes while it answers the first template request, before the reply: the sheet
// is judged for a host that has gone, and nothing may be written for it, on either road. With a
// scanner Pagewright waits for driver to end (here one that ignores the stop) before it exits.
class HostGone : public ::testing::TestWithParam<bool> {};

TEST_P(HostGone, NoResultPictureIsWrittenForAHostThatHasGone) {
  const bool scanner = GetParam();
  const Batch& b = batch();
  pw::test::Sandbox sb(scanner ? "host-gone-scanner" : "host-gone-folder");
  const std::string worker = sb.installWorker(PW_BIN_DIR_PATH "/Pagewright");
  const std::string out = sb.path("out") + "/";
  fs::create_directories(out);
  sb.writeFile("config.json", json{{"ModelDataPath", b.templates}, {"ResultSavePath", out}, {"RecogMode", 0}}.dump());
  std::vector<std::string> host = {
      "--program", worker, "--config", sb.path("config.json"), "--destroy-at-template", "1", "--timeout-ms", "120000"};
  if (scanner) {
    std::string sides;
    for (size_t sheet = 0; sheet < 2; ++sheet)
      for (const auto& side : b.truth.Sheets[sheet].Sides) {
        const std::string copy = sb.path(side.File + ".bmp");
        fs::copy_file(b.truth.ScanFolder + side.File, copy);
        sides += (sides.empty() ? "" : ",") + copy;
      }
    sb.installDriver({"--batch", sides, "--ignore-stop"});
  } else {
    host.insert(host.end(), {"--folder", b.truth.ScanFolder});
  }
  ASSERT_EQ(sb.runHost(host, 150000), 0) << sb.readFile("host.out");

  const pw::test::Events log = sb.hostLog();
  const long destroyed = pw::test::indexOf(log, {{"ev", "action-done"}, {"action", "destroy"}});
  const long replied = pw::test::indexOf(log, {{"ev", "reply"}, {"msg", "COPYDATA_FORMAT_MODEL_REPLY"}});
  ASSERT_GE(destroyed, 0) << sb.readFile("host.out");
  ASSERT_GT(replied, destroyed) << "the template went out after the host window had gone";
  std::vector<std::string> written;
  for (const auto& f : fs::recursive_directory_iterator(out))
    if (f.is_regular_file()) written.push_back(f.path().string());
  EXPECT_TRUE(written.empty()) << written.size() << " file(s), the first " << written.front() << "\n"
                               << sb.readFile("host.out");
}

INSTANTIATE_TEST_SUITE_P(Roads, HostGone, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("Scanner") : std::string("Folder"); });

}  // namespace
