// Account routes: captchas, sign-in and its tokens, the signed-in user and the school's
// students, and the password reset by SMS code.
#include "crypto.h"
#include "server.h"

namespace ws {

void Server::newCaptcha(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  // An empty body is read as a JSON string, which is not an object, so a captcha can be asked for
  // without naming an old one to replace.
  json b = boundedJson(req.body.empty() ? "\"\"" : req.body);
  const std::string text = captchaText(4);
  const std::string token = randomHex(32);
  std::lock_guard<std::mutex> g(secretMu_);
  if (b.is_object()) {
    std::string old = str(b, "captcha_token");
    if (!old.empty()) captchas_.erase(sha256Hex(old));
  }
  // The key is the token's hash, so the store does not hold the token itself; later lookups must
  // hash what the client sends in the same way.
  captchas_.put(sha256Hex(token), {text, d_.now() + kCaptchaTtl}, d_.now() + kCaptchaTtl, d_.now());
  reply(res, 200, {{"captcha_token", token}, {"expires_in", kCaptchaTtl}});
}

void Server::captchaPicture(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  std::string text;
  {
    // The text is copied while the lock is held, because c points into the store and another
    // request could erase the entry. The picture is then drawn without holding up the other users
    // of secretMu_.
    std::lock_guard<std::mutex> g(secretMu_);
    const Captcha* c = captchas_.find(sha256Hex(req.matches[1].str()), d_.now());
    if (!c) notFound();
    text = c->text;
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(captchaPng(text), "image/png");
}

void Server::signIn(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json b = parseBody(req);
  const std::string username = str(b, "username"), password = str(b, "password");
  if (username.empty() || username.size() > 64) badRequest();
  // Failures are counted in memory by name, whether the name is known or not, so an
  // unknown name leaves nothing behind and is answered as a wrong password is.
  int fails = 0;
  {
    std::lock_guard<std::mutex> g(secretMu_);
    if (const int* n = loginFailures_.find(username, d_.now())) fails = *n;
  }
  // Stores the raised count before fail throws, so the count outlasts the request. Each failure
  // also starts the kLoginFailTtl period anew. The lock is taken inside, so callers must not hold
  // secretMu_.
  auto failed = [&](const std::string& msg) {
    ++fails;
    {
      std::lock_guard<std::mutex> g(secretMu_);
      loginFailures_.put(username, fails, d_.now() + kLoginFailTtl, d_.now());
    }
    fail(401, msg == "验证码错误" ? 401003 : 401002, msg, json{{"fail_times", fails}});
  };
  // From the fourth attempt on, after three failures, the captcha comes before the password. A
  // wrong captcha counts as a failure too, and the password is then not looked at.
  if (fails >= 3 && !checkCaptcha(str(b, "captcha_token"), str(b, "verification_code"))) failed("验证码错误");
  std::optional<Login> u = db_.login(username);
  // The key derivation runs for an unknown name too, against a record no password opens.
  const bool known = u && !u->salt.empty();
  const bool same = constantTimeEqual(pbkdf2Hex(password, known ? u->salt : dummySalt_, kPasswordRounds),
                                      known ? u->hash : dummyHash_);
  if (!known || !same) failed("用户名或密码错误");
  {
    std::lock_guard<std::mutex> g(secretMu_);
    loginFailures_.erase(username);
  }
  const std::string user = u->id;
  std::optional<std::string> school = db_.firstSchoolOf(user);
  if (!school) forbidden();
  const std::string authId = randomHex(16);
  const int64_t now = d_.now();
  db_.addAuth(authId, user, *school, now);
  reply(res, 201, issue(authId, user, now));
}

void Server::refreshSignIn(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string authId = req.matches[1].str();
  const std::string h = req.get_header_value("Authorization");
  // "Bearer " is 7 characters long, so a size above 7 means that substr(7) below yields a token
  // that is not empty.
  if (h.rfind("Bearer ", 0) != 0 || h.size() <= 7) unauthorized();
  needHex(authId);
  // Lookup, revocation and the new tokens belong to one transaction, so the old token is not given
  // up without its successor being stored. The reply waits for the commit, so the client gets no
  // tokens that were not kept.
  Tx tx(db_);
  std::optional<RefreshOwner> r = db_.refreshToken(sha256Hex(h.substr(7)), d_.now(), authId);
  if (!r) unauthorized();
  db_.revokeToken(sha256Hex(h.substr(7)));
  // Passes on the created time found with the old token, where signIn passes the current time, so
  // refreshing does not make the sign-in look newer.
  json j = issue(authId, r->user, r->created);
  tx.commit();
  reply(res, 200, j);
}

void Server::switchSchool(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string school = param(req, "school_id");
  needHex(school);
  if (!db_.schoolExists(school)) notFound();
  if (!db_.isMember(a.user, school)) forbidden();
  // A switch makes a further auth bound to the chosen school; the one that this request came with
  // is not changed here.
  const std::string authId = randomHex(16);
  const int64_t now = d_.now();
  db_.addAuth(authId, a.user, school, now);
  reply(res, 200, issue(authId, a.user, now));
}

void Server::signOut(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string id = req.matches[1].str();
  needHex(id);
  std::optional<std::string> owner = db_.authUser(id);
  if (!owner) notFound();
  if (*owner != a.user) forbidden();
  db_.revokeAuth(id);
  reply(res, 204, nullptr);
}

void Server::currentUser(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  std::optional<UserInfo> u = db_.user(a.user);
  if (!u) unauthorized();
  json schools = json::array();
  // Stays JSON null if none of the user's schools is the one the token is bound to.
  json current;
  for (const Named& s : db_.schoolsOf(a.user)) {
    json o = {{"uuid", s.id}, {"name", s.name}};
    if (s.id == a.school) current = o;
    schools.push_back(o);
  }
  reply(res, 200,
        {{"id", u->id}, {"username", u->username}, {"name", u->name}, {"school", current}, {"all_schools", schools}});
}

void Server::listStudents(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json list = json::array();
  for (const StudentListing& r : db_.studentListing(a.school))
    list.push_back({{"number", r.number},
                    {"name", r.name},
                    {"class_id", r.classId},
                    {"class_name", r.className},
                    {"student_uuid", r.uuid},
                    {"grade_uid", r.gradeUid},
                    {"grade_name", r.gradeName}});
  reply(res, 200, {{"full_list", list}});
}

// Password reset: picture captcha, SMS code, new digest.
void Server::sendSmsCode(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json b = parseBody(req);
  const std::string mobile = str(b, "mobile");
  bool captchaOk = checkCaptcha(str(b, "captcha_token"), str(b, "verification_code"));
  if (mobile.empty() || !db_.userByMobile(mobile)) fail(400, 400023, "该手机号未注册");
  if (!captchaOk) fail(400, 400022, "验证码不正确");
  std::string token = randomHex(32);
  std::string code;
  // Each byte gives one digit, for example 207 % 10 = 7. The code is kept as text, so leading
  // zeros survive.
  for (unsigned char c : randomBytes(6)) code += static_cast<char>('0' + c % 10);
  std::lock_guard<std::mutex> g(secretMu_);
  sms_.put(sha256Hex(token), {mobile, code, d_.now() + kSmsTtl, d_.now()}, d_.now() + kSmsTtl, d_.now());
  reply(res, 201, {{"sms_captcha_token", token}});
}

void Server::resendSmsCode(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json b = parseBody(req);
  const std::string token = req.matches[1].str();
  std::lock_guard<std::mutex> g(secretMu_);
  const std::string key = sha256Hex(token);
  // An expired entry will do here as long as the store still has it: resending gives it a new code
  // and a new life under the same token.
  Sms* s = sms_.findAny(key);
  if (!s || s->mobile != str(b, "mobile")) fail(400, 400022, "验证码不正确");
  // Times are in seconds: after a code sent at 1000, a request at 1059 is refused and one at 1060
  // goes through.
  if (d_.now() - s->lastSent < 60) fail(429, 429001, "请求过于频繁，请稍后再试");
  std::string code;
  for (unsigned char c : randomBytes(6)) code += static_cast<char>('0' + c % 10);
  s->code = code;
  s->lastSent = d_.now();
  s->expires = d_.now() + kSmsTtl;
  s->used = false;
  // The new code gets its full number of guesses, but the account's count in smsFailures_ stays,
  // so asking for new codes does not lift the limit over all of them.
  s->tries = 0;
  // The store keeps its own expiry beside the one in the value. Both must move, or dropExpired
  // would still remove the entry at the old time.
  sms_.setExpires(key, s->expires);
  reply(res, 201, {{"sms_captcha_token", token}});
}

void Server::resetPassword(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json b = parseBody(req);
  const std::string mobile = str(b, "mobile"), smsCode = str(b, "sms_code"), token = str(b, "sms_captcha_token");
  const std::string pw = str(b, "new_password"), pw2 = str(b, "confirm_password");
  if (!isHex32(pw)) badRequest();
  if (!constantTimeEqual(pw, pw2)) fail(400, 400025, "两次输入的密码不一致");
  {
    std::lock_guard<std::mutex> g(secretMu_);
    const std::string key = sha256Hex(token);
    const int64_t now = d_.now();
    Sms* s = sms_.findAny(key);
    // findAny also returns expired entries, so the expiry has to be checked here.
    if (!s || s->used || s->expires <= now) fail(400, 400024, "短信验证码不正确");
    // A code takes a few guesses, an account a few more over all its codes; then the code is void.
    Window* w = smsFailures_.find(s->mobile, now);
    if (w && w->count >= kSmsAccountTries) {
      sms_.erase(key);
      fail(429, 429002, "验证码错误次数过多，请稍后再试");
    }
    // A wrong mobile counts as a wrong guess too, and it is charged to the number the code was
    // sent to, not to the one in the request.
    if (s->mobile != mobile || !constantTimeEqual(s->code, smsCode)) {
      // The first failure fixes the end of the window; later ones only raise the count and do not
      // extend it.
      if (w)
        ++w->count;
      else
        smsFailures_.put(s->mobile, Window{now, 1}, now + kSmsFailWindow, now);
      if (++s->tries >= kSmsCodeTries) sms_.erase(key);
      fail(400, 400024, "短信验证码不正确");
    }
    // s points into the entry that the next line erases, so its mobile must be used first. Erasing
    // the entry makes the code good for one reset only, even if a later step fails.
    smsFailures_.erase(s->mobile);
    sms_.erase(key);
  }
  std::optional<std::string> user = db_.userByMobile(mobile);
  if (!user) fail(400, 400023, "该手机号未注册");
  // The new password and the revoking of the user's sign-ins are committed together, so neither
  // takes effect alone.
  Tx tx(db_);
  setPassword(db_, *user, pw);
  db_.revokeUser(*user);
  tx.commit();
  reply(res, 200, json::object());
}

void Server::limitResets(const std::string& address) {
  std::lock_guard<std::mutex> g(secretMu_);
  const int64_t now = d_.now();
  Window* w = resets_.find(address, now);
  // The first request opens a window of 60 seconds with a count of 1. Requests up to
  // kResetsPerMinute pass and further ones are refused; they are counted but do not lengthen the
  // window, which ends when find no longer returns it.
  if (!w) {
    resets_.put(address, Window{now, 1}, now + 60, now);
    return;
  }
  if (++w->count > kResetsPerMinute) fail(429, 429001, "请求过于频繁，请稍后再试");
}

}  // namespace ws
