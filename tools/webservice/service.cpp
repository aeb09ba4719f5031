// The HTTP side of the stand-in web service.
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "canvas.h"
#include "codec.h"
#include "captcha.h"
#include "crypto.h"
#include "front.h"
#include "service.h"

using nlohmann::json;

namespace ws {
namespace {

constexpr int64_t kRefreshTtl = 30LL * 24 * 3600;
constexpr int64_t kCaptchaTtl = 300;
constexpr int64_t kSignedTtl = 900;
constexpr int64_t kSmsTtl = 300;
constexpr size_t kMaxUpload = 32u << 20;
// JSON bodies are small; parsed, a body takes many times its size, so both its size and its
// number of values are bounded before anything is built from it.
constexpr size_t kMaxJson = 1u << 20;
constexpr size_t kMaxJsonValues = 50000;
constexpr size_t kMaxJsonDepth = 64;
constexpr size_t kMaxCaptchas = 4096;
constexpr size_t kMaxSms = 4096;
constexpr size_t kLogKept = 20000;  // request log lines the control API can still hand out

// ---------------------------------------------------------------- errors

struct ApiError {
  int status;
  int code;
  std::string msg;
  json data;
};

[[noreturn]] void fail(int status, int code, const std::string& msg, json data = nullptr) {
  throw ApiError{status, code, msg, std::move(data)};
}
[[noreturn]] void badRequest(const std::string& msg = "请求参数错误") { fail(400, 400001, msg); }
[[noreturn]] void unauthorized() { fail(401, 401001, "登录已失效，请重新登录"); }
[[noreturn]] void forbidden() { fail(403, 403001, "无权访问"); }
[[noreturn]] void notFound() { fail(404, 404001, "资源不存在"); }
[[noreturn]] void notComplete() { fail(409, 409001, "数据尚未上传完整"); }

bool isHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
bool isDigits(const std::string& s) {
  if (s.empty() || s.size() > 30) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
void needHex(const std::string& s) {
  if (!isHex32(s)) badRequest();
}
void needDigits(const std::string& s) {
  if (!isDigits(s)) badRequest();
}

std::string isoTime(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// ---------------------------------------------------------------- per request

struct Pending {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool hasImage = false;
  json imageUuidSent;
  size_t bytes = 0;
  bool bytesSet = false;
  bool logged = false;
};
thread_local Pending t_req;

struct Auth {
  std::string user;
  std::string school;
  std::string authId;
};

struct Fault {
  int id = 0;
  std::string method;
  std::string path;
  int skip = 0;
  int times = 0;  // 0: every match after the skipped ones
  int status = 0;
  std::string body;
  int delayMs = 0;
  // A held request waits until the test releases the fault (or clears the faults), so a test
  // decides when the answer comes instead of betting on a delay.
  bool hold = false;
  bool released = false;
  int waiting = 0;  // held requests waiting now
  long truncateAfter = -1;
  int seen = 0;
  int hits = 0;
};

struct Captcha {
  std::string text;
  int64_t expires;
};

struct Sms {
  std::string mobile;
  std::string code;
  int64_t expires;
  int64_t lastSent;
  bool used = false;
};

class Server {
 public:
  Server(Data& d, const Options& o)
      : d_(d),
        db_(d.db()),
        o_(o),
        svr_(FrontLimits{}, bodyLimit, refusal) {}
  int run();

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Auth&)>;
  enum class Access { Token, Login, Open };

  void route(const char* method, const std::string& pattern, Access access, Handler h);
  void control(const char* method, const std::string& pattern,
               std::function<void(const httplib::Request&, httplib::Response&)> h);
  bool applyFault(const httplib::Request& req, httplib::Response& res, long& truncate);
  // Applies a matching fault; true when its answer has gone out (cut and logged) in place of the route's.
  bool faultAnswered(const httplib::Request& req, httplib::Response& res, long& truncate);
  void waitRelease(int id);
  static void truncateBody(httplib::Response& res, long n);
  void writeLog(const httplib::Request& req, const httplib::Response& res);
  static void reply(httplib::Response& res, int status, const json& j);
  static void replyError(httplib::Response& res, const ApiError& e);

  Auth checkToken(const httplib::Request& req);
  json issue(const std::string& authId, const std::string& user, int64_t created);
  std::string signedUrl(const std::string& method, const std::string& blob);
  bool checkCaptcha(const std::string& token, const std::string& code);
  static size_t bodyLimit(const std::string& method, const std::string& path);
  static std::string refusal(int status);

  // lookups that end the request with 404 or 403
  void paperVisible(const std::string& paper, const std::string& school);
  void userInSchool(const std::string& user, const std::string& school);
  std::string unionExamPaper(const std::string& exam, const std::string& school);
  Sheet sheetOf(const std::string& image, const std::string& school);
  json layoutOf(const std::string& paper);
  json effectiveAnswers(const std::string& sheet);

  void routes();
  void routesAuth();
  void routesScan();
  void routesReview();
  void routesBlobs();
  void routesControl();

  json record(const httplib::Request& req, const Auth& a, bool union_);
  void process(const json& body, const Auth& a);
  void makeCutouts(const std::string& sheet, const std::string& number, const json& range);
  void submitStatus(const json& body, const Auth& a, bool union_);

  Data& d_;
  Store& db_;
  Options o_;
  Front svr_;
  int port_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  std::mutex logMu_;
  std::ofstream logFile_;
  std::deque<std::string> logLines_;  // the latest kLogKept lines, only with a control key

  std::mutex faultMu_;
  std::condition_variable faultCv_;  // a held fault released or the faults cleared
  std::vector<Fault> faults_;
  int nextFault_ = 1;

  std::mutex secretMu_;  // captchas and SMS codes live only in memory
  ExpiringStore<Captcha> captchas_{kMaxCaptchas};  // by SHA-256 of the token
  ExpiringStore<Sms> sms_{kMaxSms};                // by SHA-256 of the SMS token
  std::vector<std::string> templetKeys_;
};

// ---------------------------------------------------------------- plumbing

void Server::reply(httplib::Response& res, int status, const json& j) {
  res.status = status;
  if (status == 204) {
    res.body.clear();
    return;
  }
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void Server::replyError(httplib::Response& res, const ApiError& e) {
  json j = {{"errcode", e.code}, {"errmsg", e.msg}};
  if (!e.data.is_null()) j["data"] = e.data;
  reply(res, e.status, j);
}

bool Server::applyFault(const httplib::Request& req, httplib::Response& res, long& truncate) {
  Fault hit;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(faultMu_);
    for (Fault& f : faults_) {
      if (!f.method.empty() && f.method != "*" && f.method != req.method) continue;
      if (fnmatch(f.path.c_str(), req.path.c_str(), 0) != 0) continue;
      int n = f.seen++;
      if (n < f.skip) continue;
      if (f.times > 0 && n >= f.skip + f.times) continue;
      ++f.hits;
      hit = f;
      found = true;
      break;
    }
  }
  if (!found) return false;
  if (hit.hold) waitRelease(hit.id);
  if (hit.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit.delayMs));
  truncate = hit.truncateAfter;
  if (hit.status > 0) {
    res.status = hit.status;
    res.set_content(hit.body, "application/json; charset=utf-8");
    return true;
  }
  return false;
}

bool Server::faultAnswered(const httplib::Request& req, httplib::Response& res, long& truncate) {
  if (!applyFault(req, res, truncate)) return false;
  truncateBody(res, truncate);
  writeLog(req, res);
  return true;
}

// Waits while the held fault ID is there and not released. A test that never releases it gets
// its answer after kHoldCap, so a forgotten hold ends the test by its own check, not by a hang.
void Server::waitRelease(int id) {
  constexpr auto kHoldCap = std::chrono::minutes(5);
  std::unique_lock<std::mutex> g(faultMu_);
  auto find = [&]() -> Fault* {
    for (Fault& f : faults_)
      if (f.id == id) return &f;
    return nullptr;
  };
  if (Fault* f = find()) ++f->waiting;
  faultCv_.wait_for(g, kHoldCap, [&] {
    Fault* f = find();
    return !f || f->released;
  });
  if (Fault* f = find()) --f->waiting;
}

void Server::truncateBody(httplib::Response& res, long n) {
  if (n < 0) return;
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  const size_t cut = std::min(body->size(), static_cast<size_t>(n));
  res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                           [body, cut](size_t off, size_t len, httplib::DataSink& sink) {
                             if (off >= cut) return false;  // closes the connection mid-body
                             size_t l = std::min(len, cut - off);
                             sink.write(body->data() + off, l);
                             return true;
                           });
}

void Server::route(const char* method, const std::string& pattern, Access access, Handler h) {
  auto fn = [this, access, h](const httplib::Request& req, httplib::Response& res) {
    long truncate = -1;
    try {
      if (faultAnswered(req, res, truncate)) return;
      Auth a;
      if (access != Access::Open) {
        if (req.get_header_value("Accept-Version") != "1.0.0") fail(400, 400002, "不支持的接口版本");
        static const std::regex ua("[a-z0-9]{8}/[0-9A-Za-z.\\-]+");
        if (!std::regex_match(req.get_header_value("User-Agent"), ua)) fail(400, 400003, "客户端标识无效");
        if (access == Access::Token) a = checkToken(req);
      }
      h(req, res, a);
    } catch (const ApiError& e) {
      replyError(res, e);
    } catch (const json::exception&) {
      // A body of the wrong shape that slipped past the checks is still the client's fault.
      replyError(res, {400, 400001, "请求参数错误", nullptr});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "webservice: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      replyError(res, {500, 500001, "服务器内部错误", nullptr});
    }
    truncateBody(res, truncate);
    // Logged before the reply goes out, so a client that has its answer finds it in the log.
    writeLog(req, res);
  };
  std::string m = method;
  if (m == "GET") svr_.Get(pattern, fn);
  else if (m == "POST") svr_.Post(pattern, fn);
  else if (m == "PUT") svr_.Put(pattern, fn);
  else if (m == "DELETE") svr_.Delete(pattern, fn);
}

void Server::control(const char* method, const std::string& pattern,
                     std::function<void(const httplib::Request&, httplib::Response&)> h) {
  auto fn = [this, h](const httplib::Request& req, httplib::Response& res) {
    if (o_.controlKey.empty() || !constantTimeEqual(req.get_header_value("X-Control-Key"), o_.controlKey)) {
      replyError(res, {404, 404001, "资源不存在", nullptr});
      return;
    }
    try {
      h(req, res);
    } catch (const ApiError& e) {
      replyError(res, e);
    } catch (const std::exception& e) {
      replyError(res, {400, 400001, e.what(), nullptr});
    }
  };
  std::string m = method;
  if (m == "GET") svr_.Get(pattern, fn);
  else if (m == "POST") svr_.Post(pattern, fn);
  else if (m == "DELETE") svr_.Delete(pattern, fn);
}

// Paths that carry a secret in the path itself are logged with the secret replaced.
static std::string loggedPath(const httplib::Request& req) {
  const std::string& p = req.path;
  if (p.rfind("/blobs/", 0) == 0) return p;
  if (p.rfind("/captchas/", 0) == 0) return "/captchas/*";
  if (p.rfind("/smscaptchas/", 0) == 0) return "/smscaptchas/*";
  std::string t = req.target.empty() ? p : req.target;
  return t;
}

void Server::writeLog(const httplib::Request& req, const httplib::Response& res) {
  if (req.path.rfind("/_control/", 0) == 0 || t_req.logged) return;
  t_req.logged = true;
  auto now = std::chrono::steady_clock::now();
  json names = json::array();
  for (const auto& h : req.headers) {
    // Transport headers that the server adds to the request itself are not the client's.
    if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" || h.first == "LOCAL_PORT")
      continue;
    names.push_back(h.first);
  }
  json e = {{"t", std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count()},
            {"method", req.method},
            {"path", loggedPath(req)},
            {"status", res.status},
            {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(now - t_req.start).count()},
            {"headers", names},
            {"bytes", t_req.bytesSet ? t_req.bytes : req.body.size()}};
  if (t_req.hasImage) e["image_uuid_sent"] = t_req.imageUuidSent;
  std::string line = e.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard<std::mutex> g(logMu_);
  if (!o_.controlKey.empty()) {
    logLines_.push_back(std::move(line));
    if (logLines_.size() > kLogKept) logLines_.pop_front();
    logFile_ << logLines_.back() << '\n';
    logFile_.flush();
    return;
  }
  logFile_ << line << '\n';
  logFile_.flush();
}

// ---------------------------------------------------------------- tokens

Auth Server::checkToken(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  if (h.rfind("Bearer ", 0) != 0 || h.size() <= 7) unauthorized();
  const std::string hash = sha256Hex(h.substr(7));
  std::optional<TokenOwner> t = db_.accessToken(hash, d_.now());
  if (!t) unauthorized();
  return {t->user, t->school, t->authId};
}

json Server::issue(const std::string& authId, const std::string& user, int64_t created) {
  const std::string access = randomHex(32);
  const std::string refresh = randomHex(32);
  const int64_t now = d_.now();
  db_.addToken(sha256Hex(access), "access", authId, user, now + o_.tokenTtl);
  db_.addToken(sha256Hex(refresh), "refresh", authId, user, now + kRefreshTtl);
  db_.touchAuth(authId, now);
  return {{"id", authId},           {"access_token", access},       {"expires_in", o_.tokenTtl},
          {"refresh_token", refresh}, {"token_type", "Bearer"},      {"updated_at", isoTime(now)},
          {"created_at", isoTime(created)}};
}

std::string Server::signedUrl(const std::string& method, const std::string& blob) {
  const int64_t exp = d_.now() + kSignedTtl;
  const std::string sig = hmacSha256Hex(d_.signingKey(), method + "\n" + blob + "\n" + std::to_string(exp));
  return "http://127.0.0.1:" + std::to_string(port_) + "/blobs/" + blob + "?op=" + (method == "GET" ? "get" : "put") +
         "&expires=" + std::to_string(exp) + "&sig=" + sig;
}

bool Server::checkCaptcha(const std::string& token, const std::string& code) {
  if (token.empty()) return false;
  std::lock_guard<std::mutex> g(secretMu_);
  const std::string key = sha256Hex(token);
  const Captcha* found = captchas_.find(key, d_.now());
  if (!found) return false;
  Captcha c = *found;
  captchas_.erase(key);  // single use, right or wrong
  if (code.size() != c.text.size()) return false;
  bool same = true;
  for (size_t i = 0; i < code.size(); ++i)
    same &= std::toupper(static_cast<unsigned char>(code[i])) == static_cast<unsigned char>(c.text[i]);
  return same;
}

size_t Server::bodyLimit(const std::string& method, const std::string& path) {
  // Signed uploads are streamed to disk; everything else is a JSON body or none.
  if (method == "PUT" && path.rfind("/blobs/", 0) == 0) return kMaxUpload;
  return kMaxJson;
}

std::string Server::refusal(int status) {
  switch (status) {
    case 413: return json{{"errcode", 413001}, {"errmsg", "请求内容过大"}}.dump();
    case 431: return json{{"errcode", 431001}, {"errmsg", "请求头过大"}}.dump();
    case 503: return json{{"errcode", 503001}, {"errmsg", "连接过多，请稍后再试"}}.dump();
    default: return json{{"errcode", 400001}, {"errmsg", "请求参数错误"}}.dump();
  }
}

// ---------------------------------------------------------------- lookups

void Server::paperVisible(const std::string& paper, const std::string& school) {
  std::optional<std::string> owner = db_.paperSchool(paper);
  if (!owner) notFound();
  if (*owner == school) return;
  if (db_.paperInExamOf(paper, school)) return;
  forbidden();
}

void Server::userInSchool(const std::string& user, const std::string& school) {
  if (!db_.userExists(user)) notFound();
  if (!db_.isMember(user, school)) forbidden();
}

// The paper of a union exam that the school takes part in.
std::string Server::unionExamPaper(const std::string& exam, const std::string& school) {
  std::optional<std::string> paper = db_.examPaper(exam);
  if (!paper) notFound();
  if (!db_.examHasSchool(exam, school)) forbidden();
  return *paper;
}

Sheet Server::sheetOf(const std::string& image, const std::string& school) {
  std::optional<Sheet> s = db_.sheet(image);
  if (!s) notFound();
  if (s->school != school) forbidden();
  return *s;
}

json Server::layoutOf(const std::string& paper) {
  std::optional<std::string> layout = db_.paperLayout(paper);
  if (!layout) return json::object();
  json j = json::parse(*layout, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Sets the fields that a reviewer's correction gives.
void layCorrection(json& j, const Correction& c) {
  if (!c.answer.null()) j["answer"] = c.answer.s();
  if (!c.score.null()) j["score"] = c.score.d();
  if (!c.unknown.null()) j["unknown"] = c.unknown.i();
  if (!c.unknownManual.null()) j["unknown_manual"] = c.unknownManual.i();
}

// The sheet's answers with the stored corrections laid over them.
json Server::effectiveAnswers(const std::string& sheet) {
  std::optional<std::string> stored = db_.sheetAnswers(sheet);
  json answers = !stored ? json::array() : json::parse(*stored, nullptr, false);
  if (!answers.is_array()) answers = json::array();
  for (const Correction& c : db_.corrections(sheet)) {
    for (auto& a : answers) {
      if (a.value("number", std::string()) != c.number) continue;
      layCorrection(a, c);
      a["corrected"] = true;
    }
  }
  return answers;
}

namespace {

// Counts values and depth without building anything.
struct JsonBounds : nlohmann::json_sax<json> {
  size_t values = 0, depth = 0;
  bool over = false;
  bool value() {
    if (++values > kMaxJsonValues) over = true;
    return !over;
  }
  bool open() {
    if (++depth > kMaxJsonDepth) over = true;
    return value();
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { --depth; return true; }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { --depth; return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

// The body as JSON, or discarded when it is not JSON; ends the request with 413 when it holds
// more than a request ever needs.
static json boundedJson(const std::string& text) {
  if (text.size() > kMaxJson) fail(413, 413001, "请求内容过大");
  JsonBounds b;
  const bool ok = json::sax_parse(text, &b, json::input_format_t::json, false);
  if (b.over) fail(413, 413001, "请求内容过大");
  if (!ok) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

static json parseBody(const httplib::Request& req) {
  json j = boundedJson(req.body);
  if (j.is_discarded()) badRequest();
  return j;
}

static std::string str(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return {};
  const json& v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return {};
}

static std::string param(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

static int intParam(const httplib::Request& req, const char* key, int def, int lo, int hi) {
  std::string v = param(req, key);
  if (v.empty()) return def;
  if (v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) badRequest();
  int n = std::stoi(v);
  if (n < lo || n > hi) badRequest();
  return n;
}

// The 32-digit ids listed under key; ends the request with 400 for anything else.
std::vector<std::string> hexIds(const json& b, const char* key) {
  if (!b.is_object() || !b.contains(key) || !b[key].is_array()) badRequest();
  std::vector<std::string> ids;
  for (const auto& i : b[key]) {
    if (!i.is_string()) badRequest();
    needHex(i.get<std::string>());
    ids.push_back(i.get<std::string>());
  }
  return ids;
}

// ---------------------------------------------------------------- account routes

void Server::routesAuth() {
  route("PUT", "/captchas", Access::Open, [this](const httplib::Request& req, httplib::Response& res, const Auth&) {
    json b = boundedJson(req.body.empty() ? "\"\"" : req.body);
    const std::string text = captchaText(4);
    const std::string token = randomHex(32);
    std::lock_guard<std::mutex> g(secretMu_);
    if (b.is_object()) {
      std::string old = str(b, "captcha_token");
      if (!old.empty()) captchas_.erase(sha256Hex(old));
    }
    captchas_.put(sha256Hex(token), {text, d_.now() + kCaptchaTtl}, d_.now() + kCaptchaTtl, d_.now());
    reply(res, 200, {{"captcha_token", token}, {"expires_in", kCaptchaTtl}});
  });

  route("GET", "/captchas/(.+)", Access::Open, [this](const httplib::Request& req, httplib::Response& res, const Auth&) {
    std::string text;
    {
      std::lock_guard<std::mutex> g(secretMu_);
      const Captcha* c = captchas_.find(sha256Hex(req.matches[1].str()), d_.now());
      if (!c) notFound();
      text = c->text;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(captchaPng(text), "image/png");
  });

  route("POST", "/authorizations", Access::Login,
        [this](const httplib::Request& req, httplib::Response& res, const Auth&) {
          json b = parseBody(req);
          const std::string username = str(b, "username"), password = str(b, "password");
          if (username.empty() || username.size() > 64) badRequest();
          int fails = db_.loginFailures(username);
          auto failed = [&](const std::string& msg) {
            ++fails;
            db_.setLoginFailures(username, fails);
            fail(401, msg == "验证码错误" ? 401003 : 401002, msg, json{{"fail_times", fails}});
          };
          if (fails >= 3 && !checkCaptcha(str(b, "captcha_token"), str(b, "verification_code")))
            failed("验证码错误");
          std::optional<Login> u = db_.login(username);
          bool ok = u && !u->salt.empty() && constantTimeEqual(pbkdf2Hex(password, u->salt, 20000), u->hash);
          if (!ok) failed("用户名或密码错误");
          db_.clearLoginFailures(username);
          const std::string user = u->id;
          std::optional<std::string> school = db_.firstSchoolOf(user);
          if (!school) forbidden();
          const std::string authId = randomHex(16);
          const int64_t now = d_.now();
          db_.addAuth(authId, user, *school, now);
          reply(res, 201, issue(authId, user, now));
        });

  route("PUT", "/authorizations/(.+)", Access::Login,
        [this](const httplib::Request& req, httplib::Response& res, const Auth&) {
          const std::string authId = req.matches[1].str();
          const std::string h = req.get_header_value("Authorization");
          if (h.rfind("Bearer ", 0) != 0 || h.size() <= 7) unauthorized();
          needHex(authId);
          Tx tx(db_);
          std::optional<RefreshOwner> r = db_.refreshToken(sha256Hex(h.substr(7)), d_.now(), authId);
          if (!r) unauthorized();
          db_.revokeToken(sha256Hex(h.substr(7)));
          json j = issue(authId, r->user, r->created);
          tx.commit();
          reply(res, 200, j);
        });

  route("GET", "/authorizations/switch", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string school = param(req, "school_id");
          needHex(school);
          if (!db_.schoolExists(school)) notFound();
          if (!db_.isMember(a.user, school)) forbidden();
          const std::string authId = randomHex(16);
          const int64_t now = d_.now();
          db_.addAuth(authId, a.user, school, now);
          reply(res, 200, issue(authId, a.user, now));
        });

  route("DELETE", "/authorizations/(.+)", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string id = req.matches[1].str();
          needHex(id);
          std::optional<std::string> owner = db_.authUser(id);
          if (!owner) notFound();
          if (*owner != a.user) forbidden();
          db_.revokeAuth(id);
          reply(res, 204, nullptr);
        });

  route("GET", "/user", Access::Token, [this](const httplib::Request&, httplib::Response& res, const Auth& a) {
    std::optional<UserInfo> u = db_.user(a.user);
    if (!u) unauthorized();
    json schools = json::array();
    json current;
    for (const Named& s : db_.schoolsOf(a.user)) {
      json o = {{"uuid", s.id}, {"name", s.name}};
      if (s.id == a.school) current = o;
      schools.push_back(o);
    }
    reply(res, 200,
          {{"id", u->id}, {"username", u->username}, {"name", u->name}, {"school", current},
           {"all_schools", schools}});
  });

  route("GET", "/students/list/full", Access::Token,
        [this](const httplib::Request&, httplib::Response& res, const Auth& a) {
          json list = json::array();
          for (const StudentListing& r : db_.studentListing(a.school))
            list.push_back({{"number", r.number}, {"name", r.name}, {"class_id", r.classId}, {"class_name", r.className},
                            {"student_uuid", r.uuid}, {"grade_uid", r.gradeUid}, {"grade_name", r.gradeName}});
          reply(res, 200, {{"full_list", list}});
        });

  // Password reset: picture captcha, SMS code, new digest.
  route("POST", "/smscaptchas", Access::Open, [this](const httplib::Request& req, httplib::Response& res, const Auth&) {
    json b = parseBody(req);
    const std::string mobile = str(b, "mobile");
    bool captchaOk = checkCaptcha(str(b, "captcha_token"), str(b, "verification_code"));
    if (mobile.empty() || !db_.userByMobile(mobile))
      fail(400, 400023, "该手机号未注册");
    if (!captchaOk) fail(400, 400022, "验证码不正确");
    std::string token = randomHex(32);
    std::string code;
    for (unsigned char c : randomBytes(6)) code += static_cast<char>('0' + c % 10);
    std::lock_guard<std::mutex> g(secretMu_);
    sms_.put(sha256Hex(token), {mobile, code, d_.now() + kSmsTtl, d_.now()}, d_.now() + kSmsTtl, d_.now());
    reply(res, 201, {{"sms_captcha_token", token}});
  });

  route("POST", "/smscaptchas/(.+)", Access::Open,
        [this](const httplib::Request& req, httplib::Response& res, const Auth&) {
          json b = parseBody(req);
          const std::string token = req.matches[1].str();
          std::lock_guard<std::mutex> g(secretMu_);
          const std::string key = sha256Hex(token);
          Sms* s = sms_.findAny(key);
          if (!s || s->mobile != str(b, "mobile")) fail(400, 400022, "验证码不正确");
          if (d_.now() - s->lastSent < 60) fail(429, 429001, "请求过于频繁，请稍后再试");
          std::string code;
          for (unsigned char c : randomBytes(6)) code += static_cast<char>('0' + c % 10);
          s->code = code;
          s->lastSent = d_.now();
          s->expires = d_.now() + kSmsTtl;
          s->used = false;
          sms_.setExpires(key, s->expires);
          reply(res, 201, {{"sms_captcha_token", token}});
        });

  route("PUT", "/passwords", Access::Open, [this](const httplib::Request& req, httplib::Response& res, const Auth&) {
    json b = parseBody(req);
    const std::string mobile = str(b, "mobile"), smsCode = str(b, "sms_code"), token = str(b, "sms_captcha_token");
    const std::string pw = str(b, "new_password"), pw2 = str(b, "confirm_password");
    if (!isHex32(pw)) badRequest();
    if (!constantTimeEqual(pw, pw2)) fail(400, 400025, "两次输入的密码不一致");
    {
      std::lock_guard<std::mutex> g(secretMu_);
      const std::string key = sha256Hex(token);
      Sms* s = sms_.findAny(key);
      if (!s || s->used || s->mobile != mobile || s->expires <= d_.now() || !constantTimeEqual(s->code, smsCode))
        fail(400, 400024, "短信验证码不正确");
      sms_.erase(key);
    }
    std::optional<std::string> user = db_.userByMobile(mobile);
    if (!user) fail(400, 400023, "该手机号未注册");
    Tx tx(db_);
    setPassword(db_, *user, pw);
    db_.revokeUser(*user);
    tx.commit();
    reply(res, 200, json::object());
  });
}

// ---------------------------------------------------------------- scanning routes

json Server::record(const httplib::Request& req, const Auth& a, bool union_) {
  json b = parseBody(req);
  if (!b.is_object()) badRequest();
  t_req.hasImage = true;
  t_req.imageUuidSent = b.contains("image_uuid") ? b["image_uuid"] : json(nullptr);
  std::string paper, user, exam;
  if (union_) {
    exam = str(b, "exam_uuid");
    paper = str(b, "paper_uuid");
    needHex(exam);
    needDigits(paper);
    if (unionExamPaper(exam, a.school) != paper) badRequest();
    user = a.user;
  } else {
    user = str(b, "user_id");
    paper = str(b, "paper_id");
    needHex(user);
    needDigits(paper);
    userInSchool(user, a.school);
    paperVisible(paper, a.school);
  }
  const json& sections = b.contains("sections") ? b["sections"] : json();
  if (!sections.is_array() || sections.empty() || sections.size() > 8) badRequest();
  std::set<int64_t> pages;
  int64_t section = -1;
  for (const auto& s : sections) {
    if (!s.is_object() || !s.contains("page") || !s["page"].is_number_integer()) badRequest();
    int64_t p = s["page"].get<int64_t>();
    if (p < 0 || p > 7) badRequest();
    pages.insert(p);
    if (s.contains("section") && s["section"].is_number_integer()) section = s["section"].get<int64_t>();
  }
  if (section < 0 || section > 99) badRequest();
  const json answers = b.contains("answers") && b["answers"].is_array() ? b["answers"] : json::array();
  for (const auto& an : answers)
    if (!an.is_object() || !an.contains("number") || !an["number"].is_string() || !an.contains("judge_type") ||
        !an["judge_type"].is_number_integer())
      badRequest();
  int picFormat = b.contains("PicFormat") && b["PicFormat"].is_number_integer() ? b["PicFormat"].get<int>() : 0;
  int absence = b.contains("absence") && b["absence"].is_number_integer() ? b["absence"].get<int>() : 0;

  Tx tx(db_);
  std::string image;
  if (b.contains("image_uuid") && !b["image_uuid"].is_null()) {
    image = str(b, "image_uuid");
    needHex(image);
    Sheet s = sheetOf(image, a.school);
    if (s.paper != paper) badRequest();
    // A re-post keeps the id and hands out fresh addresses: the old uploads are dropped.
    for (const SheetPage& p : db_.sheetPages(image)) {
      std::remove(d_.blobPath(p.blob).c_str());
      db_.dropBlob(p.blob);
    }
    std::remove(d_.blobPath(s.jsonBlob).c_str());
    db_.dropBlob(s.jsonBlob);
    db_.dropSheetPagesAndCutouts(image);
  } else {
    image = randomHex(16);
  }
  const std::string jsonBlob = d_.newBlob();
  NewSheet sheet;
  sheet.uuid = image;
  sheet.paper = paper;
  sheet.school = a.school;
  sheet.user = user;
  sheet.exam = exam;
  sheet.section = section;
  sheet.studentNumber = str(b, "student_number");
  sheet.absence = absence;
  sheet.picFormat = picFormat;
  sheet.answers = answers.dump();
  sheet.jsonBlob = jsonBlob;
  sheet.created = d_.now();
  db_.putSheet(sheet);
  json urls = json::array();
  for (int64_t p : pages) {
    std::string blob = d_.newBlob();
    db_.addSheetPage(image, p, blob);
    urls.push_back({{"url", signedUrl("PUT", blob)}, {"page", p}});
  }
  tx.commit();
  return {{"image_uuid", image}, {"json_url", signedUrl("PUT", jsonBlob)}, {"image_urls", urls}};
}

void Server::makeCutouts(const std::string& sheet, const std::string& number, const json& range) {
  db_.dropCutouts(sheet, number);
  if (!range.is_array()) return;
  std::map<int64_t, pw::RgbImage> pics;
  int idx = 0;
  for (size_t i = 0; i + 4 < range.size(); i += 5) {
    int64_t v[5];
    for (int k = 0; k < 5; ++k) v[k] = range[i + k].is_number() ? range[i + k].get<int64_t>() : -1;
    if (v[0] < 0 || v[3] <= 0 || v[4] <= 0) continue;
    if (!pics.count(v[0])) {
      std::optional<std::string> page = db_.sheetPageBlob(sheet, v[0]);
      std::string bytes;
      pw::RgbImage img;
      if (page && d_.readBlob(*page, bytes))
        pw::decodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), img);
      pics[v[0]] = std::move(img);
    }
    const pw::RgbImage& img = pics[v[0]];
    if (img.empty()) continue;
    int64_t x0 = std::clamp<int64_t>(v[1], 0, img.width), y0 = std::clamp<int64_t>(v[2], 0, img.height);
    int64_t x1 = std::clamp<int64_t>(v[1] + v[3], 0, img.width), y1 = std::clamp<int64_t>(v[2] + v[4], 0, img.height);
    if (x1 <= x0 || y1 <= y0) continue;
    pw::RgbImage cut;
    cut.width = static_cast<int>(x1 - x0);
    cut.height = static_cast<int>(y1 - y0);
    cut.rgba.resize(static_cast<size_t>(cut.width) * cut.height * 4);
    for (int64_t y = y0; y < y1; ++y)
      std::copy_n(img.pixel(static_cast<int>(x0), static_cast<int>(y)), cut.width * 4,
                  cut.rgba.data() + static_cast<size_t>(y - y0) * cut.width * 4);
    std::vector<uint8_t> jpg;
    if (!pw::encodeJpeg(cut, 85, jpg).empty()) continue;
    std::string blob = d_.newBlob();
    d_.putBlob(blob, std::string(jpg.begin(), jpg.end()));
    db_.addCutout(sheet, number, idx++, blob);
  }
}

void Server::process(const json& body, const Auth& a) {
  if (!body.is_array() || body.empty()) badRequest();
  std::vector<Sheet> sheets;
  for (const auto& e : body) {
    if (!e.is_object()) badRequest();
    const std::string paper = str(e, "uuid"), image = str(e, "image_uuid");
    needDigits(paper);
    needHex(image);
    if (e.contains("questions") && !e["questions"].is_array()) badRequest();
    Sheet s = sheetOf(image, a.school);
    if (s.paper != paper) badRequest();
    if (!db_.blobStored(s.jsonBlob)) notComplete();
    if (db_.sheetPagesMissing(image)) notComplete();
    sheets.push_back(s);
  }
  for (size_t i = 0; i < body.size(); ++i) {
    const std::string image = sheets[i].uuid;
    json answers = effectiveAnswers(image);
    for (const auto& q : body[i].value("questions", json::array())) {
      const std::string number = str(q, "number");
      for (const auto& ans : answers)
        if (ans.value("number", std::string()) == number) {
          int jt = ans.value("judge_type", -1);
          if (jt >= 6 && jt <= 8) makeCutouts(image, number, q.contains("range") ? q["range"] : json());
        }
    }
    db_.markProcessed(image);
  }
}

void Server::submitStatus(const json& b, const Auth& a, bool union_) {
  if (!b.is_object() || !b.contains("image_ids") || !b["image_ids"].is_array()) badRequest();
  const std::string paper = str(b, "paper_id");
  needDigits(paper);
  if (union_) {
    const std::string exam = str(b, "exam_uuid");
    needHex(exam);
    unionExamPaper(exam, a.school);
  } else {
    const std::string user = str(b, "user_id");
    needHex(user);
    userInSchool(user, a.school);
  }
  paperVisible(paper, a.school);
  const std::vector<std::string> ids = hexIds(b, "image_ids");
  for (const std::string& id : ids) {
    Sheet s = sheetOf(id, a.school);
    if (s.paper != paper) badRequest();
    if (s.processed == 0) notComplete();
  }
  Tx tx(db_);
  for (const std::string& id : ids) db_.markSubmitted(id);
  tx.commit();
}

void Server::routesScan() {
  route("GET", "/users/list/u", Access::Token, [this](const httplib::Request&, httplib::Response& res, const Auth& a) {
    json users = json::array();
    for (const Named& u : db_.usersOf(a.school)) users.push_back({{"id", u.id}, {"name", u.name}});
    reply(res, 200, {{"users", users}});
  });

  route("GET", "/unionexam/all/list", Access::Token,
        [this](const httplib::Request&, httplib::Response& res, const Auth& a) {
          json list = json::array();
          for (const ExamListing& e : db_.examsOf(a.school))
            list.push_back({{"uuid", e.exam}, {"paper_uuid", e.paper}, {"paper_name", e.paperName}});
          reply(res, 200, {{"exam_infos", list}});
        });

  route("GET", "/papers/list/thumbnails", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          int page = intParam(req, "page", 1, 1, 1000000), per = intParam(req, "per_page", 20, 1, 1000);
          const std::vector<PaperListing> all = db_.thirdPartyPapers(a.school);
          json items = json::array();
          for (size_t i = static_cast<size_t>(page - 1) * per; i < all.size() && items.size() < size_t(per); ++i)
            items.push_back({{"uuid", all[i].uuid}, {"paper_name", all[i].name},
                             {"create_time", isoTime(all[i].created)}});
          reply(res, 200, {{"items", items}, {"total", all.size()}});
        });

  route("POST", "/answerimage/full/url", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          reply(res, 200, record(req, a, false));
        });
  route("POST", "/aif/union", Access::Token, [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
    reply(res, 200, record(req, a, true));
  });
  route("POST", "/answers/images/process", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          process(parseBody(req), a);
          reply(res, 200, json::object());
        });
  route("POST", "/answerimage/full/status", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          submitStatus(parseBody(req), a, false);
          reply(res, 204, nullptr);
        });
  route("POST", "/aif/status/union", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          submitStatus(parseBody(req), a, true);
          reply(res, 204, nullptr);
        });

  route("GET", "/anomapaper/paper/url", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          std::string user = param(req, "user_id");
          const std::string name = param(req, "name");
          if (name != "img.jpg" && name != "img.jpeg" && name != "img.bmp") badRequest();
          if (!user.empty()) {
            needHex(user);
            userInSchool(user, a.school);
          }
          const std::string uuid = randomHex(16);
          const std::string b0 = d_.newBlob(), b1 = d_.newBlob();
          db_.addPair(uuid, a.school, user, name, b0, b1);
          reply(res, 200, {{"uuid", uuid}, {"signed_urls", {signedUrl("PUT", b0), signedUrl("PUT", b1)}}});
        });

  route("POST", "/anomapaper/paper/update", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::vector<std::string> ids = hexIds(parseBody(req), "ids");
          for (const std::string& id : ids) {
            std::optional<Pair> p = db_.pair(id);
            if (!p) notFound();
            if (p->school != a.school) forbidden();
            for (const std::string& blob : {p->blob0, p->blob1})
              if (!db_.blobStored(blob)) notComplete();
          }
          for (const std::string& id : ids) db_.markPairSubmitted(id);
          reply(res, 204, nullptr);
        });

  route("GET", "/templets/(.+)", Access::Token, [this](const httplib::Request& req, httplib::Response& res,
                                                      const Auth& a) {
    const std::string paper = req.matches[1].str();
    needDigits(paper);
    paperVisible(paper, a.school);
    std::vector<std::string> keys;
    {
      std::lock_guard<std::mutex> g(faultMu_);
      keys = templetKeys_;
    }
    json files = json::array();
    for (const TemplateFile& t : db_.templateFiles(paper)) {
      json f = {{"name", t.name}, {"size", t.size}, {"sha256", t.sha256}, {"signed_url", signedUrl("GET", t.blob)}};
      // A second address per entry, on a copy of the file, so a client's key preference shows in the log.
      for (const std::string& k : keys) {
        std::string bytes;
        if (!d_.readBlob(t.blob, bytes)) continue;
        std::string copy = d_.newBlob();
        d_.putBlob(copy, bytes);
        f[k] = signedUrl("GET", copy);
      }
      files.push_back(f);
    }
    reply(res, 200, {{"uuid", paper}, {"files", files}});
  });
}

// ---------------------------------------------------------------- review routes

static void countUnknown(const json& answers, int& unknownAuto, int& unknownManual) {
  unknownAuto = unknownManual = 0;
  for (const auto& a : answers) {
    int jt = a.value("judge_type", -1);
    if (jt == 1 || jt == 2) unknownAuto += a.value("unknown", 0) != 0;
    if (jt == 0 || jt == 13)
      unknownManual += (a.contains("unknown_manual") ? a.value("unknown_manual", 0) : a.value("unknown", 0)) != 0;
  }
}

// The student number a reviewer gave the sheet, else the one read from it.
static const std::string& shownNumber(const SheetListing& s) { return s.code.empty() ? s.studentNumber : s.code; }

static std::string zipOne(const std::string& name, const std::string& data) {
  auto u16 = [](std::string& s, uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
  };
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
  };
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  std::string z;
  u32(z, 0x04034b50); u16(z, 20); u16(z, 0x0800); u16(z, 0); u16(z, 0); u16(z, 0x21);
  u32(z, crc); u32(z, uint32_t(data.size())); u32(z, uint32_t(data.size()));
  u16(z, uint16_t(name.size())); u16(z, 0);
  z += name;
  z += data;
  const uint32_t cdOff = uint32_t(z.size());
  std::string cd;
  u32(cd, 0x02014b50); u16(cd, 20); u16(cd, 20); u16(cd, 0x0800); u16(cd, 0); u16(cd, 0); u16(cd, 0x21);
  u32(cd, crc); u32(cd, uint32_t(data.size())); u32(cd, uint32_t(data.size()));
  u16(cd, uint16_t(name.size())); u16(cd, 0); u16(cd, 0); u16(cd, 0); u16(cd, 0); u32(cd, 0); u32(cd, 0);
  cd += name;
  z += cd;
  u32(z, 0x06054b50); u16(z, 0); u16(z, 0); u16(z, 1); u16(z, 1);
  u32(z, uint32_t(cd.size())); u32(z, cdOff); u16(z, 0);
  return z;
}

static std::string scoreText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

void Server::routesReview() {
  route("GET", "/answerimage/full/list", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string user = param(req, "user_id"), paper = param(req, "paper_id");
          needHex(user);
          needDigits(paper);
          userInSchool(user, a.school);
          paperVisible(paper, a.school);
          json students = json::array();
          std::map<std::string, size_t> at;
          for (const SheetListing& r : db_.listedSheetsOf(paper, user, a.school)) {
            int ua, um;
            countUnknown(effectiveAnswers(r.uuid), ua, um);
            json sheet = {{"section", r.section},     {"image_uuid", r.uuid}, {"comment", {{"code", r.code}}},
                          {"total_unknown", ua}, {"total_unmanual", um}};
            const std::string number = r.studentNumber;
            auto it = at.find(number);
            if (it == at.end()) {
              at[number] = students.size();
              students.push_back({{"student_number", number}, {"content", json::array({sheet})}});
            } else {
              students[it->second]["content"].push_back(sheet);
            }
          }
          reply(res, 200, {{"answers_list", students}});
        });

  route("GET", "/answerimage/full/missing/list", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string paper = param(req, "paper_uuid");
          needDigits(paper);
          intParam(req, "download", 0, 0, 1);
          const int classOnly = intParam(req, "class_only", 0, 0, 1);
          paperVisible(paper, a.school);
          const std::vector<Named> classes = db_.classesOf(a.school);
          if (classOnly) {
            json list = json::array();
            for (const Named& c : classes) list.push_back({{"name", c.name}, {"uuid", c.id}});
            reply(res, 200, list);
            return;
          }
          std::set<int64_t> sections;
          for (const auto& s : layoutOf(paper).value("sections", json::array()))
            if (s.contains("section") && s["section"].is_number_integer()) sections.insert(s["section"].get<int64_t>());
          if (sections.empty()) sections.insert(0);
          std::set<std::pair<std::string, int64_t>> have;
          for (const SheetListing& r : db_.listedSheets(paper, a.school)) have.insert({shownNumber(r), r.section});
          // The classes that the scanned sheets cover; all of them before anything was scanned.
          std::set<std::string> covered;
          for (const Student& st : db_.studentsOf(a.school))
            for (int64_t s : sections)
              if (have.count({st.number, s})) covered.insert(st.classId);
          json names = json::array(), missing = json::array();
          for (const Named& c : classes) {
            if (!covered.empty() && !covered.count(c.id)) continue;
            names.push_back({{"name", c.name}});
            for (const Student& st : db_.studentsOfClass(c.id)) {
              json secs = json::array();
              for (int64_t s : sections)
                if (!have.count({st.number, s})) secs.push_back(s);
              if (!secs.empty())
                missing.push_back({{"student_number", st.number}, {"name", st.name}, {"class_name", c.name},
                                   {"missing_secs", secs}});
            }
          }
          reply(res, 200, {{"class_names", names}, {"missing_list", missing}});
        });

  route("GET", "/answerimage/full/ai/list", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string paper = param(req, "paper_uuid"), number = param(req, "number");
          const std::string cls = param(req, "class_uuid");
          needDigits(paper);
          if (number.empty() || number.size() > 16) badRequest();
          const int page = intParam(req, "page", 1, 1, 1000000), per = intParam(req, "per_page", 10, 1, 100);
          const int rw = intParam(req, "right_wrong", 2, 0, 2);
          if (!cls.empty() && cls != "null") needHex(cls);
          paperVisible(paper, a.school);
          double full = 0;
          for (const auto& s : layoutOf(paper).value("sections", json::array()))
            for (const auto& q : s.value("questions", json::array()))
              if (q.value("number", std::string()) == number && q.contains("score") && q["score"].is_number())
                full = q["score"].get<double>();
          std::map<std::string, std::pair<std::string, std::string>> students;  // number -> class, name
          for (const Student& st : db_.studentsOf(a.school)) students[st.number] = {st.classId, st.name};
          json list = json::array();
          int high = 0, middle = 0, low = 0;
          for (const SheetListing& s : db_.listedSheets(paper, a.school)) {
            for (const auto& ans : effectiveAnswers(s.uuid)) {
              if (ans.value("number", std::string()) != number) continue;
              int jt = ans.value("judge_type", -1);
              if (jt < 6 || jt > 8) continue;
              double score = ans.contains("score") && ans["score"].is_number() ? ans["score"].get<double>() : 0;
              bool right = full > 0 ? score >= full : score > 0;
              if ((rw == 1 && !right) || (rw == 0 && right)) continue;
              const std::string code = shownNumber(s);
              auto st = students.find(code);
              if (cls == "null" && st != students.end()) continue;
              if (!cls.empty() && cls != "null" && (st == students.end() || st->second.first != cls)) continue;
              int prob = ans.contains("ai_probability") && ans["ai_probability"].is_number_integer()
                             ? ans["ai_probability"].get<int>() : 0;
              (prob == 1 ? high : prob == 2 ? middle : low)++;
              json urls = json::array();
              for (const std::string& blob : db_.cutoutBlobs(s.uuid, number)) urls.push_back(signedUrl("GET", blob));
              list.push_back({{"image_uuid", s.uuid},
                              {"url", urls},
                              {"answer_info", {{"score", score}, {"ai_probability", prob}}},
                              {"name", st == students.end() ? json(nullptr) : json(st->second.second)},
                              {"student_number", code}});
            }
          }
          json pageList = json::array();
          for (size_t i = static_cast<size_t>(page - 1) * per; i < list.size() && pageList.size() < size_t(per); ++i)
            pageList.push_back(list[i]);
          reply(res, 200, {{"total", list.size()}, {"answer_list", pageList},
                           {"probability", {{"high", high}, {"middle", middle}, {"low", low}}}});
        });

  route("POST", "/answerimage/full/list/delete", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::vector<std::string> ids = hexIds(parseBody(req), "ids");
          for (const std::string& id : ids) sheetOf(id, a.school);
          for (const std::string& id : ids) db_.markDeleted(id);
          reply(res, 204, nullptr);
        });

  route("GET", "/answerimage/(.+)/full", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string image = req.matches[1].str();
          needHex(image);
          Sheet s = sheetOf(image, a.school);
          if (s.deleted) notFound();
          json answers = json::object();
          for (const Correction& c : db_.corrections(image)) {
            json fields = json::object();
            layCorrection(fields, c);
            answers[c.number] = fields;
          }
          json urls = json::array();
          for (const SheetPage& p : db_.sheetPages(image))
            urls.push_back({{"page", p.page}, {"format", s.picFormat}, {"url", signedUrl("GET", p.blob)}});
          reply(res, 200, {{"content", {{"details", json::array()}, {"infos", {{"answers", answers}}},
                                        {"json_url", signedUrl("GET", s.jsonBlob)}, {"image_urls", urls}}}});
        });

  route("POST", "/answerimage/full/(.+)", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string image = req.matches[1].str();
          needHex(image);
          json b = parseBody(req);
          if (!b.is_object()) badRequest();
          if (b.contains("answers") && !b["answers"].is_array()) badRequest();
          Sheet s = sheetOf(image, a.school);
          if (s.deleted) notFound();
          Tx tx(db_);
          if (b.contains("student_number") && b["student_number"].is_string())
            db_.setSheetCode(image, b["student_number"].get<std::string>());
          for (const auto& c : b.value("answers", json::array())) {
            const std::string number = str(c, "number");
            if (number.empty()) badRequest();
            auto opt = [&](const char* k) -> Value {
              if (!c.contains(k) || c[k].is_null()) return nullptr;
              if (c[k].is_string()) return c[k].get<std::string>();
              if (c[k].is_number_integer()) return c[k].get<int64_t>();
              if (c[k].is_number()) return c[k].get<double>();
              badRequest();
            };
            Value score = opt("score");
            db_.putCorrection(image, {number, opt("answer"), score.null() ? score : Value(score.d()), opt("unknown"),
                                      opt("unknown_manual")});
          }
          tx.commit();
          reply(res, 204, nullptr);
        });

  route("POST", "/papers/(.+)/answers", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string paper = req.matches[1].str();
          needDigits(paper);
          json b = parseBody(req);
          if (!b.is_object() || !b.contains("image_uuids") || !b["image_uuids"].is_array()) badRequest();
          paperVisible(paper, a.school);
          for (const auto& i : b["image_uuids"]) {
            if (!i.is_string()) badRequest();
            needHex(i.get<std::string>());
            if (sheetOf(i.get<std::string>(), a.school).paper != paper) badRequest();
          }
          db_.addPaperAnswers(paper, b["image_uuids"].dump(), d_.now());
          reply(res, 201, json::object());
        });

  // The expected answer shown beside an AI question. Layouts drawn for AI judging keep their
  // accepted texts in ai_answer and leave answer empty; those read as one entry per blank
  // (alternatives split by "/"), entries split by "；".
  auto expectedAnswer = [](const json& q) {
    std::string text = q.contains("answer") && q["answer"].is_string() ? q["answer"].get<std::string>() : "";
    if (!text.empty() || !q.contains("ai_answer") || !q["ai_answer"].is_array()) return text;
    for (const auto& entry : q["ai_answer"]) {
      if (!entry.is_array()) continue;
      std::string alternatives;
      for (const auto& a : entry)
        if (a.is_string()) alternatives += (alternatives.empty() ? "" : "/") + a.get<std::string>();
      if (alternatives.empty()) continue;
      text += (text.empty() ? "" : "；") + alternatives;
    }
    return text;
  };

  route("GET", "/papers/(.+)/questions", Access::Token,
        [this, expectedAnswer](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string paper = req.matches[1].str();
          needDigits(paper);
          const int type = intParam(req, "type", 0, 0, 1);
          paperVisible(paper, a.school);
          json list = json::array();
          for (const auto& s : layoutOf(paper).value("sections", json::array()))
            for (const auto& q : s.value("questions", json::array())) {
              int jt = q.value("judge_type", -1);
              if (type == 1 && (jt < 6 || jt > 8)) continue;
              list.push_back({{"number", q.value("number", std::string())}, {"score", q.value("score", 0.0)},
                              {"answer", expectedAnswer(q)},
                              {"judge_type", jt}, {"section", s.value("section", 0)}});
            }
          reply(res, 200, list);
        });

  auto ruleOf = [this](const std::string& rule, const std::string& school) {
    std::optional<Rule> r = db_.rule(rule);
    if (!r) notFound();
    if (r->school != school) forbidden();
    return *r;
  };

  route("GET", "/scorerules/papers/list", Access::Token,
        [this](const httplib::Request&, httplib::Response& res, const Auth& a) {
          json papers = json::array();
          for (const RuleListing& r : db_.rulesOf(a.school))
            papers.push_back({{"paper_uuid", r.paper}, {"paper_name", r.paperName}, {"score_rule_uuid", r.rule},
                              {"create_time", isoTime(r.scanned)}, {"config_status", r.configStatus},
                              {"exam_uuid", r.exam}});
          reply(res, 200, {{"papers", papers}});
        });

  route("GET", "/scoreinfos/papers/list/v2", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string text = param(req, "search_text");
          const int page = intParam(req, "page", 1, 1, 1000000), per = intParam(req, "per_page", 10, 1, 1000);
          // The desktop sends "desc" or "asc"; 0 and 1 stand for the same.
          const std::string orderText = param(req, "order");
          int order = 0;
          if (orderText == "asc") order = 1;
          else if (orderText != "desc") order = intParam(req, "order", 0, 0, 1);
          const bool isAdmin = db_.isAdmin(a.user);
          const std::vector<ScoredPaper> rows = db_.scoredPapers(a.school, text, order == 1);
          json papers = json::array();
          for (size_t i = static_cast<size_t>(page - 1) * per; i < rows.size() && papers.size() < size_t(per); ++i) {
            const ScoredPaper& r = rows[i];
            papers.push_back({{"paper_uuid", r.paper}, {"paper_name", r.name}, {"score_rule_uuid", r.rule},
                              {"exam_uuid", r.exam}, {"is_admin", (isAdmin || r.owner == a.user) ? 1 : 0},
                              {"score_mode", r.mode}, {"mark_count", db_.correctedCount(r.paper, a.school)},
                              {"total_count", db_.listedCount(r.paper, a.school)}, {"sync_time", r.syncTime}});
          }
          reply(res, 200, {{"length", rows.size()}, {"papers", papers}});
        });

  route("DELETE", "/scorerules/(.+)", Access::Token,
        [this, ruleOf](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string rule = req.matches[1].str();
          needHex(rule);
          ruleOf(rule, a.school);
          db_.dropRule(rule);
          reply(res, 204, nullptr);
        });

  route("POST", "/scorerules/v2/(.+)", Access::Token,
        [this, ruleOf](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string rule = req.matches[1].str();
          needHex(rule);
          json b = parseBody(req);
          Rule r = ruleOf(rule, a.school);
          if (!b.is_object() || str(b, "paper_uuid") != r.paper || !b.contains("mode") ||
              !b["mode"].is_number_integer() || b["mode"].get<int>() < 0 || b["mode"].get<int>() > 1)
            badRequest();
          db_.setRuleMode(rule, b["mode"].get<int>());
          reply(res, 204, nullptr);
        });

  route("GET", "/scorerules/(.+)", Access::Token,
        [this, ruleOf](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string rule = req.matches[1].str();
          needHex(rule);
          Rule r = ruleOf(rule, a.school);
          json cfg = json::parse(r.configJson, nullptr, false);
          reply(res, 200, {{"uuid", r.uuid}, {"paper_uuid", r.paper}, {"mode", r.mode},
                           {"config_status", r.configStatus}, {"config_json", cfg.is_object() ? cfg : json::object()}});
        });

  route("GET", "/aif/scores", Access::Token, [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
    const std::string paper = param(req, "paper_id");
    needDigits(paper);
    paperVisible(paper, a.school);
    const std::string t = isoTime(d_.now());
    db_.setSyncTime(paper, a.school, t);
    reply(res, 200, {{"paper_id", paper}, {"sync_time", t}});
  });

  route("GET", "/statistics/(.+)/extraexcel", Access::Token,
        [this](const httplib::Request& req, httplib::Response& res, const Auth& a) {
          const std::string paper = req.matches[1].str();
          needDigits(paper);
          paperVisible(paper, a.school);
          std::map<std::string, std::string> names;
          for (const Student& st : db_.studentsOf(a.school)) names[st.number] = st.name;
          std::string csv = "\xEF\xBB\xBF学号,姓名,分卷,总分\r\n";
          for (const SheetListing& s : db_.listedSheets(paper, a.school)) {
            double total = 0;
            for (const auto& ans : effectiveAnswers(s.uuid))
              if (ans.contains("score") && ans["score"].is_number() && ans["score"].get<double>() > 0)
                total += ans["score"].get<double>();
            const std::string code = shownNumber(s);
            csv += code + "," + names[code] + "," + std::to_string(s.section) + "," + scoreText(total) + "\r\n";
          }
          const std::string blob = d_.newBlob();
          d_.putBlob(blob, zipOne("scores.csv", csv));
          reply(res, 200, {{"signed_url", signedUrl("GET", blob)}});
        });
}

// ---------------------------------------------------------------- signed addresses

void Server::routesBlobs() {
  auto check = [this](const httplib::Request& req, const char* method) {
    const std::string id = req.matches[1].str();
    if (!isHex32(id)) badRequest();
    const std::string op = param(req, "op"), exp = param(req, "expires"), sig = param(req, "sig");
    if ((op == "get" ? "GET" : op == "put" ? "PUT" : "") != std::string(method)) forbidden();
    if (exp.empty() || exp.size() > 12 || exp.find_first_not_of("0123456789") != std::string::npos) forbidden();
    const std::string want = hmacSha256Hex(d_.signingKey(), std::string(method) + "\n" + id + "\n" + exp);
    if (!constantTimeEqual(want, sig)) forbidden();
    if (std::stoll(exp) <= d_.now()) forbidden();
    return id;
  };

  svr_.Get("/blobs/(.+)", [this, check](const httplib::Request& req, httplib::Response& res) {
    long truncate = -1;
    try {
      if (faultAnswered(req, res, truncate)) return;
      const std::string id = check(req, "GET");
      std::string bytes;
      if (!db_.blobStored(id) || !d_.readBlob(id, bytes)) notFound();
      res.status = 200;
      res.set_content(std::move(bytes), "application/octet-stream");
    } catch (const ApiError& e) {
      replyError(res, e);
    }
    truncateBody(res, truncate);
    writeLog(req, res);
  });

  // Signed PUTs for blobs that were never handed out through the API are refused too (403).
  auto put = [this, check](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    long truncate = -1;
    t_req.bytesSet = true;
    t_req.bytes = 0;
    std::string tmp;
    std::FILE* f = nullptr;
    bool tooBig = false;
    try {
      // The body is always read to its end so that the connection stays in step.
      bool valid = true;
      ApiError early{0, 0, {}, nullptr};
      std::string id;
      try {
        if (req.has_header("Authorization")) fail(400, 400004, "签名地址不接受令牌");
        std::string type = req.get_header_value("Content-Type");
        if (type != "application/octet-stream") fail(400, 400005, "内容类型必须为 application/octet-stream");
        id = check(req, "PUT");
        if (!db_.blob(id)) forbidden();
      } catch (const ApiError& e) {
        valid = false;
        early = e;
      }
      if (valid) {
        tmp = d_.blobPath(id) + ".tmp-" + randomHex(6);
        f = std::fopen(tmp.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write a blob");
      }
      Sha256 hash;
      reader([&](const char* data, size_t len) {
        t_req.bytes += len;
        if (t_req.bytes > kMaxUpload) tooBig = true;
        if (f && !tooBig) {
          std::fwrite(data, 1, len, f);
          hash.add(data, len);
        }
        return true;
      });
      bool ok = true;
      if (f) ok = std::fclose(f) == 0;
      f = nullptr;
      if (!valid) throw early;
      if (tooBig) {
        std::remove(tmp.c_str());
        fail(413, 413001, "文件过大");
      }
      if (applyFault(req, res, truncate)) {
        std::remove(tmp.c_str());
        truncateBody(res, truncate);
        writeLog(req, res);
        return;
      }
      if (!ok || !d_.putBlobFile(id, tmp, t_req.bytes, hash.hex())) throw std::runtime_error("cannot store a blob");
      res.status = 200;
    } catch (const ApiError& e) {
      replyError(res, e);
    } catch (const std::exception& e) {
      if (f) std::fclose(f);
      if (!tmp.empty()) std::remove(tmp.c_str());
      replyError(res, {500, 500001, "服务器内部错误", nullptr});
    }
    truncateBody(res, truncate);
    writeLog(req, res);
  };
  svr_.Put("/blobs/(.+)", put);
}

// ---------------------------------------------------------------- control

void Server::routesControl() {
  control("POST", "/_control/faults", [this](const httplib::Request& req, httplib::Response& res) {
    json b = boundedJson(req.body);
    if (!b.is_object() || !b.contains("path") || !b["path"].is_string()) badRequest("a fault needs a path glob");
    Fault f;
    f.method = b.value("method", std::string());
    f.path = b["path"];
    f.skip = b.value("skip", 0);
    f.times = b.value("times", 0);
    f.status = b.value("status", 0);
    if (b.contains("body")) f.body = b["body"].is_string() ? b["body"].get<std::string>() : b["body"].dump();
    f.delayMs = b.value("delay_ms", 0);
    f.hold = b.value("hold", false);
    f.truncateAfter = b.value("truncate_after", -1L);
    std::lock_guard<std::mutex> g(faultMu_);
    f.id = nextFault_++;
    faults_.push_back(f);
    reply(res, 201, {{"id", f.id}});
  });
  control("GET", "/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    std::lock_guard<std::mutex> g(faultMu_);
    for (const Fault& f : faults_)
      list.push_back({{"id", f.id}, {"path", f.path}, {"seen", f.seen}, {"hits", f.hits}, {"waiting", f.waiting}});
    reply(res, 200, list);
  });
  control("POST", "/_control/faults/([0-9]+)/release", [this](const httplib::Request& req, httplib::Response& res) {
    int id = std::atoi(req.matches[1].str().c_str());
    bool found = false;
    {
      std::lock_guard<std::mutex> g(faultMu_);
      for (Fault& f : faults_)
        if (f.id == id) {
          f.released = true;
          found = true;
        }
    }
    faultCv_.notify_all();
    if (!found) {
      reply(res, 404, {{"error", "no such fault"}});
      return;
    }
    reply(res, 204, nullptr);
  });
  control("DELETE", "/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> g(faultMu_);
      faults_.clear();
      templetKeys_.clear();
    }
    faultCv_.notify_all();
    reply(res, 204, nullptr);
  });
  control("POST", "/_control/templet_keys", [this](const httplib::Request& req, httplib::Response& res) {
    json b = boundedJson(req.body);
    if (!b.is_object() || !b.contains("keys") || !b["keys"].is_array()) badRequest("keys: a list of names");
    std::vector<std::string> keys;
    for (const auto& k : b["keys"]) {
      if (!k.is_string() || k.get<std::string>() == "signed_url") badRequest("keys: a list of names");
      keys.push_back(k);
    }
    std::lock_guard<std::mutex> g(faultMu_);
    templetKeys_ = keys;
    reply(res, 204, nullptr);
  });
  control("GET", "/_control/log", [this](const httplib::Request&, httplib::Response& res) {
    std::string body = "[";
    std::lock_guard<std::mutex> g(logMu_);
    for (size_t i = 0; i < logLines_.size(); ++i) body += (i ? "," : "") + logLines_[i];
    body += "]";
    res.set_content(body, "application/json; charset=utf-8");
  });
  // The image-only pairs as stored, with their pictures' files, for tests to check.
  control("GET", "/_control/pairs", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const Pair& p : db_.pairs()) {
      json blobs = json::array();
      for (const std::string& id : {p.blob0, p.blob1}) {
        std::optional<BlobInfo> b = db_.blob(id);
        const bool stored = b && b->stored;
        blobs.push_back({{"stored", stored},
                         {"size", stored ? b->size : 0},
                         {"sha256", stored ? b->sha256 : std::string()},
                         {"file", d_.blobPath(id)}});
      }
      list.push_back({{"uuid", p.uuid}, {"user_id", p.user}, {"name", p.name},
                      {"submitted", p.submitted}, {"pictures", blobs}});
    }
    reply(res, 200, list);
  });
  control("GET", "/_control/captcha/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(secretMu_);
    const Captcha* c = captchas_.findAny(sha256Hex(req.matches[1].str()));
    if (!c) notFound();
    reply(res, 200, {{"text", c->text}});
  });
  control("GET", "/_control/sms", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string mobile = param(req, "mobile");
    std::lock_guard<std::mutex> g(secretMu_);
    const Sms* last = nullptr;
    sms_.forEach([&](const Sms& s) {
      if (s.mobile == mobile && (!last || s.lastSent >= last->lastSent)) last = &s;
    });
    if (!last) notFound();
    reply(res, 200, {{"mobile", mobile}, {"code", last->code}});
  });
  control("POST", "/_control/clock", [this](const httplib::Request& req, httplib::Response& res) {
    json b = boundedJson(req.body);
    if (!b.is_object() || !b.contains("advance") || !b["advance"].is_number_integer()) badRequest("advance: seconds");
    d_.advance(b["advance"].get<int64_t>());
    reply(res, 200, {{"now", d_.now()}});
  });
}

void Server::routes() {
  routesAuth();
  routesScan();
  routesReview();
  routesBlobs();
  routesControl();
}

int Server::run() {
  logFile_.open(d_.dir() + "/requests.log", std::ios::app);
  if (!logFile_) {
    std::fprintf(stderr, "webservice: cannot write %s/requests.log\n", d_.dir().c_str());
    return 1;
  }
  // The front refuses larger bodies from their head; this only catches chunked ones.
  svr_.set_payload_max_length(kMaxUpload + (1u << 20));
  svr_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_req = Pending{};
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr_.set_logger([this](const httplib::Request& req, const httplib::Response& res) { writeLog(req, res); });
  svr_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      json j = {{"errcode", res.status * 1000 + 1}, {"errmsg", res.status == 404 ? "资源不存在" : "请求错误"}};
      res.set_content(j.dump(), "application/json; charset=utf-8");
    }
  });
  routes();
  port_ = svr_.bindLocal(o_.port);
  if (port_ <= 0) {
    std::fprintf(stderr, "webservice: cannot listen on 127.0.0.1:%d\n", o_.port);
    return 1;
  }
  // SIGINT and SIGTERM are taken by one waiting thread, which stops the server cleanly.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread waiter([this, set] {
    int sig = 0;
    sigwait(&set, &sig);
    svr_.stop();
  });
  std::printf("webservice listening on http://127.0.0.1:%d\n", port_);
  std::fflush(stdout);
  svr_.run();
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

}  // namespace

int serve(Data& d, const Options& o) {
  Server s(d, o);
  return s.run();
}

}  // namespace ws
