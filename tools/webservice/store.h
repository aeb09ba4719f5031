// The service's database: one SQLite connection behind one lock, and every statement the
// service runs, each behind a named call grouped by what it is about. Values always travel as
// bound parameters, so nothing from a request ever becomes part of the SQL text; the SQL
// itself stays private to this module.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace ws {

struct Value {
  std::variant<std::nullptr_t, int64_t, double, std::string> v;
  Value() : v(nullptr) {}
  Value(std::nullptr_t) : v(nullptr) {}
  Value(int x) : v(int64_t(x)) {}
  Value(int64_t x) : v(x) {}
  Value(double x) : v(x) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  bool null() const { return v.index() == 0; }
  int64_t i() const;
  double d() const;
  std::string s() const;
};

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// ---- what the calls hand back

struct Named {  // a school, class or user: its id and name
  std::string id, name;
};
struct TokenOwner {  // whom a live access token speaks for
  std::string user, school, authId;
};
struct RefreshOwner {
  std::string user;
  int64_t created = 0;  // of the authorization
};
struct Login {
  std::string id, salt, hash;
};
struct UserInfo {
  std::string id, username, name;
};
struct ClassSchool {
  std::string classId, school;
};
struct StudentListing {  // one line of the school's full student list
  std::string number, name, classId, className, uuid, gradeUid, gradeName;
};
struct Student {
  std::string number, classId, name;
};
struct ExamListing {
  std::string exam, paper, paperName;
};
struct PaperListing {
  std::string uuid, name;
  int64_t created = 0;
};
struct TemplateFile {
  std::string name;
  int64_t size = 0;
  std::string sha256, blob;
};
struct BlobInfo {
  bool stored = false;
  int64_t size = 0;
  std::string sha256;
};
struct Pair {  // an image-only pair of pictures
  std::string uuid, school, user, name;
  bool submitted = false;
  std::string blob0, blob1;
};
struct Sheet {
  std::string uuid, paper, school, jsonBlob;
  int64_t processed = 0, deleted = 0, picFormat = 0;
};
struct NewSheet {
  std::string uuid, paper, school, user, exam;
  int64_t section = 0;
  std::string studentNumber;
  int64_t absence = 0, picFormat = 0;
  std::string answers, jsonBlob;
  int64_t processed = 0, submitted = 0, created = 0;
};
struct SheetListing {  // a submitted sheet in a list
  std::string uuid, studentNumber, code;
  int64_t section = 0;
};
struct SheetPage {
  int64_t page = 0;
  std::string blob;
};
struct Correction {  // null where the reviewer left the value alone
  std::string number;
  Value answer, score, unknown, unknownManual;
};
struct Rule {
  std::string uuid, paper, school;
  int64_t mode = 0, configStatus = 0;
  std::string configJson;
};
struct RuleListing {
  std::string paper, paperName, rule;
  int64_t scanned = 0, configStatus = 0;
  std::string exam;
};
struct ScoredPaper {
  std::string paper, name, rule, exam, owner;
  int64_t mode = 0;
  std::string syncTime;
};

class Store {
 public:
  // Opens (creating when missing) the database file and its tables; throws on failure. A
  // read-only store opens an existing database for lookups beside the writing one.
  explicit Store(const std::string& path, bool readOnly = false);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Holds the connection for several statements in one transaction.
  std::recursive_mutex& lock() { return mu_; }

  // ---- accounts, authorizations and tokens
  bool hasUsers();
  void addUser(const std::string& id, const std::string& username, const std::string& name, const std::string& mobile,
               int isAdmin);
  bool userExists(const std::string& id);
  std::optional<std::string> userByName(const std::string& username);
  std::optional<std::string> userByMobile(const std::string& mobile);
  std::optional<Login> login(const std::string& usernameOrMobile);
  std::optional<UserInfo> user(const std::string& id);
  bool isAdmin(const std::string& id);
  void setPasswordHash(const std::string& id, const std::string& salt, const std::string& hash);
  void addAuth(const std::string& id, const std::string& user, const std::string& school, int64_t now);
  void touchAuth(const std::string& id, int64_t now);
  std::optional<std::string> authUser(const std::string& id);
  void revokeAuth(const std::string& id);  // with its tokens
  void revokeUser(const std::string& id);  // every token and authorization of the user
  void addToken(const std::string& hash, const std::string& kind, const std::string& authId, const std::string& user,
                int64_t expires);
  std::optional<TokenOwner> accessToken(const std::string& hash, int64_t now);
  std::optional<RefreshOwner> refreshToken(const std::string& hash, int64_t now, const std::string& authId);
  void revokeToken(const std::string& hash);

  // ---- schools, members, classes and students
  void addSchool(const std::string& uuid, const std::string& name);
  bool schoolExists(const std::string& uuid);
  void addMember(const std::string& user, const std::string& school);
  bool isMember(const std::string& user, const std::string& school);
  std::optional<std::string> firstSchoolOf(const std::string& user);
  std::vector<Named> schoolsOf(const std::string& user);
  std::vector<Named> usersOf(const std::string& school);
  void addClass(const std::string& uuid, const std::string& school, const std::string& name,
                const std::string& gradeUid, const std::string& gradeName);
  std::optional<ClassSchool> firstClass();
  std::vector<Named> classesOf(const std::string& school);
  void addStudent(const std::string& uuid, const std::string& classId, const std::string& school,
                  const std::string& number, const std::string& name);
  bool studentExists(const std::string& number, const std::string& school);
  std::vector<StudentListing> studentListing(const std::string& school);
  std::vector<Student> studentsOf(const std::string& school);
  std::vector<Student> studentsOfClass(const std::string& classId);

  // ---- papers, templates, exams and marking rules
  void putPaper(const std::string& uuid, const std::string& name, const std::string& school, const std::string& owner,
                const std::string& kind, const std::string& layout, int64_t created);
  std::optional<std::string> paperSchool(const std::string& paper);
  std::optional<std::string> paperLayout(const std::string& paper);
  std::vector<PaperListing> thirdPartyPapers(const std::string& school);
  void dropTemplateFiles(const std::string& paper);
  void addTemplateFile(const std::string& paper, const std::string& name, const std::string& blob, int64_t size,
                       const std::string& sha256);
  std::vector<TemplateFile> templateFiles(const std::string& paper);
  void addExam(const std::string& exam, const std::string& paper);
  void addExamSchool(const std::string& exam, const std::string& school);
  std::optional<std::string> examPaper(const std::string& exam);
  bool examHasSchool(const std::string& exam, const std::string& school);
  bool paperInExamOf(const std::string& paper, const std::string& school);
  std::vector<ExamListing> examsOf(const std::string& school);
  bool hasRule(const std::string& paper, const std::string& school);
  void addRule(const std::string& uuid, const std::string& paper, const std::string& school,
               const std::string& configJson, int64_t created);
  std::optional<Rule> rule(const std::string& uuid);
  std::vector<RuleListing> rulesOf(const std::string& school);
  // The school's papers ready for scoring whose name or uuid holds the text, by rule age.
  std::vector<ScoredPaper> scoredPapers(const std::string& school, const std::string& text, bool oldestFirst);
  void setRuleMode(const std::string& uuid, int mode);
  void setSyncTime(const std::string& paper, const std::string& school, const std::string& time);
  void dropRule(const std::string& uuid);
  void addPaperAnswers(const std::string& paper, const std::string& imageUuids, int64_t now);

  // ---- blobs and image-only pairs
  void addBlob(const std::string& id);
  void markBlobStored(const std::string& id, int64_t size, const std::string& sha256);
  void addStoredBlob(const std::string& id, int64_t size, const std::string& sha256);
  void markBlobUnstored(const std::string& id);
  std::optional<BlobInfo> blob(const std::string& id);
  // The blob is a page or the result of a submitted sheet, or a picture of a submitted pair.
  bool blobSubmitted(const std::string& id);
  bool blobStored(const std::string& id);
  void dropBlob(const std::string& id);
  void addPair(const std::string& uuid, const std::string& school, const std::string& user, const std::string& name,
               const std::string& blob0, const std::string& blob1);
  std::optional<Pair> pair(const std::string& uuid);
  std::vector<Pair> pairs();  // in creation order
  void markPairSubmitted(const std::string& uuid);

  // ---- sheets, their pages, cut-outs and corrections
  void putSheet(const NewSheet& s);
  std::optional<Sheet> sheet(const std::string& uuid);
  std::optional<std::string> sheetAnswers(const std::string& uuid);
  void setSheetCode(const std::string& uuid, const std::string& code);
  void markProcessed(const std::string& uuid);
  void markSubmitted(const std::string& uuid);
  void markDeleted(const std::string& uuid);
  // Submitted sheets that are not deleted, in recording order.
  std::vector<SheetListing> listedSheets(const std::string& paper, const std::string& school);
  std::vector<SheetListing> listedSheetsOf(const std::string& paper, const std::string& user,
                                           const std::string& school);
  int64_t listedCount(const std::string& paper, const std::string& school);
  int64_t correctedCount(const std::string& paper, const std::string& school);  // listed sheets with a correction
  void addSheetPage(const std::string& sheet, int64_t page, const std::string& blob);
  std::vector<SheetPage> sheetPages(const std::string& sheet);  // by page
  std::optional<std::string> sheetPageBlob(const std::string& sheet, int64_t page);
  bool sheetPagesMissing(const std::string& sheet);  // a page not uploaded yet
  void dropSheetPagesAndCutouts(const std::string& sheet);
  void addCutout(const std::string& sheet, const std::string& number, int idx, const std::string& blob);
  std::vector<std::string> cutoutBlobs(const std::string& sheet, const std::string& number);
  void dropCutouts(const std::string& sheet, const std::string& number);
  std::vector<Correction> corrections(const std::string& sheet);  // in the order they were first made
  void putCorrection(const std::string& sheet, const Correction& c);

 private:
  friend class Tx;
  Rows query(const std::string& sql, std::initializer_list<Value> args = {});
  void exec(const std::string& sql, std::initializer_list<Value> args = {});
  void script(const std::string& sql);
  bool any(const std::string& sql, std::initializer_list<Value> args);                         // a row comes back
  std::optional<std::string> text(const std::string& sql, std::initializer_list<Value> args);  // first column

  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;
};

// A transaction that rolls back unless committed.
class Tx {
 public:
  explicit Tx(Store& s);
  ~Tx();
  void commit();

 private:
  Store& s_;
  std::lock_guard<std::recursive_mutex> g_;
  bool done_ = false;
};

}  // namespace ws
