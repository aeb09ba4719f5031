// End to end: a generated batch of two-page sheets scanned through the picture-folder source,
// driver and the real Pagewright under `scanhost --scanner` gives one record per sheet with the
// truth's student numbers, and the same result JSON sheet by sheet as the picture-folder road.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "sheetgen.h"
#include "twain_app.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace sheetgen = pw::sheetgen;

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Road {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::map<std::string, std::string> records;  // by the sheet's place (the batch name's tail)
  std::string log;
};

// scanhost with the given arguments and environment; the records by their "_<section>_<n>" tail.
Road runScanhost(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  std::string out = dir + name + "/";
  std::vector<std::string> argv = {SCANHOST_PATH, "--out", out, "--timeout", "300"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    FILE* o = std::fopen((dir + name + ".out").c_str(), "w");
    FILE* e = std::fopen((dir + name + ".err").c_str(), "w");
    if (o) dup2(fileno(o), 1);
    if (e) dup2(fileno(e), 2);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Road r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(readText(dir + name + ".out"));
  for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
  r.log = readText(dir + name + ".err");
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(out + "records", ec)) {
    std::string stem = f.path().stem().string();
    size_t cut = stem.find('_');
    r.records[cut == std::string::npos ? stem : stem.substr(cut)] = readText(f.path().string());
  }
  return r;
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
    folder = runScanhost(dir, "folder", {"--templates", templates, "--pictures", scans}, {{"PW_MSG_NAMESPACE", ns + "-a"}});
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
