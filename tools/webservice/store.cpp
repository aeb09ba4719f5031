/*
 * Keeps the service's records in one SQLite database and turns rows into the plain structs that
 * callers use. Calls build fixed SQL with bound values and go through query(), which holds the
 * store's mutex from prepare to finalize, throws on any SQL error and returns rows as Value cells.
 * Small converters then map columns to struct fields by position, so a SELECT's column order and
 * its converter must change together. A method of several statements is atomic only when its
 * caller holds a Tx, whose savepoint is rolled back unless commit() is reached. Files behind blob
 * ids are not touched here, only their rows.
 */
#include "store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace ws {

int64_t Value::i() const {
  if (auto p = std::get_if<int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) return static_cast<int64_t>(*p);
  if (auto p = std::get_if<std::string>(&v)) {
    try {
      return std::stoll(*p);
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// Follows the same rules as i(), but parses text with stod, so "2.5" gives 2.5 where i() gives 2.
double Value::d() const {
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::string>(&v)) {
    try {
      return std::stod(*p);
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// Null becomes an empty string, so the two look alike to callers. A double is printed with six
// decimals: 2.5 gives "2.500000".
std::string Value::s() const {
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
  return {};
}

namespace {

// The service's tables; created when missing, so a restart on the same folder keeps everything.
static const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS schools(uuid TEXT PRIMARY KEY, name TEXT);
CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, username TEXT UNIQUE, name TEXT, mobile TEXT UNIQUE,
  salt TEXT, hash TEXT, is_admin INT DEFAULT 0);
CREATE TABLE IF NOT EXISTS members(user_id TEXT, school_uuid TEXT, PRIMARY KEY(user_id, school_uuid));
CREATE TABLE IF NOT EXISTS auths(id TEXT PRIMARY KEY, user_id TEXT, school_uuid TEXT, created INT, updated INT,
  revoked INT DEFAULT 0);
CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY, kind TEXT, auth_id TEXT, user_id TEXT, expires INT,
  revoked INT DEFAULT 0);
CREATE TABLE IF NOT EXISTS classes(uuid TEXT PRIMARY KEY, school_uuid TEXT, name TEXT, grade_uid TEXT,
  grade_name TEXT);
CREATE TABLE IF NOT EXISTS students(uuid TEXT PRIMARY KEY, class_uuid TEXT, school_uuid TEXT, number TEXT,
  name TEXT);
CREATE TABLE IF NOT EXISTS papers(uuid TEXT PRIMARY KEY, name TEXT, school_uuid TEXT, owner TEXT, kind TEXT,
  layout TEXT, created INT);
CREATE TABLE IF NOT EXISTS exams(uuid TEXT PRIMARY KEY, paper_uuid TEXT);
CREATE TABLE IF NOT EXISTS exam_schools(exam_uuid TEXT, school_uuid TEXT, PRIMARY KEY(exam_uuid, school_uuid));
CREATE TABLE IF NOT EXISTS rules(uuid TEXT PRIMARY KEY, paper_uuid TEXT, school_uuid TEXT, mode INT DEFAULT 0,
  config_status INT DEFAULT 0, config_json TEXT, sync_time TEXT DEFAULT '', created INT);
CREATE TABLE IF NOT EXISTS template_files(paper_uuid TEXT, name TEXT, blob TEXT, size INT, sha256 TEXT);
CREATE TABLE IF NOT EXISTS blobs(id TEXT PRIMARY KEY, size INT DEFAULT 0, sha256 TEXT, stored INT DEFAULT 0);
CREATE TABLE IF NOT EXISTS sheets(uuid TEXT PRIMARY KEY, paper_uuid TEXT, school_uuid TEXT, user_id TEXT,
  exam_uuid TEXT, section INT, student_number TEXT, code TEXT DEFAULT '', absence INT, pic_format INT,
  answers TEXT, json_blob TEXT, processed INT DEFAULT 0, submitted INT DEFAULT 0, deleted INT DEFAULT 0,
  created INT);
CREATE TABLE IF NOT EXISTS sheet_pages(sheet TEXT, page INT, blob TEXT, PRIMARY KEY(sheet, page));
CREATE TABLE IF NOT EXISTS corrections(sheet TEXT, number TEXT, answer TEXT, score REAL, unknown INT,
  unknown_manual INT, PRIMARY KEY(sheet, number));
CREATE TABLE IF NOT EXISTS cutouts(sheet TEXT, number TEXT, idx INT, blob TEXT);
CREATE TABLE IF NOT EXISTS pairs(uuid TEXT PRIMARY KEY, school_uuid TEXT, user_id TEXT, name TEXT, blob0 TEXT,
  blob1 TEXT, submitted INT DEFAULT 0);
CREATE TABLE IF NOT EXISTS paper_answers(paper_uuid TEXT, image_uuids TEXT, created INT);
CREATE INDEX IF NOT EXISTS sheet_pages_blob ON sheet_pages(blob);
CREATE INDEX IF NOT EXISTS sheets_json_blob ON sheets(json_blob);
)SQL";

// Builds one T per row, in row order, so an ORDER BY in the query is also the order of the
// returned vector. The result type cannot be deduced and has to be given, as in each<Named>(...).
template <class T, class F>
std::vector<T> each(const Rows& rows, F make) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(make(r));
  return out;
}

// Expects the id in column 0 and the name in column 1. Further columns would be ignored, while
// fewer would read past the end of the row.
std::vector<Named> named(const Rows& rows) {
  return each<Named>(rows, [](const Row& r) { return Named{r[0].s(), r[1].s()}; });
}

}  // namespace

Store::Store(const std::string& path, bool readOnly) {
  // A read-only open does not create anything, so it fails when the database file is absent.
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, and that handle holds the
    // message and must be closed. It is null only when no memory was left for it. The text is
    // copied first because closing frees it, and the close is done here because a throwing
    // constructor never runs the destructor.
    std::string e = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open " + path + ": " + e);
  }
  // A statement that meets another connection's lock retries for up to 5000 ms before it fails
  // with a busy error, so a second process on the same file does not cause errors at once.
  sqlite3_busy_timeout(db_, 5000);
  if (readOnly) return;
  // Write-ahead logging lets other connections read while one writes, and the setting stays in the
  // file. secure_delete overwrites deleted content with zeros; it belongs to the connection, so it
  // is set on each writable open.
  script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA secure_delete=ON;");
  script(kSchema);
}

// Closing succeeds only with no statement left open, which is why query() finalizes its statement
// on its normal return as well as after a failed step. Closing a null handle does nothing.
Store::~Store() { sqlite3_close(db_); }

// Runs several statements separated by semicolons, which query() cannot do, but takes no arguments
// and drops any rows. It stops at the first error, and the statements before it stay in effect
// unless a surrounding savepoint undoes them.
void Store::script(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : "?";
    // The message was allocated by SQLite and has to go back through sqlite3_free, so it is copied
    // into a string before the throw.
    sqlite3_free(err);
    throw std::runtime_error("sql: " + e);
  }
}

// Prepares, binds, steps through to the end and finalizes one statement, copying all of its rows
// into memory. The lock covers the whole run because sqlite3_errmsg belongs to the connection, and
// a call from another thread could replace the message before it is read. The mutex is recursive,
// so a thread that already holds it can still get in.
Rows Store::query(const std::string& sql, std::initializer_list<Value> args) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  // On failure SQLite leaves the statement null, so there is nothing to finalize before the throw.
  // Only the first statement of the text is compiled; longer scripts belong in script().
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sql prepare: ") + sqlite3_errmsg(db_));
  // SQLite numbers its parameters from 1, not 0. Arguments are matched to the question marks
  // purely by position, and a parameter without an argument stays null.
  int i = 1;
  for (const Value& a : args) {
    // The C++ type held by the value picks the SQLite type. Text is bound with its length, so
    // embedded zero bytes do not cut it short, and SQLITE_TRANSIENT makes SQLite take its own
    // copy.
    if (auto p = std::get_if<int64_t>(&a.v))
      sqlite3_bind_int64(st, i, *p);
    else if (auto p = std::get_if<double>(&a.v))
      sqlite3_bind_double(st, i, *p);
    else if (auto p = std::get_if<std::string>(&a.v))
      sqlite3_bind_text(st, i, p->data(), static_cast<int>(p->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(st, i);
    ++i;
  }
  Rows rows;
  // Each step yields one row until SQLITE_DONE; an INSERT, UPDATE or DELETE without returned rows
  // is done on the first step. Constraint violations, such as a duplicate primary key, also
  // surface here and become exceptions.
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // The message is copied before the finalize, since later calls on the connection may change
      // it.
      std::string e = sqlite3_errmsg(db_);
      sqlite3_finalize(st);
      throw std::runtime_error("sql step: " + e);
    }
    Row r;
    int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
      // The type is that of the stored value, not the one declared for the column, so one column
      // can give different Value types from row to row.
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          r.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, c)));
          break;
        case SQLITE_FLOAT:
          r.emplace_back(sqlite3_column_double(st, c));
          break;
        case SQLITE_NULL:
          r.emplace_back(nullptr);
          break;
        default: {
          // The text is fetched before its length on purpose: sqlite3_column_text may convert the
          // value, and sqlite3_column_bytes then gives the size of the converted form. Blob-typed
          // values take this branch too.
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          r.emplace_back(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
        }
      }
    }
    rows.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  return rows;
}

// Uses query() and discards the rows, so a write reports failure only by throwing. An UPDATE or
// DELETE that matches no row passes silently.
void Store::exec(const std::string& sql, std::initializer_list<Value> args) { query(sql, args); }

// Asks whether a row came back, not what it holds: a row with a null or 0 in it still counts as
// true.
bool Store::any(const std::string& sql, std::initializer_list<Value> args) { return !query(sql, args).empty(); }

// Gives nullopt only when no row matched. A matching row whose column is null gives an empty
// string instead. Only the first row and its first column are used.
std::optional<std::string> Store::text(const std::string& sql, std::initializer_list<Value> args) {
  Rows r = query(sql, args);
  if (r.empty()) return std::nullopt;
  return r[0][0].s();
}

// Savepoints nest, so a transaction may run inside another one on the same thread.
Tx::Tx(Store& s) : s_(s), g_(s.lock()) { s_.script("SAVEPOINT tx"); }
// Undoes the work when commit() was not reached, for example while an exception unwinds. ROLLBACK
// TO reverts the changes but leaves the savepoint on the stack, so RELEASE must follow. Nested
// transactions share the name tx, and SQLite picks the innermost one. Errors are swallowed because
// throwing from a destructor would end the program.
Tx::~Tx() {
  if (!done_) {
    try {
      s_.script("ROLLBACK TO tx; RELEASE tx");
    } catch (...) {
    }
  }
}
// Releasing an inner savepoint only merges its work into the enclosing one, which can still roll
// it back; releasing the outermost one makes it permanent. done_ is set after the release, so when
// that throws the destructor still rolls back.
void Tx::commit() {
  s_.script("RELEASE tx");
  done_ = true;
}

// ---------------------------------------------------------------- accounts, authorizations, tokens

bool Store::hasUsers() { return any("SELECT 1 FROM users LIMIT 1", {}); }

// Leaves salt and hash null until setPasswordHash fills them in. Username and mobile are both
// unique in the schema, so a second user with either one makes this throw.
void Store::addUser(const std::string& id, const std::string& username, const std::string& name,
                    const std::string& mobile, int isAdmin) {
  exec("INSERT INTO users(id, username, name, mobile, is_admin) VALUES(?,?,?,?,?)",
       {id, username, name, mobile, isAdmin});
}

bool Store::userExists(const std::string& id) { return any("SELECT 1 FROM users WHERE id=?", {id}); }

std::optional<std::string> Store::userByName(const std::string& username) {
  return text("SELECT id FROM users WHERE username=?", {username});
}

std::optional<std::string> Store::userByMobile(const std::string& mobile) {
  return text("SELECT id FROM users WHERE mobile=?", {mobile});
}

// The same text is bound twice, once for each column it may match. A user without a password
// record comes back with an empty salt and hash rather than as nullopt, so the caller has to
// expect that.
std::optional<Login> Store::login(const std::string& usernameOrMobile) {
  Rows u = query("SELECT id, salt, hash FROM users WHERE username=? OR mobile=?", {usernameOrMobile, usernameOrMobile});
  if (u.empty()) return std::nullopt;
  return Login{u[0][0].s(), u[0][1].s(), u[0][2].s()};
}

std::optional<UserInfo> Store::user(const std::string& id) {
  Rows u = query("SELECT id, username, name FROM users WHERE id=?", {id});
  if (u.empty()) return std::nullopt;
  return UserInfo{u[0][0].s(), u[0][1].s(), u[0][2].s()};
}

// An unknown user is not an admin, and neither is any value other than exactly 1.
bool Store::isAdmin(const std::string& id) {
  Rows admin = query("SELECT is_admin FROM users WHERE id=?", {id});
  return !admin.empty() && admin[0][0].i() == 1;
}

void Store::setPasswordHash(const std::string& id, const std::string& salt, const std::string& hash) {
  exec("UPDATE users SET salt=?, hash=? WHERE id=?", {salt, hash, id});
}

// Created and updated start equal. touchAuth moves only updated, so the created time that
// refreshToken returns stays that of the first authorization.
void Store::addAuth(const std::string& id, const std::string& user, const std::string& school, int64_t now) {
  exec("INSERT INTO auths(id, user_id, school_uuid, created, updated) VALUES(?,?,?,?,?)", {id, user, school, now, now});
}

void Store::touchAuth(const std::string& id, int64_t now) { exec("UPDATE auths SET updated=? WHERE id=?", {now, id}); }

std::optional<std::string> Store::authUser(const std::string& id) {
  return text("SELECT user_id FROM auths WHERE id=?", {id});
}

// Marks the authorization and its tokens of both kinds, keeping the rows. The lookups below test
// both flags, so either one is enough to refuse a token.
void Store::revokeAuth(const std::string& id) {
  exec("UPDATE auths SET revoked=1 WHERE id=?", {id});
  exec("UPDATE tokens SET revoked=1 WHERE auth_id=?", {id});
}

// Covers all authorizations of the user, where revokeAuth covers one.
void Store::revokeUser(const std::string& id) {
  exec("UPDATE tokens SET revoked=1 WHERE user_id=?", {id});
  exec("UPDATE auths SET revoked=1 WHERE user_id=?", {id});
}

void Store::addToken(const std::string& hash, const std::string& kind, const std::string& authId,
                     const std::string& user, int64_t expires) {
  exec("INSERT INTO tokens(hash, kind, auth_id, user_id, expires) VALUES(?,?,?,?,?)",
       {hash, kind, authId, user, expires});
}

// A token counts only when it is of the access kind, unexpired, and neither it nor its
// authorization is revoked. Expiry is strict: with expires at 7200 it is accepted at 7199 and
// refused at 7200. The inner join also refuses a token whose authorization row is absent.
std::optional<TokenOwner> Store::accessToken(const std::string& hash, int64_t now) {
  Rows r = query(
      "SELECT t.user_id, a.school_uuid, a.id FROM tokens t JOIN auths a ON a.id=t.auth_id "
      "WHERE t.hash=? AND t.kind='access' AND t.revoked=0 AND a.revoked=0 AND t.expires>?",
      {hash, now});
  if (r.empty()) return std::nullopt;
  return TokenOwner{r[0][0].s(), r[0][1].s(), r[0][2].s()};
}

// Applies the same tests as accessToken for the refresh kind, and the token must belong to the
// authorization the caller names. A valid token presented with another authorization's id gives
// nullopt.
std::optional<RefreshOwner> Store::refreshToken(const std::string& hash, int64_t now, const std::string& authId) {
  Rows r = query(
      "SELECT t.user_id, a.created FROM tokens t JOIN auths a ON a.id=t.auth_id WHERE t.hash=? AND "
      "t.kind='refresh' AND t.revoked=0 AND a.revoked=0 AND t.expires>? AND t.auth_id=?",
      {hash, now, authId});
  if (r.empty()) return std::nullopt;
  return RefreshOwner{r[0][0].s(), r[0][1].i()};
}

// Ends this one token only; its authorization and the other tokens under it keep working, unlike
// with revokeAuth.
void Store::revokeToken(const std::string& hash) { exec("UPDATE tokens SET revoked=1 WHERE hash=?", {hash}); }

// ---------------------------------------------------------------- schools, members, classes, students

void Store::addSchool(const std::string& uuid, const std::string& name) {
  exec("INSERT INTO schools(uuid, name) VALUES(?,?)", {uuid, name});
}

bool Store::schoolExists(const std::string& uuid) { return any("SELECT 1 FROM schools WHERE uuid=?", {uuid}); }

void Store::addMember(const std::string& user, const std::string& school) {
  // Inserts without a column list depend on the column order in the schema, so adding or moving a
  // column there means changing this statement and the others like it. Adding the same membership
  // twice throws on the primary key.
  exec("INSERT INTO members VALUES(?,?)", {user, school});
}

bool Store::isMember(const std::string& user, const std::string& school) {
  return any("SELECT 1 FROM members WHERE user_id=? AND school_uuid=?", {user, school});
}

// rowid grows as rows are added, so this picks the membership that was added earliest and gives
// the same school on repeated calls.
std::optional<std::string> Store::firstSchoolOf(const std::string& user) {
  return text("SELECT school_uuid FROM members WHERE user_id=? ORDER BY rowid LIMIT 1", {user});
}

std::vector<Named> Store::schoolsOf(const std::string& user) {
  return named(
      query("SELECT s.uuid, s.name FROM members m JOIN schools s ON s.uuid=m.school_uuid "
            "WHERE m.user_id=? ORDER BY m.rowid",
            {user}));
}

// Ordered by when the users were added, not by when they joined the school; schoolsOf uses the
// membership order instead.
std::vector<Named> Store::usersOf(const std::string& school) {
  return named(
      query("SELECT u.id, u.name FROM members m JOIN users u ON u.id=m.user_id WHERE "
            "m.school_uuid=? ORDER BY u.rowid",
            {school}));
}

void Store::addClass(const std::string& uuid, const std::string& school, const std::string& name,
                     const std::string& gradeUid, const std::string& gradeName) {
  exec("INSERT INTO classes VALUES(?,?,?,?,?)", {uuid, school, name, gradeUid, gradeName});
}

std::optional<ClassSchool> Store::firstClass() {
  Rows c = query("SELECT uuid, school_uuid FROM classes ORDER BY rowid LIMIT 1");
  if (c.empty()) return std::nullopt;
  return ClassSchool{c[0][0].s(), c[0][1].s()};
}

std::vector<Named> Store::classesOf(const std::string& school) {
  return named(query("SELECT uuid, name FROM classes WHERE school_uuid=? ORDER BY rowid", {school}));
}

void Store::addStudent(const std::string& uuid, const std::string& classId, const std::string& school,
                       const std::string& number, const std::string& name) {
  exec("INSERT INTO students VALUES(?,?,?,?,?)", {uuid, classId, school, number, name});
}

bool Store::studentExists(const std::string& number, const std::string& school) {
  return any("SELECT 1 FROM students WHERE number=? AND school_uuid=?", {number, school});
}

// Groups students by class, classes in the order they were added and students likewise within
// each. The inner join leaves out a student whose class row does not exist. The seven columns are
// read by position, so their order must stay as the lambda expects.
std::vector<StudentListing> Store::studentListing(const std::string& school) {
  return each<StudentListing>(query("SELECT s.number, s.name, c.uuid, c.name, s.uuid, c.grade_uid, c.grade_name "
                                    "FROM students s JOIN classes c ON c.uuid=s.class_uuid WHERE s.school_uuid=? "
                                    "ORDER BY c.rowid, s.rowid",
                                    {school}),
                              [](const Row& r) {
                                return StudentListing{r[0].s(), r[1].s(), r[2].s(), r[3].s(),
                                                      r[4].s(), r[5].s(), r[6].s()};
                              });
}

// Expects the columns number, class and name in that order, which both queries below select.
static std::vector<Student> students(const Rows& rows) {
  return each<Student>(rows, [](const Row& r) { return Student{r[0].s(), r[1].s(), r[2].s()}; });
}

std::vector<Student> Store::studentsOf(const std::string& school) {
  return students(query("SELECT number, class_uuid, name FROM students WHERE school_uuid=? ORDER BY rowid", {school}));
}

std::vector<Student> Store::studentsOfClass(const std::string& classId) {
  return students(query("SELECT number, class_uuid, name FROM students WHERE class_uuid=? ORDER BY rowid", {classId}));
}

// ---------------------------------------------------------------- papers, templates, exams, rules

void Store::putPaper(const std::string& uuid, const std::string& name, const std::string& school,
                     const std::string& owner, const std::string& kind, const std::string& layout, int64_t created) {
  // Putting a paper under an existing uuid deletes the old row and inserts a new one. The paper
  // then gets a new rowid, which moves it to the end of lists ordered by rowid, such as
  // thirdPartyPapers.
  exec("INSERT OR REPLACE INTO papers(uuid, name, school_uuid, owner, kind, layout, created) VALUES(?,?,?,?,?,?,?)",
       {uuid, name, school, owner, kind, layout, created});
}

std::optional<std::string> Store::paperSchool(const std::string& paper) {
  return text("SELECT school_uuid FROM papers WHERE uuid=?", {paper});
}

std::optional<std::string> Store::paperLayout(const std::string& paper) {
  return text("SELECT layout FROM papers WHERE uuid=?", {paper});
}

std::vector<PaperListing> Store::thirdPartyPapers(const std::string& school) {
  return each<PaperListing>(
      query("SELECT uuid, name, created FROM papers WHERE school_uuid=? AND kind='third' ORDER BY rowid", {school}),
      [](const Row& r) {
        return PaperListing{r[0].s(), r[1].s(), r[2].i()};
      });
}

// Removes the list of files but not the blobs they name. The table has no unique key, so a
// template imported again needs this call first or its files would be listed twice.
void Store::dropTemplateFiles(const std::string& paper) {
  exec("DELETE FROM template_files WHERE paper_uuid=?", {paper});
}

void Store::addTemplateFile(const std::string& paper, const std::string& name, const std::string& blob, int64_t size,
                            const std::string& sha256) {
  exec("INSERT INTO template_files(paper_uuid, name, blob, size, sha256) VALUES(?,?,?,?,?)",
       {paper, name, blob, size, sha256});
}

std::vector<TemplateFile> Store::templateFiles(const std::string& paper) {
  return each<TemplateFile>(
      query("SELECT name, size, sha256, blob FROM template_files WHERE paper_uuid=? ORDER BY rowid", {paper}),
      [](const Row& r) {
        return TemplateFile{r[0].s(), r[1].i(), r[2].s(), r[3].s()};
      });
}

void Store::addExam(const std::string& exam, const std::string& paper) {
  exec("INSERT INTO exams VALUES(?,?)", {exam, paper});
}

void Store::addExamSchool(const std::string& exam, const std::string& school) {
  exec("INSERT INTO exam_schools VALUES(?,?)", {exam, school});
}

std::optional<std::string> Store::examPaper(const std::string& exam) {
  return text("SELECT paper_uuid FROM exams WHERE uuid=?", {exam});
}

bool Store::examHasSchool(const std::string& exam, const std::string& school) {
  return any("SELECT 1 FROM exam_schools WHERE exam_uuid=? AND school_uuid=?", {exam, school});
}

bool Store::paperInExamOf(const std::string& paper, const std::string& school) {
  return any(
      "SELECT 1 FROM exams e JOIN exam_schools s ON s.exam_uuid=e.uuid WHERE e.paper_uuid=? AND "
      "s.school_uuid=?",
      {paper, school});
}

// Inner joins mean that an exam is listed only when its paper still has a row.
std::vector<ExamListing> Store::examsOf(const std::string& school) {
  return each<ExamListing>(query("SELECT e.uuid, p.uuid, p.name FROM exams e JOIN exam_schools s ON "
                                 "s.exam_uuid=e.uuid JOIN papers p ON p.uuid=e.paper_uuid WHERE s.school_uuid=? "
                                 "ORDER BY e.rowid",
                                 {school}),
                           [](const Row& r) {
                             return ExamListing{r[0].s(), r[1].s(), r[2].s()};
                           });
}

// The schema does not make the pair of paper and school unique, so addRule would accept a second
// rule for it. Checking here first is what keeps it to one.
bool Store::hasRule(const std::string& paper, const std::string& school) {
  return any("SELECT uuid FROM rules WHERE paper_uuid=? AND school_uuid=?", {paper, school});
}

// Mode and config_status start at 0 and sync_time empty, from the schema's defaults. setRuleMode
// and setSyncTime fill them later.
void Store::addRule(const std::string& uuid, const std::string& paper, const std::string& school,
                    const std::string& configJson, int64_t created) {
  exec("INSERT INTO rules(uuid, paper_uuid, school_uuid, config_json, created) VALUES(?,?,?,?,?)",
       {uuid, paper, school, configJson, created});
}

std::optional<Rule> Store::rule(const std::string& uuid) {
  Rows r =
      query("SELECT uuid, paper_uuid, school_uuid, mode, config_status, config_json FROM rules WHERE uuid=?", {uuid});
  if (r.empty()) return std::nullopt;
  return Rule{r[0][0].s(), r[0][1].s(), r[0][2].s(), r[0][3].i(), r[0][4].i(), r[0][5].s()};
}

// With submitted sheets recorded at 200 and 300 the time shown is 200; with none it falls back to
// the rule's own created time. Deleted sheets still count towards it. The left join keeps papers
// without an exam, giving an empty exam uuid, and a paper used in two exams appears twice.
std::vector<RuleListing> Store::rulesOf(const std::string& school) {
  return each<RuleListing>(
      query(
          // The scan time is when the first sheet that reached the school's list was recorded.
          "SELECT p.uuid, p.name, r.uuid, COALESCE((SELECT MIN(s.created) FROM sheets s WHERE "
          "s.paper_uuid=r.paper_uuid AND s.school_uuid=r.school_uuid AND s.submitted=1), r.created), "
          "r.config_status, COALESCE(e.uuid, '') FROM rules r JOIN papers p ON p.uuid=r.paper_uuid LEFT JOIN "
          "exams e ON e.paper_uuid=p.uuid WHERE r.school_uuid=? ORDER BY r.rowid",
          {school}),
      [](const Row& r) { return RuleListing{r[0].s(), r[1].s(), r[2].s(), r[3].i(), r[4].i(), r[5].s()}; });
}

// Lists a rule once its mode has been set (config_status 1) or when its paper belongs to an exam,
// provided the text occurs in the paper's name or uuid. instr takes the text literally, so % and _
// are not wildcards as they would be with LIKE. Rules created at the same second keep ascending
// rowid order in both directions.
std::vector<ScoredPaper> Store::scoredPapers(const std::string& school, const std::string& text, bool oldestFirst) {
  // Only one of two fixed words is pasted in; the text from the request is bound.
  return each<ScoredPaper>(
      query(std::string("SELECT p.uuid, p.name, r.uuid, COALESCE(e.uuid, ''), p.owner, r.mode, r.sync_time FROM rules "
                        "r JOIN papers p ON p.uuid=r.paper_uuid LEFT JOIN exams e ON e.paper_uuid=p.uuid WHERE "
                        "r.school_uuid=? AND (r.config_status=1 OR e.uuid IS NOT NULL) AND (instr(p.name, ?)>0 OR "
                        "instr(p.uuid, ?)>0) ORDER BY r.created ") +
                (oldestFirst ? "ASC" : "DESC") + ", r.rowid",
            {school, text, text}),
      [](const Row& r) { return ScoredPaper{r[0].s(), r[1].s(), r[2].s(), r[3].s(), r[4].s(), r[5].i(), r[6].s()}; });
}

// Also raises config_status to 1, which is what brings a rule for a paper without an exam into
// scoredPapers.
void Store::setRuleMode(const std::string& uuid, int mode) {
  exec("UPDATE rules SET mode=?, config_status=1 WHERE uuid=?", {mode, uuid});
}

// Addresses the rule by paper and school rather than by its uuid, and does nothing when the pair
// has no rule.
void Store::setSyncTime(const std::string& paper, const std::string& school, const std::string& time) {
  exec("UPDATE rules SET sync_time=? WHERE paper_uuid=? AND school_uuid=?", {time, paper, school});
}

void Store::dropRule(const std::string& uuid) { exec("DELETE FROM rules WHERE uuid=?", {uuid}); }

void Store::addPaperAnswers(const std::string& paper, const std::string& imageUuids, int64_t now) {
  exec("INSERT INTO paper_answers VALUES(?,?,?)", {paper, imageUuids, now});
}

// ---------------------------------------------------------------- blobs and image-only pairs

void Store::addBlob(const std::string& id) { exec("INSERT INTO blobs(id) VALUES(?)", {id}); }

// Completes a row made by addBlob, whose stored flag starts at 0. It updates only, so an unknown
// id changes nothing; addStoredBlob instead makes the finished row in one step.
void Store::markBlobStored(const std::string& id, int64_t size, const std::string& sha256) {
  exec("UPDATE blobs SET stored=1, size=?, sha256=? WHERE id=?", {size, sha256, id});
}

// Clears only the flag: size and sha256 keep their earlier values, so they mean something only
// while stored is 1.
void Store::markBlobUnstored(const std::string& id) { exec("UPDATE blobs SET stored=0 WHERE id=?", {id}); }

void Store::addStoredBlob(const std::string& id, int64_t size, const std::string& sha256) {
  exec("INSERT INTO blobs(id, size, sha256, stored) VALUES(?,?,?,1)", {id, size, sha256});
}

std::optional<BlobInfo> Store::blob(const std::string& id) {
  Rows b = query("SELECT stored, size, sha256 FROM blobs WHERE id=?", {id});
  if (b.empty()) return std::nullopt;
  return BlobInfo{b[0][0].i() == 1, b[0][1].i(), b[0][2].s()};
}

// Looks in the three places a submitted record can name a blob: a sheet's pages, a sheet's JSON
// and either half of a pair. The id is bound four times, once per question mark. LIMIT 1 applies
// to the whole union, so the first hit ends the search. Sheets marked deleted still count, as only
// submitted is tested.
bool Store::blobSubmitted(const std::string& id) {
  return any(
      "SELECT 1 FROM sheet_pages p JOIN sheets s ON s.uuid=p.sheet WHERE p.blob=? AND s.submitted=1 "
      "UNION ALL SELECT 1 FROM sheets WHERE json_blob=? AND submitted=1 "
      "UNION ALL SELECT 1 FROM pairs WHERE (blob0=? OR blob1=?) AND submitted=1 LIMIT 1",
      {id, id, id, id});
}

// False both for an unknown id and for a blob whose row exists but whose bytes have not been
// marked stored.
bool Store::blobStored(const std::string& id) {
  std::optional<BlobInfo> b = blob(id);
  return b && b->stored;
}

// Deletes the row alone. Pages, cut-outs or template files that name the id are not changed, since
// the schema declares no references between tables.
void Store::dropBlob(const std::string& id) { exec("DELETE FROM blobs WHERE id=?", {id}); }

void Store::addPair(const std::string& uuid, const std::string& school, const std::string& user,
                    const std::string& name, const std::string& blob0, const std::string& blob1) {
  exec("INSERT INTO pairs(uuid, school_uuid, user_id, name, blob0, blob1) VALUES(?,?,?,?,?,?)",
       {uuid, school, user, name, blob0, blob1});
}

// Reads its columns in the order that kPairColumns selects them, with submitted at index 4 ahead
// of the two blobs.
static std::vector<Pair> pairsOf(const Rows& rows) {
  return each<Pair>(rows, [](const Row& r) {
    return Pair{r[0].s(), r[1].s(), r[2].s(), r[3].s(), r[4].i() == 1, r[5].s(), r[6].s()};
  });
}

// Shared by pair() and pairs() so that both match pairsOf. The trailing space matters, because the
// WHERE or ORDER BY is appended directly.
static const char* kPairColumns =
    "SELECT uuid, school_uuid, COALESCE(user_id, ''), name, submitted, blob0, blob1 FROM pairs ";

std::optional<Pair> Store::pair(const std::string& uuid) {
  std::vector<Pair> p = pairsOf(query(std::string(kPairColumns) + "WHERE uuid=?", {uuid}));
  if (p.empty()) return std::nullopt;
  return p[0];
}

std::vector<Pair> Store::pairs() { return pairsOf(query(std::string(kPairColumns) + "ORDER BY rowid")); }

void Store::markPairSubmitted(const std::string& uuid) { exec("UPDATE pairs SET submitted=1 WHERE uuid=?", {uuid}); }

// ---------------------------------------------------------------- sheets, pages, cut-outs, corrections

void Store::putSheet(const NewSheet& s) {
  exec(
      "INSERT OR REPLACE INTO sheets(uuid, paper_uuid, school_uuid, user_id, exam_uuid, section, student_number, "
      "absence, pic_format, answers, json_blob, processed, submitted, deleted, created) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,0,?)",
      {s.uuid, s.paper, s.school, s.user, s.exam, s.section, s.studentNumber, s.absence, s.picFormat, s.answers,
       s.jsonBlob, s.processed, s.submitted, s.created});
}

// Returns deleted sheets as well, with the flag in the result, so the caller decides how to treat
// them.
std::optional<Sheet> Store::sheet(const std::string& uuid) {
  Rows r = query(
      "SELECT uuid, paper_uuid, school_uuid, json_blob, processed, deleted, pic_format FROM sheets "
      "WHERE uuid=?",
      {uuid});
  if (r.empty()) return std::nullopt;
  return Sheet{r[0][0].s(), r[0][1].s(), r[0][2].s(), r[0][3].s(), r[0][4].i(), r[0][5].i(), r[0][6].i()};
}

std::optional<std::string> Store::sheetAnswers(const std::string& uuid) {
  return text("SELECT answers FROM sheets WHERE uuid=?", {uuid});
}

void Store::setSheetCode(const std::string& uuid, const std::string& code) {
  exec("UPDATE sheets SET code=? WHERE uuid=?", {code, uuid});
}

void Store::markProcessed(const std::string& uuid) { exec("UPDATE sheets SET processed=1 WHERE uuid=?", {uuid}); }
void Store::markSubmitted(const std::string& uuid) { exec("UPDATE sheets SET submitted=1 WHERE uuid=?", {uuid}); }
// The row stays, along with its pages and corrections; the listing and counting queries below
// leave it out by testing deleted=0.
void Store::markDeleted(const std::string& uuid) { exec("UPDATE sheets SET deleted=1 WHERE uuid=?", {uuid}); }

static std::vector<SheetListing> listings(const Rows& rows) {
  return each<SheetListing>(rows, [](const Row& r) { return SheetListing{r[0].s(), r[1].s(), r[2].s(), r[3].i()}; });
}

// A sheet is listed once it is submitted and as long as it is not deleted. listedSheetsOf,
// listedCount and correctedCount repeat this condition, so a change to it must be made in all four
// or counts and lists will disagree.
std::vector<SheetListing> Store::listedSheets(const std::string& paper, const std::string& school) {
  return listings(
      query("SELECT uuid, student_number, code, section FROM sheets WHERE paper_uuid=? AND "
            "school_uuid=? AND submitted=1 AND deleted=0 ORDER BY rowid",
            {paper, school}));
}

std::vector<SheetListing> Store::listedSheetsOf(const std::string& paper, const std::string& user,
                                                const std::string& school) {
  return listings(
      query("SELECT uuid, student_number, code, section FROM sheets WHERE paper_uuid=? AND "
            "user_id=? AND school_uuid=? AND submitted=1 AND deleted=0 ORDER BY rowid",
            {paper, user, school}));
}

int64_t Store::listedCount(const std::string& paper, const std::string& school) {
  // COUNT gives one row even when no sheet matches, so indexing [0][0] needs no check for
  // emptiness.
  return query("SELECT COUNT(*) FROM sheets WHERE paper_uuid=? AND school_uuid=? AND submitted=1 AND deleted=0",
               {paper, school})[0][0]
      .i();
}

// Counts sheets, not corrections. The left join gives one row per correction, or a null for a
// sheet with none; DISTINCT folds the repeats and COUNT skips the null. Two sheets with three
// corrections and none give 1.
int64_t Store::correctedCount(const std::string& paper, const std::string& school) {
  return query(
             "SELECT COUNT(DISTINCT c.sheet) FROM sheets s LEFT JOIN corrections c ON c.sheet=s.uuid WHERE "
             "s.paper_uuid=? AND s.school_uuid=? AND s.submitted=1 AND s.deleted=0",
             {paper, school})[0][0]
      .i();
}

// The primary key is sheet and page, so adding a page number twice throws. Pages of a sheet being
// written again have to be dropped first.
void Store::addSheetPage(const std::string& sheet, int64_t page, const std::string& blob) {
  exec("INSERT INTO sheet_pages VALUES(?,?,?)", {sheet, page, blob});
}

std::vector<SheetPage> Store::sheetPages(const std::string& sheet) {
  return each<SheetPage>(query("SELECT page, blob FROM sheet_pages WHERE sheet=? ORDER BY page", {sheet}),
                         [](const Row& r) {
                           return SheetPage{r[0].i(), r[1].s()};
                         });
}

std::optional<std::string> Store::sheetPageBlob(const std::string& sheet, int64_t page) {
  return text("SELECT blob FROM sheet_pages WHERE sheet=? AND page=?", {sheet, page});
}

// The left join turns a page whose blob row does not exist into a null stored value, which counts
// as missing just like 0. A sheet with no pages at all gives false.
bool Store::sheetPagesMissing(const std::string& sheet) {
  return any(
      "SELECT 1 FROM sheet_pages p LEFT JOIN blobs b ON b.id=p.blob WHERE p.sheet=? AND "
      "(b.stored IS NULL OR b.stored=0)",
      {sheet});
}

// Clears what a sheet sent again will add afresh. Corrections are kept, and the blobs' own rows
// remain.
void Store::dropSheetPagesAndCutouts(const std::string& sheet) {
  exec("DELETE FROM sheet_pages WHERE sheet=?", {sheet});
  exec("DELETE FROM cutouts WHERE sheet=?", {sheet});
}

// The table has no key, so adding the same idx twice keeps both rows. Use dropCutouts before
// replacing a question's cut-outs.
void Store::addCutout(const std::string& sheet, const std::string& number, int idx, const std::string& blob) {
  exec("INSERT INTO cutouts VALUES(?,?,?,?)", {sheet, number, idx, blob});
}

std::vector<std::string> Store::cutoutBlobs(const std::string& sheet, const std::string& number) {
  return each<std::string>(query("SELECT blob FROM cutouts WHERE sheet=? AND number=? ORDER BY idx", {sheet, number}),
                           [](const Row& r) { return r[0].s(); });
}

void Store::dropCutouts(const std::string& sheet, const std::string& number) {
  exec("DELETE FROM cutouts WHERE sheet=? AND number=?", {sheet, number});
}

// Everything but the number is passed on as a raw Value, so a null, meaning that nothing was given
// for that field, stays distinct from 0 or empty text.
std::vector<Correction> Store::corrections(const std::string& sheet) {
  return each<Correction>(
      query("SELECT number, answer, score, unknown, unknown_manual FROM corrections WHERE sheet=? ORDER BY rowid",
            {sheet}),
      [](const Row& r) {
        return Correction{r[0].s(), r[1], r[2], r[3], r[4]};
      });
}

// Values left null keep what an earlier correction of the same question gave.
void Store::putCorrection(const std::string& sheet, const Correction& c) {
  // After answer "A" with score 2, a correction with a null answer and score 3 leaves "A" and 3. A
  // field once set therefore cannot be returned to null this way. Unlike a REPLACE, the update
  // keeps the row and its rowid, so corrections() goes on listing questions in the order they were
  // first corrected.
  exec(
      "INSERT INTO corrections(sheet, number, answer, score, unknown, unknown_manual) VALUES(?,?,?,?,?,?) "
      "ON CONFLICT(sheet, number) DO UPDATE SET answer=COALESCE(excluded.answer, answer), "
      "score=COALESCE(excluded.score, score), unknown=COALESCE(excluded.unknown, unknown), "
      "unknown_manual=COALESCE(excluded.unknown_manual, unknown_manual)",
      {sheet, c.number, c.answer, c.score, c.unknown, c.unknownManual});
}

}  // namespace ws
