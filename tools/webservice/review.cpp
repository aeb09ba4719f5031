// Review routes: the lists of scanned sheets and missing students, AI-judged answers, a sheet
// with its corrections, questions, marking rules, score sync and the score export.
#include <zlib.h>

#include <cstdio>
#include <map>
#include <set>

#include "csv.h"
#include "server.h"
#include "totals.h"

namespace ws {

// Answers reviewers' requests about a paper's scanned sheets, from listing and correcting them to
// exporting their scores. An id from the request has its form checked and is then looked up with
// the caller's school before anything is written. What a sheet shows is the judged answers with
// the reviewer's corrections laid over them, and shownNumber() and shownTotal() give the lists and
// the export one view of it. The paper's layout supplies sections, full scores and expected
// answers. The small writers at the top build the zip archive that the export stores as a blob and
// hands out by signed address.
static void countUnknown(const json& answers, int& unknownAuto, int& unknownManual) {
  unknownAuto = unknownManual = 0;
  for (const auto& a : answers) {
    const pw::MissingFlag flag = pw::judgeTraits(a.value("judge_type", -1)).flag;
    if (flag == pw::MissingFlag::Answer) unknownAuto += a.value("unknown", 0) != 0;
    // A missing unknown_manual falls back to unknown: {"unknown": 1} counts as one, while
    // {"unknown": 1, "unknown_manual": 0} counts as none. Each answer adds at most one, whatever
    // number it carries.
    if (flag == pw::MissingFlag::Marking)
      unknownManual += (a.contains("unknown_manual") ? a.value("unknown_manual", 0) : a.value("unknown", 0)) != 0;
  }
}

// The student number a reviewer gave the sheet, else the one read from it.
static const std::string& shownNumber(const SheetListing& s) { return s.code.empty() ? s.studentNumber : s.code; }

// Zip fields are little-endian, so the low byte goes first: 0x0800 is written as 00 08.
static void u16(std::string& s, uint16_t v) {
  s += char(v & 0xff);
  s += char(v >> 8);
}

// Low byte first as in u16: the signature 0x04034b50 comes out as 50 4b 03 04, which begins with
// the letters PK.
static void u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}

// What a zip entry's local header and its central directory record both say of it, from the
// version needed to the length of the extra field: stored, UTF-8 name, no time.
static void zipEntryFields(std::string& s, const std::string& name, const std::string& data) {
  // Zip wants the checksum of the uncompressed bytes. This field and the sizes below are 32 bits
  // wide, so the data must stay under 4 GiB.
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  u16(s, 20);
  u16(s, 0x0800);
  u16(s, 0);
  u16(s, 0);
  // A DOS date with day 1, month 1 and year 0 counted from 1980: 1 + (1 << 5) = 0x21. All zeros
  // would be no valid date, as days and months count from 1.
  u16(s, 0x21);
  u32(s, crc);
  // The size goes in twice, as compressed and as original size; they are equal because the entry
  // is stored uncompressed.
  u32(s, uint32_t(data.size()));
  u32(s, uint32_t(data.size()));
  u16(s, uint16_t(name.size()));
  u16(s, 0);
}

// A zip archive of one stored file.
static std::string zipOne(const std::string& name, const std::string& data) {
  // The order is fixed by the format: local header, name, data, central directory, end record.
  // Readers start from the end record and find the directory through the offset in it.
  std::string z;
  u32(z, 0x04034b50);
  zipEntryFields(z, name, data);
  z += name;
  z += data;
  // Must be taken before the directory is appended. The local header has 30 bytes, so with the
  // name "scores.csv" the directory starts at 40 plus the size of the data.
  const uint32_t cdOff = uint32_t(z.size());
  std::string cd;
  u32(cd, 0x02014b50);
  u16(cd, 20);  // made by
  zipEntryFields(cd, name, data);
  u16(cd, 0);  // comment length
  u16(cd, 0);  // disk
  u16(cd, 0);  // internal attributes
  u32(cd, 0);  // external attributes
  // Zero because the archive begins with its only local header; anything put in front of that
  // header would have to be counted here.
  u32(cd, 0);  // offset of the local header
  cd += name;
  z += cd;
  u32(z, 0x06054b50);
  u16(z, 0);
  u16(z, 0);
  // Entries on this disk, then entries in all. Both must agree with the single directory record
  // written above.
  u16(z, 1);
  u16(z, 1);
  u32(z, uint32_t(cd.size()));
  u32(z, cdOff);
  u16(z, 0);
  return z;
}

// %g drops trailing zeros, so 85.0 becomes "85" and 12.5 stays "12.5". It keeps six significant
// digits and turns to exponent form from a million up.
static std::string scoreText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Gives the total by the review page's own rule, reviewTotal(), fed with the layout, the sheet's
// stored record and its corrections keyed by question number. Only when that yields no total are
// the scores of the effective answers added up.
double Server::shownTotal(const SheetListing& sheet, const json& layout) {
  json stored = json::object();
  for (const Correction& c : db_.corrections(sheet.uuid)) {
    json fields = json::object();
    layCorrection(fields, c);
    stored[c.number] = fields;
  }
  std::string text;
  std::optional<Sheet> s = db_.sheet(sheet.uuid);
  // A missing sheet or unreadable blob gives a null record, and broken JSON gives a discarded
  // value instead of an exception, so one bad record does not end a whole export here.
  const json record = s && d_.readBlob(s->jsonBlob, text) ? json::parse(text, nullptr, false) : json();
  if (std::optional<double> total = reviewTotal(layout, sheet.section, record, stored)) return *total;
  // A sheet the review page cannot show: the scores its answers carry.
  double total = 0;
  // Only positive numbers count: scores of 3, -1, null and 2.5 add up to 5.5, so a negative score
  // takes nothing off the total.
  for (const auto& ans : effectiveAnswers(sheet.uuid))
    if (ans.contains("score") && ans["score"].is_number() && ans["score"].get<double>() > 0)
      total += ans["score"].get<double>();
  return total;
}

// The expected answer shown beside an AI question. Layouts drawn for AI judging keep their
// accepted texts in ai_answer and leave answer empty; those read as one entry per blank
// (alternatives split by "/"), entries split by "；".
static std::string expectedAnswer(const json& q) {
  std::string text = q.contains("answer") && q["answer"].is_string() ? q["answer"].get<std::string>() : "";
  // A non-empty answer wins and ai_answer is then not looked at. Otherwise [["a","b"],["c"]] is
  // shown as "a/b；c".
  if (!text.empty() || !q.contains("ai_answer") || !q["ai_answer"].is_array()) return text;
  for (const auto& entry : q["ai_answer"]) {
    if (!entry.is_array()) continue;
    std::string alternatives;
    for (const auto& a : entry)
      if (a.is_string()) alternatives += (alternatives.empty() ? "" : "/") + a.get<std::string>();
    // An entry without any text is left out together with its separator, so no empty piece appears
    // between two "；".
    if (alternatives.empty()) continue;
    text += (text.empty() ? "" : "；") + alternatives;
  }
  return text;
}

// The school's marking rule; ends the request with 404 or 403.
static Rule ruleOf(Store& db, const std::string& rule, const std::string& school) {
  std::optional<Rule> r = db.rule(rule);
  // Neither refusal returns, which is why r can be dereferenced below without another test.
  if (!r) notFound();
  if (r->school != school) forbidden();
  return *r;
}

void Server::listScannedSheets(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string user = param(req, "user_id"), paper = param(req, "paper_id");
  needHex(user);
  needDigits(paper);
  userInSchool(user, a.school);
  paperVisible(paper, a.school);
  json students = json::array();
  // Student number to position in students. An index stays valid while the array grows, where a
  // pointer to an element would not.
  std::map<std::string, size_t> at;
  for (const SheetListing& r : db_.listedSheetsOf(paper, user, a.school)) {
    int ua, um;
    countUnknown(effectiveAnswers(r.uuid), ua, um);
    json sheet = {{"section", r.section},
                  {"image_uuid", r.uuid},
                  {"comment", {{"code", r.code}}},
                  {"total_unknown", ua},
                  {"total_unmanual", um}};
    // Grouping goes by the number read from the sheet, not by the reviewer's, which is sent beside
    // it as comment.code. Sheets with an equal number, the empty one included, share one entry,
    // and entries keep the order of first appearance.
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
}

// With class_only the reply is just the school's classes. Otherwise each student of a covered
// class is compared with the sheets by pairs of number and section, and is listed with the
// sections that have no sheet.
void Server::listMissingStudents(const httplib::Request& req, httplib::Response& res, const Auth& a) {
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
  // A layout that names no integer section is treated as having the single section 0; with an
  // empty set no student could ever be missing.
  if (sections.empty()) sections.insert(0);
  std::set<std::pair<std::string, int64_t>> have;
  // The shown number is used, so a sheet whose number a reviewer corrected counts for the right
  // student.
  for (const SheetListing& r : db_.listedSheets(paper, a.school)) have.insert({shownNumber(r), r.section});
  // The classes that the scanned sheets cover; all of them before anything was scanned.
  std::set<std::string> covered;
  // One sheet of one student is enough to cover a class. If only class A has sheets, the students
  // of class B are not reported missing.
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
      // With sections 1 and 2 and a sheet for 1 only, missing_secs is [2]; a student with every
      // section scanned is not listed.
      if (!secs.empty())
        missing.push_back(
            {{"student_number", st.number}, {"name", st.name}, {"class_name", c.name}, {"missing_secs", secs}});
    }
  }
  reply(res, 200, {{"class_names", names}, {"missing_list", missing}});
}

// Walks all listed sheets once, filtering and counting as it goes. The total and the three
// probability counts therefore cover every answer that passes the filters, not just the page sent
// back.
void Server::listAiAnswers(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string paper = param(req, "paper_uuid"), number = param(req, "number");
  const std::string cls = param(req, "class_uuid");
  needDigits(paper);
  if (number.empty() || number.size() > 16) badRequest();
  const int page = intParam(req, "page", 1, 1, 1000000), per = intParam(req, "per_page", 10, 1, 100);
  // 1 keeps the right answers, 0 the wrong ones, and 2, the default, keeps both.
  const int rw = intParam(req, "right_wrong", 2, 0, 2);
  if (!cls.empty() && cls != "null") needHex(cls);
  paperVisible(paper, a.school);
  // Stays 0 when the layout has no numeric score for the question; if several questions carry the
  // number, the last one with a score counts.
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
      if (!networkJudged(jt)) continue;
      double score = ans.contains("score") && ans["score"].is_number() ? ans["score"].get<double>() : 0;
      // With a full score of 5 only 5 or more is right and 4 is wrong. Without a known full score,
      // anything above 0 is right.
      bool right = full > 0 ? score >= full : score > 0;
      if ((rw == 1 && !right) || (rw == 0 && right)) continue;
      const std::string code = shownNumber(s);
      auto st = students.find(code);
      // The class "null" asks for sheets whose shown number belongs to no student of the school;
      // an empty class filters nothing.
      if (cls == "null" && st != students.end()) continue;
      if (!cls.empty() && cls != "null" && (st == students.end() || st->second.first != cls)) continue;
      // A missing or non-integer probability becomes 0, and everything other than 1 and 2 is
      // counted as low.
      int prob = ans.contains("ai_probability") && ans["ai_probability"].is_number_integer()
                     ? ans["ai_probability"].get<int>()
                     : 0;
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
  // Page 3 with 10 per page starts at index 20. A page past the end gives an empty list, while
  // total still tells the full count.
  for (size_t i = static_cast<size_t>(page - 1) * per; i < list.size() && pageList.size() < size_t(per); ++i)
    pageList.push_back(list[i]);
  reply(res, 200,
        {{"total", list.size()},
         {"answer_list", pageList},
         {"probability", {{"high", high}, {"middle", middle}, {"low", low}}}});
}

void Server::deleteSheets(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::vector<std::string> ids = hexIds(parseBody(req), "ids");
  // All ids are looked up before the first is marked, so one refused id leaves every sheet of the
  // request as it was.
  for (const std::string& id : ids) sheetOf(id, a.school);
  for (const std::string& id : ids) db_.markDeleted(id);
  reply(res, 204, nullptr);
}

void Server::showSheet(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string image = req.matches[1].str();
  needHex(image);
  Sheet s = sheetOf(image, a.school);
  // A deleted sheet still has its row, but is answered as if it did not exist.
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
  reply(res, 200,
        {{"content",
          {{"details", json::array()},
           {"infos", {{"answers", answers}}},
           {"json_url", signedUrl("GET", s.jsonBlob)},
           {"image_urls", urls}}}});
}

// Stores a reviewer's student number and corrections as one transaction. The commit is reached
// only after every entry was accepted, so a bad entry late in the list must not leave the earlier
// ones behind.
void Server::correctSheet(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string image = req.matches[1].str();
  needHex(image);
  json b = parseBody(req);
  if (!b.is_object()) badRequest();
  if (b.contains("answers") && !b["answers"].is_array()) badRequest();
  Sheet s = sheetOf(image, a.school);
  if (s.deleted) notFound();
  const std::optional<std::string> code = studentNumberOf(b);
  Tx tx(db_);
  // An absent number leaves the stored one alone.
  if (code) db_.setSheetCode(image, *code);
  for (const auto& c : b.value("answers", json::array())) {
    const std::string number = str(c, "number");
    if (number.empty()) badRequest();
    // A field that is absent or null becomes a null value; strings, integers and fractions keep
    // their type. Booleans, arrays and objects are refused.
    auto opt = [&](const char* k) -> Value {
      if (!c.contains(k) || c[k].is_null()) return nullptr;
      if (c[k].is_string()) return c[k].get<std::string>();
      if (c[k].is_number_integer()) return c[k].get<int64_t>();
      if (c[k].is_number()) return c[k].get<double>();
      badRequest();
    };
    Value score = opt("score");
    // Scores are stored as floating point whichever way the client wrote them, so 5 and 5.0 end up
    // alike; a null score stays null and does not turn into 0.
    db_.putCorrection(
        image, {number, opt("answer"), score.null() ? score : Value(score.d()), opt("unknown"), opt("unknown_manual")});
  }
  tx.commit();
  reply(res, 204, nullptr);
}

void Server::gatherAnswers(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string paper = req.matches[1].str();
  needDigits(paper);
  json b = parseBody(req);
  if (!b.is_object() || !b.contains("image_uuids") || !b["image_uuids"].is_array()) badRequest();
  paperVisible(paper, a.school);
  for (const auto& i : b["image_uuids"]) {
    if (!i.is_string()) badRequest();
    needHex(i.get<std::string>());
    // Each sheet must belong to the paper in the path. The whole list is checked before the
    // paper's record is added, so nothing is written for a mixed list.
    if (sheetOf(i.get<std::string>(), a.school).paper != paper) badRequest();
  }
  db_.addPaperAnswers(paper, b["image_uuids"].dump(), d_.now());
  // The scores are gathered with the answers: the paper's sync time, as /aif/scores sets it.
  db_.setSyncTime(paper, a.school, isoTime(d_.now()));
  reply(res, 201, json::object());
}

void Server::listQuestions(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string paper = req.matches[1].str();
  needDigits(paper);
  const int type = intParam(req, "type", 0, 0, 1);
  paperVisible(paper, a.school);
  json list = json::array();
  for (const auto& s : layoutOf(paper).value("sections", json::array()))
    for (const auto& q : s.value("questions", json::array())) {
      int jt = q.value("judge_type", -1);
      // Type 1 leaves only the questions judged by the network; type 0 lists them all.
      if (type == 1 && !networkJudged(jt)) continue;
      list.push_back({{"number", q.value("number", std::string())},
                      {"score", q.value("score", 0.0)},
                      {"answer", expectedAnswer(q)},
                      {"judge_type", jt},
                      {"section", s.value("section", 0)}});
    }
  reply(res, 200, list);
}

void Server::listRulePapers(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json papers = json::array();
  for (const RuleListing& r : db_.rulesOf(a.school))
    papers.push_back({{"paper_uuid", r.paper},
                      {"paper_name", r.paperName},
                      {"score_rule_uuid", r.rule},
                      {"create_time", isoTime(r.scanned)},
                      {"config_status", r.configStatus},
                      {"exam_uuid", r.exam}});
  reply(res, 200, {{"papers", papers}});
}

void Server::listScoredPapers(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string text = param(req, "search_text");
  const int page = intParam(req, "page", 1, 1, 1000000), per = intParam(req, "per_page", 10, 1, 1000);
  // The desktop sends "desc" or "asc"; 0 and 1 stand for the same.
  const std::string orderText = param(req, "order");
  // 0 is descending and 1 ascending. "desc" keeps the 0, and only a text that is neither word is
  // read as a number.
  int order = 0;
  if (orderText == "asc")
    order = 1;
  else if (orderText != "desc")
    order = intParam(req, "order", 0, 0, 1);
  const bool isAdmin = db_.isAdmin(a.user);
  const std::vector<ScoredPaper> rows = db_.scoredPapers(a.school, text, order == 1);
  json papers = json::array();
  // The two counts per paper are queried inside this loop, so they are asked only for the rows of
  // the requested page; length still reports all matches.
  for (size_t i = static_cast<size_t>(page - 1) * per; i < rows.size() && papers.size() < size_t(per); ++i) {
    const ScoredPaper& r = rows[i];
    papers.push_back({{"paper_uuid", r.paper},
                      {"paper_name", r.name},
                      {"score_rule_uuid", r.rule},
                      {"exam_uuid", r.exam},
                      {"is_admin", (isAdmin || r.owner == a.user) ? 1 : 0},
                      {"score_mode", r.mode},
                      {"mark_count", db_.correctedCount(r.paper, a.school)},
                      {"total_count", db_.listedCount(r.paper, a.school)},
                      {"sync_time", r.syncTime}});
  }
  reply(res, 200, {{"length", rows.size()}, {"papers", papers}});
}

void Server::deleteRule(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string rule = req.matches[1].str();
  needHex(rule);
  // Called only for its refusals; the rule itself is not needed.
  ruleOf(db_, rule, a.school);
  db_.dropRule(rule);
  reply(res, 204, nullptr);
}

void Server::changeRuleMode(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string rule = req.matches[1].str();
  needHex(rule);
  json b = parseBody(req);
  Rule r = ruleOf(db_, rule, a.school);
  // The order of the tests matters: the body must be an object before its members are read, and
  // mode an integer before its value is compared. The body must also name the rule's own paper.
  if (!b.is_object() || str(b, "paper_uuid") != r.paper || !b.contains("mode") || !b["mode"].is_number_integer() ||
      b["mode"].get<int>() < 0 || b["mode"].get<int>() > 1)
    badRequest();
  db_.setRuleMode(rule, b["mode"].get<int>());
  reply(res, 204, nullptr);
}

void Server::showRule(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string rule = req.matches[1].str();
  needHex(rule);
  Rule r = ruleOf(db_, rule, a.school);
  // Stored text that does not parse, or is no object, is sent as an empty object.
  json cfg = json::parse(r.configJson, nullptr, false);
  reply(res, 200,
        {{"uuid", r.uuid},
         {"paper_uuid", r.paper},
         {"mode", r.mode},
         {"config_status", r.configStatus},
         {"config_json", cfg.is_object() ? cfg : json::object()}});
}

void Server::syncScores(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string paper = param(req, "paper_id");
  needDigits(paper);
  paperVisible(paper, a.school);
  const std::string t = isoTime(d_.now());
  db_.setSyncTime(paper, a.school, t);
  reply(res, 200, {{"paper_id", paper}, {"sync_time", t}});
}

void Server::exportScores(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string paper = req.matches[1].str();
  needDigits(paper);
  paperVisible(paper, a.school);
  std::map<std::string, std::string> names;
  for (const Student& st : db_.studentsOf(a.school)) names[st.number] = st.name;
  // The leading three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise
  // the encoding of the Chinese headings.
  std::string csv = "\xEF\xBB\xBF" + csvLine({"学号", "姓名", "分卷", "总分"});
  const json layout = layoutOf(paper);
  for (const SheetListing& s : db_.listedSheets(paper, a.school)) {
    const double total = shownTotal(s, layout);
    const std::string code = shownNumber(s);
    // A number that matches no student gets an empty name, since looking it up in the map creates
    // an empty entry; the row is still exported.
    csv += csvLine({csvText(code), csvText(names[code]), std::to_string(s.section), scoreText(total)});
  }
  // The client gets only a signed address and fetches the archive from the blob route.
  reply(res, 200, {{"signed_url", signedUrl("GET", d_.storeBlob(zipOne("scores.csv", csv)))}});
}

}  // namespace ws
