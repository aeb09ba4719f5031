// A host that dies in the middle of a long folder batch: Pagewright notices between two pictures
// and is gone within seconds, and nothing more appears in the result folder after that.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_death.h"
#include "intake_fixtures.h"
#include "sheetgen.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;

// Every file under dir with its size and modification time.
std::map<std::string, std::pair<uintmax_t, int64_t>> snapshot(const std::string& dir) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    out[e.path().string()] = {e.file_size(ec), static_cast<int64_t>(e.last_write_time(ec).time_since_epoch().count())};
  }
  return out;
}

TEST(HostDeath, PagewrightEndsWithItsHostMidBatch) {
  const std::string dir = pwtest::freshFolder("hostdeath");
  pw::sheetgen::Options o;
  // Enough that the host dies with most of the batch still to come (it dies after 50), and no
  // more: every sheet costs its generation and its recognition.
  o.sheets = 120;
  o.jpegScans = true;
  o.judgeTypes = {1, 2};
  o.perType = 2;
  o.student = pw::sheetgen::StudentMode::kCode;
  pw::sheetgen::Truth truth;
  ASSERT_EQ(pw::sheetgen::generate(o, dir + "gen/", &truth), "");
  fs::create_directories(dir + "templates");
  fs::rename(dir + "gen/template", dir + "templates/" + truth.Uuid);
  // The JPEG sides are read by the pattern of scan.ini beside Pagewright, as an installation does.
  fs::create_directories(dir + "worker");
  fs::copy_file(PAGEWRIGHT_PATH, dir + "worker/Pagewright");
  fs::copy_file(truth.ScanFolder + "scan.ini", dir + "worker/scan.ini");
  const std::string out = dir + "out/";
  fs::create_directories(out);

  const pid_t host = spawnScanhost(dir,
                                   {"--templates", dir + "templates", "--scan-ini", "--out", out, "--worker",
                                    dir + "worker/Pagewright", "--timeout", "900"},
                                   {});
  ASSERT_NE(host, 0);

  // Fifty sheets reach the host.
  ASSERT_TRUE(linesCame(dir, 50)) << "the batch did not get going";
  std::vector<pid_t> workers = childrenOf(host);
  ASSERT_EQ(workers.size(), 1u);
  const pid_t worker = workers[0];

  ASSERT_TRUE(killHost(host));
  const auto died = std::chrono::steady_clock::now();
  while (running(worker) && std::chrono::steady_clock::now() - died < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(running(worker)) << "Pagewright outlived its host by a minute";

  // It stopped in the middle of the batch.
  const auto atEnd = snapshot(out);
  size_t pictures = 0;
  for (const auto& [path, info] : atEnd)
    if (path.size() > 4 && path.substr(path.size() - 4) == ".png") ++pictures;
  EXPECT_LT(pictures, 2u * static_cast<size_t>(o.sheets));
  std::error_code ec;
  fs::remove_all(dir, ec);  // a batch of this size is not left behind
}

}  // namespace
