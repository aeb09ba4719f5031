// The data folder: database, blobs, signing key; template import.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

// The same text gives the same id in every run, so an id can be worked out again from what it
// names.
std::string idFor(const std::string& what) { return md5Hex("pw-webservice:" + what); }

// Each call draws a new salt. Its 32 hex digits, not the 16 raw bytes, are what PBKDF2 gets and
// what is stored, so a check must use that text and the same round count.
void setPassword(Store& db, const std::string& userId, const std::string& md5Text) {
  std::string salt = randomHex(16);
  db.setPasswordHash(userId, salt, pbkdf2Hex(md5Text, salt, kPasswordRounds));
}

Data::Data(const std::string& dir) : dir_(dir) {
  std::error_code ec;
  fs::create_directories(dir_ + "/blobs", ec);
  // The error code of create_directories is not looked at; this test decides, and a folder that
  // already exists passes.
  if (!fs::is_directory(dir_ + "/blobs")) throw std::runtime_error("cannot create " + dir_ + "/blobs");
  if (::chmod(dir_.c_str(), 0700) != 0) throw std::runtime_error("cannot set the mode of " + dir_);
  ::chmod((dir_ + "/blobs").c_str(), 0700);
  // Nothing else writes here while the service runs, so any temporary file is a leftover.
  for (const auto& e : fs::directory_iterator(dir_ + "/blobs", ec))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) fs::remove(e.path(), ec);
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    const std::string n = e.path().filename().string();
    // rfind with position 0 is a prefix test.
    if (n.rfind("captcha-", 0) == 0 && e.path().extension() == ".png") fs::remove(e.path(), ec);
    if (n.find(".tmp-") != std::string::npos) fs::remove(e.path(), ec);
  }
  const std::string keyPath = dir_ + "/signing.key";
  {
    std::ifstream in(keyPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    key_ = ss.str();
  }
  // A missing file reads as an empty key and lands here too. FileWriter puts the new key under its
  // final name only once it is complete and synced.
  if (key_.size() < 32) {
    key_ = randomBytes(32);
    FileWriter w(keyPath);
    w.write(key_);
    w.install();
  }
  ::chmod(keyPath.c_str(), 0600);
  db_ = std::make_unique<Store>(dir_ + "/webservice.sqlite");
}

// Seconds since the epoch, shifted by offset_; papers and rules get their times from here.
int64_t Data::now() const { return static_cast<int64_t>(std::time(nullptr)) + offset_.load(); }

// Only registers a fresh id with the store; unlike storeBlob, it writes no file.
std::string Data::newBlob() {
  std::string id = randomHex(16);
  db_->addBlob(id);
  return id;
}

WriteError::WriteError(const std::string& what, int errnum)
    : std::runtime_error(what + ": " + std::strerror(errnum)), err(errnum) {}

// The temporary file lies beside its target so that the rename stays within one file system.
// O_EXCL refuses a name already taken, and the ".tmp-" part is what Data's constructor looks for
// when it clears leftovers.
FileWriter::FileWriter(std::string path) : path_(std::move(path)) {
  tmp_ = path_ + ".tmp-" + randomHex(6);
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) throw WriteError("cannot create " + tmp_, errno);
}

// Without a successful rename the temporary file goes away, so an exception during writing leaves
// the old target as it was.
FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!installed_) ::unlink(tmp_.c_str());
}

void FileWriter::write(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd_, data, len);
    if (n < 0 && errno == EINTR) continue;
    // A short write is followed by one that says why the rest did not fit.
    if (n <= 0) throw WriteError("cannot write " + tmp_, n == 0 ? EIO : errno);
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void FileWriter::finish() {
  if (::fsync(fd_) != 0) throw WriteError("cannot sync " + tmp_, errno);
  const int fd = fd_;
  // Cleared before close is checked, so the destructor cannot close the same number again after a
  // failure.
  fd_ = -1;
  if (::close(fd) != 0) throw WriteError("cannot close " + tmp_, errno);
  finished_ = true;
}

// The order matters: the content is synced before the rename, so a crash cannot leave the final
// name on unwritten data, and the folder is synced after it to make the rename itself last.
void FileWriter::install() {
  if (!finished_) finish();
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) throw WriteError("cannot rename " + tmp_, errno);
  // The temporary name is gone now. If syncing the folder throws below, the new content stays in
  // place.
  installed_ = true;
  const std::string folder = fs::path(path_).parent_path().string();
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) throw WriteError("cannot open " + folder, errno);
  const int rc = ::fsync(dfd);
  // Saved because close may overwrite errno.
  const int err = errno;
  ::close(dfd);
  if (rc != 0) throw WriteError("cannot sync " + folder, err);
}

// The file is installed before the store hears of it, so the row is added only for content already
// on disk. If adding the row fails, the file is removed again.
std::string Data::storeBlob(const std::string& bytes) {
  const std::string id = randomHex(16);
  {
    FileWriter w(blobPath(id));
    w.write(bytes);
    w.install();
  }
  try {
    db_->addStoredBlob(id, static_cast<int64_t>(bytes.size()), sha256Hex(bytes));
  } catch (...) {
    ::unlink(blobPath(id).c_str());
    throw;
  }
  return id;
}

// If the store throws, the file is left in place.
void Data::dropBlob(const std::string& id) {
  db_->dropBlob(id);
  ::unlink(blobPath(id).c_str());
}

// When the file cannot be opened, out keeps its old value; an empty file gives true and an empty
// string.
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

// Layout, uuid, owner and school are all checked before the transaction starts, so a bad folder or
// an unknown user changes nothing.
std::string Data::importTemplate(const std::string& dir, const std::string& owner, const std::string& kind,
                                 const std::string& school, const std::string& name) {
  const std::string layoutText = readFile(dir + "/JSON.txt");
  // With exceptions off, broken JSON yields a discarded value, which is no object and so fails the
  // test below.
  json layout = json::parse(layoutText, nullptr, false);
  if (!layout.is_object() || !layout.contains("uuid")) throw std::runtime_error(dir + "/JSON.txt is no layout");
  // Accepts "123" and 123 alike; dump turns the number into its digits, and -5 or 1.5 then fail
  // the digit test.
  std::string uuid = layout["uuid"].is_string() ? layout["uuid"].get<std::string>() : layout["uuid"].dump();
  if (uuid.empty() || uuid.size() > 30 || uuid.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("the layout's uuid is not made of digits");
  std::optional<std::string> ownerId = db_->userByName(owner);
  if (!ownerId) throw std::runtime_error("no user " + owner);
  std::string schoolUuid = school;
  if (schoolUuid.empty()) {
    std::optional<std::string> first = db_->firstSchoolOf(*ownerId);
    if (!first) throw std::runtime_error("user " + owner + " has no school");
    schoolUuid = *first;
  }
  std::string paperName = name;
  if (paperName.empty()) {
    // The type is tested first because value() throws when the stored name is not a string. Such a
    // name counts as missing, and uuid 42 then gives 试卷42.
    paperName = layout.value("name", json("")).is_string() ? layout.value("name", std::string()) : std::string();
    if (paperName.empty()) paperName = "试卷" + uuid;
  }
  Tx tx(*db_);
  db_->dropTemplateFiles(uuid);
  db_->putPaper(uuid, paperName, schoolUuid, *ownerId, kind, layoutText, now());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting adds the files in the same order each time. JSON.txt
  // is among them, besides being passed to putPaper as the layout.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string bytes = readFile(dir + "/" + n);
    std::string id = storeBlob(bytes);
    db_->addTemplateFile(uuid, n, id, static_cast<int64_t>(bytes.size()), sha256Hex(bytes));
  }
  tx.commit();
  return uuid;
}

// An existing rule is left as it is, so questionConfig matters only on the first call for a paper
// and school. Anything but an object is stored as {}.
void Data::ensureRule(const std::string& paper, const std::string& school, const json& questionConfig) {
  if (db_->hasRule(paper, school)) return;
  json cfg = {{"question_config", questionConfig.is_object() ? questionConfig : json::object()}};
  db_->addRule(idFor("rule:" + paper + ":" + school), paper, school, cfg.dump(), now());
}

}  // namespace ws
