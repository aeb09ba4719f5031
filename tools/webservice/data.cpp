// The data folder: database, blobs, signing key; template import.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto.h"
#include "service.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ws {

static const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS schools(uuid TEXT PRIMARY KEY, name TEXT);
CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, username TEXT UNIQUE, name TEXT, mobile TEXT UNIQUE,
  salt TEXT, hash TEXT, is_admin INT DEFAULT 0);
CREATE TABLE IF NOT EXISTS members(user_id TEXT, school_uuid TEXT, PRIMARY KEY(user_id, school_uuid));
CREATE TABLE IF NOT EXISTS login_failures(username TEXT PRIMARY KEY, count INT);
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
)SQL";

std::string idFor(const std::string& what) { return md5Hex("pw-webservice:" + what); }

void setPassword(Store& db, const std::string& userId, const std::string& md5Text) {
  std::string salt = randomHex(16);
  db.exec("UPDATE users SET salt=?, hash=? WHERE id=?", {salt, pbkdf2Hex(md5Text, salt, 20000), userId});
}

Data::Data(const std::string& dir) : dir_(dir) {
  std::error_code ec;
  fs::create_directories(dir_ + "/blobs", ec);
  if (!fs::is_directory(dir_ + "/blobs")) throw std::runtime_error("cannot create " + dir_ + "/blobs");
  if (::chmod(dir_.c_str(), 0700) != 0) throw std::runtime_error("cannot set the mode of " + dir_);
  ::chmod((dir_ + "/blobs").c_str(), 0700);
  // Nothing else writes here while the service runs, so any temporary file is a leftover.
  for (const auto& e : fs::directory_iterator(dir_ + "/blobs", ec))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) fs::remove(e.path(), ec);
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("captcha-", 0) == 0 && e.path().extension() == ".png") fs::remove(e.path(), ec);
  }
  const std::string keyPath = dir_ + "/signing.key";
  {
    std::ifstream in(keyPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    key_ = ss.str();
  }
  if (key_.size() < 32) {
    key_ = randomBytes(32);
    int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, key_.data(), key_.size()) != static_cast<ssize_t>(key_.size())) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("cannot write " + keyPath);
    }
    ::close(fd);
  }
  ::chmod(keyPath.c_str(), 0600);
  db_ = std::make_unique<Store>(dir_ + "/webservice.sqlite");
  db_->script(kSchema);
}

int64_t Data::now() const { return static_cast<int64_t>(std::time(nullptr)) + offset_.load(); }

std::string Data::newBlob() {
  std::string id = randomHex(16);
  db_->exec("INSERT INTO blobs(id) VALUES(?)", {id});
  return id;
}

static bool renameInto(const std::string& tmp, const std::string& final) {
  if (std::rename(tmp.c_str(), final.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool Data::putBlob(const std::string& id, const std::string& bytes) {
  const std::string tmp = blobPath(id) + ".tmp-" + randomHex(6);
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (!renameInto(tmp, blobPath(id))) return false;
  db_->exec("UPDATE blobs SET stored=1, size=?, sha256=? WHERE id=?",
            {static_cast<int64_t>(bytes.size()), sha256Hex(bytes), id});
  return true;
}

bool Data::putBlobFile(const std::string& id, const std::string& tmpPath, size_t size, const std::string& sha256) {
  if (!renameInto(tmpPath, blobPath(id))) return false;
  db_->exec("UPDATE blobs SET stored=1, size=?, sha256=? WHERE id=?", {static_cast<int64_t>(size), sha256, id});
  return true;
}

bool Data::readBlob(const std::string& id, std::string& out) const {
  std::ifstream in(blobPath(id), std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

static std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Data::importTemplate(const std::string& dir, const std::string& owner, const std::string& kind,
                                 const std::string& school, const std::string& name) {
  const std::string layoutText = readFile(dir + "/JSON.txt");
  json layout = json::parse(layoutText, nullptr, false);
  if (!layout.is_object() || !layout.contains("uuid")) throw std::runtime_error(dir + "/JSON.txt is no layout");
  std::string uuid = layout["uuid"].is_string() ? layout["uuid"].get<std::string>() : layout["uuid"].dump();
  if (uuid.empty() || uuid.size() > 30 || uuid.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("the layout's uuid is not made of digits");
  Rows u = db_->query("SELECT id FROM users WHERE username=?", {owner});
  if (u.empty()) throw std::runtime_error("no user " + owner);
  const std::string ownerId = u[0][0].s();
  std::string schoolUuid = school;
  if (schoolUuid.empty()) {
    Rows m = db_->query("SELECT school_uuid FROM members WHERE user_id=? ORDER BY rowid LIMIT 1", {ownerId});
    if (m.empty()) throw std::runtime_error("user " + owner + " has no school");
    schoolUuid = m[0][0].s();
  }
  std::string paperName = name;
  if (paperName.empty()) {
    paperName = layout.value("name", json("")).is_string() ? layout.value("name", std::string()) : std::string();
    if (paperName.empty()) paperName = "试卷" + uuid;
  }
  Tx tx(*db_);
  db_->exec("DELETE FROM template_files WHERE paper_uuid=?", {uuid});
  db_->exec("INSERT OR REPLACE INTO papers(uuid, name, school_uuid, owner, kind, layout, created) VALUES(?,?,?,?,?,?,?)",
            {uuid, paperName, schoolUuid, ownerId, kind, layoutText, now()});
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string bytes = readFile(dir + "/" + n);
    std::string id = newBlob();
    if (!putBlob(id, bytes)) throw std::runtime_error("cannot store " + n);
    db_->exec("INSERT INTO template_files(paper_uuid, name, blob, size, sha256) VALUES(?,?,?,?,?)",
              {uuid, n, id, static_cast<int64_t>(bytes.size()), sha256Hex(bytes)});
  }
  tx.commit();
  return uuid;
}

void Data::ensureRule(const std::string& paper, const std::string& school, const json& questionConfig) {
  Rows r = db_->query("SELECT uuid FROM rules WHERE paper_uuid=? AND school_uuid=?", {paper, school});
  if (!r.empty()) return;
  json cfg = {{"question_config", questionConfig.is_object() ? questionConfig : json::object()}};
  db_->exec("INSERT INTO rules(uuid, paper_uuid, school_uuid, config_json, created) VALUES(?,?,?,?,?)",
            {idFor("rule:" + paper + ":" + school), paper, school, cfg.dump(), now()});
}

}  // namespace ws
