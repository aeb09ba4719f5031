// The table of every route of the service: method, path pattern, what a request must show, and
// the handler, which lives in its resource's file (auth, scan, review, blobs, control).
#include "server.h"

namespace ws {

// Binds each method and path pattern of the service to a member function of Server, in three
// groups: the API with the access each route demands, the signed blob addresses, and the control
// routes for tests. The tables are constant data, and the loops hand their rows one by one to
// route() and control(). The order of rows is part of the behaviour, because cpp-httplib takes the
// first pattern that matches the whole path, and (.+) also matches slashes. A fixed path must
// therefore stand before a pattern of the same method that would cover it.
void Server::routes() {
  // The API in the order its routes are matched; each handler is in its resource's file.
  static constexpr Route api[] = {
      // auth.cpp
      {"PUT", "/captchas", Access::Open, &Server::newCaptcha},
      {"GET", "/captchas/(.+)", Access::Open, &Server::captchaPicture},
      {"POST", "/authorizations", Access::Login, &Server::signIn},
      {"PUT", "/authorizations/(.+)", Access::Login, &Server::refreshSignIn},
      {"GET", "/authorizations/switch", Access::Token, &Server::switchSchool},
      {"DELETE", "/authorizations/(.+)", Access::Token, &Server::signOut},
      {"GET", "/user", Access::Token, &Server::currentUser},
      {"GET", "/students/list/full", Access::Token, &Server::listStudents},
      {"POST", "/smscaptchas", Access::Reset, &Server::sendSmsCode},
      {"POST", "/smscaptchas/(.+)", Access::Reset, &Server::resendSmsCode},
      {"PUT", "/passwords", Access::Reset, &Server::resetPassword},
      // scan.cpp
      {"GET", "/users/list/u", Access::Token, &Server::listUsers},
      {"GET", "/unionexam/all/list", Access::Token, &Server::listUnionExams},
      {"GET", "/papers/list/thumbnails", Access::Token, &Server::listPaperThumbnails},
      {"POST", "/answerimage/full/url", Access::Token, &Server::recordSheet},
      {"POST", "/aif/union", Access::Token, &Server::recordUnionSheet},
      {"POST", "/answers/images/process", Access::Token, &Server::processSheet},
      {"POST", "/answerimage/full/status", Access::Token, &Server::submitSheets},
      {"POST", "/aif/status/union", Access::Token, &Server::submitUnionSheets},
      {"GET", "/anomapaper/paper/url", Access::Token, &Server::startImagePair},
      {"POST", "/anomapaper/paper/update", Access::Token, &Server::submitImagePairs},
      {"GET", "/templets/(.+)", Access::Token, &Server::listTemplateFiles},
      // review.cpp
      {"GET", "/answerimage/full/list", Access::Token, &Server::listScannedSheets},
      {"GET", "/answerimage/full/missing/list", Access::Token, &Server::listMissingStudents},
      {"GET", "/answerimage/full/ai/list", Access::Token, &Server::listAiAnswers},
      {"POST", "/answerimage/full/list/delete", Access::Token, &Server::deleteSheets},
      {"GET", "/answerimage/(.+)/full", Access::Token, &Server::showSheet},
      {"POST", "/answerimage/full/(.+)", Access::Token, &Server::correctSheet},
      {"POST", "/papers/(.+)/answers", Access::Token, &Server::gatherAnswers},
      {"GET", "/papers/(.+)/questions", Access::Token, &Server::listQuestions},
      {"GET", "/scorerules/papers/list", Access::Token, &Server::listRulePapers},
      {"GET", "/scoreinfos/papers/list/v2", Access::Token, &Server::listScoredPapers},
      {"DELETE", "/scorerules/(.+)", Access::Token, &Server::deleteRule},
      {"POST", "/scorerules/v2/(.+)", Access::Token, &Server::changeRuleMode},
      {"GET", "/scorerules/(.+)", Access::Token, &Server::showRule},
      {"GET", "/aif/scores", Access::Token, &Server::syncScores},
      {"GET", "/statistics/(.+)/extraexcel", Access::Token, &Server::exportScores},
  };
  // Registers in table order. POST /answerimage/full/list/delete, for example, also fits
  // /answerimage/full/(.+); if that row came first, a request to delete sheets would reach
  // correctSheet with "list/delete" as the image id. In the same way GET /scorerules/papers/list
  // has to precede /scorerules/(.+).
  for (const Route& r : api) route(r);
  // Signed addresses answer for themselves, without a token (blobs.cpp).
  svr_.Get("/blobs/(.+)", [this](const httplib::Request& req, httplib::Response& res) { getBlob(req, res); });
  // The handler type with a content reader makes cpp-httplib pass the body on in pieces as putBlob
  // asks for it, instead of gathering it in req.body first. An upload thus need not fit in memory
  // as one string before the handler starts, and putBlob has to read the body through the reader.
  svr_.Put("/blobs/(.+)", httplib::Server::HandlerWithContentReader(
                              [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) { putBlob(req, res, reader); }));
  // The control API of tests (control.cpp).
  static constexpr ControlRoute tests[] = {
      {"POST", "/_control/faults", &Server::addFault},
      {"GET", "/_control/faults", &Server::listFaults},
      {"POST", "/_control/faults/([0-9]+)/release", &Server::releaseFault},
      {"DELETE", "/_control/faults", &Server::clearFaults},
      {"POST", "/_control/templet_keys", &Server::setTempletKeys},
      {"GET", "/_control/log", &Server::showLog},
      {"GET", "/_control/pairs", &Server::showPairs},
      {"GET", "/_control/captcha", &Server::newestCaptcha},
      {"GET", "/_control/captcha/(.+)", &Server::captchaOfToken},
      {"GET", "/_control/sms", &Server::lastSmsCode},
      {"POST", "/_control/clock", &Server::advanceClock},
  };
  // These rows carry no access value, unlike the API's. Their common prefix /_control/ fits no
  // pattern registered above, so their place after the API does not matter. Patterns match whole
  // paths, which keeps /_control/captcha apart from /_control/captcha/(.+).
  for (const ControlRoute& r : tests) control(r);
}

}  // namespace ws
