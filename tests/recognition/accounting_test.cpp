// Every sheet handed over is accounted for: scanhost hosts Pagewright (judging by the stand-in
// of the test worker) over batches in which some sheets cannot be judged; each of those still
// reaches the host as a record of its own, and scanhost's lines and exit code name them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "intake_fixtures.h"
#include "json.h"
#include "protocol.h"
#include "run_tasks.h"
#include "scanhost_fixture.h"
#include "sheetgen.h"

namespace {

using namespace pwtest;

void overwrite(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

TEST(Accounting, EverySheetHandedOverReachesTheHost) {
  struct Case {
    const char* name;
    int sheets;
    std::vector<int> damagedCodes;
    const char* unmatched;  // sheets the stand-in matching finds no paper for
    std::function<void(const Generated&)> spoil;
    std::vector<int> unjudged;  // sheet numbers
  };
  const Case cases[] = {
      {"unreadable side",
       3,
       {},
       "",
       [](const Generated& g) { overwrite(g.pictures + g.truth.Sheets[1].Sides[1].File, "not a picture"); },
       {2}},
      {"unreadable layout",
       2,
       {},
       "",
       [](const Generated& g) { overwrite(g.templates + g.truth.Uuid + "/JSON.txt", "{\"broken\":"); },
       {1, 2}},
      {"code-less matching fails", 3, {2}, "2,", [](const Generated&) {}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pw::sheetgen::Options o;
    o.sheets = c.sheets;
    o.damaged = c.damagedCodes;
    Generated g = generateBatch(std::string("acct-") + std::to_string(&c - cases), o);
    c.spoil(g);
    ::setenv("PWTEST_UNMATCHED", c.unmatched, 1);
    Outcome r = runScanhost(g, {"--worker", TEST_WORKER_PATH});
    ::unsetenv("PWTEST_UNMATCHED");

    EXPECT_EQ(r.exitCode, 4) << r.log;
    ASSERT_EQ(r.lines.size(), static_cast<size_t>(c.sheets)) << r.log;  // one report per sheet
    const std::string key = g.truth.Sections[0].PaperKey;
    std::vector<int> named;
    for (const std::string& line : r.lines) {
      auto f = fields(line);
      ASSERT_GE(f.size(), 5u) << line;
      auto sheetNo = pw::unjudgedSheetNo(f[0]);
      const bool notJudged = line.size() > 11 && line.substr(line.size() - 11) == " not judged";
      EXPECT_EQ(sheetNo.has_value(), notJudged) << line;
      if (!sheetNo) continue;
      named.push_back(static_cast<int>(*sheetNo));
      EXPECT_EQ(f[1], key) << line;  // under the paper the desktop knows the batch by
      EXPECT_EQ(f[2], "0") << line;  // the lowest quality: an abnormal sheet
      EXPECT_EQ(readText(g.out + "records/" + f[0] + ".json"), pw::unjudgedResultJson());
      EXPECT_NE(r.log.find("sheet " + std::to_string(*sheetNo) + " was not judged: "), std::string::npos) << r.log;
    }
    EXPECT_EQ(named, c.unjudged);
    const std::string tally = std::to_string(c.sheets - static_cast<int>(c.unjudged.size())) + " sheet(s) judged, " +
                              std::to_string(c.unjudged.size()) + " not judged";
    EXPECT_NE(r.log.find(tally), std::string::npos) << r.log;
  }
}

TEST(Accounting, UnjudgedBatchSequenceNamesRoundTrip) {
  EXPECT_EQ(pw::unjudgedBatchSeq(7), "unjudged_7");
  EXPECT_EQ(pw::unjudgedSheetNo("unjudged_7"), 7);
  EXPECT_EQ(pw::unjudgedSheetNo("unjudged_123456"), 123456);
  for (const char* other :
       {"", "unjudged_", "unjudged_07", "unjudged_7x", "0f8fad5b_0_7", "Unjudged_7", "unjudged_1234567890123456789"})
    EXPECT_FALSE(pw::unjudgedSheetNo(other).has_value()) << other;
}

}  // namespace
