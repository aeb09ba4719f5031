// Pagewright as a process between the fake host and the fake driver: every message of the
// protocol in both directions, the request edge cases, scan control in both modes, the end of
// the process, printer mode and the command line.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "protocol.h"
#include "sandbox.h"

using nlohmann::json;
using namespace pw;
using namespace pw::test;
using namespace std::string_literals;

namespace {

uint64_t fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Result records the host received, in order.
Events jobs(const Events& host) {
  Events out;
  for (const auto& e : select(host, {{"ev", "recv"}, {"name", "COPYDATA_WRITE_CHECK_JOB"}}))
    if (e.contains("job")) out.push_back(e["job"]);
  return out;
}

std::vector<std::pair<int64_t, int64_t>> notices(const Events& host, const char* msg) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& e : select(host, {{"ev", "recv"}, {"msg", msg}}))
    out.emplace_back(e["wParam"].get<int64_t>(), e["lParam"].get<int64_t>());
  return out;
}

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// End markers the probe's runs took off the picture queue (1 end of batch, 2 scanner error).
std::vector<int> endMarkers(const Events& host) {
  std::vector<int> out;
  for (const auto& e : jobs(host))
    if (e["uuid"] == "end") out.push_back(e["quality"].get<int>());
  return out;
}

int64_t exitedAfterDestroyMs(const Events& host) {
  auto exited = select(host, {{"ev", "exited"}});
  if (exited.size() != 1 || !exited[0].contains("msSinceDestroy")) return -1;
  return exited[0]["msSinceDestroy"].get<int64_t>();
}

}  // namespace

// One scan of two batches with the probe: configuration and template requests answered during
// the send, result records, progress notices, the driver's announcement, pictures of both kinds
// through the shared memory, next batch, exit, and the host window's end.
TEST(ProtocolProcess, ScannerModeCarriesEveryMessageBothWays) {
  Sandbox sb("every");
  std::string worker = sb.installWorker(PW_PROBE);
  std::string a = bmpFile(5, 3), b = "\xFF\xD8jpeg stream one\xFF\xD9"s, c = bmpFile(7, 2),
              d = "\xFF\xD8second\0stream\xFF\xD9"s;
  sb.writeFile("a.bmp", a);
  sb.writeFile("b.jpg", b);
  sb.writeFile("c.bmp", c);
  sb.writeFile("d.jpg", d);
  sb.writeFile("empty.jpg", "");  // a JPEG stream of 0 bytes: lParam 200
  std::string bad = bmpFile(10, 10).substr(14, 140);
  bad[4] = static_cast<char>(0xE8);  // width 1000: the DIB claims more than the shared memory holds
  bad[5] = 0x03;
  sb.writeFile("bad.dib", bad);
  sb.installDriver({"--keep-open", "--batch", sb.path("a.bmp") + "," + sb.path("b.jpg"), "--batch",
                    sb.path("c.bmp") + "," + sb.path("d.jpg") + "," + sb.path("bad.dib") + "," + sb.path("empty.jpg")});
  const std::string config = R"({"keys":["12343","5"],"RecogMode":0})";
  sb.writeFile("config.json", config);
  int rc =
      sb.runHost({"--program", worker, "--config", sb.path("config.json"), "--on", "judge-end#1=send-904,next-scan",
                  "--on", "judge-end#2=exit-scan", "--on", "stop-acquire=wait:200,destroy"});
  ASSERT_EQ(rc, 0) << sb.readFile("host.out");
  Events host = sb.hostLog();
  Events driver = sb.driverLog();

  // Requests: sent, with a 32-bit token that the reply carries back.
  auto configs = select(host, {{"ev", "recv"}, {"msg", "WM_GET_CONFIG"}});
  ASSERT_EQ(configs.size(), 2u);
  for (const auto& e : configs) {
    EXPECT_EQ(e["how"], "sent");
    EXPECT_EQ(e["lParam"], 0);
    EXPECT_LE(e["wParam"].get<uint64_t>(), 0xFFFFFFFFull);
  }
  EXPECT_NE(configs[0]["wParam"], configs[1]["wParam"]);
  auto templates = select(host, {{"ev", "recv"}, {"name", "COPYDATA_QUERY_FORMAT_MODEL"}});
  ASSERT_EQ(templates.size(), 2u);  // key "5" is too short to ask for
  for (const auto& e : templates) {
    EXPECT_EQ(e["how"], "sent");
    EXPECT_EQ(e["data"], "1234");
    EXPECT_EQ(e["dwData"], COPYDATA_QUERY_FORMAT_MODEL);
  }
  auto replies = select(host, {{"ev", "reply"}, {"msg", "COPYDATA_FORMAT_MODEL_REPLY"}});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["wParam"], templates[0]["wParam"]);
  std::string reply = replies[0]["data"];
  std::string batchNumber = reply.substr(0, reply.find('\n'));

  // What the requests returned, as the probe reported it.
  Events j = jobs(host);
  auto first = [&](const std::string& uuid, int section) {
    for (const auto& e : j)
      if (e["uuid"] == uuid && e["section"] == section) return e;
    return json();
  };
  json cfg = first("cfg", 0);
  ASSERT_FALSE(cfg.is_null());
  EXPECT_EQ(cfg["json"], config);
  EXPECT_EQ(cfg["quality"], 0);
  json tpl = first("1234", 3);
  ASSERT_FALSE(tpl.is_null());
  EXPECT_EQ(tpl["batchSeq"], batchNumber);
  EXPECT_EQ(tpl["quality"], 0);
  EXPECT_EQ(json::parse(tpl["json"].get<std::string>())["folder"], "1234");
  json shortKey = first("", 5);
  ASSERT_FALSE(shortKey.is_null());
  EXPECT_EQ(shortKey["batchSeq"], "");
  EXPECT_EQ(shortKey["quality"], 1);

  // Pictures arrived whole, in order, one batch per run.
  Events pics;
  for (const auto& e : j)
    if (e["uuid"] == "pic") pics.push_back(e);
  ASSERT_EQ(pics.size(), 2u);
  json run1 = json::parse(pics[0]["json"].get<std::string>());
  json run2 = json::parse(pics[1]["json"].get<std::string>());
  ASSERT_EQ(run1.size(), 2u);
  ASSERT_EQ(run2.size(), 4u);  // the DIB beyond the shared memory keeps its place, without bytes
  EXPECT_EQ(run1[0]["kind"], "dib");
  EXPECT_EQ(run1[0]["size"], a.size() - 14);
  EXPECT_EQ(run1[0]["fnv"], std::to_string(fnv(a.substr(14))));
  EXPECT_EQ(run1[1]["kind"], "jpeg");
  EXPECT_EQ(run1[1]["size"], b.size());
  EXPECT_EQ(run1[1]["fnv"], std::to_string(fnv(b)));
  EXPECT_EQ(run2[0]["fnv"], std::to_string(fnv(c.substr(14))));
  EXPECT_EQ(run2[1]["fnv"], std::to_string(fnv(d)));
  EXPECT_EQ(run2[2]["kind"], "dib");
  EXPECT_EQ(run2[2]["size"], 0);
  EXPECT_EQ(run2[3]["kind"], "jpeg");
  EXPECT_EQ(run2[3]["size"], 0);

  // Notices: posted, with the counts of both runs.
  // Six pictures in all (the refused DIB counts): a notice after every second one.
  EXPECT_EQ(notices(host, "WM_SCAN_PROGRESS"), (Pairs{{1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}}));
  EXPECT_EQ(notices(host, "WM_JUDGE_PROGRESS"), (Pairs{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  for (const char* m : {"WM_SCAN_PROGRESS", "WM_JUDGE_PROGRESS"})
    for (const auto& e : select(host, {{"ev", "recv"}, {"msg", m}})) EXPECT_EQ(e["how"], "posted");
  auto stops = select(host, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}});
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["how"], "sent");
  EXPECT_GT(indexOf(host, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}}),
            indexOf(host, {{"ev", "action"}, {"action", "exit-scan"}}));
  // The record sent to Pagewright with dwData 904 was ignored: the next batch went on.
  EXPECT_EQ(select(host, {{"ev", "action"}, {"action", "send-904"}}).size(), 1u);

  // driver: one process, announced, continued by WM_NEXT_ACQUIRE, stopped by WM_STOP_ACQUIRE.
  EXPECT_EQ(select(driver, {{"ev", "start"}}).size(), 1u);
  EXPECT_EQ(select(driver, {{"ev", "send"}, {"msg", "WM_DRIVER_HWND"}}).size(), 1u);
  EXPECT_EQ(select(driver, {{"ev", "recv"}, {"msg", "WM_NEXT_ACQUIRE"}}).size(), 1u);
  auto driverStops = select(driver, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}, {"ignored", false}});
  EXPECT_GE(driverStops.size(), 1u);
  auto sends = select(driver, {{"ev", "send"}, {"msg", "WM_TRANSFERRED_DATA"}});
  ASSERT_EQ(sends.size(), 8u);
  EXPECT_EQ(sends[6]["lParam"], 200);
  EXPECT_EQ(sends[0]["lParam"], 0);
  EXPECT_EQ(sends[1]["lParam"], static_cast<int64_t>(b.size()) + 200);
  EXPECT_EQ(sends[2]["wParam"], 1);
  EXPECT_EQ(sends[2]["lParam"], 0);
  EXPECT_EQ(select(driver, {{"ev", "exit"}}).size(), 1u);

  EXPECT_GE(exitedAfterDestroyMs(host), 0);
  EXPECT_EQ(select(host, {{"ev", "exited"}})[0]["code"], 0);
}

// Reply slots at process level: a configuration reply of 0 bytes, a reply carrying a stale token,
// and template replies that are no usable answer.
TEST(ProtocolProcess, RepliesThatAreNoAnswer) {
  Sandbox sb("replies");
  std::string worker = sb.installWorker(PW_PROBE);
  std::filesystem::create_directory(sb.dir() / "pics");
  const std::string first = R"({"repeat":2,"keys":["111","221","331","441","551"]})";
  const std::string third = R"({"third":true})";
  sb.writeFile("c1.json", first);
  sb.writeFile("c2.json", "");
  sb.writeFile("c3.json", third);
  const std::string uuid = "0f8e3c1a-7d2b-4c55-9e01-23456789abcd";
  sb.writeFile("t1", uuid + "no line feed");
  sb.writeFile("t2", "");
  sb.writeFile("t3", uuid + "\n../outside");
  sb.writeFile("t4", "NOT-HEX\n44");
  sb.writeFile("t5", uuid + "\n55");
  int rc = sb.runHost({"--program",
                       worker,
                       "--folder",
                       sb.path("pics") + "/",
                       "--config",
                       sb.path("c1.json"),
                       "--config",
                       sb.path("c2.json"),
                       "--config",
                       sb.path("c3.json"),
                       "--stale-config-reply",
                       "--template-reply",
                       sb.path("t1"),
                       "--template-reply",
                       sb.path("t2"),
                       "--template-reply",
                       sb.path("t3"),
                       "--template-reply",
                       sb.path("t4"),
                       "--template-reply",
                       sb.path("t5"),
                       "--also-reply",
                       std::to_string(COPYDATA_WRITE_CHECK_JOB),
                       "--on",
                       "judge-end=destroy"});
  ASSERT_EQ(rc, 0) << sb.readFile("host.out");
  Events host = sb.hostLog();
  Events j = jobs(host);

  auto configs = select(host, {{"ev", "recv"}, {"msg", "WM_GET_CONFIG"}});
  auto stale = select(host, {{"ev", "reply"}, {"stale", true}});
  ASSERT_EQ(configs.size(), 3u);
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0]["wParam"], configs[0]["wParam"]);  // sent while request 2 waited
  EXPECT_NE(stale[0]["wParam"], configs[1]["wParam"]);
  // After each reply came a record of kind 904 with the same token: not a reply, ignored.
  EXPECT_EQ(select(host, {{"ev", "reply"}, {"msg", "copydata-" + std::to_string(COPYDATA_WRITE_CHECK_JOB)}}).size(),
            3u);

  Events cfg;
  for (const auto& e : j)
    if (e["uuid"] == "cfg") cfg.push_back(e);
  ASSERT_EQ(cfg.size(), 3u);
  EXPECT_EQ(cfg[0]["json"], first);
  EXPECT_EQ(cfg[1]["json"], "");  // 0 bytes: an empty text, no failure, neither stale nor 904 taken
  EXPECT_EQ(cfg[1]["quality"], 0);
  EXPECT_EQ(cfg[2]["json"], third);

  struct Expect {
    const char* uuid;
    int section;
    bool ok;
    const char* folder;
  } expects[] = {
      {"11", 1, false, ""}, {"22", 1, false, ""}, {"33", 1, false, ""}, {"44", 1, false, ""}, {"55", 1, true, "55"}};
  for (const auto& x : expects) {
    json found;
    for (const auto& e : j)
      if (e["uuid"] == x.uuid && e["section"] == x.section) found = e;
    ASSERT_FALSE(found.is_null()) << x.uuid;
    EXPECT_EQ(found["quality"], x.ok ? 0 : 1) << x.uuid;
    EXPECT_EQ(found["batchSeq"], x.ok ? uuid : "") << x.uuid;
    EXPECT_EQ(json::parse(found["json"].get<std::string>())["folder"], x.folder) << x.uuid;
  }
}

// Folder mode: the pictures come from numbered files, WM_NEXT_SCAN reads the folder again from
// its first file, WM_EXIT_SCAN ends the reading without telling the host, and no driver starts.
TEST(ProtocolProcess, FolderModeNextScanAndExitScan) {
  Sandbox sb("folder");
  std::string worker = sb.installWorker(PW_PROBE);
  sb.installDriver({});
  std::filesystem::create_directory(sb.dir() / "pics");
  sb.writeFile("pics/1", bmpFile(4, 4));
  sb.writeFile("pics/2", bmpFile(6, 2));
  int rc = sb.runHost({"--program", worker, "--folder", sb.path("pics") + "/", "--on", "judge-end#1=next-scan", "--on",
                       "judge-end#2=exit-scan,wait:400,destroy"});
  ASSERT_EQ(rc, 0) << sb.readFile("host.out");
  Events host = sb.hostLog();
  Events pics;
  for (const auto& e : jobs(host))
    if (e["uuid"] == "pic") pics.push_back(json::parse(e["json"].get<std::string>()));
  ASSERT_EQ(pics.size(), 2u);
  for (const auto& run : pics) {
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0]["name"], "1");
    EXPECT_EQ(run[1]["name"], "2");
  }
  EXPECT_EQ(notices(host, "WM_SCAN_PROGRESS"), (Pairs{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  EXPECT_TRUE(select(host, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}}).empty());
  EXPECT_TRUE(sb.driverLog().empty());
  EXPECT_GE(exitedAfterDestroyMs(host), 0);
}

// scan.ini beside Pagewright names the picture folder, the first number and the file pattern;
// a folder on the command line means scan.ini is not read at all.
TEST(ProtocolProcess, ScanIniFolderMode) {
  for (bool folderArgument : {false, true}) {
    SCOPED_TRACE(folderArgument ? "folder argument" : "scan.ini");
    Sandbox sb(folderArgument ? "ini-arg" : "ini");
    std::string worker = sb.installWorker(PW_PROBE);
    sb.installDriver({});
    std::filesystem::create_directory(sb.dir() / "pics");
    for (const char* n : {"1", "2", "3", "4"}) sb.writeFile(std::string("pics/") + n, bmpFile(2, 2));
    std::string pics = sb.path("pics") + "/";
    sb.writeFile("scan.ini", "; scanner settings\n[setting]\nbrightness=3\n[Scan]\nPath = " + pics +
                                 "\nstart=3\npattern=***.JPG\n");
    std::vector<std::string> args{"--program", worker, "--on", "judge-end=destroy"};
    if (folderArgument) args.insert(args.end(), {"--folder", pics});
    ASSERT_EQ(sb.runHost(args), 0) << sb.readFile("host.out");
    json ini, pictures;
    for (const auto& e : jobs(sb.hostLog())) {
      if (e["uuid"] == "ini") ini = json::parse(e["json"].get<std::string>());
      if (e["uuid"] == "pic") pictures = json::parse(e["json"].get<std::string>());
    }
    ASSERT_FALSE(ini.is_null());
    EXPECT_EQ(ini["scanPath"], pics);
    EXPECT_EQ(ini["scanStartIdx"], folderArgument ? 0 : 2);
    EXPECT_EQ(ini["pattern"], folderArgument ? "" : "***.JPG");
    EXPECT_EQ(ini["replace"], folderArgument ? 0 : 3);
    EXPECT_EQ(ini["extPos"], folderArgument ? -1 : 3);
    EXPECT_EQ(ini["jpeg"], folderArgument ? 0 : 1);
    ASSERT_EQ(pictures.size(), folderArgument ? 4u : 2u);
    EXPECT_EQ(pictures[0]["name"], folderArgument ? "1" : "3");
    EXPECT_TRUE(sb.driverLog().empty());
  }
}

// Scanner mode: WM_EXIT_SCAN stops driver and tells the host; the batch that driver left without
// an end report still ends, so the host learns that the run is over.
TEST(ProtocolProcess, ExitScanInScannerMode) {
  Sandbox sb("exitscan");
  std::string worker = sb.installWorker(PW_PROBE);
  sb.installDriver({"--keep-open", "--end", "none"});
  int rc = sb.runHost(
      {"--program", worker, "--on", "worker-window=wait:600,exit-scan", "--on", "judge-end=wait:200,destroy"});
  ASSERT_EQ(rc, 0) << sb.readFile("host.out");
  Events host = sb.hostLog();
  Events driver = sb.driverLog();
  EXPECT_EQ(select(driver, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}, {"ignored", false}}).size(), 1u);
  EXPECT_EQ(select(driver, {{"ev", "exit"}}).size(), 1u);
  auto stop = indexOf(host, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}, {"how", "sent"}});
  auto end = indexOf(host, {{"ev", "recv"}, {"msg", "WM_JUDGE_PROGRESS"}, {"lParam", 1}});
  EXPECT_GE(stop, 0);
  EXPECT_GT(end, stop);
  EXPECT_EQ(endMarkers(host), std::vector<int>{1});  // stopped on request: the end, not an error
  EXPECT_GE(exitedAfterDestroyMs(host), 0);
}

// The host window goes: Pagewright ends by itself (a Pagewright that stays makes the host, and so
// the test, wait for ever) and takes driver with it, also when driver sends one more report while
// it is told to stop, when it announces itself only after the host went, and when it never ends
// by itself. Pagewright's own look for the host window
// is an hour away here: the window's end comes to it from the message layer.
TEST(ProtocolProcess, HostWindowGoneEndsPagewrightAndDriver) {
  ::setenv("PWTEST_HOST_CHECK_MS", "3600000", 1);
  struct Unset {
    ~Unset() { ::unsetenv("PWTEST_HOST_CHECK_MS"); }
  } unset;
  struct Case {
    const char* name;
    std::vector<std::string> driver;
    bool driverEndsItself;
  } cases[] = {
      {"stops", {"--keep-open", "--end", "none"}, true},
      // Only Pagewright's stop ends it, and it reports once more while Pagewright waits for it.
      {"reports", {"--keep-open", "--end", "none", "--final-report", "--no-host-watch"}, true},
      {"hangs", {"--keep-open", "--end", "none", "--ignore-stop"}, false},
      // Still starting when the host goes: it announces its window only after that, and only
      // Pagewright's stop ends it.
      {"announces late", {"--keep-open", "--end", "none", "--no-host-watch", "--announce-late"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb(std::string("gone-") + c.name);
    std::string worker = sb.installWorker(PW_PROBE);
    sb.installDriver(c.driver);
    int rc = sb.runHost({"--program", worker, "--on", "worker-window=wait:600,destroy"});
    ASSERT_EQ(rc, 0) << sb.readFile("host.out");
    Events host = sb.hostLog();
    Events driver = sb.driverLog();
    EXPECT_GE(exitedAfterDestroyMs(host), 0);
    EXPECT_EQ(select(host, {{"ev", "exited"}})[0]["code"], 0);
    auto starts = select(driver, {{"ev", "start"}});
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(select(driver, {{"ev", "exit"}}).size(), c.driverEndsItself ? 1u : 0u);
    if (!c.driverEndsItself) {
      errno = 0;
      EXPECT_EQ(::kill(starts[0]["pid"].get<pid_t>(), 0), -1);  // ended by Pagewright
      EXPECT_EQ(errno, ESRCH);
    }
    if (std::string(c.name) == "reports") {
      auto last = select(driver, {{"ev", "send"}, {"msg", "WM_TRANSFERRED_DATA"}, {"wParam", 1}});
      EXPECT_EQ(last.size(), 1u);
    }
  }
}

// driver scans one batch per process: WM_NEXT_SCAN after it ended starts a new one.
TEST(ProtocolProcess, NextScanStartsANewDriverAfterTheOldOneEnded) {
  Sandbox sb("newdriver");
  std::string worker = sb.installWorker(PW_PROBE);
  sb.writeFile("a.bmp", bmpFile(3, 3));
  sb.installDriver({"--batch", sb.path("a.bmp") + "," + sb.path("a.bmp")});
  // An empty path means the scanner: the other keys are not read.
  sb.writeFile("scan.ini", "[scan]\npath=\nstart=9\npattern=****.jpg\n");
  int rc = sb.runHost({"--program", worker, "--on", "judge-end#1=next-scan", "--on", "judge-end#2=exit-scan", "--on",
                       "stop-acquire=destroy"});
  ASSERT_EQ(rc, 0) << sb.readFile("host.out");
  Events host = sb.hostLog();
  Events driver = sb.driverLog();
  EXPECT_EQ(select(driver, {{"ev", "start"}}).size(), 2u);
  EXPECT_EQ(select(driver, {{"ev", "send"}, {"msg", "WM_DRIVER_HWND"}}).size(), 2u);
  EXPECT_TRUE(select(driver, {{"ev", "recv"}, {"msg", "WM_NEXT_ACQUIRE"}}).empty());
  EXPECT_EQ(notices(host, "WM_SCAN_PROGRESS"), (Pairs{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  EXPECT_EQ(notices(host, "WM_JUDGE_PROGRESS"), (Pairs{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  for (const auto& e : jobs(host))
    if (e["uuid"] == "ini") {
      json ini = json::parse(e["json"].get<std::string>());
      EXPECT_EQ(ini["scanPath"], "");
      EXPECT_EQ(ini["scanStartIdx"], 0);
      EXPECT_EQ(ini["pattern"], "");
    }
}

// A driver that cannot be started, and one that reports a scanner error: scanning stops, the
// host is told, and the run ends.
TEST(ProtocolProcess, DriverMissingOrFailingEndsTheBatch) {
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "scanner error");
    Sandbox sb(missing ? "nodriver" : "scanerror");
    std::string worker = sb.installWorker(PW_PROBE);
    if (!missing) sb.installDriver({"--end", "error"});
    int rc = sb.runHost({"--program", worker, "--on", "judge-end=wait:300,destroy"});
    ASSERT_EQ(rc, 0) << sb.readFile("host.out");
    Events host = sb.hostLog();
    std::string out = sb.readFile("host.out");
    auto stop = indexOf(host, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}, {"how", "sent"}});
    EXPECT_GE(stop, 0);
    EXPECT_EQ(notices(host, "WM_JUDGE_PROGRESS"), (Pairs{{1, 0}, {1, 1}}));
    EXPECT_EQ(endMarkers(host), std::vector<int>{2});
    if (missing)
      EXPECT_NE(out.find("error: CreateProcess() failed..."), std::string::npos) << out;
    else
      EXPECT_EQ(select(sb.driverLog(), {{"ev", "send"}, {"wParam", 1}, {"lParam", 1}}).size(), 1u);
    EXPECT_GE(exitedAfterDestroyMs(host), 0);
  }
}

// Printer mode without a usable job posts failure as its last act; with one, the job text reaches
// printing whole and the folder written with backslashes is found.
TEST(ProtocolProcess, PrinterModeReportsItsOutcome) {
  {
    Sandbox sb("printer-nojob");
    std::string worker = sb.installWorker(PW_PAGEWRIGHT);
    std::filesystem::create_directories(sb.dir() / "dirjob" / "data.zip");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--", "-printer", "@title"},
          std::vector<std::string>{"--mode", "printer", "--job-folder", sb.path("nowhere") + "/"},
          std::vector<std::string>{"--mode", "printer", "--job-folder", sb.path("dirjob") + "/"}}) {
      std::filesystem::remove(sb.dir() / "host.log");
      int rc = sb.runHost([&] {
        std::vector<std::string> all{"--program", worker};
        all.insert(all.end(), args.begin(), args.end());
        return all;
      }());
      ASSERT_EQ(rc, 0);
      Events host = sb.hostLog();
      auto recv = select(host, {{"ev", "recv"}});
      ASSERT_EQ(recv.size(), 1u) << args.back();
      EXPECT_EQ(recv[0]["msg"], "WM_PRINTER_DONE");
      EXPECT_EQ(recv[0]["how"], "posted");
      EXPECT_EQ(recv[0]["wParam"], 1);
      EXPECT_EQ(recv[0]["lParam"], 0);
      EXPECT_EQ(select(host, {{"ev", "exited"}})[0]["code"], 0);
    }
  }
  {
    Sandbox sb("printer-job");
    std::string worker = sb.installWorker(PW_PROBE);
    std::filesystem::create_directory(sb.dir() / "cadrel_printer");
    const std::string job = "{\"title\":\"期中考试\",\"raw\":\"a\0b\"}"s;
    sb.writeFile("cadrel_printer/data.zip", job);
    std::string folder = sb.path("cadrel_printer") + "/";
    for (char& ch : folder)
      if (ch == '/') ch = '\\';
    int rc = sb.runHost({"--program", worker, "--mode", "printer", "--job-folder", folder});
    ASSERT_EQ(rc, 0);
    auto recv = select(sb.hostLog(), {{"ev", "recv"}});
    ASSERT_EQ(recv.size(), 1u);
    EXPECT_EQ(recv[0]["msg"], "WM_PRINTER_DONE");
    EXPECT_EQ(recv[0]["wParam"], 0);
    EXPECT_EQ(sb.readFile("cadrel_printer/output.pdf"), job);
  }
}

// The command line: too few arguments, an unknown mode, no host window: Pagewright ends at once
// with exit code 0, sends nothing and starts no driver.
TEST(ProtocolProcess, ArgumentTable) {
  Sandbox sb("args");
  std::string worker = sb.installWorker(PW_PAGEWRIGHT);
  sb.installDriver({});
  EXPECT_EQ(sb.run(worker, {}), 0);
  EXPECT_EQ(sb.run(worker, {"-scan"}), 0);
  EXPECT_EQ(sb.run(worker, {"-scan", kHostWindowTitle}), 0);  // no window has that title here

  std::filesystem::create_directory(sb.dir() / "job");
  sb.writeFile("job/data.zip", "{}");
  const std::vector<std::string> cases[] = {
      {"--", "-bogus", "@title"},
      {"--", "-SCAN", "@title"},
      {"--", "-scan", "no such title"},
      {"--", "-printer", "no such title", sb.path("job") + "/"},
  };
  for (const auto& args : cases) {
    std::filesystem::remove(sb.dir() / "host.log");
    std::vector<std::string> all{"--program", worker};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_EQ(sb.runHost(all, 10000), 0) << args[1];
    Events host = sb.hostLog();
    EXPECT_TRUE(select(host, {{"ev", "recv"}}).empty()) << args[1];
    auto exited = select(host, {{"ev", "exited"}});
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0]["code"], 0);
  }
  EXPECT_TRUE(sb.driverLog().empty());
}

// Without intake, recognition and printing the shell still ends every batch and reports every
// print job, so its host never waits for ever.
TEST(ProtocolProcess, ShellWithoutModulesStillEndsEveryBatch) {
  Sandbox sb("shell");
  std::string worker = sb.installWorker(PW_SHELL_ONLY);
  {
    int rc = sb.runHost({"--program", worker, "--on", "judge-end=wait:300,destroy"});  // no driver here
    ASSERT_EQ(rc, 0) << sb.readFile("host.out");
    Events host = sb.hostLog();
    EXPECT_EQ(notices(host, "WM_JUDGE_PROGRESS"), (Pairs{{0, 1}}));
    EXPECT_GE(indexOf(host, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}}), 0);
    EXPECT_NE(sb.readFile("host.out").find("驱动异常"), std::string::npos);
  }
  {
    std::filesystem::remove(sb.dir() / "host.log");
    std::filesystem::create_directory(sb.dir() / "pics");
    sb.writeFile("pics/1", bmpFile(2, 2));
    int rc = sb.runHost({"--program", worker, "--folder", sb.path("pics") + "/", "--on", "judge-end#1=next-scan",
                         "--on", "judge-end#2=destroy"});
    ASSERT_EQ(rc, 0) << sb.readFile("host.out");
    Events host = sb.hostLog();
    EXPECT_EQ(notices(host, "WM_JUDGE_PROGRESS"), (Pairs{{0, 1}, {0, 1}}));
    EXPECT_LT(indexOf(host, {{"ev", "recv"}, {"msg", "WM_STOP_ACQUIRE"}}), 0);
  }
  {
    std::filesystem::remove(sb.dir() / "host.log");
    std::filesystem::create_directory(sb.dir() / "job");
    sb.writeFile("job/data.zip", "{}");
    int rc = sb.runHost({"--program", worker, "--mode", "printer", "--job-folder", sb.path("job") + "/"});
    ASSERT_EQ(rc, 0);
    auto recv = select(sb.hostLog(), {{"ev", "recv"}});
    ASSERT_EQ(recv.size(), 1u);
    EXPECT_EQ(recv[0]["msg"], "WM_PRINTER_DONE");
    EXPECT_EQ(recv[0]["wParam"], 1);
  }
}
