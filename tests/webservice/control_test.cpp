// Fault rules and their counting, the control key, the request log, the table of every
// endpoint with its success and error statuses, secrets kept out of log and database, restarts
// and the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common.h"
#include "raw.h"

namespace pw::test {
namespace {

namespace fs = std::filesystem;

using ControlTest = ServiceTest;

// A rule lets its first skip matches pass, then acts on the next times matches, then lets the rest
// through. With skip 1 and times 2, four requests give 200, 503, 503, 200.
TEST_F(ControlTest, FaultRulesSkipCountAndStop) {
  Api a = wang();
  int id = ws.addFault({{"method", "GET"},
                        {"path", "/users/*"},
                        {"skip", 1},
                        {"times", 2},
                        {"status", 503},
                        {"body", R"({"errcode":503001,"errmsg":"维护中"})"}});
  // Rule ids start above zero.
  EXPECT_GT(id, 0);
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(a.get("/users/list/u").status);
  EXPECT_EQ(got, (std::vector<int>{200, 503, 503, 200}));
  Reply r = [&] {
    ws.addFault({{"path", "/user"}, {"status", 500}, {"body", "{\"errmsg\":\"x\"}"}, {"times", 1}});
    return a.get("/user");
  }();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.j()["errmsg"], "x");
  EXPECT_EQ(a.get("/user").status, 200) << "times 1";
  // Another method does not match.
  ws.addFault({{"method", "POST"}, {"path", "/unionexam/*"}, {"status", 500}});
  EXPECT_EQ(a.get("/unionexam/all/list").status, 200);
  json f = ws.faults();
  EXPECT_EQ(f[0]["seen"], 4);
  EXPECT_EQ(f[0]["hits"], 2);
  EXPECT_EQ(f[2]["hits"], 0);
  // Unlimited until cleared.
  ws.addFault({{"path", "/students/list/full"}, {"status", 502}});
  // The rule's path has no query, yet it matches requests that carry one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.get("/students/list/full?force=1").status, 502);
  ws.clearFaults();
  EXPECT_EQ(a.get("/students/list/full?force=1").status, 200);
}

TEST_F(ControlTest, HeldRequestsWaitForTheirReleaseOrTheClear) {
  Api a = wang();
  // The number of requests a rule is holding now, found by its id. An unknown rule gives -1, which
  // cannot be mistaken for a count of zero.
  auto waiting = [&](int id) {
    for (const auto& f : ws.faults())
      if (f["id"] == id) return f["waiting"].get<int>();
    return -1;
  };
  // Polls up to 6000 times with 10 ms between, so about a minute at most, and returns the last
  // answer of the condition. A rule that never holds thus fails the test instead of hanging it
  // here.
  auto until = [](auto cond) {
    for (int i = 0; i < 6000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  };
  int held = ws.addFault({{"path", "/unionexam/all/list"}, {"hold", true}, {"times", 2}});
  std::atomic<int> answered{0};
  std::vector<std::thread> ts;
  // Each thread adds 1 if its answer is 200 and 0 otherwise, so answered stays 0 as long as both
  // are held.
  for (int i = 0; i < 2; ++i) ts.emplace_back([&] { answered += a.get("/unionexam/all/list").status == 200; });
  // EXPECT and not ASSERT: returning here would destroy threads that are still joinable, which
  // ends the whole test program.
  EXPECT_TRUE(until([&] { return waiting(held) == 2; }));
  // Others are served meanwhile, and the held ones stay held.
  EXPECT_EQ(a.get("/user").status, 200);
  EXPECT_EQ(answered, 0);
  // The release has to come before the joins, because the threads are waiting for replies that the
  // rule holds back.
  ws.releaseFault(held);
  for (auto& t : ts) t.join();
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(waiting(held), 0);
  // Past its times the rule holds nothing.
  EXPECT_EQ(a.get("/unionexam/all/list").status, 200);

  // Clearing the rules lets a held request go on too.
  int cleared = ws.addFault({{"path", "/students/list/full"}, {"hold", true}});
  std::thread t([&] { answered += a.get("/students/list/full?force=1").status == 200; });
  // The result is kept and checked after the clear and the join, so the thread is released and
  // gone whichever way the wait ended.
  const bool heldThere = until([&] { return waiting(cleared) == 1; });
  ws.clearFaults();
  t.join();
  EXPECT_TRUE(heldThere);
  EXPECT_EQ(answered, 3);
  // The clear removed the earlier rule as well, so its id can no longer be released.
  EXPECT_THROW(ws.releaseFault(held), std::runtime_error);
}

TEST_F(ControlTest, DelaysBlockNobodyElseAndTruncationCutsTheBody) {
  Api a = wang();
  ws.addFault({{"path", "/unionexam/all/list"}, {"delay_ms", 400}});
  // Twenty delayed requests at once are all answered: the pool is larger than that.
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  // Served one after another, twenty requests of 400 ms would take eight seconds; the request for
  // /user below is sent while they are under way.
  for (int i = 0; i < 20; ++i) ts.emplace_back([&] { ok += a.get("/unionexam/all/list").status == 200; });
  EXPECT_EQ(a.get("/user").status, 200);
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 20);
  for (const auto& e : ws.log())
    if (e["path"] == "/unionexam/all/list") {
      // The logged time includes the delay that the rule added.
      EXPECT_GE(e["ms"].get<int>(), 400);
    }

  // The full body is fetched before the rule exists, to have something to compare the cut one
  // with.
  const std::string whole = a.get("/users/list/u").body;
  ws.addFault({{"path", "/users/list/u"}, {"truncate_after", 10}, {"times", 1}});
  {
    // The first ten bytes of the body come, and then the connection ends.
    Raw r(ws.port());
    std::string head = "GET /users/list/u HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The request is built by hand but with the usual headers of a, the token among them, so that
    // it passes the login check and reaches the list.
    for (const auto& [k, v] : a.headers()) head += k + ": " + v + "\r\n";
    ASSERT_TRUE(r.send(head + "\r\n"));
    const std::string got = r.reply();
    EXPECT_TRUE(r.closed());
    // The body begins four characters after the start of the blank line, that is, behind its two
    // line breaks.
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), whole.substr(0, 10));
  }
  EXPECT_EQ(a.get("/users/list/u").body, whole);
  // Status and truncation together; and on signed addresses.
  json rec = a.post("/answerimage/full/url",
                    recordBody(userId(a), paperNamed(a, "高一数学周测")["paper_uuid"], "20240101", json::array(), 1))
                 .j();
  // Signed addresses lie under /blobs/, so a rule can reach uploads too. The failed upload does
  // not use up the address: the same one works on the second try.
  ws.addFault({{"method", "PUT"}, {"path", "/blobs/*"}, {"status", 500}, {"times", 1}});
  EXPECT_EQ(a.signedPut(rec["json_url"], "{}").status, 500);
  EXPECT_EQ(a.signedPut(rec["json_url"], "{}").status, 200);
}

// A missing key and a wrong key both get 404, so the reply does not tell that a control path
// exists.
TEST_F(ControlTest, ControlNeedsTheKey) {
  httplib::Client c("127.0.0.1", ws.port());
  EXPECT_EQ(c.Get("/_control/log")->status, 404);
  EXPECT_EQ(c.Get("/_control/log", {{"X-Control-Key", "wrong"}})->status, 404);
  EXPECT_EQ(c.Get("/_control/log", {{"X-Control-Key", ws.controlKey()}})->status, 200);
}

// The program is started directly here, because this test needs it to run without a control key.
// Port 0 lets the system choose a free port, which is then read from the line the service prints.
TEST(NoControl, WithoutAKeyThereIsNoControlApi) {
  // mkdtemp writes the final name into this array, so it must be a writable copy and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/pw-ws-nokey.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe, the parent's way to learn the port.
    dup2(out[1], 1);
    execl(WebServiceProcess::programPath().c_str(), "webservice", "--data", tmpl, "--port", "0", nullptr);
    // Reached only if execl fails. _exit leaves at once, so the child does not go on running the
    // tests as a second copy of the parent.
    _exit(127);
  }
  // The parent has to close its own copy of the write end, or the read below would never see the
  // end of the pipe if the child died.
  close(out[1]);
  char buf[128] = {};
  std::string line;
  // One read may bring just part of the line, so the pieces are joined until the line break
  // arrives or the pipe ends.
  while (line.find('\n') == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  // Skips the fixed words in front of the port; atoi then stops at the line break, so
  // "...127.0.0.1:45123" gives 45123.
  int port = std::atoi(line.c_str() + std::strlen("webservice listening on http://127.0.0.1:"));
  httplib::Client c("127.0.0.1", port);
  // An empty key is sent on purpose: a service that was given no key must not take the empty
  // header as a match.
  auto r = c.Get("/_control/log", {{"X-Control-Key", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(out[0]);
  fs::remove_all(tmpl);
}

TEST_F(ControlTest, RequestLogLines) {
  Api a = wang();
  a.get("/papers/list/thumbnails?page=1&per_page=650");
  std::string token = a.put("/captchas", {{"captcha_token", ""}}).j()["captcha_token"];
  httplib::Client c("127.0.0.1", ws.port());
  c.Get(("/captchas/" + token).c_str());
  json log = ws.log();
  // Four requests were made: login, thumbnails, captcha order and picture. Reading the log through
  // the control path adds no line of its own.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/authorizations");
  EXPECT_EQ(log[0]["status"], 201);
  EXPECT_GT(log[0]["bytes"].get<int>(), 0);
  EXPECT_EQ(log[1]["path"], "/papers/list/thumbnails?page=1&per_page=650");
  // The log lists headers by bare name; an entry that also held the value would not equal this
  // text.
  EXPECT_NE(std::find(log[1]["headers"].begin(), log[1]["headers"].end(), "Authorization"), log[1]["headers"].end());
  EXPECT_EQ(log[3]["path"], "/captchas/*") << "the captcha token stays out of the log";
  for (const auto& e : log)
    for (const char* k : {"t", "method", "path", "status", "ms", "headers", "bytes"}) EXPECT_TRUE(e.contains(k)) << k;
  // The file holds the same lines.
  std::ifstream in(ws.dataDir() + "/requests.log");
  std::string line;
  // n is both the index into the log from the control path and the count of lines in the file, so
  // order and number are checked together.
  size_t n = 0;
  while (std::getline(in, line)) EXPECT_EQ(json::parse(line), log[n++]);
  EXPECT_EQ(n, 4u);
}

// ---------------------------------------------------------------- the table

struct Endpoint {
  std::string method;
  std::string path;  // {id} stands for the id under test, {user}, {paper} for the sample's
  std::string body;  // JSON text, {id} likewise
  // An empty id marks an endpoint without one; the checks for bad and unknown ids are then left
  // out.
  std::string id;    // the valid id
  // Decides the form of the unknown id: 32 times "f" for a hex id, 999999999 for a numeric one. It
  // must be well formed, or the answer would be 400 and not 404.
  bool hexId;        // else digits
  int ok;
  bool foreign;  // the north school's object, refused to an east-only user
};

class TableTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, as the login below already needs the running service.
    ServiceTest::SetUp();
    a = wang();
    user = userId(a);
    json p = paperNamed(a, "高一数学周测");
    paper = p["paper_uuid"];
    rule = p["score_rule_uuid"];
    // A finished sheet gives the table an image id that the list, detail, correction and delete
    // rows can work on.
    image = submitSheet(a, user, paper, "20240101", json::array(), {"p0"}, json::array());
    json pair = a.get("/anomapaper/paper/url?user_id=" + user + "&name=img.jpg").j();
    pairId = pair["uuid"];
    // Both pictures of the pair are uploaded so that the update row finds a complete one.
    a.signedPut(pair["signed_urls"][0], "a");
    a.signedPut(pair["signed_urls"][1], "b");
    auth = "";
  }

  // The rows are built from the ids that SetUp stored and share the same objects, so their order
  // matters. The two deleting rows stand last, the sheet before the score rule; a new row that
  // needs either must go above them.
  std::vector<Endpoint> table() const {
    const std::string rec = R"({"sections":[{"section":0,"page":0}],"student_number":"1","user_id":")" + user +
                            R"(","paper_id":"{id}","answers":[],"absence":0,"PicFormat":0,"soft":{}})";
    return {
        {"GET", "/user", "", "", true, 200, false},
        {"GET", "/students/list/full?force=1", "", "", true, 200, false},
        {"GET", "/users/list/u", "", "", true, 200, false},
        {"GET", "/unionexam/all/list", "", "", true, 200, false},
        {"GET", "/papers/list/thumbnails?page=1&per_page=650", "", "", true, 200, false},
        {"GET", "/templets/{id}", "", paper, false, 200, true},
        {"POST", "/answerimage/full/url", rec, paper, false, 200, true},
        {"POST", "/answers/images/process", R"([{"uuid":")" + paper + R"(","image_uuid":"{id}","questions":[]}])",
         image, true, 200, true},
        {"POST", "/answerimage/full/status",
         R"({"image_ids":["{id}"],"paper_id":")" + paper + R"(","user_id":")" + user + R"(","status":1})", image, true,
         204, true},
        {"GET", "/anomapaper/paper/url?user_id={id}&name=img.jpg", "", user, true, 200, false},
        {"POST", "/anomapaper/paper/update", R"({"status":1,"ids":["{id}"]})", pairId, true, 204, true},
        {"GET", "/answerimage/full/list?user_id=" + user + "&paper_id={id}", "", paper, false, 200, true},
        {"GET", "/answerimage/{id}/full", "", image, true, 200, true},
        {"POST", "/answerimage/full/{id}", R"({"answers":[{"number":"1","score":1}]})", image, true, 204, true},
        {"POST", "/papers/{id}/answers", R"({"image_uuids":[]})", paper, false, 201, true},
        {"GET", "/papers/{id}/questions?type=1", "", paper, false, 200, true},
        {"GET", "/answerimage/full/missing/list?paper_uuid={id}&download=0&class_only=0", "", paper, false, 200, true},
        {"GET", "/answerimage/full/ai/list?paper_uuid={id}&number=7&page=1&per_page=10&right_wrong=2&class_uuid=", "",
         paper, false, 200, true},
        {"GET", "/scorerules/papers/list", "", "", true, 200, false},
        {"GET", "/scoreinfos/papers/list/v2?search_text=&score_mode=&start=&end=&page=1&per_page=10&order=0", "", "",
         true, 200, false},
        {"GET", "/scorerules/{id}", "", rule, true, 200, true},
        {"POST", "/scorerules/v2/{id}", R"({"mode":0,"paper_uuid":")" + paper + "\"}", rule, true, 204, true},
        {"GET", "/aif/scores?paper_id={id}", "", paper, false, 200, true},
        {"GET", "/statistics/{id}/extraexcel", "", paper, false, 200, true},
        {"POST", "/answerimage/full/list/delete", R"({"ids":["{id}"]})", image, true, 204, true},
        {"DELETE", "/scorerules/{id}", "", rule, true, 204, true},
    };
  }

  static std::string fill(std::string s, const std::string& id) {
    // Replaces until no placeholder is left, 4 being the length of "{id}": "/templets/{id}" with
    // "ab" becomes "/templets/ab". The id itself must not contain the placeholder, or the loop
    // would not end.
    for (size_t at; (at = s.find("{id}")) != std::string::npos;) s.replace(at, 4, id);
    return s;
  }
  Reply call(const Api& c, const Endpoint& e, const std::string& id) const {
    // An empty body text becomes a JSON null. The id is filled in before parsing, and the last
    // argument makes a text that does not parse yield a discarded value instead of an exception.
    json body = e.body.empty() ? json(nullptr) : json::parse(fill(e.body, id), nullptr, false);
    return c.send(e.method, fill(e.path, id), body);
  }

  // Port 0 is a placeholder; SetUp assigns the logged-in client before any test body runs.
  Api a{0};
  std::string user, paper, rule, image, pairId, auth;
};

TEST_F(TableTest, EveryEndpointWithItsSuccessAndErrors) {
  Api none = api();
  Api east = api();
  login(east, "aduo", "Aduo2024");
  // For each row the refusals come before the success, because a successful call may delete the
  // very object under test.
  for (const Endpoint& e : table()) {
    const std::string what = e.method + " " + e.path;
    EXPECT_EQ(call(none, e, e.id).status, 401) << what;
    if (!e.id.empty()) {
      // A parent path, the same percent-encoded, an id with a slash in it, and a text that is
      // neither digits nor a full hex id. All must be refused for their form, before any lookup
      // could answer 404.
      for (const std::string bad : {"..", "%2e%2e", "1/2", "ab"}) {
        Reply r = call(a, e, bad);
        EXPECT_EQ(r.status, 400) << what << " id " << bad << ": " << r.body;
        EXPECT_TRUE(r.j().contains("errcode")) << what;
      }
      Reply unknown = call(a, e, e.hexId ? std::string(32, 'f') : "999999999");
      EXPECT_EQ(unknown.status, 404) << what << ": " << unknown.body;
    }
    if (e.foreign) {
      // The id is real and the login valid, so the school of the object is the reason for the 403.
      EXPECT_EQ(call(east, e, e.id).status, 403) << what;
    }
    Reply r = call(a, e, e.id);
    EXPECT_EQ(r.status, e.ok) << what << ": " << r.body;
  }
}

// Two logins of one user: a from SetUp and other from here. Both expire together when the clock
// moves, then one is logged off while the other has to survive.
TEST_F(TableTest, ExpiredAndRevokedTokensAreRefusedEverywhere) {
  Api other = api();
  json j = login(other, "wang", "Wang2024");
  ws.advanceClock(7201);
  for (const Endpoint& e : table()) EXPECT_EQ(call(a, e, e.id).status, 401) << e.path;
  // Moving the clock back makes both tokens valid again, so the refusals further down come from
  // the log-off and not from age.
  ws.advanceClock(-7201);
  EXPECT_EQ(other.del("/authorizations/" + j["id"].get<std::string>()).status, 204);
  for (const Endpoint& e : table()) EXPECT_EQ(call(other, e, e.id).status, 401) << e.path;
  EXPECT_EQ(a.get("/user").status, 200);
}

// ---------------------------------------------------------------- secrets and restarts

std::string readAll(const std::string& path) {
  // Binary mode keeps the database bytes as they are; a file that cannot be opened yields an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Secrets are collected as they appear along the road. The service is then stopped and the files
// in its data folder are searched for each of them.
TEST_F(ControlTest, NoPasswordTokenOrSignatureInTheLogOrTheDatabase) {
  std::vector<std::string> secrets = {"Wang2024", md5("Wang2024")};
  Api a = api();
  json j = login(a, "wang", "Wang2024");
  secrets.push_back(j["access_token"]);
  secrets.push_back(j["refresh_token"]);
  Api r = api();
  r.token = j["refresh_token"];
  json j2 = r.put("/authorizations/" + j["id"].get<std::string>(), nullptr).j();
  secrets.push_back(j2["access_token"]);
  secrets.push_back(j2["refresh_token"]);
  a.token = j2["access_token"];
  const std::string user = userId(a), paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  json rec = a.post("/answerimage/full/url", recordBody(user, paper, "20240101", json::array(), 1)).j();
  // The whole road: record, uploads, processing, status, list, correction, report, details.
  for (const std::string& url : {rec["json_url"].get<std::string>(), rec["image_urls"][0]["url"].get<std::string>()}) {
    // The signature is what follows "sig=", up to the end of the address: "?a=1&sig=xyz" gives
    // "xyz". The address is then used, so that it has a chance to reach the log.
    secrets.push_back(url.substr(url.find("sig=") + 4));
    a.signedPut(url, "{}");
  }
  const std::string image = rec["image_uuid"];
  ASSERT_EQ(a.post("/answers/images/process",
                   json::array({{{"uuid", paper}, {"image_uuid", image}, {"questions", json::array()}}}))
                .status,
            200);
  ASSERT_EQ(a.post("/answerimage/full/status",
                   {{"image_ids", {image}}, {"paper_id", paper}, {"user_id", user}, {"status", 1}})
                .status,
            204);
  a.get("/answerimage/full/list?user_id=" + user + "&paper_id=" + paper);
  a.post("/answerimage/full/" + image, {{"answers", {{{"number", "1"}, {"score", 1}}}}});
  json report = a.get("/statistics/" + paper + "/extraexcel").j();
  const std::string reportUrl = report["signed_url"];
  secrets.push_back(reportUrl.substr(reportUrl.find("sig=") + 4));
  a.signedGet(reportUrl);
  json details = a.get("/answerimage/" + image + "/full").j();
  const std::string got = details["content"]["json_url"];
  secrets.push_back(got.substr(got.find("sig=") + 4));
  a.signedGet(got);
  std::string c = a.put("/captchas", "").j()["captcha_token"];
  secrets.push_back(c);
  httplib::Client raw("127.0.0.1", ws.port());
  // The token is part of the path here, the place where a log line could give it away.
  raw.Get(("/captchas/" + c).c_str());
  // The reset road with its SMS token.
  Api plain = api();
  std::string t = plain.send("PUT", "/captchas", "", {}, false).j()["captcha_token"];
  json sms = plain
                 .send("POST", "/smscaptchas",
                       {{"captcha_token", t},
                        {"verification_code", ws.captchaText(t)},
                        {"mobile", "13800000002"},
                        {"type", "reset_password"}},
                       {}, false)
                 .j();
  secrets.push_back(sms["sms_captcha_token"]);
  // The resend puts the SMS token into the path. Its status is not checked, since the request
  // matters here only for the log line it causes.
  plain.send("POST", "/smscaptchas/" + sms["sms_captcha_token"].get<std::string>(), {{"mobile", "13800000002"}}, {},
             false);

  // The service is stopped before the scan, so that nothing is still being written to the files.
  ASSERT_EQ(ws.stop(), 0);
  std::string stored;
  // Only files directly in the data folder are read; folders inside it are not entered.
  for (const auto& f : fs::directory_iterator(ws.dataDir()))
    if (f.is_regular_file()) stored += readAll(f.path().string());
  // Proves that the search can find anything at all: a known image id and a known path must turn
  // up, or the missing secrets would mean nothing.
  ASSERT_NE(stored.find(image), std::string::npos) << "the scan sees what the service stored";
  ASSERT_NE(stored.find("/answerimage/full/status"), std::string::npos);
  for (const std::string& s : secrets) EXPECT_EQ(stored.find(s), std::string::npos) << s;
  // The data folder is the user's alone.
  struct stat st {};
  ASSERT_EQ(stat(ws.dataDir().c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits: 0700 for the folder and 0600 for
  // the key, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((ws.dataDir() + "/signing.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ControlTest, ARestartKeepsEverything) {
  Api a = wang();
  const std::string user = userId(a), paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  const std::string image = submitSheet(a, user, paper, "20240101", json::array(), {"pic"}, json::array());
  // The signed addresses are fetched before the stop, so that the last check uses one issued by
  // the earlier process.
  json details = a.get("/answerimage/" + image + "/full").j();
  ASSERT_EQ(ws.stop(), 0);
  ASSERT_EQ(ws.start({}, true), "");
  // The same token, sheet, addresses and signing key; the sample is not loaded twice.
  Api b = api();
  b.token = a.token;
  // Six users are the sample's own number; a second load of the sample would show here as more, or
  // as a start that fails.
  EXPECT_EQ(b.get("/users/list/u").j()["users"].size(), 6u);
  EXPECT_EQ(b.get("/answerimage/full/list?user_id=" + user + "&paper_id=" + paper).j()["answers_list"].size(), 1u);
  // The old address is still accepted, so the signing key must have outlived the restart.
  EXPECT_EQ(b.signedGet(details["content"]["image_urls"][0]["url"]).body, "pic");
}

TEST(CommandLine, BadUsageAndUnusableFolders) {
  // Runs the program with the given arguments and returns its exit code, or -1 if a signal ended
  // it. Code 2 stands for bad usage, 1 for arguments that are well formed but cannot be carried
  // out.
  auto run = [](std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      std::string prog = WebServiceProcess::programPath();
      argv.push_back(prog.data());
      // argv holds pointers into the strings of args and prog, so both must stay alive and
      // unchanged until execv, which also needs the null pointer at the end.
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      int null = open("/dev/null", O_WRONLY);
      // Both outputs go to /dev/null to keep the expected error texts out of the test report.
      dup2(null, 1);
      dup2(null, 2);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"--data"}), 2);
  EXPECT_EQ(run({"--data", "/tmp/x", "--port", "http"}), 2);
  EXPECT_EQ(run({"--data", "/tmp/x", "--bogus"}), 2);
  EXPECT_EQ(run({"--data", "/tmp/x", "--import-results", "/tmp"}), 2);
  // The usage is right, but no folder can be created under /proc, hence 1 and not 2.
  EXPECT_EQ(run({"--data", "/proc/pw-no-such-folder"}), 1);
  // A port that is taken.
  WebServiceProcess p;
  // p holds the port for the run below, which gets a fresh folder of its own so that the taken
  // port is what stops it.
  ASSERT_EQ(p.start(), "");
  char tmpl[] = "/tmp/pw-ws-port.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  EXPECT_EQ(run({"--data", tmpl, "--port", std::to_string(p.port())}), 1);
  fs::remove_all(tmpl);
  // The service is stopped before its data is removed.
  EXPECT_EQ(p.stop(), 0) << "SIGTERM stops cleanly";
  p.removeData();
}

}  // namespace
}  // namespace pw::test
