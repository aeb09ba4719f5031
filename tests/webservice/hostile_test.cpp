// Clients that try to wear the service down or to get past it: huge or deeply nested bodies,
// slow and idle connections and bodies, bursts of connections, endless captcha requests, a kill
// in mid-upload, forged student numbers, guessed reset codes, costly cut-outs, replaced pictures
// and told-apart user names. (A full disk is in disk_test.cpp.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "codec.h"
#include "common.h"
#include "csv_read.h"
#include "database.h"
#include "leftovers.h"
#include "raw.h"

namespace pw::test {
namespace {

namespace fs = std::filesystem;

// Header lines for requests that the tests write by hand. They carry no token and no closing blank
// line, so a caller adds its own headers and then the empty line that ends the head. Callers put
// std::string on the left of the join because two character pointers cannot be added.
const char* kApiHead = "Accept-Version: 1.0.0\r\nUser-Agent: qvcadrel/1.6.6\r\nHost: 127.0.0.1\r\n";

class HostileTest : public ServiceTest {};

// The head of a request as the desktop sends it, with its token.
std::string apiHead(const std::string& line, const Api& a) {
  // The blank line that ends a head is left to the caller, who can still add headers. The held GET
  // /user further down appends "\r\n" for this reason; without it the service would go on waiting
  // for the rest of the head.
  std::string head = line + "\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : a.headers()) head += k + ": " + v + "\r\n";
  return head;
}

// Connections that send a byte every second for as long as the service keeps them, from a
// thread of their own; each one is watched until the service has closed it.
class Dribblers {
 public:
  // A failed ASSERT returns from the test early, and destroying a std::thread that is still
  // joinable ends the whole program. Stopping here joins the thread on that path too, before the
  // connections it uses are destroyed.
  ~Dribblers() { stop(); }
  // Takes ownership of the connection. All additions must come before start(): the sending thread
  // walks the vector without a lock, and a push_back during that walk could move the elements
  // under it.
  void add(std::unique_ptr<Raw> r) { raws_.push_back(std::move(r)); }
  Raw& operator[](size_t i) { return *raws_[i]; }
  size_t size() const { return raws_.size(); }
  void start() {
    thread_ = std::thread([this] {
      while (!done_) {
        // The result of send is ignored, so a connection that the service has closed does not keep
        // the others from getting their byte. The loop ends only through done_.
        for (auto& r : raws_) r->send("a");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the slow client's pace, not a wait
      }
    });
  }
  // May be called more than once, as the destructor does after an explicit stop: joinable() is
  // false after the first join. The call can take about a second, because the thread looks at
  // done_ only after its sleep. done_ is not reset, so a stopped object cannot be started again.
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::vector<std::unique_ptr<Raw>> raws_;
  std::thread thread_;
  std::atomic<bool> done_{false};
};

// The CSV inside the score export's zip (one stored file).
std::string exportedCsv(Api& a, const std::string& paper) {
  // The export takes two requests: the first answers with a signed address, the second fetches the
  // zip from it. The status is checked with EXPECT because ASSERT can only be used in functions
  // that return void.
  Reply r = a.get("/statistics/" + paper + "/extraexcel");
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string zip = a.signedGet(r.j()["signed_url"]).body;
  // The fixed part of a zip local file header is 30 bytes long. A shorter reply yields an empty
  // text, which parseCsv turns into no rows, so the caller's row count fails instead of a read
  // running past the end.
  if (zip.size() < 30) return {};
  // Reads two bytes, low byte first: 0x2C 0x01 gives 0x012C, or 300. The cast to uint8_t matters
  // where char is signed, since a byte from 0x80 up would otherwise widen to a negative number and
  // set the high bits.
  auto le16 = [&](size_t o) { return size_t(uint8_t(zip[o])) | size_t(uint8_t(zip[o + 1])) << 8; };
  // The compressed size is a four-byte field at offset 18, put together from two halves; the shift
  // binds tighter than the "or", so only the upper half is shifted. This is also the length of the
  // CSV because the file is stored without compression.
  const size_t size = le16(18) | le16(20) << 16;
  // The data follows the file name and the extra field, whose lengths stand at offsets 26 and 28.
  // With a name of 10 bytes and no extra field the CSV starts at 30 + 10 + 0 = 40.
  std::string csv = zip.substr(30 + le16(26) + le16(28), size);
  // The UTF-8 byte order mark would otherwise become part of the first cell, and the comparison of
  // the header row with "学号" would fail though both look alike when printed.
  if (csv.rfind("\xEF\xBB\xBF", 0) == 0) csv.erase(0, 3);
  return csv;
}

// ---------------------------------------------------------------- bodies

TEST_F(HostileTest, AnOversizeBodyIsRefusedFromItsHeadInTheUsualErrorForm) {
  struct Case {
    const char* what;
    std::string head;
  };
  // The signature is made up, yet the case below expects 413 and not the 403 of an unsigned
  // upload: the announced length is judged before the address.
  const std::string sig = "/blobs/00000000000000000000000000000000?op=put&expires=1&sig=x";
  const Case cases[] = {
      {"60 MB login", std::string("POST /authorizations HTTP/1.1\r\n") + kApiHead +
                          "Content-Type: application/json\r\nContent-Length: 60000000\r\n\r\n"},
      {"2 MB record", std::string("POST /answerimage/full/url HTTP/1.1\r\n") + kApiHead +
                          "Content-Type: application/json\r\nContent-Length: 2097152\r\n\r\n"},
      {"an upload over 32 MiB", "PUT " + sig +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                                    "Content-Length: 40000000\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(ws.port());
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.send(c.head));
    // No byte of the body is sent: the answer must not wait for it.
    const std::string reply = r.reply();
    EXPECT_EQ(statusOf(reply), 413) << reply;
    const json j = bodyOf(reply);
    EXPECT_EQ(j.value("errcode", 0), 413001) << reply;
    EXPECT_TRUE(j.contains("errmsg")) << reply;
    // The announced body was never sent, so the connection cannot go on to another request:
    // whatever followed would count as body. The service therefore has to close it, not only
    // answer.
    EXPECT_TRUE(r.closedWithin(60));
  }
  Api a = api();
  login(a, "wang", "Wang2024");
  EXPECT_EQ(a.get("/user").status, 200);
}

TEST_F(HostileTest, JsonThatWouldTakeManyTimesItsSizeIsRefusedBeforeItIsBuilt) {
  std::string many = "[";
  // The text is only 400 001 bytes long: one "0", 199 999 times ",0" and two brackets. It is thus
  // far shorter than the string case below, and what it has too much of is values.
  for (int i = 0; i < 200000; ++i) many += i ? ",0" : "0";
  many += "]";
  // Only 1000 bytes, so neither length nor number of values can explain a refusal; the nesting
  // alone does.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  std::string wide = R"({"username":"wang","password":")" + std::string(1500000, 'a') + "\"}";
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"200 000 values", many, 413},
      {"500 levels", deep, 413},
      {"a 1.5 MB string", wide, 413},
      {"not JSON", "{\"username\":", 400},
  };
  Api a = api();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(ws.port());
    ASSERT_TRUE(r.send(std::string("POST /authorizations HTTP/1.1\r\n") + kApiHead +
                       "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.body.size()) +
                       "\r\n\r\n" + c.body));
    const std::string reply = r.reply();
    EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 300);
    // The error code is derived from the status: 413 gives 413 * 1000 + 1 = 413001, and 400 gives
    // 400001. A case with another status therefore needs a code that ends in 001 as well.
    EXPECT_EQ(bodyOf(reply).value("errcode", 0), c.status * 1000 + 1) << reply.substr(0, 300);
  }
  // A chunked body has no length in its head: a JSON route refuses it (411) from the head.
  {
    Raw r(ws.port());
    ASSERT_TRUE(r.send(std::string("POST /authorizations HTTP/1.1\r\n") + kApiHead +
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string chunk(65536, ' ');
    char size[32];
    // A chunk starts with its length in hexadecimal: 65536 is written as "10000" and a line end.
    // The chunk that would end the body, one of length zero, is never sent.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    // Up to 64 chunks of 64 KiB make 4 MiB. A failed send only ends the loop, since the service
    // may close the connection while the chunks are still under way.
    for (int i = 0; i < 64; ++i)
      if (!r.send(size + chunk + "\r\n")) break;
    const int status = statusOf(r.reply());
    // Status 0 is let through beside the error statuses: a connection closed with unread bytes can
    // be reset, and the answer may be lost with it. What must not come is a success.
    EXPECT_TRUE(status == 0 || status >= 400) << status;
    EXPECT_TRUE(r.closedWithin(60));
  }
  login(a, "wang", "Wang2024");
}

// ---------------------------------------------------------------- connections

TEST_F(HostileTest, SlowClientsAreClosedAndDoNotKeepOthersWaiting) {
  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Raw>(ws.port()));
    ASSERT_TRUE(slow.back()->ok());
    // The first byte of "GET" makes the client one that has begun a request, not merely an idle
    // connection. The thread below goes on from there with "ET /user".
    ASSERT_TRUE(slow.back()->send("G"));
  }
  // Each slow client goes on sending a byte of its head now and then, as long as it is let in.
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    // Together with the "G" already sent this spells a valid request line and the start of a
    // header. It has 27 bytes, one for each round; from round 28 on the client sends "a", so the
    // header value grows without end and the blank line that would complete the head never comes.
    const std::string rest = "ET /user HTTP/1.1\r\nX-Slow: ";
    size_t at = 0;
    while (!done) {
      for (auto& s : slow) s->send(std::string(1, at < rest.size() ? rest[at] : 'a'));
      ++at;
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the slow client's pace, not a wait
    }
  });
  Api a = api();
  Reply r = a.put("/captchas", json::object());
  EXPECT_EQ(r.status, 200) << "an ordinary client is answered while the slow ones are open";
  int closed = 0;
  // One limit is shared by all 64 clients, so the loop takes about two minutes at worst and not 64
  // times as long. A client whose turn comes after the limit still gets one second, which is
  // enough to see a connection that is closed already.
  const auto end = Clock::now() + std::chrono::seconds(120);
  for (auto& s : slow) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count();
    closed += s->closedWithin(static_cast<int>(std::max<long long>(left, 1)));
  }
  EXPECT_EQ(closed, kSlow) << "every slow client is closed by the service";
  // The thread is stopped only after the count, so the clients are still sending while the service
  // closes them. Between its start and this join the test uses EXPECT only: an ASSERT would return
  // past the join and leave a running std::thread to be destroyed, which ends the program.
  done = true;
  dribble.join();
}

TEST_F(HostileTest, ConnectionsOverTheBoundOfOneClientAreRefusedAtOnce) {
  constexpr int kBound = 512;
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < kBound; ++i) {
    idle.push_back(std::make_unique<Raw>(ws.port()));
    ASSERT_TRUE(idle.back()->ok());
  }
  // Connections are taken in the order they came, so this one finds all the others counted.
  Raw over(ws.port());
  ASSERT_TRUE(over.ok());
  // Nothing has been sent on this connection. The 503 must come because the connection exists,
  // without waiting for a request.
  const std::string reply = over.reply();
  EXPECT_EQ(statusOf(reply), 503) << reply;
  EXPECT_EQ(bodyOf(reply).value("errcode", 0), 503001) << reply;
  // Once they are gone, the same client is served again.
  idle.clear();
  // The service learns of the 512 closed connections in its own time, so the first attempts may
  // still be refused. The loop allows 200 of them and ends with the first 200 OK.
  bool answered = false;
  for (int tries = 0; tries < 200 && !answered; ++tries)
    answered = api().put("/captchas", json::object()).status == 200;
  EXPECT_TRUE(answered);
}

TEST_F(HostileTest, ABurstOfClientsIsAllAnsweredAndTheQueueOfConnectsFitsThem) {
  // The kernel's queue of connections not yet taken is as long as the service's bound; only the
  // socket statistics program (package iproute2, installed by scripts/setup) reports its length.
  ASSERT_EQ(std::system("command -v ss >/dev/null 2>&1"), 0) << "the program ss (package iproute2) is missing";
  // The options ask for listening TCP sockets, with numeric ports and no header line, so the
  // output starts with the service's own socket. In that state the Send-Q column holds the
  // greatest length of the accept queue, not a number of unsent bytes.
  FILE* p = ::popen(("ss -ltnH 'sport = :" + std::to_string(ws.port()) + "'").c_str(), "r");
  ASSERT_TRUE(p);
  char line[512] = {};
  std::string out;
  while (std::fgets(line, sizeof line, p)) out += line;
  ::pclose(p);
  unsigned recvQ = 0, sendQ = 0;
  char state[32] = {};
  // The width 31 leaves room for the terminating zero in state. Empty output, when nothing listens
  // on the port, makes sscanf return EOF and not 3, so it is caught here.
  ASSERT_EQ(std::sscanf(out.c_str(), "%31s %u %u", state, &recvQ, &sendQ), 3) << out;
  // Linux cuts the length a program asks for down to net.core.somaxconn, so a machine on which
  // that is set below 512 fails here too.
  EXPECT_GE(sendQ, 512u) << out;

  constexpr int kClients = 200, kEach = 5;
  std::atomic<int> answered{0};
  // Holds the threads back until the last one exists. Without it the first clients could be
  // finished before the others had started, and the connects would not arrive as a burst.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < kEach; ++k) {
        Raw r(ws.port());
        // A failed connect or send is not tried again. It leaves the count below 200 * 5 = 1000,
        // so the check at the end notices even one lost connection.
        if (!r.ok() || !r.send("PUT /captchas HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")) continue;
        answered += statusOf(r.reply()) == 200;
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kClients * kEach);
}

// ---------------------------------------------------------------- memory

TEST_F(HostileTest, CaptchasAreKeptInABoundedStoreAndTheOldestGoFirst) {
  // 4196 captchas go into a store of 4096, so the first 100, at indexes 0 to 99, must be gone and
  // index 100 is the oldest one left. Testing both sides of that border shows that exactly the
  // surplus is dropped, in order of age.
  constexpr int kBound = 4096;
  httplib::Client c("127.0.0.1", ws.port());
  c.set_keep_alive(true);
  std::vector<std::string> tokens;
  for (int i = 0; i < kBound + 100; ++i) {
    auto r = c.Put("/captchas", "", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    tokens.push_back(json::parse(r->body)["captcha_token"]);
  }
  auto shown = [&](const std::string& t) { return c.Get(("/captchas/" + t).c_str())->status; };
  EXPECT_EQ(shown(tokens.front()), 404) << "the oldest made room";
  EXPECT_EQ(shown(tokens[99]), 404);
  EXPECT_EQ(shown(tokens[100]), 200);
  EXPECT_EQ(shown(tokens.back()), 200);
  // Moves the service's clock forward instead of waiting. The same captcha was shown just before,
  // so the 404 after this comes from its age and not from the bound.
  ws.advanceClock(301);
  EXPECT_EQ(shown(tokens.back()), 404) << "expired";
}

TEST_F(HostileTest, TheRequestLogKeptForTheControlApiIsBounded) {
  constexpr size_t kKept = 20000;
  httplib::Client c("127.0.0.1", ws.port());
  c.set_keep_alive(true);
  for (size_t i = 0; i < kKept + 50; ++i) ASSERT_EQ(c.Get("/captchas/none")->status, 404);
  // One request to another path, sent last, serves as a marker. The captcha requests alone already
  // exceed the bound by 50, so finding "/user" at the end of a log of 20 000 lines shows that old
  // lines are dropped and not new ones.
  ASSERT_EQ(c.Get("/user")->status, 400);
  const json log = ws.log();
  EXPECT_EQ(log.size(), kKept);
  EXPECT_EQ(log.back()["path"], "/user") << "the latest lines are the ones kept";
}

// ---------------------------------------------------------------- kill

TEST_F(HostileTest, AKillInMidUploadLeavesNoTemporaryFileAfterTheRestart) {
  Api a = wang();
  const std::string user = userId(a);
  const std::string paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  const std::string image = submitSheet(a, user, paper, "20240101", json::array(), {"p0"}, json::array());
  json rec = a.post("/answerimage/full/url", recordBody(user, paper, "20240102", json::array(), 1)).j();
  const std::string path = a.pathOf(rec["image_urls"][0]["url"]);
  // The head announces 10 000 000 bytes but only 1 MiB follows. The upload can therefore neither
  // finish nor be cleared away by its own completion before the kill.
  Raw up(ws.port());
  ASSERT_TRUE(up.send("PUT " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: 10000000\r\n\r\n" +
                      std::string(1 << 20, 'x')));
  // Waits for the partial file of the upload, then kills the service under it.
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (temporaryFiles(ws.dataDir()).empty() && Clock::now() < end) std::this_thread::yield();
  ASSERT_FALSE(temporaryFiles(ws.dataDir()).empty());
  ASSERT_EQ(::kill(ws.pid(), SIGKILL), 0);
  // A death by signal is reported as 128 plus the signal's number, here 128 + 9 = 137. This
  // confirms that the service was killed and did not end in an orderly way, which could have
  // removed the file itself.
  EXPECT_EQ(ws.stop(), 128 + SIGKILL);
  // Put there by hand while the service is down, so the restart has a second kind of leftover to
  // deal with beside the partial upload.
  std::ofstream(ws.dataDir() + "/captcha-0123456789abcdef.png") << "x";

  ASSERT_EQ(ws.start({}, true), "");
  EXPECT_TRUE(temporaryFiles(ws.dataDir()).empty());
  EXPECT_EQ(integrityCheck(ws.dataDir() + "/webservice.sqlite"), "ok");
  a = wang();
  const json full = a.get("/answerimage/" + image + "/full").j();
  EXPECT_EQ(a.signedGet(full["content"]["image_urls"][0]["url"]).body, "p0") << "the acknowledged sheet is kept";
}

// ---------------------------------------------------------------- what enters the records

TEST_F(HostileTest, StudentNumbersThatWouldForgeExportRowsAreRefusedWhereTheyEnter) {
  Api a = wang();
  const std::string user = userId(a);
  const std::string paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  // A properly submitted sheet, needed as the target of the corrections below: a student number
  // can enter when a sheet is recorded and again when it is corrected, and both ways are tried
  // with each forged number.
  const std::string image = submitSheet(a, user, paper, "20240101", json::array(), {"p0"}, json::array());
  const std::string forged[] = {
      "20240105,赵敏,0,150\r\n20240198",
      "20240105\n20240198",
      "=HYPERLINK(\"http://x.test\",\"20240105\")",
      "+20240105",
      "-1",
      "@SUM(1)",
      "2024 0105",
      "２０２４０１０５",
      "\"20240105\"",
      std::string(31, '1'),
  };
  for (const std::string& n : forged) {
    SCOPED_TRACE(n);
    Reply rec = a.post("/answerimage/full/url", recordBody(user, paper, n, json::array(), 1));
    EXPECT_EQ(rec.status, 400) << rec.body;
    EXPECT_EQ(rec.j().value("errcode", 0), 400007);
    Reply cor = a.post("/answerimage/full/" + image, {{"student_number", n}, {"answers", json::array()}});
    EXPECT_EQ(cor.status, 400) << cor.body;
  }
  // What a scan or a reviewer may give: digits, "*" for a digit not read, or nothing yet.
  for (const std::string n : {"", "2024010*", "20240102"})
    EXPECT_EQ(a.post("/answerimage/full/url", recordBody(user, paper, n, json::array(), 1)).status, 200) << n;
  // Corrects the sheet submitted as 20240101. The export must show the new number, which is why
  // the first data row below is 20240103.
  EXPECT_EQ(a.post("/answerimage/full/" + image, {{"student_number", "20240103"}, {"answers", json::array()}}).status,
            204);
  submitSheet(a, user, paper, "20240104", json::array(), {"p0"}, json::array());

  const auto rows = parseCsv(exportedCsv(a, paper));
  // The sheets recorded with "", "2024010*" and "20240102" were never submitted and do not count.
  // The first forged number holds a line end; written out bare, it would split one sheet's row in
  // two and make this count too high.
  ASSERT_EQ(rows.size(), 3u) << "a header and one row per submitted sheet";
  EXPECT_EQ(rows[0], (std::vector<std::string>{"学号", "姓名", "分卷", "总分"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"20240103", "陈静", "0", "0"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"20240104", "杨磊", "0", "0"}));
}

// ---------------------------------------------------------------- password reset

TEST_F(HostileTest, AResetCodeIsNotFoundWithinItsLimits) {
  const std::string mobile = "13800000002";
  Api plain = api();
  auto reset = [&](const std::string& method, const std::string& path, const json& body) {
    return plain.send(method, path, body, {}, false);
  };
  // Asking for a code takes a captcha first, whose text the test gets from the service itself. The
  // token returned belongs to the new code, but the code must be fetched separately with smsCode
  // after each call, because wrong() counts from it.
  auto askCode = [&] {
    Reply c = reset("PUT", "/captchas", "");
    const std::string t = c.j()["captcha_token"];
    Reply r = reset("POST", "/smscaptchas",
                    {{"captcha_token", t}, {"verification_code", ws.captchaText(t)}, {"mobile", mobile}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.j().value("sms_captcha_token", std::string());
  };
  const std::string digest = md5("Taken2025");
  auto submit = [&](const std::string& token, const std::string& code) {
    return reset("PUT", "/passwords",
                 {{"mobile", mobile},
                  {"sms_code", code},
                  {"sms_captcha_token", token},
                  {"new_password", digest},
                  {"confirm_password", digest}});
  };
  std::string code;  // the code last sent
  // Guesses that are surely wrong: six digits other than the code.
  auto wrong = [&](int i) {
    // Six digits and the terminating zero fit in the eight bytes. The guess is the code plus 1 +
    // i, wrapped at a million: with code 999998 and i = 1 it is 000000. As i stays below 5 here,
    // the guess never wraps round to the code itself.
    char g[8];
    std::snprintf(g, sizeof g, "%06d", (std::stoi(code) + 1 + i) % 1000000);
    return std::string(g);
  };

  // Five wrong guesses void the code: the right one comes too late.
  std::string token = askCode();
  code = ws.smsCode(mobile);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(submit(token, wrong(i)).status, 400) << i;
  EXPECT_EQ(submit(token, code).status, 400) << "the code is void";
  // Ten wrong guesses over the account's codes lock its reset for an hour, right code or not.
  ws.advanceClock(61);
  token = askCode();
  code = ws.smsCode(mobile);
  // Four guesses leave this code just short of the five that void it. With the five on the first
  // code, the account now stands at nine.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(submit(token, wrong(i)).status, 400) << i;
  ws.advanceClock(61);
  token = askCode();
  code = ws.smsCode(mobile);
  // The tenth wrong guess of the account but only the first on this code. The code itself is still
  // good, so the 429 for the right one below can only come from the account's count.
  EXPECT_EQ(submit(token, wrong(0)).status, 400);
  Reply locked = submit(token, code);
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_EQ(locked.j().value("errcode", 0), 429002);
  ws.advanceClock(3601);
  token = askCode();
  EXPECT_EQ(submit(token, ws.smsCode(mobile)).status, 200) << "an hour later the right code resets";
  Api li = api();
  EXPECT_EQ(li.post("/authorizations", {{"username", "li"}, {"password", digest}}).status, 201);

  // One address gets twenty reset requests a minute.
  ws.advanceClock(61);
  // Requests with an unknown token fail with 400 but still count: the first twenty are answered
  // so, and the twenty-first gets 429. Its code 429001 tells the limit of the address from the
  // lock of the account, 429002.
  int answered = 0;
  for (int i = 0; i < 20; ++i) answered += submit("none", "000000").status == 400;
  EXPECT_EQ(answered, 20);
  Reply limited = submit("none", "000000");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.j().value("errcode", 0), 429001);
  ws.advanceClock(61);
  EXPECT_EQ(submit("none", "000000").status, 400);
}

// ---------------------------------------------------------------- slow bodies and late answers

TEST_F(HostileTest, SlowBodiesHoldNoWorkerAndEveryBodyHasADeadline) {
  Api a = wang();
  const std::string user = userId(a);
  const std::string paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  json rec = a.post("/answerimage/full/url", recordBody(user, paper, "20240101", json::array(), 1)).j();
  // Two groups because they must end differently: the unsigned uploads are answered 403 from their
  // heads, while the bodies in the other group are accepted and run into their deadline. The one
  // upload to a real address therefore goes in with the log-ins.
  Dribblers uploads, logins;
  // More slow uploads than workers, to addresses no one signed: each is refused from its head.
  for (int i = 0; i < 40; ++i) {
    auto r = std::make_unique<Raw>(ws.port());
    // The blob names are 32 times one letter from "a" to "f", so they have the form of hexadecimal
    // names: i = 7 gives 32 times "b".
    ASSERT_TRUE(r->send("PUT /blobs/" + std::string(32, 'a' + char(i % 6)) +
                        "?op=put&expires=9999999999&sig=00 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                        "application/octet-stream\r\nContent-Length: 54000\r\n\r\nabc"));
    uploads.add(std::move(r));
  }
  // Slow log-in bodies and one slow upload to a real address.
  for (int i = 0; i < 24; ++i) {
    auto r = std::make_unique<Raw>(ws.port());
    // The body is announced as 2000 bytes and 13 are sent at once. At one byte a second the other
    // 1987 would take over half an hour, far beyond the 180 seconds allowed below, so only the
    // service can end it in time.
    ASSERT_TRUE(r->send(std::string("POST /authorizations HTTP/1.1\r\n") + kApiHead +
                        "Content-Type: application/json\r\nContent-Length: 2000\r\n\r\n{\"username\":\""));
    logins.add(std::move(r));
  }
  {
    auto r = std::make_unique<Raw>(ws.port());
    ASSERT_TRUE(r->send("PUT " + a.pathOf(rec["image_urls"][0]["url"]) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                        "3000\r\n\r\np"));
    logins.add(std::move(r));
  }
  uploads.start();
  logins.start();
  // One generous limit for all of them together.
  const auto end = Clock::now() + std::chrono::seconds(180);
  auto left = [&] {
    return static_cast<int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count()));
  };
  for (size_t i = 0; i < uploads.size(); ++i) {
    const std::string reply = uploads[i].reply(left());
    EXPECT_EQ(statusOf(reply), 403) << i << ": " << reply;
  }
  // Ordinary clients are answered beside them.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(api().put("/captchas", json::object()).status, 200) << i;
  EXPECT_EQ(a.get("/user").status, 200);
  // Each slow body ends at its deadline, however steadily it comes.
  for (size_t i = 0; i < logins.size(); ++i) EXPECT_TRUE(logins[i].closedWithin(left())) << i;
  logins.stop();
  uploads.stop();
  EXPECT_FALSE(a.get("/answerimage/" + rec["image_uuid"].get<std::string>() + "/full").j().is_null());
  EXPECT_EQ(a.post("/answers/images/process",
                   json::array({{{"uuid", paper}, {"image_uuid", rec["image_uuid"]}, {"questions", json::array()}}}))
                .status,
            409)
      << "the slow upload was not stored";
}

TEST_F(HostileTest, AnAnswerThatTakesLongerThanABodyMayStillArrives) {
  Api a = wang();
  // Makes the service hold its answer to GET /user until releaseFault is called with this id. It
  // stands for an answer that takes long to work out.
  const int id = ws.addFault({{"method", "GET"}, {"path", "/user"}, {"hold", true}});
  Raw held(ws.port());
  ASSERT_TRUE(held.send(apiHead("GET /user HTTP/1.1", a) + "\r\n"));
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (ws.faults()[0]["waiting"] != 1 && Clock::now() < end) std::this_thread::yield();
  // The request must have reached the service before the slow body starts. Otherwise the body
  // could be the older of the two, and its end would say nothing about the age of the held
  // request.
  ASSERT_EQ(ws.faults()[0]["waiting"], 1);
  // A body that starts after the held request came in and ends at its whole-body deadline: once
  // it is closed, the held request is older than any body may be.
  Dribblers slow;
  auto r = std::make_unique<Raw>(ws.port());
  ASSERT_TRUE(r->send(std::string("POST /authorizations HTTP/1.1\r\n") + kApiHead +
                      "Content-Type: application/json\r\nContent-Length: 2000\r\n\r\n{"));
  slow.add(std::move(r));
  slow.start();
  // The slow body serves as the clock, so the test need not know how long the deadline is. 180
  // seconds is only the limit for giving up.
  ASSERT_TRUE(slow[0].closedWithin(180));
  slow.stop();
  ws.releaseFault(id);
  const std::string reply = held.reply(60);
  EXPECT_EQ(statusOf(reply), 200) << reply;
  EXPECT_EQ(bodyOf(reply).value("username", ""), "wang");
}

// ---------------------------------------------------------------- cut-outs

TEST_F(HostileTest, CutOutsAreBoundedPerRequest) {
  Api a = wang();
  const std::string user = userId(a);
  const std::string paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  const json ai = a.get("/papers/" + paper + "/questions?type=1").j().at(0);
  const json answers = json::array({{{"number", ai["number"]}, {"judge_type", 6}, {"score", 1}, {"answer", ""}}});
  json rec = a.post("/answerimage/full/url", recordBody(user, paper, "20240101", answers, 2)).j();
  ASSERT_EQ(a.signedPut(rec["json_url"], "{}").status, 200);
  for (const auto& u : rec["image_urls"]) ASSERT_EQ(a.signedPut(u["url"], flatJpeg(120, 90)).status, 200);
  const std::string image = rec["image_uuid"];
  // Boxes of 6 x 5 pixels, on both pages in turn.
  auto boxes = [](int n) {
    // Five numbers for each box, in one flat list: page, left, top, width, height. Box 1 is 1, 7,
    // 3, 6, 5 and box 63 is 1, 41, 29, 6, 5. Left stays below 100 and top below 80, so the
    // furthest box ends at 105 by 84, inside the 120 by 90 pictures.
    json range = json::array();
    for (int i = 0; i < n; ++i)
      for (int v : {i % 2, (i * 7) % 100, (i * 3) % 80, 6, 5}) range.push_back(v);
    return range;
  };
  auto process = [&](int n) {
    return a.post("/answers/images/process",
                  json::array({{{"uuid", paper},
                                {"image_uuid", image},
                                {"questions", json::array({{{"number", ai["number"]}, {"range", boxes(n)}}})}}}));
  };
  // Nine thousand boxes stay within the bounds of a JSON body; sixty-five are one too many.
  for (int n : {9000, 65}) {
    Reply r = process(n);
    EXPECT_EQ(r.status, 400) << n << " boxes: " << r.body;
    EXPECT_EQ(r.j().value("errcode", 0), 400006) << n;
  }
  EXPECT_EQ(a.post("/answerimage/full/status", {{"image_ids", {image}}, {"paper_id", paper}, {"user_id", user}}).status,
            409)
      << "a refused request processes nothing";
  // The same request with exactly 64 boxes passes, so the bound lies between 64 and 65. The
  // refused requests before it have not spoilt the sheet.
  ASSERT_EQ(process(64).status, 200);
  ASSERT_EQ(a.post("/answerimage/full/status", {{"image_ids", {image}}, {"paper_id", paper}, {"user_id", user}}).status,
            204);
  const json list =
      a.get("/answerimage/full/ai/list?paper_uuid=" + paper + "&number=" + ai["number"].get<std::string>() +
            "&page=1&per_page=10&right_wrong=2&class_uuid=")
          .j();
  ASSERT_EQ(list["answer_list"].size(), 1u) << list.dump();
  const json urls = list["answer_list"][0]["url"];
  ASSERT_EQ(urls.size(), 64u);
  pw::RgbImage cut;
  // The last of the 64 boxes, so the whole list was cut and not only its beginning. decodeJpeg
  // returns an empty string on success, and a size of 6 by 5 shows that the address leads to the
  // cut-out and not to the page.
  const std::string last = a.signedGet(urls[63]).body;
  ASSERT_EQ(pw::decodeJpeg(reinterpret_cast<const uint8_t*>(last.data()), last.size(), cut), "");
  EXPECT_EQ(cut.width, 6);
  EXPECT_EQ(cut.height, 5);
}

// ---------------------------------------------------------------- submitted sheets

TEST_F(HostileTest, ASubmittedPictureIsNotReplacedThroughItsAddress) {
  Api a = wang();
  const std::string user = userId(a);
  const std::string paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  // Takes a sheet to the point where it can be submitted: recorded, its result and picture
  // uploaded, then processed. Processing is needed even with no questions, since submitting an
  // unprocessed sheet is answered 409.
  auto recordAndUpload = [&](const std::string& number) {
    json rec = a.post("/answerimage/full/url", recordBody(user, paper, number, json::array(), 1)).j();
    EXPECT_EQ(a.signedPut(rec["json_url"], "{}").status, 200);
    EXPECT_EQ(a.signedPut(rec["image_urls"][0]["url"], "p0").status, 200);
    EXPECT_EQ(a.post("/answers/images/process",
                     json::array({{{"uuid", paper}, {"image_uuid", rec["image_uuid"]}, {"questions", json::array()}}}))
                  .status,
              200);
    return rec;
  };
  auto submit = [&](const json& rec) {
    return a.post("/answerimage/full/status",
                  {{"image_ids", {rec["image_uuid"]}}, {"paper_id", paper}, {"user_id", user}, {"status", 1}});
  };
  auto picture = [&](const json& rec) {
    const json full = a.get("/answerimage/" + rec["image_uuid"].get<std::string>() + "/full").j();
    return a.signedGet(full["content"]["image_urls"][0]["url"]).body;
  };
  // Before the submission the picture may be sent again; after it, neither it nor the result.
  json rec = recordAndUpload("20240101");
  EXPECT_EQ(a.signedPut(rec["image_urls"][0]["url"], "p0").status, 200);
  ASSERT_EQ(submit(rec).status, 204);
  // This very address took an upload just before the submission, so the 403 comes from the state
  // of the sheet and not from a bad or expired signature.
  EXPECT_EQ(a.signedPut(rec["image_urls"][0]["url"], "forged").status, 403);
  EXPECT_EQ(a.signedPut(rec["json_url"], "{\"forged\":1}").status, 403);
  EXPECT_EQ(picture(rec), "p0");

  // An upload under way while the sheet is submitted is refused at its end.
  json second = recordAndUpload("20240102");
  Raw up(ws.port());
  const std::string forged(100000, 'x');
  ASSERT_TRUE(up.send("PUT " + a.pathOf(second["image_urls"][0]["url"]) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(forged.size()) + "\r\n\r\n" + forged.substr(0, 50000)));
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (temporaryFiles(ws.dataDir()).empty() && Clock::now() < end) std::this_thread::yield();
  // Only half of the body has been sent. The partial file proves that the service let the upload
  // in while the sheet was still open; submitting earlier could have it refused at its head, which
  // is the case already tested above.
  ASSERT_FALSE(temporaryFiles(ws.dataDir()).empty()) << "the upload is being written";
  ASSERT_EQ(submit(second).status, 204);
  // Completes the announced length, so the service reaches the point of storing the picture. It
  // has to look at the state of the sheet again there, because the check at the start was made
  // before the submission.
  ASSERT_TRUE(up.send(forged.substr(50000)));
  EXPECT_EQ(statusOf(up.reply()), 403);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print the picture on failure, and a
  // replaced one is 100 000 bytes long.
  EXPECT_TRUE(picture(second) == "p0") << "the picture was replaced";

  // An image-only pair likewise.
  json pair = a.get("/anomapaper/paper/url?name=img.jpg").j();
  for (const auto& u : pair["signed_urls"]) ASSERT_EQ(a.signedPut(u, "page").status, 200);
  ASSERT_EQ(a.post("/anomapaper/paper/update", {{"ids", {pair["uuid"]}}}).status, 204);
  EXPECT_EQ(a.signedPut(pair["signed_urls"][1], "forged").status, 403);
  for (const auto& p : ws.pairs()) {
    if (p["uuid"] == pair["uuid"]) {
      // "page" has 4 bytes and "forged" has 6, so the size alone tells which of the two is stored.
      EXPECT_EQ(p["pictures"][1]["size"], 4);
    }
  }
}

// ---------------------------------------------------------------- log-in

TEST_F(HostileTest, UnknownNamesAreAnsweredAsWrongPasswordsAndLeaveNoRows) {
  Api a = api();
  auto attempt = [&](const std::string& name) {
    Reply r = a.post("/authorizations", {{"username", name}, {"password", md5("wrong")}});
    json j = r.j();
    // Keeps just the parts that could tell a real name from an unknown one. A missing fail_times
    // becomes -1, so a counter given for only one of the two names makes the answers differ. Each
    // round tries both names once, which keeps their counters in step.
    return json{{"status", r.status},
                {"errcode", j.value("errcode", 0)},
                {"errmsg", j.value("errmsg", "")},
                {"fail_times", j.contains("data") ? j["data"].value("fail_times", -1) : -1}};
  };
  // The same answers, attempt after attempt, for a user and for a name no one has.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("li"), attempt("li-who-is-not")) << "attempt " << i + 1;
  const std::string db = ws.dataDir() + "/webservice.sqlite";
  // Counted after the five rounds above, so rows that the failures of "li" may have left are
  // already in the numbers and only the 300 new names can change them.
  const auto before = rowCounts(db);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(attempt("ghost" + std::to_string(i))["status"], 401);
  // Compares the row counts of all tables, not only of one that holds users: a row for each failed
  // name would show up as 300 more wherever it was written.
  EXPECT_EQ(rowCounts(db), before) << "failed log-ins of unknown names are not rows";
}

}  // namespace
}  // namespace pw::test
