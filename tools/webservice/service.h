// The stand-in web service: accounts and tokens, papers and templates, recognised sheets and
// their review, signed addresses on itself, a request log and a control API for tests.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "judge_type.h"
#include "store.h"

namespace ws {

// The questions the networks judge (fill-ins and English words): their answers carry a
// probability and their cut-outs are kept for the AI proofreading.
inline bool networkJudged(int64_t judgeType) { return pw::judgeTraits(judgeType).networkScored; }

struct PaperArg {
  std::string dir;
  std::string owner = "wang";
  bool thirdParty = false;
};

struct Options {
  std::string data;
  int port = 0;
  bool sample = false;
  std::string controlKey;
  int64_t tokenTtl = 7200;
  std::vector<PaperArg> papers;
  std::string studentsFrom;
  std::string importResults;
  std::string importFor;
};

// A write that the file system refused, with its errno.
struct WriteError : std::runtime_error {
  WriteError(const std::string& what, int errnum);
  int err;
  // The disk, the quota or the file-size limit is full: the client may try again later.
  bool full() const { return err == ENOSPC || err == EDQUOT || err == EFBIG; }
};

// A file that appears under its name whole or not at all. The bytes go to a temporary file
// beside it; every write is checked, the file is synced and closed, and only then renamed into
// place (and the folder synced, so the rename lasts too). Throws WriteError; a temporary file
// that was not installed is removed when the writer goes.
class FileWriter {
 public:
  explicit FileWriter(std::string path);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  void write(const char* data, size_t len);
  void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
  // Syncs and closes the temporary file.
  void finish();
  // Renames the finished file into place.
  void install();

 private:
  std::string path_, tmp_;
  int fd_ = -1;
  bool finished_ = false, installed_ = false;
};

// What the data folder holds, shared by the server and the sample and import loaders.
class Data {
 public:
  // Throws when the folder cannot be used. Temporary files that an earlier run left behind
  // (an upload cut off by a kill) are removed.
  explicit Data(const std::string& dir);
  Store& db() { return *db_; }
  const std::string& dir() const { return dir_; }
  const std::string& signingKey() const { return key_; }

  int64_t now() const;  // unix seconds, moved on by the control clock
  void advance(int64_t seconds) { offset_ += seconds; }

  // A new blob row (not stored yet); returns its id.
  std::string newBlob();
  std::string blobPath(const std::string& id) const { return dir_ + "/blobs/" + id; }
  // A new blob holding the bytes, its row made only once the file is in place; returns its id.
  // Throws WriteError, leaving neither row nor file.
  std::string storeBlob(const std::string& bytes);
  // Removes a blob made by storeBlob whose use was given up: its row first, and its file only when
  // the row is gone.
  void dropBlob(const std::string& id);
  bool readBlob(const std::string& id, std::string& out) const;

  // Imports a template folder as a paper of the owner's first school; returns the uuid or
  // throws.
  std::string importTemplate(const std::string& dir, const std::string& owner, const std::string& kind,
                             const std::string& school = {}, const std::string& name = {});
  void ensureRule(const std::string& paper, const std::string& school, const nlohmann::json& questionConfig);

 private:
  std::string dir_;
  std::unique_ptr<Store> db_;
  std::string key_;
  std::atomic<int64_t> offset_{0};
};

// Deterministic ids of sample objects: 32 lower-case hex digits from a name.
std::string idFor(const std::string& what);
// Password record: salt and PBKDF2 over the 32-digit MD5 text the client sends.
constexpr int kPasswordRounds = 20000;
void setPassword(Store& db, const std::string& userId, const std::string& md5Text);

void loadSample(Data& d, const std::string& file);
void importStudents(Data& d, const std::string& truthJson);
void importResults(Data& d, const std::string& outFolder, const std::string& user);

// Runs the server until SIGINT/SIGTERM; returns the exit code.
int serve(Data& d, const Options& o);

}  // namespace ws
