// Accounts: login failures and the captcha rule, refresh rotation, school switch, log-off,
// expiry, and the password reset road.
#include <cstring>
#include <set>

#include "captcha.h"
#include "codec.h"
#include "common.h"
#include "raw.h"

namespace pw::test {
namespace {

using AuthTest = ServiceTest;

// The attempts share one failure count for the user, so their order is the test. Three failures
// make the captcha due, a solved captcha with the right password brings the count back to zero,
// and three new failures are needed before the spent captcha can be seen to be refused.
TEST_F(AuthTest, LoginNeedsACaptchaFromTheThirdFailureOnAndCaptchasAreSingleUse) {
  Api a = api();
  // Token and code default to empty strings, so a login without a captcha still sends both fields.
  auto attempt = [&](const std::string& pw, const std::string& token = "", const std::string& code = "") {
    return a.post("/authorizations",
                  {{"username", "wang"}, {"password", md5(pw)}, {"captcha_token", token}, {"verification_code", code}});
  };
  for (int i = 1; i <= 3; ++i) {
    Reply r = attempt("wrong");
    ASSERT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.j()["data"]["fail_times"], i);
    EXPECT_EQ(r.j()["errmsg"], "用户名或密码错误");
  }
  // The right password alone no longer suffices.
  Reply r = attempt("Wang2024");
  // The three failures before it already call for a captcha, so the right password is refused, and
  // this refusal counts as the fourth failure.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.j()["data"]["fail_times"], 4);

  Reply c = a.put("/captchas", {{"captcha_token", ""}});
  ASSERT_EQ(c.status, 200);
  const std::string token = c.j()["captcha_token"];
  EXPECT_EQ(c.j()["expires_in"], 300);
  // The picture: a PNG of 100 x 44, fetched without any header.
  httplib::Client raw("127.0.0.1", ws.port());
  auto png = raw.Get(("/captchas/" + token).c_str());
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  // The size is asserted first because be32(20) below reads bytes 20 to 23 and must not run past
  // the end of a short reply.
  ASSERT_GT(png->body.size(), 24u);
  // A PNG starts with one non-text byte before its three letters, hence the offset of 1.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
  // PNG numbers are big-endian: the bytes 00 00 00 64 give 100. Eight signature bytes, four length
  // bytes and the four of the chunk name come first, so the width stands at offset 16 and the
  // height at 20.
  auto be32 = [&](size_t o) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(png->body.data()) + o;
    return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  EXPECT_EQ(be32(16), 100);
  EXPECT_EQ(be32(20), 44);

  const std::string text = ws.captchaText(token);
  ASSERT_EQ(text.size(), 4u);
  std::string lower = text;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  EXPECT_EQ(attempt("Wang2024", token, lower).status, 201) << "the code is compared without case";
  // Used once: the same captcha fails now and counts again from zero after the success.
  Reply again = attempt("Wang2024", token, text);
  // The token sent here is already spent and yet the login passes: at a count of zero the captcha
  // is not looked at. That is why the next line fails three times first.
  EXPECT_EQ(again.status, 201) << "no captcha is needed right after a success";
  for (int i = 0; i < 3; ++i) attempt("wrong");
  EXPECT_EQ(attempt("Wang2024", token, text).status, 401) << "a used captcha is gone";
  // A wrong code spends the captcha too.
  std::string t2 = a.put("/captchas", "").j()["captcha_token"];
  // "0000" is wrong for any captcha, because the alphabet has no zero; the CaptchaPicture test
  // below holds that rule.
  EXPECT_EQ(attempt("Wang2024", t2, "0000").status, 401);
  EXPECT_THROW(ws.captchaText(t2), std::runtime_error);
}

// A driver that sees the picture only on the screen reads the captcha given out last; a spent
// or expired one is not it.
TEST_F(AuthTest, NewestCaptchaForAScreenDriver) {
  Api a = api();
  // This must run before the first PUT, while the service has no captcha at all.
  EXPECT_THROW(ws.newestCaptchaText(), std::runtime_error) << "none given out yet";
  std::string t1 = a.put("/captchas", "").j()["captcha_token"];
  std::string t2 = a.put("/captchas", "").j()["captcha_token"];
  EXPECT_EQ(ws.newestCaptchaText(), ws.captchaText(t2));
  // Three failures make the captcha count for this user. Without them the login below would not
  // look at t2, and t2 would stay the newest.
  for (int i = 0; i < 3; ++i) a.post("/authorizations", {{"username", "li"}, {"password", md5("x")}});
  EXPECT_EQ(a.post("/authorizations",
                   {{"username", "li"}, {"password", md5("x")}, {"captcha_token", t2}, {"verification_code", "0000"}})
                .status,
            401);
  // t1 was given out before t2 and never tried, so it becomes the newest live captcha once t2 is
  // spent.
  EXPECT_EQ(ws.newestCaptchaText(), ws.captchaText(t1)) << "the spent one is gone";
  // One second past the 300 that a captcha lives, so t1 goes as well.
  ws.advanceClock(301);
  EXPECT_THROW(ws.newestCaptchaText(), std::runtime_error) << "expired";
}

TEST_F(AuthTest, CaptchaExpiresAfterFiveMinutes) {
  Api a = api();
  for (int i = 0; i < 3; ++i) a.post("/authorizations", {{"username", "li"}, {"password", md5("x")}});
  std::string token = a.put("/captchas", {{"captcha_token", ""}}).j()["captcha_token"];
  // The text is read while the captcha is still live, so that the login below can send the right
  // code too late.
  std::string text = ws.captchaText(token);
  ws.advanceClock(301);
  Reply r =
      a.post("/authorizations",
             {{"username", "li"}, {"password", md5("Li2024")}, {"captcha_token", token}, {"verification_code", text}});
  // Password and code are both right, so the age of the captcha is the one reason left for
  // refusing. The message blames the captcha and not the password.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.j()["errmsg"], "验证码错误");
}

// Each case sends one bad header with a request of a logged-in user. Faults in version or client
// give 400, faults in the token 401. The "basic" case carries the real token, so it is the scheme
// that is refused.
TEST_F(AuthTest, CommonHeadersAreChecked) {
  Api a = wang();
  struct Case {
    const char* name;
    httplib::Headers h;
    int status;
  } cases[] = {
      {"no version", {{"Accept-Version", "2.0.0"}}, 400},
      {"upper-case client", {{"User-Agent", "QVCADREL/1.6.6"}}, 400},
      {"client of seven", {{"User-Agent", "qvcadre/1.6.6"}}, 400},
      {"no version text", {{"User-Agent", "qvcadrel"}}, 400},
      {"empty token", {{"Authorization", "Bearer "}}, 401},
      {"unknown token", {{"Authorization", "Bearer 0123"}}, 401},
      {"basic", {{"Authorization", "Basic " + a.token}}, 401},
  };
  for (const Case& c : cases) {
    Reply r = a.send("GET", "/user", nullptr, c.h);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(r.j().contains("errcode")) << c.name;
    EXPECT_TRUE(r.j()["errmsg"].is_string()) << c.name;
  }
  // The same request without a bad header passes, which shows that the refusals came from the
  // headers and left the login intact.
  EXPECT_EQ(a.get("/user").status, 200);
}

// A refresh sends the refresh token as the bearer token, so it needs an Api object of its own, r,
// beside the one that holds the access token. The authorisation keeps its id while both tokens
// change.
TEST_F(AuthTest, RefreshRotatesTheRefreshToken) {
  Api a = api();
  json first = login(a, "wang", "Wang2024");
  const std::string auth = first["id"];
  Api r = api();
  r.token = first["refresh_token"];
  Reply one = r.put("/authorizations/" + auth, nullptr);
  ASSERT_EQ(one.status, 200) << one.body;
  json second = one.j();
  EXPECT_EQ(second["id"], auth);
  EXPECT_NE(second["access_token"], first["access_token"]);
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  for (const char* k : {"expires_in", "updated_at", "created_at"}) EXPECT_TRUE(second.contains(k)) << k;
  // The old refresh token is dead; the new one works once.
  EXPECT_EQ(r.put("/authorizations/" + auth, nullptr).status, 401);
  r.token = second["refresh_token"];
  // This refresh spends the second refresh token; its reply is dropped, so r still holds the spent
  // one and the next line is refused.
  EXPECT_EQ(r.put("/authorizations/" + auth, nullptr).status, 200);
  EXPECT_EQ(r.put("/authorizations/" + auth, nullptr).status, 401);
  // An access token is no refresh token, and a refresh token is no access token.
  Api viaAccess = api();
  viaAccess.token = second["access_token"];
  EXPECT_EQ(viaAccess.put("/authorizations/" + auth, nullptr).status, 401);
  Api viaRefresh = api();
  viaRefresh.token = first["refresh_token"];
  EXPECT_EQ(viaRefresh.get("/user").status, 401);
  // A newer access token was issued by the later refresh, but the one from the second reply is
  // still accepted.
  a.token = second["access_token"];
  EXPECT_EQ(a.get("/user").status, 200);
}

// The requests are written by hand because the cases differ in the exact header lines and body
// bytes. The cases form a chain: each spends the refresh token that the one before it received.
TEST_F(AuthTest, RefreshTakesNoBodyAnEmptyBodyOrAnEmptyObject) {
  Api a = api();
  json tokens = login(a, "wang", "Wang2024");
  const std::string auth = tokens["id"];
  struct Case {
    const char* what;
    std::string rest;  // header lines after the common ones, the blank line and the body
  } cases[] = {
      {"no body and no length", "\r\n"},
      {"an empty body", "Content-Length: 0\r\n\r\n"},
      {"an empty object", "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(ws.port());
    // The text before c.rest ends the Authorization line, so a rest of one bare line break is the
    // blank line that closes the headers.
    ASSERT_TRUE(r.send("PUT /authorizations/" + auth +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Version: 1.0.0\r\n"
                       "User-Agent: qvcadrel/1.6.6\r\nAuthorization: Bearer " +
                       tokens["refresh_token"].get<std::string>() + "\r\n" + c.rest));
    const std::string reply = r.reply();
    ASSERT_EQ(statusOf(reply), 200) << reply;
    json next = bodyOf(reply);
    EXPECT_EQ(next["id"], auth);
    EXPECT_NE(next["refresh_token"], tokens["refresh_token"]);
    // The next case must log on with the new token, as the old one has just been spent. The
    // comparison above needs the old value, so this comes last.
    tokens = next;
  }
  // A request that needs a body still says so when it has none.
  Raw r(ws.port());
  ASSERT_TRUE(
      r.send("POST /authorizations HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Version: 1.0.0\r\n"
             "User-Agent: qvcadrel/1.6.6\r\n\r\n"));
  const std::string reply = r.reply();
  EXPECT_EQ(statusOf(reply), 400) << reply;
  // A reply object without an errcode yields 0 here and fails the comparison instead of throwing.
  EXPECT_EQ(bodyOf(reply).value("errcode", 0), 400001) << reply;
}

// Whether a character cell of a captcha picture holds ink, and the ink's pattern.
std::vector<bool> cellInk(const pw::RgbImage& img, size_t index) {
  const ws::CaptchaCell c = ws::captchaCell(index);
  std::vector<bool> ink;
  // The pattern runs row by row, one entry for each pixel, true where the first colour channel is
  // below 160. The cell is cut off at the picture's edge, so patterns can be compared only between
  // cells of equal size; the test for lookalikes uses cell 0 throughout.
  for (int y = c.y0; y < c.y1 && y < img.height; ++y)
    for (int x = c.x0; x < c.x1 && x < img.width; ++x) ink.push_back(img.pixel(x, y)[0] < 160);
  return ink;
}
// An empty pattern has no ink, so a cell that lies wholly outside the picture counts as blank.
bool hasInk(const std::vector<bool>& ink) { return std::find(ink.begin(), ink.end(), true) != ink.end(); }

// No service runs here: ws is the namespace with the captcha functions, while in the fixture tests
// the same name is the running service.
TEST(CaptchaPicture, EveryCharacterThatACaptchaMayShowIsDrawnAndNoTwoAlike) {
  const std::string& alphabet = ws::captchaAlphabet();
  // Four characters of at least 16 give over 65 000 texts, for one guess each.
  EXPECT_GE(alphabet.size(), 16u) << alphabet;
  for (char ruledOut : std::string("IO01")) EXPECT_EQ(alphabet.find(ruledOut), std::string::npos) << ruledOut;
  std::set<std::vector<bool>> shapes;
  for (char ch : alphabet) {
    // A text of one character puts that character into cell 0, the cell read below.
    const std::string png = ws::captchaPng(std::string(1, ch));
    pw::RgbImage img;
    // decodePicture returns an error text, and an empty one means success.
    ASSERT_EQ(pw::decodePicture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), img), "") << ch;
    const std::vector<bool> ink = cellInk(img, 0);
    EXPECT_TRUE(hasInk(ink)) << ch << " is drawn blank";
    // insert reports false when the same pattern is already in the set, which is how two identical
    // drawings are found.
    EXPECT_TRUE(shapes.insert(ink).second) << ch << " looks like another character";
  }
  // 200 texts of four characters make 800 draws, none of which may leave the alphabet.
  for (int i = 0; i < 200; ++i)
    for (char ch : ws::captchaText(4)) ASSERT_NE(alphabet.find(ch), std::string::npos) << ch;
}

TEST_F(AuthTest, EveryCharacterOfAServedCaptchaHasInk) {
  Api a = api();
  for (int i = 0; i < 40; ++i) {
    const std::string token = a.put("/captchas", json::object()).j()["captcha_token"];
    const std::string text = ws.captchaText(token);
    ASSERT_EQ(text.size(), 4u);
    Reply pic = a.send("GET", "/captchas/" + token, nullptr, {}, false);
    ASSERT_EQ(pic.status, 200);
    pw::RgbImage img;
    ASSERT_EQ(pw::decodePicture(reinterpret_cast<const uint8_t*>(pic.body.data()), pic.body.size(), img), "");
    // Character k of the text stands in cell k. Forty captchas of four characters check 160 cells
    // in the pictures as the service sends them, not as drawn by a direct call.
    for (size_t k = 0; k < text.size(); ++k) EXPECT_TRUE(hasInk(cellInk(img, k))) << text << ": " << text[k];
  }
}

TEST_F(AuthTest, SwitchSchoolAndLogOff) {
  Api a = wang();
  json user = a.get("/user").j();
  ASSERT_EQ(user["all_schools"].size(), 2u);
  const std::string other = user["all_schools"][1]["uuid"];
  // The second school in the list must not be the current one, or the switch below would prove
  // nothing.
  EXPECT_NE(user["school"]["uuid"], other);
  Reply s = a.get("/authorizations/switch?school_id=" + other);
  ASSERT_EQ(s.status, 200) << s.body;
  Api b = api();
  // The switch answers with a new authorisation and its own token. b takes it, while a keeps the
  // old login and must still work at the end.
  b.token = s.j()["access_token"];
  EXPECT_EQ(b.get("/user").j()["school"]["uuid"], other);
  // The east school's users are not the north school's.
  EXPECT_EQ(b.get("/users/list/u").j()["users"].size(), 2u);

  Api li = api();
  login(li, "li", "Li2024");
  // Three refusals by kind of id: a real school that is not this user's gives 403, a malformed id
  // 400, and a well-formed id of 32 characters that names no school 404.
  EXPECT_EQ(li.get("/authorizations/switch?school_id=" + other).status, 403);
  EXPECT_EQ(li.get("/authorizations/switch?school_id=..").status, 400);
  EXPECT_EQ(li.get("/authorizations/switch?school_id=" + std::string(32, 'a')).status, 404);

  // Log-off ends that authorisation only.
  const std::string auth = s.j()["id"];
  // The stranger tries first, while the authorisation still exists; after the log-off below there
  // would be nothing left to refuse.
  EXPECT_EQ(li.del("/authorizations/" + auth).status, 403) << "another user's authorisation";
  EXPECT_EQ(b.del("/authorizations/" + auth).status, 204);
  EXPECT_EQ(b.get("/user").status, 401);
  EXPECT_EQ(a.get("/user").status, 200);
}

TEST_F(AuthTest, AccessTokensExpireAfterTheirLifetime) {
  Api a = api();
  json j = login(a, "wang", "Wang2024");
  EXPECT_EQ(j["expires_in"], 7200);
  // 7190 seconds is ten short of the lifetime; the 20 added below bring the age to 7210, ten past
  // it.
  ws.advanceClock(7190);
  EXPECT_EQ(a.get("/user").status, 200);
  ws.advanceClock(20);
  EXPECT_EQ(a.get("/user").status, 401);
  // The refresh token lives on.
  Api r = api();
  r.token = j["refresh_token"];
  EXPECT_EQ(r.put("/authorizations/" + j["id"].get<std::string>(), nullptr).status, 200);
}

// Overriding serviceArgs starts the service with a token lifetime of 60 seconds in place of the
// 7200 that the test above sees.
class ShortTokenTest : public ServiceTest {
  std::vector<std::string> serviceArgs() const override { return {"--token-ttl", "60"}; }
};

TEST_F(ShortTokenTest, TokenLifetimeIsASetting) {
  Api a = api();
  EXPECT_EQ(login(a, "wang", "Wang2024")["expires_in"], 60);
  ws.advanceClock(61);
  EXPECT_EQ(a.get("/user").status, 401);
}

// The session in a is opened before the reset so that the end can show it cut off. The steps build
// on one another: captcha, SMS request, resend after a minute, new password, login.
TEST_F(AuthTest, PasswordResetRoad) {
  Api a = wang();
  Api plain = api();
  httplib::Headers onlyType = {};  // the reset window sends only a content type
  auto reset = [&](const std::string& method, const std::string& path, const json& body) {
    return plain.send(method, path, body, onlyType, false);
  };
  // A captcha is spent by its use, so each SMS request below fetches its own.
  auto captcha = [&]() {
    Reply c = reset("PUT", "/captchas", "");
    EXPECT_EQ(c.status, 200);
    return c.j()["captcha_token"].get<std::string>();
  };
  std::string t = captcha();
  Reply bad = reset(
      "POST", "/smscaptchas",
      {{"captcha_token", t}, {"verification_code", "????"}, {"mobile", "13800000001"}, {"type", "reset_password"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.j()["errcode"], 400022);
  t = captcha();
  // The captcha is solved correctly this time, which leaves the unregistered number as the reason
  // for the refusal.
  Reply unknown = reset("POST", "/smscaptchas",
                        {{"captcha_token", t},
                         {"verification_code", ws.captchaText(t)},
                         {"mobile", "13900000009"},
                         {"type", "reset_password"}});
  EXPECT_EQ(unknown.j()["errcode"], 400023);
  EXPECT_EQ(unknown.j()["errmsg"], "该手机号未注册");
  t = captcha();
  Reply ok = reset("POST", "/smscaptchas",
                   {{"captcha_token", t},
                    {"verification_code", ws.captchaText(t)},
                    {"mobile", "13800000001"},
                    {"type", "reset_password"}});
  ASSERT_EQ(ok.status, 201) << ok.body;
  const std::string sms = ok.j()["sms_captcha_token"];
  // The code is read from the service itself, in place of the phone that would receive it.
  const std::string code1 = ws.smsCode("13800000001");
  EXPECT_EQ(code1.size(), 6u);
  // A resend within the minute is refused; after it, a new code replaces the old one.
  EXPECT_EQ(reset("POST", "/smscaptchas/" + sms, {{"mobile", "13800000001"}}).status, 429);
  // The minute has not passed yet, but a number that does not belong to the SMS token is answered
  // with 400 and not 429.
  EXPECT_EQ(reset("POST", "/smscaptchas/" + sms, {{"mobile", "13800000002"}}).status, 400);
  ws.advanceClock(61);
  Reply again = reset("POST", "/smscaptchas/" + sms, {{"mobile", "13800000001"}});
  ASSERT_EQ(again.status, 201);
  // A resend keeps the token and changes the code, so the submits below go on using sms.
  EXPECT_EQ(again.j()["sms_captcha_token"], sms);
  const std::string code2 = ws.smsCode("13800000001");

  const std::string digest = md5("Neu2025ok");
  auto submit = [&](const std::string& code, const std::string& confirm) {
    return reset("PUT", "/passwords",
                 {{"mobile", "13800000001"},
                  {"sms_code", code},
                  {"sms_captcha_token", sms},
                  {"new_password", digest},
                  {"confirm_password", confirm}});
  };
  // Two random codes can be equal. The old one would then still be valid, and trying it would
  // carry out the reset and spend the code too early.
  if (code1 != code2) {
    EXPECT_EQ(submit(code1, digest).status, 400) << "the replaced code";
  }
  // A confirmation that differs is refused without spending the code, since the next submit
  // succeeds with the same one.
  EXPECT_EQ(submit(code2, md5("other")).status, 400);
  EXPECT_EQ(submit(code2, digest).status, 200);
  EXPECT_EQ(submit(code2, digest).status, 400) << "a code is used once";
  // The reset ends every session of the user; the new digest logs in, the old one not.
  EXPECT_EQ(a.get("/user").status, 401);
  Api fresh = api();
  // This is the one failure before the good login, well below three, so no captcha is needed on
  // the next line.
  EXPECT_EQ(fresh.post("/authorizations", {{"username", "wang"}, {"password", md5("Wang2024")}}).status, 401);
  EXPECT_EQ(fresh.post("/authorizations", {{"username", "wang"}, {"password", digest}}).status, 201);
}

}  // namespace
}  // namespace pw::test
