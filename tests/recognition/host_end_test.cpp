// After the batch, with nothing left to read, the host's end alone ends Pagewright.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_death.h"
#include "scanhost_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;

// The whole batch has reached the host, so no picture is left whose reading would look at the
// host, and Pagewright's own look for its host window is an hour away: only the host's end, as the
// message layer tells it, can end Pagewright now. The host is killed: its window's end shows as
// the close of its connection, or as the window's removal when the host had already seen the
// run's end and destroyed it.
TEST(HostDeath, HostsEndAloneEndsAnIdlePagewright) {
  pw::sheetgen::Options o;
  o.sheets = 3;
  o.judgeTypes = {1};
  o.perType = 1;
  const pwtest::Generated g = pwtest::generateBatch("hostend", o);
  fs::create_directories(g.out);
  const pid_t host = spawnScanhost(g.dir,
                                   {"--templates", g.templates, "--pictures", g.pictures, "--out", g.out, "--worker",
                                    TEST_WORKER_PATH, "--timeout", "900"},
                                   {"PWTEST_HOST_CHECK_MS=3600000"});
  ASSERT_NE(host, 0);
  const pid_t worker = workerOnceLinesCame(g.dir, host, static_cast<size_t>(o.sheets));
  ASSERT_NE(worker, 0) << "the batch did not reach the host";
  EXPECT_TRUE(workerEndsWithKilledHost(host, worker)) << "Pagewright outlived its host by a minute";
  std::error_code ec;
  fs::remove_all(g.dir, ec);
}

}  // namespace
