// The stand-in web service: accounts and tokens, papers and templates, recognised sheets and
// their review, signed addresses on itself, a request log and a control API for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "judge_type.h"
#include "store.h"

namespace ws {

// The questions the networks judge (fill-ins and English words): their answers carry a
// probability and their cut-outs are kept for the AI proofreading.
inline bool networkJudged(int64_t judgeType) { return judgeType >= pw::M2M3TianKong && judgeType <= pw::AIJudge; }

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
  // Stores bytes under a blob id (temporary file, then rename) and marks it stored.
  bool putBlob(const std::string& id, const std::string& bytes);
  // Stores a written temporary file of the given size and SHA-256 under a blob id.
  bool putBlobFile(const std::string& id, const std::string& tmpPath, size_t size, const std::string& sha256);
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
void setPassword(Store& db, const std::string& userId, const std::string& md5Text);

void loadSample(Data& d, const std::string& file);
void importStudents(Data& d, const std::string& truthJson);
void importResults(Data& d, const std::string& outFolder, const std::string& user);

// Runs the server until SIGINT/SIGTERM; returns the exit code.
int serve(Data& d, const Options& o);

}  // namespace ws
