// Batches as a careless scan or a damaged picture folder gives them, run through scanhost and the
// real Pagewright: a side that is there but cannot be read, one side too many or too few, a side
// file larger than any page can be. Every sheet gets its right record or is refused with its
// reason; no record is a normal one with another sheet's student number or total.
//
// And the names the worker and driver carry in ps and top while they run.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "record_lines.h"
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

// One batch for every case: feeder-like sides, either side first, some upside down. Sheet 5 is
// scanned back first and sheets 6 and 7 front first, so that a side left out or scanned twice
// there puts two fronts into one pair.
const Batch& batch() {
  static Batch* b = [] {
    auto* out = new Batch;
    out->dir = (fs::temp_directory_path() / ("pw_batch_road_" + std::to_string(getpid()))).string() + "/";
    fs::remove_all(out->dir);
    sheetgen::Options o;
    o.seed = 23;
    o.sheets = kSheets;
    o.pages = 2;
    o.turns = {0, 180};
    o.codeSides = {0, 1};
    o.skew = {-1.0, 1.0};
    o.noise = 3;
    o.geometry = {{5, 1, 1, 0.4, 180, 1}, {6, 1, 1, -0.3, 0, 0}, {7, 1, 1, 0.6, 180, 0}};
    EXPECT_EQ(sheetgen::generate(o, out->dir + "gen/", &out->truth), "");
    out->templates = out->dir + "templates/";
    fs::create_directories(out->templates);
    fs::rename(out->dir + "gen/template", out->templates + out->truth.Uuid);
    return out;
  }();
  return *b;
}

class RemoveBatch : public ::testing::Environment {
 public:
  void TearDown() override {
    fs::remove_all((fs::temp_directory_path() / ("pw_batch_road_" + std::to_string(getpid()))));
  }
};
const auto* removeBatch = ::testing::AddGlobalTestEnvironment(new RemoveBatch);

// The file of a generated side: sheet from 1, its front (the side with the paper code) or back.
std::string sideFile(int sheet, bool front) {
  const sheetgen::SheetTruth& t = batch().truth.Sheets.at(static_cast<size_t>(sheet - 1));
  const size_t codeAt = static_cast<size_t>(t.CodeSide);
  return batch().truth.ScanFolder + t.Sides.at(front ? codeAt : 1 - codeAt).File;
}

// Every side of the batch in scan order.
std::vector<std::string> scanOrder() {
  std::vector<std::string> sides;
  for (const auto& sheet : batch().truth.Sheets)
    for (const auto& side : sheet.Sides) sides.push_back(batch().truth.ScanFolder + side.File);
  return sides;
}

std::set<int> allSheetsBut(int left) {
  std::set<int> s;
  for (int i = 1; i <= kSheets; ++i)
    if (i != left) s.insert(i);
  return s;
}

// The first two cores this process may run on: the runs stay within them, so that Pagewright
// judges two sheets at a time and its memory does not grow with the machine.
std::vector<int> twoCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
      if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

// Root reads a file without read permission all the same, by two capabilities; the programs
// this process starts from now on go without them. True when they do (or never had them).
bool withoutPermissionOverride() {
  if (::geteuid() != 0) return true;
  return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
         ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

struct FolderCase {
  const char* name;
  std::function<void(std::vector<std::string>& sides)> reorder;  // sides left out or scanned twice
  int hostileAt;                                                 // the folder's entry (from 1) made by make; 0: none
  std::function<void(const std::string& path)> make;
  std::set<int> whole;       // sheets scanned whole, each with its right record
  int refused;               // the run's number of the sheet (or side alone) it refuses
  const char* refusal;       // why, as the run reports it
  const char* pictureError;  // what intake logs of the side; nullptr: nothing
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderBatch : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderBatch, EverySheetIsRightOrRefusedWithItsReason) {
  const FolderCase& c = GetParam();
  if (std::string(c.name) == "side_without_read_permission" && !withoutPermissionOverride())
    GTEST_SKIP() << "root reads a file without read permission all the same";
  const Batch& b = batch();
  ASSERT_EQ(b.truth.Sheets.size(), static_cast<size_t>(kSheets));
  const std::string dir = b.dir + c.name + "/";
  const std::string scans = dir + "scans/";
  fs::remove_all(dir);
  fs::create_directories(scans);
  std::vector<std::string> sides = scanOrder();
  if (c.reorder) c.reorder(sides);
  for (size_t i = 0; i < sides.size(); ++i) {
    const std::string entry = scans + std::to_string(i + 1);
    if (static_cast<int>(i) + 1 == c.hostileAt) {
      c.make(entry);
    } else {
      fs::create_hard_link(sides[i], entry);
    }
  }

  // A fresh process, so that its children's peak memory is this run's alone.
  const int pid = pw::test::startScanhost(
      SCANHOST_PATH, dir, "run", {"--templates", b.templates, "--pictures", scans},
      {{"PW_MSG_NAMESPACE", std::string("batch-road-") + c.name + "-" + std::to_string(getpid())}}, twoCores());
  const pw::test::Road road = pw::test::waitScanhost(pid, dir, "run");
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);

  for (const std::string& text : road.lines) std::cout << c.name << ": " << text << "\n";
  EXPECT_EQ(road.exitCode, 4) << "the run ends with a sheet not judged\n" << road.log;
  pwtest::expectRightOrRefused(road.lines, b.truth, c.whole, {c.refused}, road.log);
  const std::string refusal = "sheet " + std::to_string(c.refused) + " was not judged: " + c.refusal;
  EXPECT_NE(road.log.find(refusal), std::string::npos) << refusal << "\n" << road.log;
  if (c.pictureError != nullptr) {
    EXPECT_NE(road.log.find("picture file could not be read: "), std::string::npos) << road.log;
    EXPECT_NE(road.log.find(c.pictureError), std::string::npos) << road.log;
  }
  // No side was read whole: Pagewright never held as much as the 1 GiB side.
  EXPECT_LT(children.ru_maxrss, 1L << 20) << "kB at the peak of scanhost or Pagewright";
}

void makeFolder(const std::string& path) { fs::create_directory(path); }
void makeLinkToItself(const std::string& path) { fs::create_symlink(fs::path(path).filename(), path); }
void makeUnreadableSide(const std::string& path) {
  fs::copy_file(sideFile(4, true), path);
  fs::permissions(path, fs::perms::none);
}
// A BMP file header and then nothing but a hole: 1 GiB on disk in name only.
void makeGiantSide(const std::string& path) {
  twtest::writeFile(path, {'B', 'M'});
  fs::resize_file(path, 1ull << 30);
}

// Side 7, sheet 4's first side, cannot be read.
constexpr const char* kSideUnread = "a side of the sheet could not be read";
// A side alone: the next side carries a paper code too.
constexpr const char* kFrontAlone = "a front without its back";

auto leaveOut(int sheet, bool front) {
  return [sheet, front](std::vector<std::string>& sides) {
    sides.erase(std::find(sides.begin(), sides.end(), sideFile(sheet, front)));
  };
}
auto scanTwice(int sheet, bool front) {
  return [sheet, front](std::vector<std::string>& sides) {
    auto at = std::find(sides.begin(), sides.end(), sideFile(sheet, front));
    sides.insert(at, *at);
  };
}

INSTANTIATE_TEST_SUITE_P(Batches, FolderBatch,
                         ::testing::Values(
                             // A side that is there but cannot be read is refused in its place; the batch goes on.
                             FolderCase{"folder_named_like_a_side", nullptr, 7, makeFolder, allSheetsBut(4), 4,
                                        kSideUnread, "is not a regular file"},
                             FolderCase{"link_to_itself", nullptr, 7, makeLinkToItself, allSheetsBut(4), 4, kSideUnread,
                                        "Too many levels of symbolic links"},
                             FolderCase{"side_without_read_permission", nullptr, 7, makeUnreadableSide, allSheetsBut(4),
                                        4, kSideUnread, "Permission denied"},
                             FolderCase{"side_of_1_GiB", nullptr, 7, makeGiantSide, allSheetsBut(4), 4, kSideUnread,
                                        "is larger than"},
                             // One side too many or too few: the side alone is refused, every other sheet paired right.
                             FolderCase{"front_first_sheet_front_twice", scanTwice(6, true), 0, nullptr,
                                        allSheetsBut(0), 6, kFrontAlone, nullptr},
                             FolderCase{"front_first_sheet_back_left_out", leaveOut(6, false), 0, nullptr,
                                        allSheetsBut(6), 6, kFrontAlone, nullptr},
                             FolderCase{"back_first_sheet_front_twice", scanTwice(5, true), 0, nullptr, allSheetsBut(0),
                                        6, kFrontAlone, nullptr},
                             FolderCase{"back_first_sheet_back_left_out", leaveOut(5, false), 0, nullptr,
                                        allSheetsBut(5), 5, kFrontAlone, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Names ----

struct Names {
  std::string comm;   // /proc/<pid>/comm: what top and ps show
  std::string argv0;  // the first word of ps's command line
};

Names namesOf(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  Names n;
  n.comm = pw::test::readText(proc + "comm");
  if (!n.comm.empty() && n.comm.back() == '\n') n.comm.pop_back();
  const std::string cmdline = pw::test::readText(proc + "cmdline");
  n.argv0 = cmdline.substr(0, cmdline.find('\0'));
  return n;
}

std::string lastPart(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The processes whose parent is pid.
std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = pw::test::readText(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int parent = 0;
    if (rest >> state >> parent && parent == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// Waits until the file holds text, for two minutes at most.
bool waitForText(const std::string& path, const std::string& text) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (pw::test::readText(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct NamesCase {
  const char* name;
  bool throughLink;  // Pagewright started through a link of another name, which ps would show
  std::map<std::string, std::string> env;
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class ProgramNames : public ::testing::TestWithParam<NamesCase> {};

// A scanner batch whose second page the manager holds back: while it waits, driver and Pagewright
// both run, and their names are read from /proc.
TEST_P(ProgramNames, WorkerAndDriverCarryTheirOwnNamesWhileTheyRun) {
  const NamesCase& c = GetParam();
  const Batch& b = batch();
  const std::string dir = b.dir + c.name + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  json pages = json::array();
  for (int sheet = 1; sheet <= 2; ++sheet)
    for (const auto& side : b.truth.Sheets[static_cast<size_t>(sheet - 1)].Sides)
      pages.push_back(b.truth.ScanFolder + side.File);
  const json source = {{"productName", "Feeder"},
                       {"manufacturer", "Test Maker"},
                       {"pages", pages},
                       {"holdAtPage", 2},
                       {"holdUntil", dir + "go"}};
  twtest::writeJson(dir + "twain.json", {{"log", dir + "calls.jsonl"}, {"sources", {source}}});
  std::vector<std::string> args = {"--templates", b.templates, "--scanner"};
  if (c.throughLink) {
    fs::create_symlink(PW_BIN_DIR_PATH "/Pagewright", dir + "pw-worker");
    args.insert(args.end(), {"--worker", dir + "pw-worker"});
  }
  std::map<std::string, std::string> env = c.env;
  env["PW_MSG_NAMESPACE"] = std::string("names-") + c.name + "-" + std::to_string(getpid());
  env["PW_TWAIN_CONFIG"] = dir + "twain.json";

  const int pid = pw::test::startScanhost(SCANHOST_PATH, dir, "run", args, env);
  // Once driver has opened the manager, both run until the held page is let go.
  const bool opened = waitForText(dir + "calls.jsonl", "MSG_OPENDSM");
  const std::vector<int> workers = childrenOf(pid);
  const std::vector<int> drivers = workers.size() == 1 ? childrenOf(workers[0]) : std::vector<int>{};
  const Names worker = workers.size() == 1 ? namesOf(workers[0]) : Names{};
  const Names driver = drivers.size() == 1 ? namesOf(drivers[0]) : Names{};
  twtest::writeFile(dir + "go", {});
  const pw::test::Road road = pw::test::waitScanhost(pid, dir, "run");

  ASSERT_TRUE(opened) << road.log;
  ASSERT_EQ(workers.size(), 1u) << road.log;
  ASSERT_EQ(drivers.size(), 1u) << road.log;
  EXPECT_EQ(worker.comm, "Pagewright");
  // Through the link, the first word is the link's, as its starter wrote it.
  if (!c.throughLink) EXPECT_EQ(lastPart(worker.argv0), "Pagewright") << worker.argv0;
  EXPECT_EQ(driver.comm, "driver");
  EXPECT_EQ(lastPart(driver.argv0), "driver") << driver.argv0;
  EXPECT_EQ(road.exitCode, 0) << road.log;
  EXPECT_EQ(road.lines.size(), 2u) << road.log;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramNames,
    ::testing::Values(
        // Pagewright starts itself again for its heap, through /proc/self/exe.
        NamesCase{"by_its_path", false, {}},
        // Its starter chose the heap setting: no second start, and the name is the link's.
        NamesCase{"through_a_link_of_another_name", true, {{"GLIBC_TUNABLES", "glibc.malloc.hugetlb=0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
