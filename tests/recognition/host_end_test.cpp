// After the batch, with nothing left to read, the host's end alone ends Pagewright.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host_death.h"
#include "scanhost_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;

// The whole batch has reached the host, so no picture is left whose reading would look at the
// host, and Pagewright's own look for its host window is an hour away: only the host's end, as the
// message layer tells it, can end Pagewright now. The host is killed: its window's end shows as
// the close of its connection, or as the window's removal when the host had already seen the
// run's end and destroyed it. Either way Pagewright ends by itself: it does not outlive its host
// (this process collects it once it is orphaned), and the host never had to end it.
TEST(HostDeath, HostsEndAloneEndsAnIdlePagewright) {
  pw::sheetgen::Options o;
  o.sheets = 3;
  o.judgeTypes = {1};
  o.perType = 1;
  const pwtest::Generated g = pwtest::generateBatch("hostend", o);
  fs::create_directories(g.out);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Reaper {
    ~Reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } reaper;
  const pid_t host = spawnScanhost(g.dir,
                                   {"--templates", g.templates, "--pictures", g.pictures, "--out", g.out, "--worker",
                                    TEST_WORKER_PATH, "--timeout", "900"},
                                   {"PWTEST_HOST_CHECK_MS=3600000"});
  ASSERT_NE(host, 0);
  ASSERT_TRUE(linesCame(g.dir, static_cast<size_t>(o.sheets))) << "the batch did not reach the host";
  ASSERT_TRUE(killHost(host));

  // Pagewright, if it was still there when the host died, is now a child of this process.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t r;
  for (;;) {
    int status = 0;
    r = ::waitpid(-1, &status, WNOHANG);
    if (r > 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Pagewright did not end by itself";
      continue;
    }
    if (r < 0 || std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r, -1) << "Pagewright outlived its host by a minute";
  for (pid_t left : childrenOf(::getpid())) {  // an hour of a stray Pagewright is not left behind
    ::kill(left, SIGKILL);
    ::waitpid(left, nullptr, 0);
  }
  EXPECT_EQ(pwtest::readText(g.dir + "log.txt").find("did not end within"), std::string::npos)
      << "the host had to end Pagewright";
  std::error_code ec;
  fs::remove_all(g.dir, ec);
}

}  // namespace
