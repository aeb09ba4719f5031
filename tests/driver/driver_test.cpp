// driver with the real manager, through drivehost: pages, negotiation, the run's reports and
// the host's control messages.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "driver_run.h"
#include "fixture.h"

namespace drvtest {
namespace {

using twtest::readFile;
using twtest::writeFile;

// A real JPEG stream padded with zeros after its end to exactly n bytes (n >= its length), or
// for small n the start of one.
Bytes jpegOfSize(size_t n, unsigned seed) {
  Bytes j = twtest::encodeJpeg(twtest::noisePicture(64, 48, seed), 90);
  j.resize(n, 0);
  return j;
}

// A BMP file is a 14-byte file header followed by the DIB, so cutting those bytes off leaves what
// a DIB page should hold.
Bytes dibOf(const Bytes& bmp) { return Bytes(bmp.begin() + 14, bmp.end()); }

// A page logged without a size counts as 0, which fails the size checks instead of throwing.
int64_t mapSize(const json& page) { return page.value("mapSize", int64_t{0}); }

// ---- Pages ------------------------------------------------------------------------------------

TEST(DriverPages, JpegPagesArriveByteExactAndTheMappingGrows) {
  DriverRun r;
  // The sizes pick three paths: 10 bytes fit anywhere, 1572864 (1.5 MiB) is over the 1 MiB buffer
  // but under the 2 MiB mapping, and 3145728 (3 MiB) is over both.
  std::vector<Bytes> pages = {jpegOfSize(10, 1), jpegOfSize(1572864, 2), jpegOfSize(3145728, 3)};
  for (size_t i = 0; i < pages.size(); ++i) writeFile(r.page(std::to_string(i + 1) + ".jpg"), pages[i]);
  Result res = r.run();
  EXPECT_EQ(res.exitCode, 0);
  auto got = res.pages();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // A JPEG page reports 200 plus its byte count, so the 10-byte page gives 210. A DIB reports 0
    // and a refused page exactly 200.
    EXPECT_EQ(got[i]["lParam"], 200 + static_cast<int64_t>(pages[i].size()));
    EXPECT_EQ(readFile(got[i]["file"]), pages[i]) << "page " << i + 1;
  }
  EXPECT_EQ(mapSize(got[0]), 2097152);  // made at twice the 1 MiB collecting buffer
  EXPECT_EQ(mapSize(got[1]), 2097152);  // collected in it directly
  EXPECT_GT(mapSize(got[2]), 3145728);  // made anew, larger
  ASSERT_EQ(res.ends().size(), 1u);
  EXPECT_EQ(res.ends()[0]["end"], "done");
}

TEST(DriverPages, DibsArriveWholeWhenJpegIsRefused) {
  DriverRun r;
  r.source({{"refuse", {{{"cap", ICAP_COMPRESSION}, {"value", TWCP_JPEG}}}}});
  // The shapes cover row padding, since DIB rows are filled up to multiples of 4: 20 pixels at 24
  // bits take 60 bytes and need none, 31 at 8 bits go from 31 to 32, and 29 at 24 bits from 87 to
  // 88. The last has 2100 * 500 = 1,050,000 pixel bytes, just over 1 MiB.
  std::vector<Bytes> bmps = {
      twtest::makeBmp(twtest::noisePicture(20, 10, 4), 24, false),
      twtest::makeBmp(twtest::noisePicture(31, 17, 5), 8, false),     // biClrUsed 0: a full table
      twtest::makeBmp(twtest::noisePicture(29, 13, 6), 24, true),     // top-down
      twtest::makeBmp(twtest::noisePicture(700, 500, 7), 24, false),  // larger than the mapping
  };
  // The file names number the pages from 1, and got[i] is compared with page i + 1, so a change of
  // order shows as wrong bytes.
  for (size_t i = 0; i < bmps.size(); ++i) writeFile(r.page(std::to_string(i + 1) + ".bmp"), bmps[i]);
  Bytes jpeg = twtest::encodeJpeg(twtest::noisePicture(40, 30, 8), 90);
  writeFile(r.page("5.jpg"), jpeg);  // converted to a DIB
  Result res = r.run();
  EXPECT_EQ(res.exitCode, 0);
  auto got = res.pages();
  ASSERT_EQ(got.size(), 5u);
  // Each DIB in a mapping of exactly its size: the mapping is all the host can measure it by.
  for (size_t i = 0; i < bmps.size(); ++i) {
    EXPECT_EQ(got[i]["lParam"], 0);
    EXPECT_EQ(dibOf(readFile(got[i]["file"])), dibOf(bmps[i])) << "page " << i + 1;
    EXPECT_EQ(mapSize(got[i]), static_cast<int64_t>(dibOf(bmps[i]).size())) << "page " << i + 1;
  }
  // The source builds this DIB itself, so there is no file to match byte for byte; the decoded
  // pixels are compared instead.
  Bytes converted = dibOf(readFile(got[4]["file"]));
  EXPECT_EQ(twtest::dibPixels(converted).rgb, twtest::decodeJpeg(jpeg).rgb);
}

// ---- Negotiation ------------------------------------------------------------------------------

using Sets = std::vector<std::pair<int, double>>;

// Filters one ordered table by maker. A step's "when" indexes flag[], whose entry 0 is true, so
// the common steps stay in for everyone. Order and repeats count because the caller compares whole
// vectors: 0x0103, for example, is set to 0 at the start and to 2 near the end. With no flag set
// 17 of the 31 steps remain; Canon adds 6, Panasonic 5 and Fujitsu 3.
Sets expectedSequence(bool canon, bool panasonic, bool fujitsu) {
  struct Step {
    int when;  // 0 all, 1 canon, 2 panasonic, 3 fujitsu
    int cap;
    double value;
  } steps[] = {
      {0, 0x0103, 0}, {1, 0x803B, 0},  {1, 0x8069, 0}, {0, 0x1150, 0},   {0, 0x1151, 0},   {0, 0x1013, 1},
      {1, 0x8040, 1}, {0, 0x100B, 0},  {0, 0x0101, 2}, {0, 0x1118, 200}, {0, 0x1119, 200}, {0, 0x1002, 1},
      {0, 0x1007, 1}, {1, 0x80B8, 1},  {1, 0x80A2, 0}, {0, 0x1134, -2},  {0, 0x1156, 1},   {3, 0x8031, 2},
      {3, 0x1152, 0}, {3, 0x1122, 11}, {1, 0x8025, 1}, {2, 0x812B, 1},   {2, 0x8138, 1},   {0, 0x112D, 1},
      {0, 0x1150, 1}, {0, 0x1151, 1},  {2, 0x1151, 1}, {2, 0x8142, 0},   {2, 0x8141, 1},   {0, 0x0103, 2},
      {0, 0x0100, 6},
  };
  Sets out;
  bool flag[] = {true, canon, panasonic, fujitsu};
  for (const Step& s : steps)
    if (flag[s.when]) out.emplace_back(s.cap, s.value);
  return out;
}

TEST(DriverNegotiation, CapabilitySequenceByMaker) {
  struct Case {
    const char* maker;
    bool canon, panasonic, fujitsu;
  } cases[] = {
      {"CANON Inc.", true, false, false},
      {"Fujitsu PFU", false, false, true},
      {"Panasonic System Networks", false, true, false},
      {"Test Maker", false, false, false},
  };
  // The manufacturer text is all that differs between the sources, so a difference in the sequence
  // comes from it. The last maker matches no group and gets the common steps alone.
  for (const Case& c : cases) {
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    r.source({{"manufacturer", c.maker}});
    Result res = r.run();
    EXPECT_EQ(res.exitCode, 0) << c.maker;
    EXPECT_EQ(res.capabilitySets(), expectedSequence(c.canon, c.panasonic, c.fujitsu)) << c.maker;
    EXPECT_EQ(res.count("DAT_CAPABILITY", "MSG_RESETALL"), 1);
    EXPECT_EQ(res.count("DAT_CAPABILITY", "MSG_GET"), 0) << "no scan.ini: brightness and contrast stay";
    // JPEG refused: native transfer is set again after the compression.
    if (std::string(c.maker) == "Test Maker") {
      DriverRun refused;
      writeFile(refused.page("1.jpg"), jpegOfSize(2000, 1));
      refused.source({{"refuse", {{{"cap", ICAP_COMPRESSION}, {"value", TWCP_JPEG}}}}});
      // The refused compression set is expected in the list too, since the manager's log holds
      // calls that failed. The 17 common steps are followed by 0x0103 going back to 0, which makes
      // 18.
      Sets want = expectedSequence(false, false, false);
      want.emplace_back(0x0103, 0);
      EXPECT_EQ(refused.run().capabilitySets(), want);
    }
  }
}

TEST(DriverNegotiation, BrightnessFromScanIni) {
  struct Case {
    std::string ini;
    json answer;
    int exitCode;
    std::vector<double> set;  // brightness values set, in order
    int gets;
  } cases[] = {
      {"brightness=255", {{"answer", "enumeration"}, {"count", 11}, {"current", 5}}, 0, {1000.0}, 1},
      {"brightness=0", {{"answer", "enumeration"}, {"count", 11}, {"current", 0}}, 0, {}, 1},
      {"brightness=128", {{"answer", "enumeration"}, {"count", 3}, {"current", 0}}, 0, {0.0}, 1},
      {"brightness=256", {{"answer", "enumeration"}, {"count", 11}, {"current", 5}}, 0, {-1000.0}, 1},
      {"brightness=-1", {{"answer", "enumeration"}, {"count", 11}, {"current", 5}}, 0, {}, 0},
      {"brightness=abc", {{"answer", "enumeration"}, {"count", 11}, {"current", 5}}, 0, {}, 0},
      {"contrast=3", {{"answer", "enumeration"}, {"count", 11}, {"current", 5}}, 0, {}, 0},
      {"brightness=200", {{"answer", "range"}}, 3, {}, 1},
      {"brightness=200", {{"answer", "onevalue"}}, 3, {}, 1},
      {"brightness=200", {{"answer", "refused"}}, 3, {}, 1},
  };
  for (const Case& c : cases) {
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    r.scanIni("[setting]\n" + c.ini + "\n");
    r.source({{"brightness", c.answer}});
    Result res = r.run();
    // Names the case in failure messages, as several cases share the same ini text.
    std::string what = c.ini + " " + c.answer.dump();
    EXPECT_EQ(res.exitCode, c.exitCode) << what;
    std::vector<double> set;
    for (auto& [cap, v] : res.capabilitySets())
      if (cap == ICAP_BRIGHTNESS) set.push_back(v);
    EXPECT_EQ(set, c.set) << what;
    int gets = 0;
    // Counted by hand because Result::count() cannot filter by capability, and a read of another
    // one must not be taken for brightness.
    for (const auto& l : res.calls)
      if (l.value("msg", "") == "MSG_GET" && l.value("cap", 0) == ICAP_BRIGHTNESS) ++gets;
    EXPECT_EQ(gets, c.gets) << what;
    // The failure comes during negotiation, so the source must not have been enabled and no page
    // can exist.
    if (c.exitCode == 3) {
      EXPECT_TRUE(res.pages().empty()) << what;
      EXPECT_NE(res.stderrText.find("scan exception: "), std::string::npos) << what;
      EXPECT_EQ(res.count("DAT_USERINTERFACE", "MSG_ENABLEDS"), 0) << what;
    }
  }
}

TEST(DriverNegotiation, ContrastOnce) {
  DriverRun r;
  writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
  // Brightness is left out, so this also shows that contrast is handled without it.
  r.scanIni("[setting]\ncontrast=255\n");
  Result res = r.run();
  EXPECT_EQ(res.exitCode, 0);
  int gets = 0, sets = 0;
  for (const auto& l : res.calls) {
    // Lines without a capability count as 0 here and are skipped before their message is looked
    // at.
    if (l.value("cap", 0) != ICAP_CONTRAST) continue;
    if (l["msg"] == "MSG_GET") ++gets;
    if (l["msg"] == "MSG_SET") ++sets;
  }
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(sets, 1);
}

// ---- The run's reports --------------------------------------------------------------------------

TEST(DriverRunReports, EnableAndSourceChoice) {
  {  // check-status scans like success
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    r.source({{"enable", "checkstatus"}});
    Result res = r.run();
    EXPECT_EQ(res.exitCode, 0);
    EXPECT_EQ(res.pages().size(), 1u);
  }
  {  // a failing enable: the batch is over, nothing transferred
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    r.source({{"enable", "failure"}});
    Result res = r.run();
    // A failed enable still exits with 0, so the missing pages and the debug line are what tell
    // this case from a good scan.
    EXPECT_EQ(res.exitCode, 0);
    EXPECT_TRUE(res.pages().empty());
    EXPECT_NE(res.stderrText.find("src.enable failed"), std::string::npos);
  }
  {  // the default source does not open: the next one opens and becomes the default
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    // source() returns a reference to the member; a and b are copies, so changing b leaves A's
    // settings alone. Setting config["sources"] below makes run() use these two instead of the
    // folder source.
    json a = r.source({{"productName", "A"}, {"default", true}, {"open", "failure"}});
    json b = a;
    b["productName"] = "B";
    b["default"] = false;
    b["open"] = "success";
    r.config["sources"] = {a, b};
    Result res = r.run();
    EXPECT_EQ(res.exitCode, 0);
    EXPECT_EQ(res.pages().size(), 1u);
    std::vector<std::string> opened;
    bool setDefault = false;
    for (const auto& l : res.calls) {
      if (l.value("msg", "") == "MSG_OPENDS")
        opened.push_back(l["source"].get<std::string>() + ":" + std::to_string(l["rc"].get<int>()));
      // Holds the result of the last such call, and says that setting a default succeeded, not
      // which source was named.
      if (l.value("dat", "") == "DAT_IDENTITY" && l.value("msg", "") == "MSG_SET") setDefault = l["rc"] == 0;
    }
    // A is opened twice, once as the default and once more when the list is walked, and fails with
    // 1 both times before B opens with 0.
    EXPECT_EQ(opened, (std::vector<std::string>{"A:1", "A:1", "B:0"}));
    EXPECT_TRUE(setDefault);
  }
  {  // MSG_GETDEFAULT failing: the list is tried
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    // Only the question for the default fails; the source itself still opens, so the run must end
    // with 0.
    r.config["getDefault"] = "failure";
    EXPECT_EQ(r.run().exitCode, 0);
  }
}

TEST(DriverRunReports, ManagerLibraries) {
  struct Case {
    std::string name;
    bool fake;
    int exitCode;
    size_t pages;
  } cases[] = {
      {"", false, 3, 0},                // no manager at all
      {"libTWAINDSM.so", true, 3, 0},   // a library without DSM_Entry
      {"libTWAIN_32.so", false, 0, 1},  // only the older name
  };
  for (const Case& c : cases) {
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    // Replaces the working manager that the constructor put in place; with an empty name the
    // folder is left without one.
    r.manager(c.name, c.fake);
    Result res = r.run();
    EXPECT_EQ(res.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(res.pages().size(), c.pages) << c.name;
  }
  // A manager whose MSG_OPENDSM fails.
  DriverRun r;
  r.config["openDsm"] = "failure";
  EXPECT_EQ(r.run().exitCode, 3);
  // Without the manager's memory functions, containers and DIBs are heap blocks.
  DriverRun heap;
  // The small BMP takes the native road, as compression is refused, so its bytes show that a DIB
  // in a heap block is read whole.
  heap.config["entryPoint"] = false;
  heap.source({{"refuse", {{{"cap", ICAP_COMPRESSION}}}}});
  Bytes bmp = twtest::makeBmp(twtest::noisePicture(20, 10, 4), 24, false);
  writeFile(heap.page("1.bmp"), bmp);
  Result res = heap.run();
  EXPECT_EQ(res.exitCode, 0);
  ASSERT_EQ(res.pages().size(), 1u);
  EXPECT_EQ(dibOf(readFile(res.pages()[0]["file"])), dibOf(bmp));
}

TEST(DriverRunReports, EachWaitOutcome) {
  struct Case {
    const char* wait;
    std::vector<std::string> hostArgs;
    int exitCode;
  } cases[] = {
      {"xferready", {}, 0},
      {"closedsreq", {}, 0},
      {"closedsok", {}, 0},
      {"deviceevent", {}, 3},
      {"never", {"--on", "driver-window=post-stop"}, 4},
  };
  for (const Case& c : cases) {
    DriverRun r;
    writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
    r.source({{"wait", c.wait}});
    Result res = r.run(c.hostArgs);
    EXPECT_EQ(res.exitCode, c.exitCode) << c.wait;
    EXPECT_EQ(res.pages().size(), std::string(c.wait) == "xferready" ? 1u : 0u) << c.wait;
    // An upper bound, because a run that ends before any transfer may send no end report; two
    // would be wrong in every case.
    EXPECT_LE(res.ends().size(), 1u) << c.wait;
  }
}

// A page that fails keeps its place as a refusal (a JPEG stream of no bytes), so the pages after
// it pair as they were scanned.
TEST(DriverRunReports, PagesThatFailAreRefusedInTheirPlace) {
  DriverRun r;
  // Different seeds give the pages different bytes, so a page delivered in another's place is
  // noticed. At 200000 bytes page 2 is long enough to fail partway.
  for (int i = 1; i <= 3; ++i) writeFile(r.page(std::to_string(i) + ".jpg"), jpegOfSize(200000, i));
  writeFile(r.page("4.jpg"), Bytes{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  writeFile(r.page("5.jpg"), jpegOfSize(3000, 5));
  r.source({{"failAtPage", 2}});
  Result res = r.run();
  EXPECT_EQ(res.exitCode, 0);
  auto got = res.pages();
  ASSERT_EQ(got.size(), 5u);  // page 2 failed after its first strip, page 4 is no picture
  // Zero-based places of pages 2 and 4. A refusal reports 200 + 0 bytes = 200 and has no file to
  // read back.
  for (int refused : {1, 3}) {
    EXPECT_EQ(got[refused]["lParam"], 200) << refused;
    EXPECT_EQ(got[refused].value("refused", false), true) << refused;
    EXPECT_FALSE(got[refused].contains("file")) << refused;
  }
  // Each good page is compared with its own file: had the refusals been dropped, 3.jpg would
  // arrive at index 1 instead of 2.
  EXPECT_EQ(readFile(got[0]["file"]), readFile(r.page("1.jpg")));
  EXPECT_EQ(readFile(got[2]["file"]), readFile(r.page("3.jpg")));
  EXPECT_EQ(readFile(got[4]["file"]), readFile(r.page("5.jpg")));
  EXPECT_EQ(res.ends().size(), 1u);
}

TEST(DriverRunReports, MemoryBytesThatAreNoJpegAreRefused) {
  // Native transfer and JPEG compression refused: the source sends uncompressed rows.
  DriverRun r;
  writeFile(r.page("1.jpg"), jpegOfSize(2000, 1));
  // With both refused, memory transfer is what remains, but without JPEG compression. The page's
  // bytes are then raw rows, which must not be passed on as a JPEG.
  r.source({{"refuse",
             {{{"cap", ICAP_COMPRESSION}, {"value", TWCP_JPEG}}, {{"cap", ICAP_XFERMECH}, {"value", TWSX_NATIVE}}}}});
  Result res = r.run();
  EXPECT_EQ(res.exitCode, 0);
  ASSERT_EQ(res.pages().size(), 1u);
  EXPECT_EQ(res.pages()[0].value("refused", false), true);
  EXPECT_EQ(res.count("DAT_IMAGEMEMXFER", "MSG_GET"), 1) << "one strip of the whole page, then nothing sent";
}

// ---- Control ------------------------------------------------------------------------------------

class DriverControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three pages let the tests tell a run that was stopped after the first page (1) from one that
    // went through (3).
    for (int i = 1; i <= 3; ++i) writeFile(r.page(std::to_string(i) + ".jpg"), jpegOfSize(5000, i));
  }
  DriverRun r;
};

TEST_F(DriverControl, StopSentInTheFirstPageHandler) {
  // A sent message is handled while the page handler is still running, so the stop takes effect
  // before page 2 is fetched.
  Result res = r.run({"--on", "page#1=send-stop"});
  EXPECT_EQ(res.exitCode, 0);
  EXPECT_EQ(res.pages().size(), 1u);
  EXPECT_EQ(res.count("DAT_PENDINGXFERS", "MSG_RESET"), 1) << "pending pages are reset before disabling";
}

TEST_F(DriverControl, PostedStopIsNotSeenDuringTransfers) {
  // A posted message waits in the queue until someone fetches it. The transfers do not, so all
  // three pages arrive, unlike with the sent stop above.
  Result res = r.run({"--on", "page#1=post-stop"});
  EXPECT_EQ(res.exitCode, 0);
  EXPECT_EQ(res.pages().size(), 3u);
}

TEST_F(DriverControl, StopBeforeTransferReady) {
  // The delay holds back the source's ready signal so that the stop, posted as soon as driver's
  // window is known, comes first. Such a run exits with 4 and sends no end report, whereas a stop
  // during the pages exits with 0.
  r.source({{"waitDelayMs", 2000}});
  Result res = r.run({"--on", "driver-window=post-stop"});
  EXPECT_EQ(res.exitCode, 4);
  EXPECT_TRUE(res.pages().empty());
  EXPECT_TRUE(res.ends().empty());
}

TEST_F(DriverControl, SecondStopIgnored) {
  Result res = r.run({"--on", "page#1=send-stop,send-stop"});
  EXPECT_EQ(res.exitCode, 0);
  // The line must be there once; the second search starts one character later and must find
  // nothing.
  size_t first = res.stderrText.find("scan StopAcquire");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(res.stderrText.find("scan StopAcquire", first + 1), std::string::npos);
}

TEST_F(DriverControl, NextAcquireAfterAStopEndsTheBatch) {
  Result res = r.run({"--on", "page#1=send-stop,next-acquire"});
  EXPECT_EQ(res.exitCode, 0);
  // The end report comes inside the page handler, before the next-acquire action returns.
  int endAt = -1, doneAt = -1;
  // Positions in the host's log stand for order in time. The first end report counts. Both indexes
  // start at -1, so a missing end report fails the first check and a missing action-done line
  // fails the comparison.
  for (size_t i = 0; i < res.host.size(); ++i) {
    if (res.host[i].contains("end") && endAt < 0) endAt = static_cast<int>(i);
    if (res.host[i].value("action", "") == "next-acquire" && res.host[i]["ev"] == "action-done")
      doneAt = static_cast<int>(i);
  }
  ASSERT_GE(endAt, 0);
  EXPECT_LT(endAt, doneAt);
  EXPECT_EQ(res.host[endAt]["end"], "done");
}

TEST_F(DriverControl, NextAcquireDuringNegotiationKeepsTheBatch) {
  // The delay leaves time for the request to arrive before the first page. At that point it must
  // neither end the batch nor add a second end report, unlike the request after a stop in the test
  // above.
  r.source({{"waitDelayMs", 500}});
  Result res = r.run({"--on", "driver-window=next-acquire"});
  EXPECT_EQ(res.exitCode, 0);
  EXPECT_EQ(res.pages().size(), 3u);
  EXPECT_EQ(res.ends().size(), 1u);
}

TEST_F(DriverControl, HostDestroyedEndsDriver) {
  // The source never becomes ready, so it is the loss of the host's window that has to end the
  // wait.
  r.source({{"wait", "never"}});
  Result res = r.run({"--on", "driver-window=destroy"});
  // Stays null if no exit was logged; contains() is false on null, so the assertion stops the test
  // before the fields are read.
  json exited;
  for (const auto& l : res.host)
    if (l["ev"] == "exited") exited = l;
  // Exited after the host's window went, by itself: the host waits for it.
  ASSERT_TRUE(exited.contains("msSinceDestroy"));
  EXPECT_GE(exited["msSinceDestroy"].get<int>(), 0);
  // This is driver's own exit code as the host logged it, not the exit code of drivehost in
  // res.exitCode.
  EXPECT_EQ(exited["code"], 1);
  EXPECT_NE(res.stderrText.find("scan host=null"), std::string::npos);
}

TEST(DriverCommandLine, BadArgumentsExitAtOnce) {
  DriverRun r;
  std::string driver = r.appDir() + "/driver";
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"-start", "7fffff01"}},  // names no window
      {{"-START", "a0001"}},
      {{"-start"}},
      {{}},
  };
  // run() is not used here, so the environment is set in the test process itself and inherited by
  // each child that runDriverDirectly() forks.
  setenv("PW_MSG_NAMESPACE", ("drv-cmd-" + std::to_string(getpid())).c_str(), 1);
  setenv("PW_TWAIN_CONFIG", (r.dir().path() + "/twain.json").c_str(), 1);
  twtest::writeJson(r.dir().path() + "/twain.json",
                    {{"log", r.dir().path() + "/calls.jsonl"}, {"sources", json::array()}});
  for (const Case& c : cases) EXPECT_EQ(runDriverDirectly(driver, c.args), 1);
  // The configuration names this log file, so its absence shows that driver gave up on its
  // arguments before it touched the manager.
  EXPECT_FALSE(std::filesystem::exists(r.dir().path() + "/calls.jsonl")) << "the manager was never opened";
}

// ---- SANE ----------------------------------------------------------------------------------------

TEST(DriverSane, FeederGivesTenColourJpegPages) {
  twtest::TempDir sane;
  twtest::saneConfig(sane, {"test-picture \"Color pattern\""});
  DriverRun r;
  // Keeps run() from adding the folder source, so the pages can only come from SANE.
  r.config["sane"] = true;
  Result res = r.run();
  EXPECT_EQ(res.exitCode, 0);
  auto got = res.pages();
  ASSERT_EQ(got.size(), 10u);
  for (const auto& p : got) {
    // Rules out a DIB, which reports 0. A refused page would report 200 as well, so decoding the
    // file and checking its size is what proves a real picture.
    EXPECT_GE(p["lParam"].get<int64_t>(), 200);
    twtest::Rgb pic = twtest::decodeJpeg(readFile(p["file"]));
    EXPECT_EQ(pic.width, 629);
    EXPECT_EQ(pic.height, 787);
  }
  ASSERT_EQ(res.ends().size(), 1u);
  EXPECT_EQ(res.ends()[0]["end"], "done");
}

}  // namespace
}  // namespace drvtest
