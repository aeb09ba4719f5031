// Clients that try to wear the service down: huge or deeply nested bodies, slow and idle
// connections, bursts of connections, endless captcha requests, and a kill in mid-upload.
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

#include "common.h"
#include "leftovers.h"
#include "raw.h"

namespace pw::test {
namespace {

namespace fs = std::filesystem;

const char* kApiHead = "Accept-Version: 1.0.0\r\nUser-Agent: qvcadrel/1.6.6\r\nHost: 127.0.0.1\r\n";

class HostileTest : public ServiceTest {};

// ---------------------------------------------------------------- bodies

TEST_F(HostileTest, AnOversizeBodyIsRefusedFromItsHeadInTheUsualErrorForm) {
  struct Case {
    const char* what;
    std::string head;
  };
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
    EXPECT_TRUE(r.closedWithin(60));
  }
  Api a = api();
  login(a, "wang", "Wang2024");
  EXPECT_EQ(a.get("/user").status, 200);
}

TEST_F(HostileTest, JsonThatWouldTakeManyTimesItsSizeIsRefusedBeforeItIsBuilt) {
  std::string many = "[";
  for (int i = 0; i < 200000; ++i) many += i ? ",0" : "0";
  many += "]";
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
    EXPECT_EQ(bodyOf(reply).value("errcode", 0), c.status * 1000 + 1) << reply.substr(0, 300);
  }
  // A chunked body has no length in its head; it is cut off where the limit lies.
  {
    Raw r(ws.port());
    ASSERT_TRUE(r.send(std::string("POST /authorizations HTTP/1.1\r\n") + kApiHead +
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string chunk(65536, ' ');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (int i = 0; i < 64; ++i)
      if (!r.send(size + chunk + "\r\n")) break;
    const int status = statusOf(r.reply());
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
    ASSERT_TRUE(slow.back()->send("G"));
  }
  // Each slow client goes on sending a byte of its head now and then, as long as it is let in.
  std::atomic<bool> done{false};
  std::thread dribble([&] {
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
  const auto end = Clock::now() + std::chrono::seconds(120);
  for (auto& s : slow) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count();
    closed += s->closedWithin(static_cast<int>(std::max<long long>(left, 1)));
  }
  EXPECT_EQ(closed, kSlow) << "every slow client is closed by the service";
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
  const std::string reply = over.reply();
  EXPECT_EQ(statusOf(reply), 503) << reply;
  EXPECT_EQ(bodyOf(reply).value("errcode", 0), 503001) << reply;
  // Once they are gone, the same client is served again.
  idle.clear();
  bool answered = false;
  for (int tries = 0; tries < 200 && !answered; ++tries)
    answered = api().put("/captchas", json::object()).status == 200;
  EXPECT_TRUE(answered);
}

TEST_F(HostileTest, ABurstOfClientsIsAllAnsweredAndTheQueueOfConnectsFitsThem) {
  // The kernel's queue of connections not yet taken is as long as the service's bound; only the
  // socket statistics program (package iproute2, installed by scripts/setup) reports its length.
  ASSERT_EQ(std::system("command -v ss >/dev/null 2>&1"), 0) << "the program ss (package iproute2) is missing";
  FILE* p = ::popen(("ss -ltnH 'sport = :" + std::to_string(ws.port()) + "'").c_str(), "r");
  ASSERT_TRUE(p);
  char line[512] = {};
  std::string out;
  while (std::fgets(line, sizeof line, p)) out += line;
  ::pclose(p);
  unsigned recvQ = 0, sendQ = 0;
  char state[32] = {};
  ASSERT_EQ(std::sscanf(out.c_str(), "%31s %u %u", state, &recvQ, &sendQ), 3) << out;
  EXPECT_GE(sendQ, 512u) << out;

  constexpr int kClients = 200, kEach = 5;
  std::atomic<int> answered{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < kEach; ++k) {
        Raw r(ws.port());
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
  ws.advanceClock(301);
  EXPECT_EQ(shown(tokens.back()), 404) << "expired";
}

TEST_F(HostileTest, TheRequestLogKeptForTheControlApiIsBounded) {
  constexpr size_t kKept = 20000;
  httplib::Client c("127.0.0.1", ws.port());
  c.set_keep_alive(true);
  for (size_t i = 0; i < kKept + 50; ++i) ASSERT_EQ(c.Get("/captchas/none")->status, 404);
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
  EXPECT_EQ(ws.stop(), 128 + SIGKILL);
  std::ofstream(ws.dataDir() + "/captcha-0123456789abcdef.png") << "x";

  ASSERT_EQ(ws.start({}, true), "");
  EXPECT_TRUE(temporaryFiles(ws.dataDir()).empty());
  EXPECT_EQ(integrityCheck(ws.dataDir() + "/webservice.sqlite"), "ok");
  a = wang();
  const json full = a.get("/answerimage/" + image + "/full").j();
  EXPECT_EQ(a.signedGet(full["content"]["image_urls"][0]["url"]).body, "p0") << "the acknowledged sheet is kept";
}

}  // namespace
}  // namespace pw::test
