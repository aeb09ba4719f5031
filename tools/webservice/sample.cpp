// Sample data, students of a generated batch, and a scan host's output as submitted sheets.
#include <algorithm>
#include <cstdio>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto.h"
#include "csv.h"
#include "service.h"
#include "sheetgen.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ws {

// Fills the store from files on disk, in three ways. loadSample writes schools, users, classes and
// papers in one transaction; for each paper it has a template generated in a scratch folder, marks
// the listed AI questions in it and imports it. importStudents puts the numbers of a truth file
// into the first class, and importResults turns a scan host's records into finished sheets, so
// both need a store that already holds what they attach to. Ids of schools, users, classes and
// students come from idFor on a prefixed name or number, so a later step can derive one again
// without a lookup.
static json readJson(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  json j = json::parse(in, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error(path + " is not JSON");
  return j;
}

// Gives the listed questions of a generated layout an AI judge type, since the generator
// draws none of its own.
static void markAiQuestions(const std::string& layoutPath, const json& numbers) {
  // A paper without ai_questions passes an empty array, and its layout file is then neither read
  // nor rewritten.
  if (!numbers.is_array() || numbers.empty()) return;
  json layout = readJson(layoutPath);
  for (auto& s : layout["sections"])
    for (auto& q : s["questions"])
      for (const auto& n : numbers)
        if (q.value("number", std::string()) == n.get<std::string>()) {
          q["judge_type"] = pw::M2M3TianKong;
          q["answer"] = "AI";
        }
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // loadSample hands the folder to importTemplate.
  std::ofstream(layoutPath, std::ios::binary) << layout.dump();
}

// Walks the file in order of dependence: users and classes refer to schools by key, and papers
// refer to schools and to users, so schools must be entered first.
void loadSample(Data& d, const std::string& file) {
  Store& db = d.db();
  if (db.hasUsers()) return;  // only into an empty database
  json s = readJson(file);
  Tx tx(db);  // all of the sample or nothing
  std::map<std::string, std::string> schools;
  for (const auto& sc : s["schools"]) {
    std::string uuid = idFor("school:" + sc["key"].get<std::string>());
    schools[sc["key"]] = uuid;
    db.addSchool(uuid, sc["name"].get<std::string>());
  }
  for (const auto& u : s["users"]) {
    std::string id = idFor("user:" + u["username"].get<std::string>());
    db.addUser(id, u["username"].get<std::string>(), u["name"].get<std::string>(), u["mobile"].get<std::string>(),
               u.value("is_admin", 0));
    setPassword(db, id, md5Hex(u["password"].get<std::string>()));
    for (const auto& k : u["schools"]) db.addMember(id, schools.at(k));
  }
  for (const auto& c : s["classes"]) {
    std::string school = schools.at(c["school"]);
    std::string uuid = idFor("class:" + c["name"].get<std::string>());
    db.addClass(uuid, school, c["name"].get<std::string>(), idFor("grade:" + c["grade_name"].get<std::string>()),
                c["grade_name"].get<std::string>());
    for (const auto& st : c["students"]) {
      const std::string number = st[0].get<std::string>(), name = st[1].get<std::string>();
      if (!validRegisteredNumber(number) || !validStudentName(name))
        throw std::runtime_error("sample student " + number + " breaks the school's rules");
      db.addStudent(idFor("student:" + number), uuid, school, number, name);
    }
  }
  for (const auto& p : s["papers"]) {
    pw::sheetgen::Options o;
    o.seed = p["seed"].get<uint64_t>();
    o.sheets = 0;
    o.pages = p.value("pages", 2);
    const std::string out = d.dir() + "/gen-" + std::to_string(o.seed);
    std::error_code ec;
    fs::remove_all(out, ec);
    pw::sheetgen::Truth truth;
    if (std::string err = pw::sheetgen::generate(o, out, &truth); !err.empty())
      throw std::runtime_error("sample paper: " + err);
    markAiQuestions(out + "/template/JSON.txt", p.value("ai_questions", json::array()));
    const std::string kind = p["kind"];
    const std::string school = schools.at(p["school"]);
    std::string uuid = d.importTemplate(out + "/template", p["owner"], kind, school, p["name"]);
    // The scratch folder goes here, so importTemplate must have taken everything it needs by the
    // time it returns.
    fs::remove_all(out, ec);
    json qc = json::object();
    const json given = p.value("question_config", json::object());
    // User names become ids by the same prefix as above, without a lookup: a key with ["ann"]
    // turns into that key with mark_by holding idFor("user:ann").
    for (auto it = given.begin(); it != given.end(); ++it) {
      json ids = json::array();
      for (const auto& n : it.value()) ids.push_back(idFor("user:" + n.get<std::string>()));
      qc[it.key()] = {{"mark_by", ids}};
    }
    // A union paper gets an exam and a rule for each school in union_schools; the paper's own
    // school gets a rule here only when it is in that list.
    if (kind == "union") {
      std::string exam = idFor("exam:" + uuid);
      db.addExam(exam, uuid);
      for (const auto& k : p["union_schools"]) {
        db.addExamSchool(exam, schools.at(k));
        d.ensureRule(uuid, schools.at(k), qc);
      }
    } else {
      d.ensureRule(uuid, school, qc);
    }
  }
  tx.commit();
}

void importStudents(Data& d, const std::string& truthJson) {
  json t = readJson(truthJson);
  Store& db = d.db();
  std::optional<ClassSchool> c = db.firstClass();
  if (!c) throw std::runtime_error("no class to put the students in");
  int n = 0;
  for (const auto& sh : t["Sheets"]) {
    std::string number = sh.value("StudentNumber", std::string());
    if (number.empty()) continue;
    if (!validRegisteredNumber(number))
      throw std::runtime_error(truthJson + ": student number " + number + " is not made of digits");
    // Skips numbers the school already has. The counter moves only for students added: 01, 01, 02
    // in an empty school give 学生1 and 学生2.
    if (db.studentExists(number, c->school)) continue;
    db.addStudent(idFor("student:" + number), c->classId, c->school, number, "学生" + std::to_string(++n));
  }
}

// A scan host's OUT folder: records/<seq>.json (result JSON) and one job folder per paper uuid
// holding the result pictures. Each record becomes a processed, submitted sheet of the user.
void importResults(Data& d, const std::string& outFolder, const std::string& user) {
  Store& db = d.db();
  std::optional<std::string> userId = db.userByName(user);
  if (!userId) throw std::runtime_error("no user " + user);
  // With more than one job folder the last one seen is taken, in an order the iterator leaves
  // open.
  std::string paper;
  for (const auto& e : fs::directory_iterator(outFolder))
    if (e.is_directory() && e.path().filename() != "records") paper = e.path().filename().string();
  if (paper.empty()) throw std::runtime_error("no job folder in " + outFolder);
  std::optional<std::string> school = db.paperSchool(paper);
  if (!school) throw std::runtime_error("paper " + paper + " is not known (give it with --paper)");
  std::vector<fs::path> recs;
  for (const auto& e : fs::directory_iterator(fs::path(outFolder) / "records"))
    if (e.path().extension() == ".json") recs.push_back(e.path());
  // Sequence names are numbers or a batch prefix with a running number: shorter first, so
  // that 9 comes before 10 in both forms; nothing here may throw on a name of letters.
  std::sort(recs.begin(), recs.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.stem().string(), y = b.stem().string();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::vector<fs::path> pics;
  for (const auto& e : fs::directory_iterator(fs::path(outFolder) / paper))
    if (e.is_regular_file()) pics.push_back(e.path());
  // Pages are numbered in this order below, as the directory itself gives none.
  std::sort(pics.begin(), pics.end());
  for (const fs::path& r : recs) {
    std::ifstream in(r, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    json res = json::parse(text, nullptr, false);
    // Text that does not parse is a discarded value, which is no object either, so this one test
    // skips both kinds of unusable record.
    if (!res.is_object()) continue;
    // The student number is the digits read per column; one unread digit leaves it unknown.
    std::string number;
    // Columns 2, 0, 7 give "207"; a column without a result counts as -1 and empties the number.
    if (res.contains("StudentNumber") && res["StudentNumber"].is_object()) {
      const json& sn = res["StudentNumber"];
      for (const auto& col : sn.value("NoDetail", json::array())) {
        const json d = col.is_object() ? col.value("RecResult", json(-1)) : json(-1);
        if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > 9) {
          number.clear();
          break;
        }
        number += static_cast<char>('0' + d.get<int64_t>());
      }
    }
    json answers = json::array();
    for (const auto& q : res.value("SubjectResult", json::array())) {
      json a = {{"number", q.value("SubjectName", std::string())},
                {"judge_type", q.value("JudgeType", 0)},
                {"score", q.value("ScoreResult", 0.0)},
                {"answer", ""}};
      const json rec = q.value("RecResult", json::array());
      std::string sel;
      // [1,3] becomes "1,3" and an empty array stays empty; text values keep the quotes that dump
      // gives them.
      if (rec.is_array())
        for (const auto& v : rec) sel += (sel.empty() ? "" : ",") + v.dump();
      a["answer"] = sel;
      int jt = a["judge_type"];
      // Only types with a missing flag carry unknown, set to 1 when nothing was selected.
      if (pw::judgeTraits(jt).flag != pw::MissingFlag::None) a["unknown"] = sel.empty() ? 1 : 0;
      if (networkJudged(jt)) a["ai_probability"] = q.value("AIConfidenceLevel", 0);
      answers.push_back(a);
    }
    // Random, not derived from the record, so importing the same folder again adds new sheets
    // beside the old.
    const std::string sheet = randomHex(16);
    const std::string jb = d.storeBlob(text);
    NewSheet s;
    s.uuid = sheet;
    s.paper = paper;
    s.school = *school;
    s.user = *userId;
    s.studentNumber = number;
    s.absence = res.value("IsAbsenceMarked", 0);
    s.picFormat = res.value("PicFormat", 0);
    s.answers = answers.dump();
    s.jsonBlob = jb;
    // Set directly, without the routes that process and submit, so no cut-outs are made here.
    s.processed = s.submitted = 1;
    s.created = d.now();
    db.putSheet(s);
    // The record's own result pictures, named by its sequence number, when the host kept them.
    int page = 0;
    for (const fs::path& pic : pics) {
      // The underscore keeps record 1 from taking the pictures of record 10: 1_0.jpg matches,
      // 10_0.jpg does not.
      if (pic.filename().string().rfind(r.stem().string() + "_", 0) != 0) continue;
      std::ifstream pin(pic, std::ios::binary);
      std::stringstream ps;
      ps << pin.rdbuf();
      db.addSheetPage(sheet, page++, d.storeBlob(ps.str()));
    }
  }
}

}  // namespace ws
