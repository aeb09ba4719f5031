// Inside the HTTP side of the stand-in web service: the Server whose routes are spread over one
// file per resource (service.cpp the core, auth, scan, review, blobs, control), its one error
// style and the request helpers they all use. Only those files include this.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "captcha.h"
#include "codec.h"
#include "front.h"
#include "service.h"

namespace ws {

using nlohmann::json;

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
// A code sent by SMS takes this many wrong guesses before it is void; an account takes this many
// wrong codes in kSmsFailWindow before every code of it is refused until the window has passed.
constexpr int kSmsCodeTries = 5;
constexpr int kSmsAccountTries = 10;
constexpr int64_t kSmsFailWindow = 3600;
// Requests of the password reset (SMS codes and the reset itself) from one address in a minute.
constexpr int kResetsPerMinute = 20;
constexpr size_t kMaxAddresses = 4096;
// Failed log-ins are counted per name in memory, known names and unknown alike, for a day.
constexpr size_t kMaxLoginNames = 65536;
constexpr int64_t kLoginFailTtl = 24 * 3600;
constexpr size_t kLogKept = 20000;  // request log lines the control API can still hand out
// Cut-outs one processing request may ask for; a sheet's AI-judged questions need a few each.
constexpr size_t kMaxCutouts = 64;

// ---------------------------------------------------------------- errors

struct ApiError {
  int status;
  int code;
  std::string msg;
  json data;
};

[[noreturn]] inline void fail(int status, int code, const std::string& msg, json data = nullptr) {
  throw ApiError{status, code, msg, std::move(data)};
}
[[noreturn]] inline void badRequest(const std::string& msg = "请求参数错误") { fail(400, 400001, msg); }
[[noreturn]] inline void unauthorized() { fail(401, 401001, "登录已失效，请重新登录"); }
[[noreturn]] inline void forbidden() { fail(403, 403001, "无权访问"); }
[[noreturn]] inline void notFound() { fail(404, 404001, "资源不存在"); }
// The answer to a write the disk refused: 507 when it is full, else 500.
ApiError writeRefusal(const WriteError& e);
[[noreturn]] inline void notComplete() { fail(409, 409001, "数据尚未上传完整"); }

// ---------------------------------------------------------------- request helpers

bool isHex32(const std::string& s);
void needHex(const std::string& s);
void needDigits(const std::string& s);
std::string isoTime(int64_t t);

// The body as JSON, or discarded when it is not JSON; ends the request with 413 when it holds
// more than a request ever needs.
json boundedJson(const std::string& text);
json parseBody(const httplib::Request& req);  // 400 when the body is not JSON
std::string str(const json& j, const char* key);
std::string param(const httplib::Request& req, const char* key);
int intParam(const httplib::Request& req, const char* key, int def, int lo, int hi);
// The 32-digit ids listed under key; ends the request with 400 for anything else.
std::vector<std::string> hexIds(const json& b, const char* key);
// The body's student_number as text (digits may come as a JSON number); none when it is absent or
// null. Ends the request with 400 for a number against the school's rules.
std::optional<std::string> studentNumberOf(const json& b);
// Sets the fields that a reviewer's correction gives.
void layCorrection(json& j, const Correction& c);

// ---------------------------------------------------------------- per request

struct Pending {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool hasImage = false;
  json imageUuidSent;
  size_t bytes = 0;
  bool bytesSet = false;
  bool logged = false;
};
extern thread_local Pending t_req;

struct CutBox;

// Pixels of decoded pictures that may be held at once by all requests together; a request
// waits for its share.
class PixelBudget {
 public:
  explicit PixelBudget(long long cap) : cap_(cap) {}
  void take(long long n);  // n must not exceed the cap
  void give(long long n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long long cap_, used_ = 0;
};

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
  int tries = 0;  // wrong guesses of this code
};

// Events counted from the start of a window.
struct Window {
  int64_t start = 0;
  int count = 0;
};

class Server {
 public:
  Server(Data& d, const Options& o);
  int run();

 private:
  // Token: an access token and the desktop's headers; Login: the desktop's headers; Open:
  // nothing; Reset: nothing, but a bounded number of requests per address.
  enum class Access { Token, Login, Open, Reset };
  using Handler = void (Server::*)(const httplib::Request&, httplib::Response&, const Auth&);
  // A route of the API: what a request must show before its handler runs.
  struct Route {
    const char* method;
    const char* pattern;
    Access access;
    Handler handler;
  };
  // A route of the control API, open only to a request with the control key.
  using ControlHandler = void (Server::*)(const httplib::Request&, httplib::Response&);
  struct ControlRoute {
    const char* method;
    const char* pattern;
    ControlHandler handler;
  };

  void route(const Route& r);
  // The checks of a request that brings a body, run on its head before any of the body is read.
  Refusal checkHead(const Head& h);
  bool faultMatches(const std::string& method, const std::string& path);
  const Access* accessOf(const std::string& method, const std::string& path) const;
  void limitResets(const std::string& address);
  void control(const ControlRoute& r);
  bool applyFault(const httplib::Request& req, httplib::Response& res, long& truncate);
  // Applies a matching fault; true when its answer has gone out (cut and logged) in place of the route's.
  bool faultAnswered(const httplib::Request& req, httplib::Response& res, long& truncate);
  void waitRelease(int id);
  static void truncateBody(httplib::Response& res, long n);
  void writeLog(const httplib::Request& req, const httplib::Response& res);
  void logLine(const std::string& line);
  static void reply(httplib::Response& res, int status, const json& j);
  static void replyError(httplib::Response& res, const ApiError& e);

  Auth checkToken(const httplib::Request& req) { return tokenOwner(req.get_header_value("Authorization"), db_); }
  Auth tokenOwner(const std::string& authorization, Store& db);
  // The blob id of a signed address for the method, from its op, expires and sig; 403 otherwise.
  std::string signedBlob(const std::string& id, const char* method, const httplib::Params& query);
  // What a signed upload must show before its body is read: no token, the octet-stream type, a
  // valid address. Returns the blob id.
  std::string uploadHead(const std::string& id, const std::string& authorization, const std::string& type,
                         const httplib::Params& query);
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
  // The sheet's total as the review page shows it (totals.h).
  double shownTotal(const SheetListing& sheet, const json& layout);

  // Registers every route: its table is the one list of the service's routes.
  void routes();

  // The route handlers, one per route, by the file that holds them.
  // auth.cpp
  void newCaptcha(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void captchaPicture(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void signIn(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void refreshSignIn(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void switchSchool(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void signOut(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void currentUser(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listStudents(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void sendSmsCode(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void resendSmsCode(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void resetPassword(const httplib::Request& req, httplib::Response& res, const Auth& a);
  // scan.cpp
  void listUsers(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listUnionExams(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listPaperThumbnails(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void recordSheet(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void recordUnionSheet(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void processSheet(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void submitSheets(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void submitUnionSheets(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void startImagePair(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void submitImagePairs(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listTemplateFiles(const httplib::Request& req, httplib::Response& res, const Auth& a);
  // review.cpp
  void listScannedSheets(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listMissingStudents(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listAiAnswers(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void deleteSheets(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void showSheet(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void correctSheet(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void gatherAnswers(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listQuestions(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listRulePapers(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void listScoredPapers(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void deleteRule(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void changeRuleMode(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void showRule(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void syncScores(const httplib::Request& req, httplib::Response& res, const Auth& a);
  void exportScores(const httplib::Request& req, httplib::Response& res, const Auth& a);
  // blobs.cpp: signed addresses, which answer for themselves instead of through route()
  void getBlob(const httplib::Request& req, httplib::Response& res);
  void putBlob(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  // control.cpp
  void addFault(const httplib::Request& req, httplib::Response& res);
  void listFaults(const httplib::Request& req, httplib::Response& res);
  void releaseFault(const httplib::Request& req, httplib::Response& res);
  void clearFaults(const httplib::Request& req, httplib::Response& res);
  void setTempletKeys(const httplib::Request& req, httplib::Response& res);
  void showLog(const httplib::Request& req, httplib::Response& res);
  void showPairs(const httplib::Request& req, httplib::Response& res);
  void newestCaptcha(const httplib::Request& req, httplib::Response& res);
  void captchaOfToken(const httplib::Request& req, httplib::Response& res);
  void lastSmsCode(const httplib::Request& req, httplib::Response& res);
  void advanceClock(const httplib::Request& req, httplib::Response& res);

  json record(const httplib::Request& req, const Auth& a, bool union_);
  void process(const json& body, const Auth& a);
  void cutPage(const std::string& sheet, int64_t page, const std::vector<const CutBox*>& boxes,
               std::map<const CutBox*, std::string>& blobs, std::vector<std::string>& written);
  void submitStatus(const json& body, const Auth& a, bool union_);

  Data& d_;
  Store& db_;
  // A connection of its own for the checks of request heads, which run beside the workers.
  std::unique_ptr<Store> headDb_;
  Options o_;
  Front svr_;
  struct RouteAccess {
    std::string method;
    std::regex pattern;
    Access access;
  };
  std::vector<RouteAccess> routeAccess_;  // filled before the server starts, read-only after
  int port_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  std::mutex logMu_;
  std::ofstream logFile_;
  std::deque<std::string> logLines_;  // the latest kLogKept lines, only with a control key

  std::mutex faultMu_;
  std::condition_variable faultCv_;  // a held fault released or the faults cleared
  std::vector<Fault> faults_;
  int nextFault_ = 1;

  std::mutex secretMu_;                               // captchas and SMS codes live only in memory
  ExpiringStore<Captcha> captchas_{kMaxCaptchas};     // by SHA-256 of the token
  ExpiringStore<Sms> sms_{kMaxSms};                   // by SHA-256 of the SMS token
  ExpiringStore<Window> smsFailures_{kMaxSms};        // wrong codes by mobile number
  ExpiringStore<Window> resets_{kMaxAddresses};       // reset requests by client address
  ExpiringStore<int> loginFailures_{kMaxLoginNames};  // by user name
  std::string dummySalt_, dummyHash_;                 // what an unknown name is checked against
  std::vector<std::string> templetKeys_;
  // One page of the largest size the decoders take: what cut-outs decode never needs more.
  PixelBudget pixels_{pw::kMaxPicturePixels};
};

}  // namespace ws
