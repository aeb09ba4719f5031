// End to end: a generated batch of two-page sheets scanned through the picture-folder source,
// driver and the real Pagewright under `scanhost --scanner` gives one record per sheet with the
// truth's student numbers, and the same result JSON sheet by sheet as the picture-folder road.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "scanhost_run.h"
#include "sheetgen.h"
#include "twain_app.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace sheetgen = pw::sheetgen;
using pw::test::Road;

Road runScanhost(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  return pw::test::runScanhost(SCANHOST_PATH, dir, name, args, env);
}

std::string studentOf(const std::string& line) {
  std::istringstream in(line);
  std::string seq, key, sim, student;
  in >> seq >> key >> sim >> student;
  return student;
}

class DriverEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(DriverEndToEnd, ScannerRoadMatchesPictureFolderRoad) {
  const bool jpeg = GetParam();
  std::string dir = (fs::temp_directory_path() / ("pw_driver_e2e_" + std::to_string(getpid()))).string() + "/";
  fs::remove_all(dir);
  sheetgen::Options o;
  o.seed = 3;
  o.sheets = 6;
  o.pages = 2;
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  o.skew = {-1.0, 1.0};
  o.noise = 3;
  o.jpegScans = jpeg;
  sheetgen::Truth truth;
  ASSERT_EQ(sheetgen::generate(o, dir + "gen/", &truth), "");
  std::string templates = dir + "templates/";
  fs::create_directories(templates);
  fs::rename(dir + "gen/template", templates + truth.Uuid);
  std::string scans = truth.ScanFolder;
  std::string ns = "driver-e2e-" + std::to_string(getpid());

  // The picture-folder road: BMP sides from the folder given on the command line; JPEG sides
  // through scan.ini beside a copy of Pagewright.
  Road folder;
  if (jpeg) {
    fs::create_directories(dir + "app");
    fs::copy_file(PW_BIN_DIR_PATH "/Pagewright", dir + "app/Pagewright");
    fs::copy_file(scans + "scan.ini", dir + "app/scan.ini");
    folder = runScanhost(dir, "folder", {"--templates", templates, "--scanner", "--worker", dir + "app/Pagewright"},
                         {{"PW_MSG_NAMESPACE", ns + "-a"}});
  } else {
    folder =
        runScanhost(dir, "folder", {"--templates", templates, "--pictures", scans}, {{"PW_MSG_NAMESPACE", ns + "-a"}});
  }
  ASSERT_EQ(folder.exitCode, 0) << folder.log;

  // The scanner road: the same sides from the picture-folder source through driver; BMP sides
  // with JPEG compression refused, so they travel as DIBs.
  json source = {{"productName", "Folder"}, {"manufacturer", "Test Maker"}, {"pages", scans}};
  if (!jpeg) source["refuse"] = {{{"cap", 0x0100}, {"value", 6}}};
  twtest::writeJson(dir + "twain.json", {{"log", dir + "calls.jsonl"}, {"sources", {source}}});
  Road scanner = runScanhost(dir, "scanner", {"--templates", templates, "--scanner"},
                             {{"PW_MSG_NAMESPACE", ns + "-b"}, {"PW_TWAIN_CONFIG", dir + "twain.json"}});
  ASSERT_EQ(scanner.exitCode, 0) << scanner.log;

  ASSERT_EQ(scanner.lines.size(), truth.Sheets.size()) << scanner.log;
  std::vector<std::string> want, got;
  for (const auto& t : truth.Sheets) want.push_back(t.StudentNumber);
  for (const auto& l : scanner.lines) got.push_back(studentOf(l));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  ASSERT_EQ(scanner.records.size(), truth.Sheets.size());
  EXPECT_EQ(scanner.records, folder.records);
  // Every page went the way the negotiation chose.
  int memory = 0, native = 0;
  for (const auto& l : twtest::readLog(dir + "calls.jsonl")) {
    if (l.value("dat", "") == "DAT_IMAGEMEMXFER" && l["rc"] == 6) ++memory;
    if (l.value("dat", "") == "DAT_IMAGENATIVEXFER" && l["rc"] == 6) ++native;
  }
  EXPECT_EQ(jpeg ? memory : native, static_cast<int>(2 * truth.Sheets.size()));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scans, DriverEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Jpeg") : std::string("Bmp"); });

}  // namespace
