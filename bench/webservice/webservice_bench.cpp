// The stand-in web service under hostile and heavy load, all on 127.0.0.1 (not run by ctest).
//
//   webservice_bench PROGRAM [REQUESTS]
//
// PROGRAM is a built webservice; REQUESTS (default 500000) the length of the memory run. Each
// part starts the program on a fresh temporary data folder and prints its figures:
//   bodies   peak resident memory (VmHWM) after four parallel 60 MB JSON bodies
//   slow     answer times of an ordinary client while 64 clients send a header byte every 2 s,
//            and how many of the slow ones the service closed
//   burst    200 clients with 5 sheets each (record, uploads, processing, submission), every
//            request on its own connection: requests unanswered, sheets stored
//   memory   resident memory after 10 000 requests and at the end of REQUESTS (user, captcha
//            and captcha-picture requests on 8 connections)
//   kill     a kill in mid-upload, then a restart on the same folder: temporary files left,
//            PRAGMA integrity_check
//   slowbody answer times of an ordinary client while 32 uploads to unsigned addresses and 32
//            log-ins send their bodies a byte a second, and when the service closed them
//   cutouts  peak memory and time of cut-outs from a sheet of 8 pages that each decode to the
//            largest page the decoders take (a PNG of a few tens of kilobytes), one request
//            and two at once, and the answer to 9 000 boxes
//   login    log-in times of wrong passwords and of unknown names, interleaved
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "leftovers.h"
#include "raw.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pw::test::Clock;
using pw::test::integrityCheck;
using pw::test::Raw;
using pw::test::statusOf;
using pw::test::temporaryFiles;

namespace {

// Each line here ends in CRLF but the closing blank line is left out, so a caller can add its own
// Content-Type and Content-Length and then end the head itself.
const char* kHead = "Accept-Version: 1.0.0\r\nUser-Agent: qvcadrel/1.6.6\r\nHost: 127.0.0.1\r\n";
// The sample's password of wang as the desktop sends it (MD5 of "Wang2024").
const char* kWangDigest = "203812a136c2e283478c73c473c6a2fd";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Owns one child process running the program on one data folder. The same object can be stopped
// and started again, which is how the kill part restarts on the folder it left behind. start()
// overwrites the process id, so a running child must be stopped first. The destructor stops
// whatever still runs.
class Service {
 public:
  Service(std::string program, std::string dir) : program_(std::move(program)), dir_(std::move(dir)) {}
  ~Service() { stop(); }
  bool start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(program_.c_str(), program_.c_str(), "--data", dir_.c_str(), "--sample", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end above; were it still open, the read loop would never see
    // end of file when the child dies without printing a line.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    size_t colon = line.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    return port_ > 0;
  }
  // Waits until the child is gone, so the data folder is no longer in use when start() follows.
  // Setting the id back to -1 makes a second call do nothing, as when the destructor runs after an
  // explicit stop.
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The key is passed with its colon, as "VmHWM:". Only a line that begins with it matches; the
  // extra 1 skips the tab after the colon, and atol stops at the " kB" that follows the number.
  // The result is -1 when the process or the line is not there.
  long statusKb(const char* key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string l;
    while (std::getline(in, l))
      if (l.rfind(key, 0) == 0) return std::atol(l.c_str() + std::strlen(key) + 1);
    return -1;
  }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string program_, dir_;
  // -1 means that no child is running; stop() relies on it so as never to signal or wait for a
  // process id that is not its own.
  pid_t pid_ = -1;
  int port_ = 0;
};

// Gives an empty string when there is no answer or its status is not 201; callers put the result
// straight into the Authorization header.
std::string login(int port) {
  httplib::Client c("127.0.0.1", port);
  httplib::Headers h = {{"Accept-Version", "1.0.0"}, {"User-Agent", "qvcadrel/1.6.6"}};
  json body = {{"username", "wang"}, {"password", kWangDigest}, {"captcha_token", ""}, {"verification_code", ""}};
  auto r = c.Post("/authorizations", h, body.dump(), "application/json");
  if (!r || r->status != 201) return {};
  return json::parse(r->body)["access_token"];
}

httplib::Headers api(const std::string& token) {
  return {{"Accept-Version", "1.0.0"}, {"User-Agent", "qvcadrel/1.6.6"}, {"Authorization", "Bearer " + token}};
}

// The sample paper that the sheets go to.
std::string samplePaper(httplib::Client& c, const std::string& token) {
  const json list = json::parse(c.Get("/scorerules/papers/list", api(token))->body);
  for (const auto& p : list["papers"])
    if (p["paper_name"] == "高一数学周测") return p["paper_uuid"];
  return {};
}

std::string pathOf(const std::string& url) {
  size_t slash = url.find('/', std::strlen("http://"));
  return url.substr(slash);
}

// Four threads each announce a body of exactly 60 000 000 bytes and stream it as valid JSON. The
// peak is read after all of them have finished, from the counter the kernel keeps for the process.
void bodies(Service& s) {
  std::vector<std::thread> t;
  std::atomic<int> refused{0}, answered{0};
  const size_t size = 60u * 1000 * 1000;
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i)
    t.emplace_back([&] {
      Raw r(s.port());
      r.send(std::string("POST /authorizations HTTP/1.1\r\n") + kHead +
             "Content-Type: application/json\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
      // A JSON text of 60 MB: one long list of small numbers.
      std::string chunk;
      // 2^19 times two characters makes a piece of 1 048 576 bytes.
      for (int k = 0; k < (1 << 19); ++k) chunk += "1,";
      bool ok = r.send("[");
      size_t sent = 1;
      // Full pieces are sent while two bytes still remain for the closing "1]". With the opening
      // bracket that is 57 pieces, 59 768 833 bytes in all; 231 165 spaces and "1]" then bring the
      // body to the announced length. The last "1" is needed because each piece ends in a comma.
      for (; ok && sent + chunk.size() + 2 <= size; sent += chunk.size()) ok = r.send(chunk);
      if (ok) r.send(std::string(size - sent - 2, ' ') + "1]");
      // The reply is read even when sending broke off, so that a refusal given before the end of
      // the body still counts. A 413 counts as answered too.
      const int st = statusOf(r.reply(600));
      if (st == 413) ++refused;
      if (st > 0) ++answered;
    });
  for (auto& x : t) x.join();
  std::printf("bodies: 4 x 60 MB JSON: %d answered (%d with 413) in %.1f s; VmHWM %.0f MB\n", answered.load(),
              refused.load(), secondsSince(start), s.statusKb("VmHWM:") / 1024.0);
}

// The slow clients' bytes form "GEEE...", a request line that never ends, so the service never
// gets a complete head from them. Ordinary requests are timed while this goes on.
void slow(Service& s) {
  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<Raw>> conns;
  for (int i = 0; i < kSlow; ++i) {
    conns.push_back(std::make_unique<Raw>(s.port()));
    conns.back()->send("G");
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (auto& c : conns) c->send("E");
      // The pause of two seconds is cut into steps of 100 ms so that the thread notices the end of
      // the part quickly.
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Lets the slow connections settle in before the first timed request. The phase clock starts
  // after this pause, which is why the final message adds 3 to its seconds.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::string times;
  int answered = 0;
  const auto phase = Clock::now();
  // No new probe starts once 20 s have passed, because a single unanswered one may already take
  // the whole read timeout of 20 s.
  for (int probe = 0; probe < 4 && secondsSince(phase) < 20; ++probe) {
    httplib::Client c("127.0.0.1", s.port());
    c.set_read_timeout(20, 0);
    const auto t0 = Clock::now();
    auto r = c.Put("/captchas", "", "application/json");
    char b[64];
    if (r && r->status == 200) {
      ++answered;
      std::snprintf(b, sizeof b, " %.3f", secondsSince(t0));
    } else {
      std::snprintf(b, sizeof b, " none(%.1f)", secondsSince(t0));
    }
    times += b;
  }
  int closed = 0;
  // All connections share one limit of 40 s from the start of the phase: if 15 s are gone, the
  // next may wait 25 s. Once the limit has passed, each still gets one second. The slow bytes keep
  // coming until this loop is over, and the thread is joined before the connections it uses are
  // destroyed.
  for (auto& c : conns) closed += c->closedWithin(std::max(1, 40 - static_cast<int>(secondsSince(phase))));
  done = true;
  dribble.join();
  std::printf(
      "slow: 64 clients at a header byte per 2 s: ordinary client answered %d of 4, seconds:%s; "
      "slow clients closed by the service within %.0f s of their start: %d\n",
      answered, times.c_str(), secondsSince(phase) + 3, closed);
}

// Each sheet needs five requests in order: the record, whose answer holds the upload addresses,
// the JSON upload, the picture upload, the processing and the final status. Without failures that
// makes 200 x 5 x 5 = 5000 requests; the log-in and the lists fetched around the load are not
// counted.
void burst(Service& s) {
  const std::string token = login(s.port());
  httplib::Client c("127.0.0.1", s.port());
  const json user = json::parse(c.Get("/user", api(token))->body);
  const std::string paper = samplePaper(c, token);
  constexpr int kClients = 200, kSheets = 5;
  std::atomic<int> sent{0}, unanswered{0}, failed{0};
  std::atomic<bool> go{false};
  // Opens a new client for each request and returns status 0 with an empty body when no answer
  // came. The counters are atomic because all client threads call this at once. Any method other
  // than POST is sent as PUT.
  auto call = [&](const std::string& method, const std::string& path, const std::string& body,
                  const httplib::Headers& h, const char* type) -> std::pair<int, std::string> {
    httplib::Client k("127.0.0.1", s.port());
    k.set_read_timeout(60, 0);
    ++sent;
    auto r = method == "POST" ? k.Post(path.c_str(), h, body, type) : k.Put(path.c_str(), h, body, type);
    if (!r) {
      ++unanswered;
      return {0, {}};
    }
    return {r->status, r->body};
  };
  // The clock starts before the threads are created, and they spin on the flag until the last one
  // exists, so that the clients begin together.
  const auto start = Clock::now();
  std::vector<std::thread> t;
  for (int i = 0; i < kClients; ++i)
    t.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < kSheets; ++k) {
        // The student number is different for each sheet: client 3 with sheet 4 sends 100034. The
        // factor 10 leaves room for the sheet index, which stays below 5.
        json rec = {{"sections", json::array({{{"section", 0}, {"page", 0}}})},
                    {"student_number", std::to_string(100000 + i * 10 + k)},
                    {"user_id", user["id"]},
                    {"paper_id", paper},
                    {"answers", json::array()},
                    {"absence", 0},
                    {"PicFormat", 0},
                    {"soft", json::object()}};
        auto r = call("POST", "/answerimage/full/url", rec.dump(), api(token), "application/json");
        if (r.first != 200) {
          // A message appears only if this is the first failure counted in the whole run, so that
          // an overloaded service does not flood the terminal. The sheet is then given up, as
          // there are no addresses to upload to.
          if (failed++ == 0)
            std::fprintf(stderr, "record: %d %s for %s\n", r.first, r.second.c_str(), rec.dump().c_str());
          continue;
        }
        json j = json::parse(r.second);
        const std::string image = j["image_uuid"];
        // From here on ok carries the outcome: after the first wrong status the remaining requests
        // of the sheet are skipped, and the sheet is counted as failed once.
        bool ok =
            call("PUT", pathOf(j["json_url"]), "{\"SubjectResult\":[]}", {}, "application/octet-stream").first == 200;
        ok = ok &&
             call("PUT", pathOf(j["image_urls"][0]["url"]), std::string(20000, 'p'), {}, "application/octet-stream")
                     .first == 200;
        json proc = json::array({{{"uuid", paper}, {"image_uuid", image}, {"questions", json::array()}}});
        ok = ok && call("POST", "/answers/images/process", proc.dump(), api(token), "application/json").first == 200;
        json st = {{"image_ids", {image}}, {"paper_id", paper}, {"user_id", user["id"]}, {"status", 1}};
        ok = ok && call("POST", "/answerimage/full/status", st.dump(), api(token), "application/json").first == 204;
        if (!ok) ++failed;
      }
    });
  go = true;
  for (auto& x : t) x.join();
  const double took = secondsSince(start);
  auto list = c.Get(("/answerimage/full/list?user_id=" + user["id"].get<std::string>() + "&paper_id=" + paper).c_str(),
                    api(token));
  // Counted from the service's own list after the load, not from the answers the clients saw, so
  // the two figures can be compared. A list that cannot be fetched gives 0.
  size_t stored = 0;
  const json students = list && list->status == 200 ? json::parse(list->body)["answers_list"] : json::array();
  for (const auto& st : students) stored += st["content"].size();
  std::printf("burst: 200 clients x 5 sheets in %.1f s: %d requests, %d unanswered, %d sheets failed, %zu stored\n",
              took, sent.load(), unanswered.load(), failed.load(), stored);
}

// Eight threads, each with one kept-alive connection, draw from a shared counter while this thread
// samples the resident memory. Because fetch_add hands each number out once, exactly the requested
// number of requests is made, whichever threads are faster.
void memory(Service& s, long requests) {
  const std::string token = login(s.port());
  std::atomic<long> done{0};
  std::atomic<long> errors{0};
  long at10k = -1;
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", s.port());
      c.set_keep_alive(true);
      std::string captcha;
      for (long n = 0; done.fetch_add(1) < requests; ++n) {
        // Adding the thread index puts the connections out of step, so the three kinds of request
        // overlap. Threads 2 and 5 begin with a picture request while their captcha token is still
        // empty.
        const int kind = static_cast<int>((n + i) % 3);
        httplib::Result r = kind == 0   ? c.Get("/user", api(token))
                            : kind == 1 ? c.Put("/captchas", api(token), "", "application/json")
                                        : c.Get(("/captchas/" + captcha).c_str());
        if (kind == 1 && r && r->status == 200) captcha = json::parse(r->body)["captcha_token"];
        // An answer below 500 is no error here, so a refused captcha picture does not count as
        // one.
        if (!r || r->status >= 500) ++errors;
      }
    });
  std::vector<std::pair<long, long>> marks;
  long next = 10000;
  while (done < requests) {
    // Samples fall at 10 000, 100 000, 200 000 and so on, each taken at the first check after the
    // count is reached. With 500 000 requests the last is at 400 000, since the loop ends on
    // reaching the total; the figure after the load covers the rest.
    if (done >= next) {
      marks.push_back({next, s.statusKb("VmRSS:")});
      if (next == 10000) at10k = marks.back().second;
      next = next == 10000 ? 100000 : next + 100000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& x : t) x.join();
  // Memory is handed back to the system a moment after the load ends.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long end = s.statusKb("VmRSS:");
  std::printf("memory: %ld requests, %ld failed; VmRSS MB", requests, errors.load());
  for (auto& [n, kb] : marks) std::printf(" @%ld %.1f", n, kb / 1024.0);
  std::printf(" @end %.1f; growth after the first 10 000: %+.1f MB; VmHWM %.1f MB\n", end / 1024.0,
              (end - at10k) / 1024.0, s.statusKb("VmHWM:") / 1024.0);
}

// Brings four uploads to the point where their temporary files exist, kills the service without
// warning, starts it again on the same folder and compares what is on the disk.
void killed(Service& s) {
  const std::string token = login(s.port());
  httplib::Client c("127.0.0.1", s.port());
  const json user = json::parse(c.Get("/user", api(token))->body);
  const std::string paper = samplePaper(c, token);
  // Four uploads cut off by the kill.
  std::vector<std::unique_ptr<Raw>> ups;
  for (int i = 0; i < 4; ++i) {
    json rec = {{"sections", json::array({{{"section", 0}, {"page", 0}}})},
                {"student_number", std::to_string(900000 + i)},
                {"user_id", user["id"]},
                {"paper_id", paper},
                {"answers", json::array()}};
    json j = json::parse(c.Post("/answerimage/full/url", api(token), rec.dump(), "application/json")->body);
    if (!j.contains("image_urls")) {
      std::fprintf(stderr, "record: %s\n", j.dump().c_str());
      return;
    }
    ups.push_back(std::make_unique<Raw>(s.port()));
    // The head announces 20 000 000 bytes but only 1 MiB follows, so the upload stays unfinished
    // and the service goes on waiting for the rest until the kill.
    ups.back()->send("PUT " + pathOf(j["image_urls"][0]["url"]) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Length: 20000000\r\n\r\n" +
                     std::string(1 << 20, 'x'));
  }
  // The kill must wait until all four uploads have reached the disk; the limit of 30 s keeps the
  // loop from running forever if they do not.
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (temporaryFiles(s.dir()).size() < 4 && Clock::now() < end) std::this_thread::yield();
  const size_t before = temporaryFiles(s.dir()).size();
  // SIGKILL cannot be caught, so the program gets no chance to tidy up. The client ends are closed
  // only afterwards, so that the uploads are broken off by the kill and not by a client hanging
  // up.
  s.stop(SIGKILL);
  ups.clear();
  const bool restarted = s.start();
  // start() has returned by now, so the count shows what is left once the restarted program has
  // printed its port.
  const size_t after = temporaryFiles(s.dir()).size();
  const std::string check = integrityCheck(s.dir() + "/webservice.sqlite");
  std::printf("kill: temporary files at the kill %zu, after the restart %zu (restarted: %s); integrity_check: %s\n",
              before, after, restarted ? "yes" : "no", check.c_str());
}

std::string statusText(const httplib::Result& r) { return r ? std::to_string(r->status) : "none"; }

// Connections 0 to 31 are the uploads and 32 to 63 the log-ins; the two evaluation loops rely on
// this order. At a byte a second neither body can be completed within the part: 2000 bytes take
// over half an hour, 54 000 about fifteen hours.
void slowBodies(Service& s) {
  std::vector<std::unique_ptr<Raw>> conns;
  for (int i = 0; i < 32; ++i) {
    conns.push_back(std::make_unique<Raw>(s.port()));
    conns.back()->send("PUT /blobs/" + std::string(32, 'a') +
                       "?op=put&expires=9999999999&sig=00 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                       "application/octet-stream\r\nContent-Length: 54000\r\n\r\nab");
  }
  for (int i = 0; i < 32; ++i) {
    conns.push_back(std::make_unique<Raw>(s.port()));
    conns.back()->send(std::string("POST /authorizations HTTP/1.1\r\n") + kHead +
                       "Content-Type: application/json\r\nContent-Length: 2000\r\n\r\n{");
  }
  const auto start = Clock::now();
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (auto& c : conns) c->send("a");
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::string times;
  int answered = 0;
  for (int probe = 0; probe < 8; ++probe) {
    httplib::Client c("127.0.0.1", s.port());
    c.set_read_timeout(20, 0);
    const auto t0 = Clock::now();
    auto r = c.Put("/captchas", "", "application/json");
    char b[64];
    // Both formats take the same single number, the elapsed seconds, so only the text around it
    // depends on the outcome.
    std::snprintf(b, sizeof b, r && r->status == 200 ? " %.3f" : " none(%.1f)", secondsSince(t0));
    answered += r && r->status == 200;
    times += b;
  }
  int refused = 0;
  // Far fewer than the announced 54 000 bytes have been sent by now, so a 403 was decided without
  // the whole body.
  for (int i = 0; i < 32; ++i) refused += statusOf(conns[i]->reply(5)) == 403;
  int closed = 0;
  double last = 0;
  for (int i = 32; i < 64; ++i) {
    // One limit of 120 s from the start is shared by all log-ins, with at least one second for
    // each. They are checked in turn, so the time noted for the last is when its check ended; the
    // service may have closed it earlier.
    const bool c = conns[i]->closedWithin(std::max(1, 120 - static_cast<int>(secondsSince(start))));
    closed += c;
    if (c) last = secondsSince(start);
  }
  done = true;
  dribble.join();
  std::printf(
      "slowbody: 32 unsigned uploads and 32 log-ins at a body byte a second: uploads refused from the head %d of 32; "
      "ordinary client answered %d of 8, seconds:%s; log-ins closed by the service %d of 32, the last after %.1f s\n",
      refused, answered, times.c_str(), closed, last);
}

// A grey PNG of w x h pixels: a few tens of kilobytes that decode to w * h * 4 bytes.
std::string greyPng(int w, int h) {
  // PNG stores its numbers with the highest byte first: 5260 becomes 00 00 14 8C.
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
  };
  // The length counts the data alone, while the checksum covers the type and the data. The closing
  // IEND chunk therefore has length 0 but still a checksum over its four letters.
  auto chunk = [&](std::string& png, const char* type, const std::string& data) {
    be32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    png += body;
    be32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string raw;
  raw.reserve(static_cast<size_t>(w + 1) * h);
  // PNG puts a filter byte before each row, 0 for no filter, hence w + 1 bytes a row: 5261 x 7440
  // = 39 141 840 bytes. Identical pixels are what lets them shrink so far.
  for (int y = 0; y < h; ++y) raw += '\0' + std::string(static_cast<size_t>(w), char(200));
  // compressBound gives the largest size the result can have; compress2 replaces it with the real
  // one, and the buffer is cut to that.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  z.resize(len);
  std::string ihdr;
  be32(ihdr, static_cast<uint32_t>(w));
  be32(ihdr, static_cast<uint32_t>(h));
  // The length 5 must be given, because the text contains zero bytes and would otherwise end at
  // the first of them. The values mean 8 bits a sample, grey, and the standard compression, filter
  // and no interlacing.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

// At four bytes a pixel one page decodes to 156 537 600 bytes, so holding all eight of a sheet at
// once would take about 1.25 GB. The peak readings show how far the service goes towards that, for
// one request and for two together.
void cutouts(Service& s) {
  const std::string token = login(s.port());
  httplib::Client c("127.0.0.1", s.port());
  c.set_read_timeout(600, 0);
  const json user = json::parse(c.Get("/user", api(token))->body);
  const std::string paper = samplePaper(c, token);
  const json qs = json::parse(c.Get(("/papers/" + paper + "/questions?type=1").c_str(), api(token))->body);
  const std::string number = qs.at(0)["number"];
  // 5260 x 7440 pixels: the largest page the decoders take.
  const std::string bomb = greyPng(5260, 7440);
  // Creates a record with eight pages and uploads the same picture for each. It uses the shared
  // client, so it is called only before the parallel requests begin. The argument keeps the
  // student numbers apart.
  auto sheet = [&](int n) {
    json sections = json::array();
    for (int p = 0; p < 8; ++p) sections.push_back({{"section", 0}, {"page", p}});
    json rec = {{"sections", sections},
                {"student_number", std::to_string(800000 + n)},
                {"user_id", user["id"]},
                {"paper_id", paper},
                {"answers", json::array({{{"number", number}, {"judge_type", 6}, {"score", 1}, {"answer", ""}}})}};
    json j = json::parse(c.Post("/answerimage/full/url", api(token), rec.dump(), "application/json")->body);
    c.Put(pathOf(j["json_url"]).c_str(), "{}", "application/octet-stream");
    for (const auto& u : j["image_urls"]) c.Put(pathOf(u["url"]).c_str(), bomb, "application/octet-stream");
    return j["image_uuid"].get<std::string>();
  };
  // The range is a flat list with five numbers a box, the first being the page: box 9 gives 1,
  // 109, 100, 200, 100. Eight boxes thus touch each of the eight pages once, and 9000 make a list
  // of 45 000 numbers. Each call has its own client so that two can run side by side.
  auto process = [&](const std::string& image, int boxes) {
    json range = json::array();
    for (int b = 0; b < boxes; ++b)
      for (int v : {b % 8, 100 + b % 50, 100, 200, 100}) range.push_back(v);
    json body = json::array({{{"uuid", paper},
                              {"image_uuid", image},
                              {"questions", json::array({{{"number", number}, {"range", range}}})}}});
    httplib::Client k("127.0.0.1", s.port());
    k.set_read_timeout(600, 0);
    return statusText(k.Post("/answers/images/process", api(token), body.dump(), "application/json"));
  };
  const std::string one = sheet(1), two = sheet(2), three = sheet(3);
  // The peak never falls while the process lives, so it is read here, after the uploads, to
  // separate their share from that of the cut-outs.
  const long before = s.statusKb("VmHWM:");
  auto t0 = Clock::now();
  const std::string first = process(one, 8);
  const double took = secondsSince(t0);
  const long afterOne = s.statusKb("VmHWM:");
  t0 = Clock::now();
  std::string a, b;
  std::thread ta([&] { a = process(two, 8); }), tb([&] { b = process(three, 8); });
  ta.join();
  tb.join();
  const double tookTwo = secondsSince(t0);
  const long afterTwo = s.statusKb("VmHWM:");
  t0 = Clock::now();
  const std::string many = process(one, 9000);
  std::printf(
      "cutouts: PNG of %zu bytes decoding to 5260 x 7440; VmHWM before %.0f MB; one request of 8 boxes on 8 pages: %s "
      "in "
      "%.1f s, VmHWM %.0f MB; two at once: %s %s in %.1f s, VmHWM %.0f MB; 9 000 boxes: %s in %.2f s\n",
      bomb.size(), before / 1024.0, first.c_str(), took, afterOne / 1024.0, a.c_str(), b.c_str(), tookTwo,
      afterTwo / 1024.0, many.c_str(), secondsSince(t0));
}

// Alternates wrong passwords for a known name with attempts for unknown names, so that changes in
// the machine's load touch both series alike. A ratio near 1 means that the answer time does not
// tell whether a name exists.
void logins(Service& s) {
  httplib::Client c("127.0.0.1", s.port());
  c.set_keep_alive(true);
  httplib::Headers h = {{"Accept-Version", "1.0.0"}, {"User-Agent", "qvcadrel/1.6.6"}};
  auto attempt = [&](const std::string& name, const std::string& digest) {
    json body = {{"username", name}, {"password", digest}, {"captcha_token", ""}, {"verification_code", ""}};
    const auto t0 = Clock::now();
    auto r = c.Post("/authorizations", h, body.dump(), "application/json");
    const double ms = secondsSince(t0) * 1000;
    return std::make_pair(r ? r->status : 0, ms);
  };
  constexpr int kEach = 300;
  std::vector<double> wrong, unknown;
  for (int i = 0; i < kEach; ++i) {
    // Two failures a name at most, so that no captcha is asked; the right password clears them.
    auto w = attempt("wang", "00000000000000000000000000000000");
    // Only 401 answers enter the figures; a missing answer or another status would time something
    // else.
    if (w.first == 401) wrong.push_back(w.second);
    if (i % 2 == 1) attempt("wang", kWangDigest);
    // Each unknown name is used once, so failures never add up on it.
    auto u = attempt("nobody" + std::to_string(i), "00000000000000000000000000000000");
    if (u.first == 401) unknown.push_back(u.second);
  }
  // Takes a copy because sorting would reorder the caller's list. With an even count it returns
  // the upper of the two middle values, index 150 of 300.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / v.size();
  };
  const double mw = median(wrong), mu = median(unknown);
  std::printf(
      "login: %zu wrong passwords median %.2f ms (mean %.2f); %zu unknown names median %.2f ms (mean %.2f); unknown / "
      "wrong %.2f\n",
      wrong.size(), mw, mean(wrong), unknown.size(), mu, mean(unknown), mw > 0 ? mu / mw : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webservice_bench PROGRAM [REQUESTS] [PART...]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string program = argv[1];
  const long requests = argc > 2 ? std::atol(argv[2]) : 500000;
  std::vector<std::string> parts;
  // Part names start at the third argument, so REQUESTS must be given before them, as in
  // "webservice_bench ./webservice 500000 slow login".
  for (int i = 3; i < argc; ++i) parts.push_back(argv[i]);
  if (parts.empty()) parts = {"bodies", "slow", "burst", "memory", "kill", "slowbody", "cutouts", "login"};
  // mkdtemp writes the final name into this array, so it must not be a string constant.
  char tmpl[] = "/tmp/webservice-bench-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  int n = 0;
  for (const std::string& part : parts) {
    // Each part gets its own numbered folder and its own process, so peak memory and stored data
    // from one part cannot show up in the next. The object goes out of scope at the end of each
    // round, which stops the program.
    Service s(program, root + "/" + std::to_string(n++));
    if (!s.start()) {
      std::fprintf(stderr, "webservice_bench: %s did not start\n", program.c_str());
      return 1;
    }
    if (part == "bodies")
      bodies(s);
    else if (part == "slow")
      slow(s);
    else if (part == "burst")
      burst(s);
    else if (part == "memory")
      memory(s, requests);
    else if (part == "kill")
      killed(s);
    else if (part == "slowbody")
      slowBodies(s);
    else if (part == "cutouts")
      cutouts(s);
    else if (part == "login")
      logins(s);
    std::fflush(stdout);
  }
  // With the error code a file that cannot be removed does not throw. All services have stopped by
  // now.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
