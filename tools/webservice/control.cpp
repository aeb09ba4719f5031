// The control API of tests: scripted faults, extra template keys, the request log, the stored
// pairs, captcha and SMS codes, and the clock.
#include <cstdlib>

#include "crypto.h"
#include "server.h"

namespace ws {

void Server::addFault(const httplib::Request& req, httplib::Response& res) {
  json b = boundedJson(req.body);
  if (!b.is_object() || !b.contains("path") || !b["path"].is_string()) badRequest("a fault needs a path glob");
  Fault f;
  f.method = b.value("method", std::string());
  f.path = b["path"];
  f.skip = b.value("skip", 0);
  f.times = b.value("times", 0);
  f.status = b.value("status", 0);
  // A string is used as it stands, without its quotes; another JSON value is turned back into its
  // text, so a test can write an object directly.
  if (b.contains("body")) f.body = b["body"].is_string() ? b["body"].get<std::string>() : b["body"].dump();
  f.delayMs = b.value("delay_ms", 0);
  f.hold = b.value("hold", false);
  // The blob handlers start from the same -1, so a fault that leaves this out asks for no cut.
  f.truncateAfter = b.value("truncate_after", -1L);
  std::lock_guard<std::mutex> g(faultMu_);
  // The id is taken under the same lock as the append, so two requests cannot get the same one and
  // the list stays in order of id.
  f.id = nextFault_++;
  faults_.push_back(f);
  reply(res, 201, {{"id", f.id}});
}

void Server::listFaults(const httplib::Request& req, httplib::Response& res) {
  json list = json::array();
  std::lock_guard<std::mutex> g(faultMu_);
  for (const Fault& f : faults_)
    list.push_back({{"id", f.id}, {"path", f.path}, {"seen", f.seen}, {"hits", f.hits}, {"waiting", f.waiting}});
  reply(res, 200, list);
}

void Server::releaseFault(const httplib::Request& req, httplib::Response& res) {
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
  // The flag is set under the mutex before the waiters are woken, and the lock is already
  // released, so they can take it at once and see the change.
  faultCv_.notify_all();
  if (!found) {
    reply(res, 404, {{"error", "no such fault"}});
    return;
  }
  reply(res, 204, nullptr);
}

void Server::clearFaults(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard<std::mutex> g(faultMu_);
    faults_.clear();
    templetKeys_.clear();
  }
  // Waiters are woken here as well, since the faults they wait on have just been removed and no
  // later release could find them.
  faultCv_.notify_all();
  reply(res, 204, nullptr);
}

void Server::setTempletKeys(const httplib::Request& req, httplib::Response& res) {
  json b = boundedJson(req.body);
  if (!b.is_object() || !b.contains("keys") || !b["keys"].is_array()) badRequest("keys: a list of names");
  // Names are gathered in a local list first, so one bad name refuses the request and leaves the
  // present keys as they were.
  std::vector<std::string> keys;
  for (const auto& k : b["keys"]) {
    if (!k.is_string() || k.get<std::string>() == "signed_url") badRequest("keys: a list of names");
    keys.push_back(k);
  }
  std::lock_guard<std::mutex> g(faultMu_);
  // Replaces the earlier keys rather than adding to them; an empty list takes them all away.
  templetKeys_ = keys;
  reply(res, 204, nullptr);
}

void Server::showLog(const httplib::Request& req, httplib::Response& res) {
  std::string body = "[";
  std::lock_guard<std::mutex> g(logMu_);
  // The lines are joined without quoting, so each must already be a complete JSON value. An empty
  // log gives [].
  for (size_t i = 0; i < logLines_.size(); ++i) body += (i ? "," : "") + logLines_[i];
  body += "]";
  res.set_content(body, "application/json; charset=utf-8");
}

// The image-only pairs as stored, with their pictures' files, for tests to check.
void Server::showPairs(const httplib::Request& req, httplib::Response& res) {
  json list = json::array();
  for (const Pair& p : db_.pairs()) {
    json blobs = json::array();
    for (const std::string& id : {p.blob0, p.blob1}) {
      std::optional<BlobInfo> b = db_.blob(id);
      // The details are read only for a stored blob, which also keeps a missing row from being
      // dereferenced. Otherwise size is 0 and the hash is empty, but the file path is still given.
      const bool stored = b && b->stored;
      blobs.push_back({{"stored", stored},
                       {"size", stored ? b->size : 0},
                       {"sha256", stored ? b->sha256 : std::string()},
                       {"file", d_.blobPath(id)}});
    }
    list.push_back(
        {{"uuid", p.uuid}, {"user_id", p.user}, {"name", p.name}, {"submitted", p.submitted}, {"pictures", blobs}});
  }
  reply(res, 200, list);
}

// The captcha given out last: for a driver that sees the picture only on the screen.
void Server::newestCaptcha(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> g(secretMu_);
  const Captcha* c = captchas_.newest(d_.now());
  if (!c) notFound();
  reply(res, 200, {{"text", c->text}});
}

void Server::captchaOfToken(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> g(secretMu_);
  // Unlike newestCaptcha, this also finds an expired captcha while the store still has it, so a
  // test can move the clock and then send the right text too late.
  const Captcha* c = captchas_.findAny(sha256Hex(req.matches[1].str()));
  if (!c) notFound();
  reply(res, 200, {{"text", c->text}});
}

void Server::lastSmsCode(const httplib::Request& req, httplib::Response& res) {
  const std::string mobile = param(req, "mobile");
  std::lock_guard<std::mutex> g(secretMu_);
  const Sms* last = nullptr;
  // The store is walked in no useful order, so the latest sending time decides; of two in the same
  // second, the one visited later wins. The pointer kept in last stays good because the lock is
  // held until the reply is made.
  sms_.forEach([&](const Sms& s) {
    if (s.mobile == mobile && (!last || s.lastSent >= last->lastSent)) last = &s;
  });
  if (!last) notFound();
  reply(res, 200, {{"mobile", mobile}, {"code", last->code}});
}

void Server::advanceClock(const httplib::Request& req, httplib::Response& res) {
  json b = boundedJson(req.body);
  // Only a JSON integer is taken; 1.5 or "60" is refused.
  if (!b.is_object() || !b.contains("advance") || !b["advance"].is_number_integer()) badRequest("advance: seconds");
  // Moves the clock that the expiry checks read, so tests need not wait: advancing by 60 is enough
  // to get past the pause between two SMS codes.
  d_.advance(b["advance"].get<int64_t>());
  reply(res, 200, {{"now", d_.now()}});
}

}  // namespace ws
