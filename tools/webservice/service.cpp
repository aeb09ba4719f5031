// The HTTP side of the stand-in web service: the server's core (routing, the error replies,
// scripted faults, the request log, tokens, signed addresses and the lookups the resources
// share). The table of every route is in routes.cpp, the handlers of each resource in a file of
// their own.
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include "crypto.h"
#include "csv.h"
#include "server.h"

namespace ws {

// Each worker thread keeps the record of the request it is serving here. The pre-routing handler
// set up in run() resets it, because one thread serves many requests in turn and a stale logged
// flag would suppress the next log line.
thread_local Pending t_req;

// Only lower-case hex passes, so an ID written with A to F is refused even if its digits match.
bool isHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
// Up to 30 digits pass, which is more than a 64-bit integer holds, so passing this check does not
// mean the text can be converted to a number.
static bool isDigits(const std::string& s) {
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

// ---------------------------------------------------------------- plumbing

void Server::reply(httplib::Response& res, int status, const json& j) {
  // A 204 must carry no body, so it returns before any content type is set.
  res.status = status;
  if (status == 204) {
    res.body.clear();
    return;
  }
  // The replace handler puts a substitute character in place of invalid UTF-8. The default would
  // throw, and reply() also runs inside the catch blocks of the routes, where nothing would catch
  // it.
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void Server::replyError(httplib::Response& res, const ApiError& e) {
  json j = {{"errcode", e.code}, {"errmsg", e.msg}};
  if (!e.data.is_null()) j["data"] = e.data;
  reply(res, e.status, j);
}

// The first rule that matches and is due wins. True means the fault has written the whole answer.
// False can still come with truncate set, and then the handler runs and its answer is cut.
bool Server::applyFault(const httplib::Request& req, httplib::Response& res, long& truncate) {
  Fault hit;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(faultMu_);
    for (Fault& f : faults_) {
      if (!f.method.empty() && f.method != "*" && f.method != req.method) continue;
      if (fnmatch(f.path.c_str(), req.path.c_str(), 0) != 0) continue;
      // Every match counts, including those still skipped. With skip 2 and times 1, requests n=0
      // and n=1 pass by, n=2 is hit, and n=3 onwards pass by again. With times 0 the rule never
      // runs out.
      int n = f.seen++;
      if (n < f.skip) continue;
      if (f.times > 0 && n >= f.skip + f.times) continue;
      ++f.hits;
      // The rule is copied so that the lock can be dropped before the hold and the delay.
      // waitRelease() takes the same mutex, and a sleep under it would stall every other request.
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

// An answered fault is cut and logged here because run in route() returns at once on true and
// skips its own cutting and logging.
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
  // The fault is looked up by ID each time because the wait gives up the lock, and the list may
  // change meanwhile. A pointer kept across the wait could dangle.
  auto find = [&]() -> Fault* {
    for (Fault& f : faults_)
      if (f.id == id) return &f;
    return nullptr;
  };
  if (Fault* f = find()) ++f->waiting;
  // The wait also ends when the fault has been removed, in which case there is no counter left to
  // lower afterwards.
  faultCv_.wait_for(g, kHoldCap, [&] {
    Fault* f = find();
    return !f || f->released;
  });
  if (Fault* f = find()) --f->waiting;
}

// Announces the full length but sends only the first n bytes. For a body of 100 bytes and n=40,
// the client is promised 100, gets 40, and then the connection ends. A negative n leaves the
// answer alone, while 0 sends no body bytes.
void Server::truncateBody(httplib::Response& res, long n) {
  if (n < 0) return;
  // The provider is called after this function has returned, so the body is moved into shared
  // storage that the lambda keeps alive.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  // set_content_provider adds its own Content-Type, and headers can hold duplicates, so the old
  // one has to go first.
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

ApiError writeRefusal(const WriteError& e) {
  if (e.full()) return {507, 507001, "服务器存储空间不足", nullptr};
  return {500, 500001, "服务器内部错误", nullptr};
}

// The hash of a random, discarded password is computed once here. It reads dummySalt_, so that
// member must stay declared before dummyHash_ in the class: members are initialised in declaration
// order, not in the order of this list. headDb_ is a second store on the database, used by
// checkHead().
Server::Server(Data& d, const Options& o)
    : d_(d),
      db_(d.db()),
      headDb_(std::make_unique<Store>(d.dir() + "/webservice.sqlite", true)),
      o_(o),
      svr_(FrontLimits{}, bodyLimit, refusal),
      dummySalt_(randomHex(16)),
      dummyHash_(pbkdf2Hex(randomHex(32), dummySalt_, kPasswordRounds)) {}

namespace {

void checkApiHeaders(const std::string& version, const std::string& agent) {
  if (version != "1.0.0") fail(400, 400002, "不支持的接口版本");
  // The whole value must match: ab12cd34/1.0.0 passes, abc/1.0.0 does not. The expression is
  // static so that it is compiled only once.
  static const std::regex ua("[a-z0-9]{8}/[0-9A-Za-z.\\-]+");
  if (!std::regex_match(agent, ua)) fail(400, 400003, "客户端标识无效");
}

// A chunked request has no Content-Length, so Transfer-Encoding counts as a body too.
bool announcesBody(const httplib::Request& req) {
  const std::string length = req.get_header_value("Content-Length");
  return (!length.empty() && length != "0") || req.has_header("Transfer-Encoding");
}

}  // namespace

// Registers a route and wraps its handler in the common steps: scripted faults, header checks,
// token, reset limit, body, handler, cutting and logging. The cheap refusals come before the body
// is read.
void Server::route(const Route& r) {
  const Access access = r.access;
  const Handler h = r.handler;
  // checkHead() finds the access level through this table, so it can refuse a request before a
  // worker takes it.
  routeAccess_.push_back({r.method, std::regex(r.pattern), access});
  auto run = [this, access, h](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader* reader) {
    long truncate = -1;
    // Without a reader there is nothing left to read here, so readBody does nothing.
    bool bodyRead = reader == nullptr;
    // Reads the body into the request, where the handlers take it as cpp-httplib gives it to the
    // routes without a content reader.
    auto readBody = [&] {
      if (bodyRead) return;
      std::string body;
      bool over = false;
      const bool whole = (*reader)([&](const char* data, size_t len) {
        // The size is checked before appending, so the buffer never exceeds kMaxJson. Returning
        // false stops the reader.
        over = body.size() + len > kMaxJson;
        if (!over) body.append(data, len);
        return !over;
      });
      bodyRead = whole;
      // This test must precede the next one, because stopping an oversized body also makes the
      // read incomplete, and the client would get 400 instead of 413.
      if (over) fail(413, 413001, "请求内容过大");
      if (!whole) badRequest();
      const_cast<httplib::Request&>(req).body = std::move(body);
    };
    try {
      // A request that a scripted fault may answer is taken whole first, as the scripts expect.
      if (reader && faultMatches(req.method, req.path)) readBody();
      // This leaves the whole lambda. The cutting and logging at its end have already been done by
      // faultAnswered().
      if (faultAnswered(req, res, truncate)) return;
      Auth a;
      // Login routes need the API headers but no token. For every access level other than Token,
      // the handler gets a default Auth.
      if (access == Access::Token || access == Access::Login) {
        checkApiHeaders(req.get_header_value("Accept-Version"), req.get_header_value("User-Agent"));
        if (access == Access::Token) a = checkToken(req);
      }
      if (access == Access::Reset) limitResets(req.remote_addr);
      // Only a request that passed every check that needs no body has its body read.
      readBody();
      (this->*h)(req, res, a);
    } catch (const ApiError& e) {
      // The order of the handlers matters: json::exception derives from std::exception, so it must
      // be caught before the general case or it would become a 500.
      replyError(res, e);
    } catch (const json::exception&) {
      // A body of the wrong shape that slipped past the checks is still the client's fault.
      replyError(res, {400, 400001, "请求参数错误", nullptr});
    } catch (const WriteError& e) {
      std::fprintf(stderr, "webservice: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      replyError(res, writeRefusal(e));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "webservice: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      replyError(res, {500, 500001, "服务器内部错误", nullptr});
    }
    // A body left unread puts the connection out of step: it ends after this reply.
    if (!bodyRead && announcesBody(req)) res.set_header("Connection", "close");
    // This comes after the catch blocks, so a truncating fault also cuts error replies.
    truncateBody(res, truncate);
    // Logged before the reply goes out, so a client that has its answer finds it in the log.
    writeLog(req, res);
  };
  auto plain = [run](const httplib::Request& req, httplib::Response& res) { run(req, res, nullptr); };
  auto withBody = [run](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    run(req, res, &reader);
  };
  const std::string m = r.method, pattern = r.pattern;
  if (m == "GET") {
    svr_.Get(pattern, plain);
  } else if (m == "POST") {
    svr_.Post(pattern, httplib::Server::HandlerWithContentReader(withBody));
  } else if (m == "PUT") {
    svr_.Put(pattern, httplib::Server::HandlerWithContentReader(withBody));
  } else if (m == "DELETE") {
    // DELETE is registered in both forms, so it is served whether or not the library hands the
    // request over with a content reader.
    svr_.Delete(pattern, plain);
    svr_.Delete(pattern, httplib::Server::HandlerWithContentReader(withBody));
  }
}

// The first route whose pattern matches the whole path decides. The pointer leads into
// routeAccess_, so it holds only while no route is being added.
const Server::Access* Server::accessOf(const std::string& method, const std::string& path) const {
  for (const RouteAccess& r : routeAccess_)
    if (r.method == method && std::regex_match(path, r.pattern)) return &r.access;
  return nullptr;
}

// Looks only at method and path and counts nothing. A rule that is still skipping or already used
// up matches too, which merely sends the request on to its route, where applyFault() decides.
bool Server::faultMatches(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> g(faultMu_);
  for (const Fault& f : faults_)
    if ((f.method.empty() || f.method == "*" || f.method == method) && fnmatch(f.path.c_str(), path.c_str(), 0) == 0)
      return true;
  return false;
}

// Judges a request from its head alone. An empty Refusal lets it go on to a worker, which repeats
// the checks, while a filled one answers it without reading the body.
Refusal Server::checkHead(const Head& h) {
  // A request that a scripted fault may answer is left to its route, where faults come first.
  if (faultMatches(h.method, h.path)) return {};
  try {
    if (h.method == "PUT" && h.path.rfind("/blobs/", 0) == 0) {
      httplib::Params query;
      httplib::detail::parse_query_text(h.query, query);
      // The path is cut after the 7 characters of /blobs/. The returned ID is not needed, since
      // only a thrown refusal matters here.
      uploadHead(h.path.substr(7), h.header("authorization"), h.header("content-type"), query);
      return {};
    }
    const Access* access = accessOf(h.method, h.path);
    if (!access) return {};  // no such route: the worker answers 404
    if (*access == Access::Token || *access == Access::Login)
      checkApiHeaders(h.header("accept-version"), h.header("user-agent"));
    // The owner is discarded: the call is made for the refusal it throws. It uses headDb_, not the
    // store the workers use.
    if (*access == Access::Token) tokenOwner(h.header("authorization"), *headDb_);
    return {};
  } catch (const ApiError& e) {
    json body = {{"errcode", e.code}, {"errmsg", e.msg}};
    json names = h.names;
    // The entry has the same fields as those of writeLog(). The time and byte count are 0 because
    // no handler ran and no body was read. For blob addresses the query is left out, as it holds
    // the signature.
    json entry = {
        {"t", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count()},
        {"method", h.method},
        {"path", h.path.rfind("/blobs/", 0) == 0 || h.query.empty() ? h.path : h.path + "?" + h.query},
        {"status", e.status},
        {"ms", 0},
        {"headers", names},
        {"bytes", 0}};
    logLine(entry.dump(-1, ' ', false, json::error_handler_t::replace));
    return {e.status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
  } catch (const std::exception& e) {
    // The head database could not answer: the worker checks again with its own.
    std::fprintf(stderr, "webservice: head check of %s %s: %s\n", h.method.c_str(), h.path.c_str(), e.what());
    return {};
  }
}

// Control routes are not entered in routeAccess_, so checkHead() lets them through, and they take
// no part in scripted faults or cutting.
void Server::control(const ControlRoute& r) {
  auto fn = [this, h = r.handler](const httplib::Request& req, httplib::Response& res) {
    // The test for an empty key is needed because a missing header reads as an empty string, which
    // would equal an unset key. Both cases answer like an unknown address.
    if (o_.controlKey.empty() || !constantTimeEqual(req.get_header_value("X-Control-Key"), o_.controlKey)) {
      replyError(res, {404, 404001, "资源不存在", nullptr});
      return;
    }
    try {
      (this->*h)(req, res);
    } catch (const ApiError& e) {
      replyError(res, e);
    } catch (const std::exception& e) {
      // Unlike the ordinary routes, this returns the exception's own text to the caller, as a 400.
      replyError(res, {400, 400001, e.what(), nullptr});
    }
  };
  const std::string m = r.method, pattern = r.pattern;
  if (m == "GET")
    svr_.Get(pattern, fn);
  else if (m == "POST")
    svr_.Post(pattern, fn);
  else if (m == "DELETE")
    svr_.Delete(pattern, fn);
}

// Paths that carry a secret in the path itself are logged with the secret replaced.
static std::string loggedPath(const httplib::Request& req) {
  const std::string& p = req.path;
  // The path is logged without its query, which holds the signature.
  if (p.rfind("/blobs/", 0) == 0) return p;
  if (p.rfind("/captchas/", 0) == 0) return "/captchas/*";
  if (p.rfind("/smscaptchas/", 0) == 0) return "/smscaptchas/*";
  std::string t = req.target.empty() ? p : req.target;
  return t;
}

// Called at the end of a route and again by the logger set in run(). The logged flag makes the
// second call do nothing, while requests that reached no route are still logged by the logger.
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
  // t counts from the server's start and ms from the request's. The byte count is t_req.bytes
  // where bytesSet is set, otherwise the size of req.body, which is 0 for a body refused unread.
  json e = {{"t", std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count()},
            {"method", req.method},
            {"path", loggedPath(req)},
            {"status", res.status},
            {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(now - t_req.start).count()},
            {"headers", names},
            {"bytes", t_req.bytesSet ? t_req.bytes : req.body.size()}};
  if (t_req.hasImage) e["image_uuid_sent"] = t_req.imageUuidSent;
  logLine(e.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Server::logLine(const std::string& line) {
  // Workers and the head check both write lines, so the lock keeps the file and the list
  // consistent.
  std::lock_guard<std::mutex> g(logMu_);
  if (!o_.controlKey.empty()) {
    // With a control key set, lines are also kept in memory, at most kLogKept of them, with the
    // oldest dropped first. The file keeps them all.
    logLines_.push_back(line);
    if (logLines_.size() > kLogKept) logLines_.pop_front();
    logFile_ << logLines_.back() << '\n';
    logFile_.flush();
    return;
  }
  logFile_ << line << '\n';
  logFile_.flush();
}

// ---------------------------------------------------------------- tokens

Auth Server::tokenOwner(const std::string& h, Store& db) {
  // The prefix is 7 characters long, so a header of that size or less has an empty token and is
  // refused before any lookup.
  if (h.rfind("Bearer ", 0) != 0 || h.size() <= 7) unauthorized();
  // The store holds only hashes of tokens, as issue() writes them, so the token is hashed before
  // it is looked up.
  const std::string hash = sha256Hex(h.substr(7));
  std::optional<TokenOwner> t = db.accessToken(hash, d_.now());
  if (!t) unauthorized();
  return {t->user, t->school, t->authId};
}

// Checks an address made by signedUrl() and returns its blob ID. The signature covers method, ID
// and expiry, so changing one of them spoils it.
std::string Server::signedBlob(const std::string& id, const char* method, const httplib::Params& query) {
  if (!isHex32(id)) badRequest();
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string op = get("op"), exp = get("expires"), sig = get("sig");
  // An unknown op becomes an empty string, which equals neither GET nor PUT. An address signed for
  // reading is thus refused for writing.
  if ((op == "get" ? "GET" : op == "put" ? "PUT" : "") != std::string(method)) forbidden();
  // At most 12 digits are let through, so the conversion below cannot throw or overflow.
  if (exp.empty() || exp.size() > 12 || exp.find_first_not_of("0123456789") != std::string::npos) forbidden();
  const std::string want = hmacSha256Hex(d_.signingKey(), std::string(method) + "\n" + id + "\n" + exp);
  if (!constantTimeEqual(want, sig)) forbidden();
  // The expiry moment itself is already too late: an address with expires=1000 is refused when the
  // clock reads 1000.
  if (std::stoll(exp) <= d_.now()) forbidden();
  return id;
}

std::string Server::uploadHead(const std::string& id, const std::string& authorization, const std::string& type,
                               const httplib::Params& query) {
  if (!authorization.empty()) fail(400, 400004, "签名地址不接受令牌");
  // The comparison is exact, so a type with an added parameter such as a charset is refused.
  if (type != "application/octet-stream") fail(400, 400005, "内容类型必须为 application/octet-stream");
  return signedBlob(id, "PUT", query);
}

// Makes a new pair of tokens for one authorisation. The plain tokens exist only in the reply and
// only their hashes are stored, so a lost token cannot be read back from the database.
json Server::issue(const std::string& authId, const std::string& user, int64_t created) {
  const std::string access = randomHex(32);
  const std::string refresh = randomHex(32);
  const int64_t now = d_.now();
  db_.addToken(sha256Hex(access), "access", authId, user, now + o_.tokenTtl);
  db_.addToken(sha256Hex(refresh), "refresh", authId, user, now + kRefreshTtl);
  db_.touchAuth(authId, now);
  return {{"id", authId},
          {"access_token", access},
          {"expires_in", o_.tokenTtl},
          {"refresh_token", refresh},
          {"token_type", "Bearer"},
          {"updated_at", isoTime(now)},
          {"created_at", isoTime(created)}};
}

std::string Server::signedUrl(const std::string& method, const std::string& blob) {
  const int64_t exp = d_.now() + kSignedTtl;
  // This text must stay identical to the one signedBlob() builds, or every address is refused.
  const std::string sig = hmacSha256Hex(d_.signingKey(), method + "\n" + blob + "\n" + std::to_string(exp));
  // The port is known only after run() has bound it, so no address can be made earlier. Any method
  // other than GET becomes op=put.
  return "http://127.0.0.1:" + std::to_string(port_) + "/blobs/" + blob + "?op=" + (method == "GET" ? "get" : "put") +
         "&expires=" + std::to_string(exp) + "&sig=" + sig;
}

bool Server::checkCaptcha(const std::string& token, const std::string& code) {
  if (token.empty()) return false;
  std::lock_guard<std::mutex> g(secretMu_);
  const std::string key = sha256Hex(token);
  const Captcha* found = captchas_.find(key, d_.now());
  if (!found) return false;
  // The entry is copied because found points into captchas_ and the erase below would invalidate
  // it. The erase comes before the length check, so a guess of the wrong length uses up the
  // captcha too.
  Captcha c = *found;
  captchas_.erase(key);  // single use, right or wrong
  if (code.size() != c.text.size()) return false;
  bool same = true;
  // Only the typed code is raised to upper case, so the stored text must already be upper case:
  // ab3d matches AB3D. The loop has no early exit, so its length does not show where the first
  // wrong character is.
  for (size_t i = 0; i < code.size(); ++i)
    same &= std::toupper(static_cast<unsigned char>(code[i])) == static_cast<unsigned char>(c.text[i]);
  return same;
}

size_t Server::bodyLimit(const std::string& method, const std::string& path) {
  // Signed uploads are streamed to disk; everything else is a JSON body or none.
  if (method == "PUT" && path.rfind("/blobs/", 0) == 0) return kMaxUpload;
  return kMaxJson;
}

// Supplies the JSON bodies for requests the front turns down itself. Any status not listed gets
// the general bad request text.
std::string Server::refusal(int status) {
  switch (status) {
    case 411:
      return json{{"errcode", 411001}, {"errmsg", "请求须注明内容长度"}}.dump();
    case 413:
      return json{{"errcode", 413001}, {"errmsg", "请求内容过大"}}.dump();
    case 431:
      return json{{"errcode", 431001}, {"errmsg", "请求头过大"}}.dump();
    case 503:
      return json{{"errcode", 503001}, {"errmsg", "连接过多，请稍后再试"}}.dump();
    default:
      return json{{"errcode", 400001}, {"errmsg", "请求参数错误"}}.dump();
  }
}

// ---------------------------------------------------------------- lookups

void Server::paperVisible(const std::string& paper, const std::string& school) {
  // An unknown paper gives 404. A known one is visible to the school that owns it and to a school
  // it reaches through an exam, and everyone else gets 403.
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
  // Parsing without exceptions yields a discarded value for broken text. That is not an object, so
  // a damaged layout reads as an empty one.
  json j = json::parse(*layout, nullptr, false);
  return j.is_object() ? j : json::object();
}

// A null field means that it was not corrected, so the value already in the answer stays.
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
  // Missing, broken or non-array answers all become an empty list, so callers can always iterate
  // over the result.
  if (!answers.is_array()) answers = json::array();
  for (const Correction& c : db_.corrections(sheet)) {
    for (auto& a : answers) {
      // The correction goes to every answer with this number. One whose number is not on the sheet
      // has no effect, and of several for the same number the later one wins field by field.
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
  // An array or object counts as a value itself, but a key does not. So [[1]] has 3 values at
  // depth 2, and {"a":1} has 2 values at depth 1.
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
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth;
    return true;
  }
  // Malformed text stops the parse with over still false, which lets boundedJson() tell it from
  // text that is too large.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

// Parses in two passes: the first only counts, so a small text with huge nesting is refused before
// any tree is built. Malformed text comes back as a discarded value, which the caller must test
// for.
json boundedJson(const std::string& text) {
  if (text.size() > kMaxJson) fail(413, 413001, "请求内容过大");
  JsonBounds b;
  const bool ok = json::sax_parse(text, &b, json::input_format_t::json, false);
  // This has to come before the test of ok, because exceeding a bound also makes the parse fail.
  if (b.over) fail(413, 413001, "请求内容过大");
  if (!ok) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

// An empty body is not valid JSON, so it is answered with 400 as well.
json parseBody(const httplib::Request& req) {
  json j = boundedJson(req.body);
  if (j.is_discarded()) badRequest();
  return j;
}

// Strings and integers are both accepted, so 7 and "7" give the same text. An absent key and a
// value of another type, such as 1.5 or null, both give an empty string.
std::string str(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return {};
  const json& v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return {};
}

std::optional<std::string> studentNumberOf(const json& b) {
  if (!b.is_object() || !b.contains("student_number") || b["student_number"].is_null()) return std::nullopt;
  const json& v = b["student_number"];
  // The type is tested first because str() turns other types into an empty string, which would
  // hide what was sent.
  if (!(v.is_string() || v.is_number_integer()) || !validStudentNumber(str(b, "student_number")))
    fail(400, 400007, "学号只能包含数字");
  return str(b, "student_number");
}

std::string param(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

// An absent or empty parameter gives def, which is not checked against lo and hi. A value outside
// them is refused, not clamped.
int intParam(const httplib::Request& req, const char* key, int def, int lo, int hi) {
  std::string v = param(req, key);
  if (v.empty()) return def;
  // Nine digits reach at most 999999999, which fits an int, so stoi cannot overflow. A sign is not
  // a digit, so -1 is refused.
  if (v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) badRequest();
  int n = std::stoi(v);
  if (n < lo || n > hi) badRequest();
  return n;
}

// One bad entry refuses the whole list. Order and duplicates are kept, and an empty array gives an
// empty list, so callers that need distinct or present IDs must check that themselves.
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

// ---------------------------------------------------------------- start

int Server::run() {
  // Append mode keeps the lines of earlier runs.
  logFile_.open(d_.dir() + "/requests.log", std::ios::app);
  if (!logFile_) {
    std::fprintf(stderr, "webservice: cannot write %s/requests.log\n", d_.dir().c_str());
    return 1;
  }
  // The front refuses larger bodies from their head; this only catches chunked ones.
  svr_.set_payload_max_length(kMaxUpload + (1u << 20));
  svr_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_req = Pending{};
    // Unhandled lets the normal routing go on after the reset.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr_.set_logger([this](const httplib::Request& req, const httplib::Response& res) { writeLog(req, res); });
  svr_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Only an empty body is filled in, so errors written by the routes keep their own codes. A
    // plain 404 becomes 404001.
    if (res.body.empty()) {
      json j = {{"errcode", res.status * 1000 + 1}, {"errmsg", res.status == 404 ? "资源不存在" : "请求错误"}};
      res.set_content(j.dump(), "application/json; charset=utf-8");
    }
  });
  // The routes are registered before the head check is set and the port is bound, so routeAccess_
  // is complete when the first request arrives.
  routes();
  svr_.setHeadCheck([this](const Head& h) { return checkHead(h); });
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
  // The signals must be blocked before the threads below start, because new threads inherit the
  // mask. In a thread that left them unblocked, the default action would end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread waiter([this, set] {
    int sig = 0;
    sigwait(&set, &sig);
    svr_.stop();
  });
  std::printf("webservice listening on http://127.0.0.1:%d\n", port_);
  // Output to a pipe is buffered, so without the flush a parent process waiting for the port would
  // not see this line.
  std::fflush(stdout);
  svr_.run();
  // If the server stopped for another reason than a signal, the waiter is still in sigwait. This
  // wakes it, since otherwise the join would never return.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

// Returns 1 if the log cannot be opened or the port cannot be bound, and 0 after the server has
// stopped.
int serve(Data& d, const Options& o) {
  Server s(d, o);
  return s.run();
}

}  // namespace ws
