/*
 * Runs a generated batch through scanhost as a child process and turns what it prints and writes
 * into ScannedSheet entries beside the ground truth. scanGeneratedBatch goes step by step: private
 * folder, generated files, moved template folder, the caller's hooks, the run, then one entry for
 * each line of standard output. Entries meet their sheets by position alone, line n with entry n
 * of handOverOrder. A step that fails before the results are read returns null, and the batch's
 * destructor then removes the folder. The smaller functions give the tests lookups, sums and
 * expected positions to compare with.
 */
#include "scanned_batch.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "json.h"

extern char** environ;

namespace pwtest {

namespace fs = std::filesystem;

ScannedBatch::~ScannedBatch() {
  std::error_code ec;
  // With an error code remove_all reports a failure instead of throwing out of the destructor; dir
  // is empty when no folder could be made.
  if (!dir.empty()) fs::remove_all(dir, ec);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string programPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    if (d.empty()) continue;
    const std::string cand = d + "/" + name;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return "";
}

int runProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
               const std::vector<std::string>& extraEnv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string name(*e, eq != nullptr ? static_cast<size_t>(eq - *e) : std::strlen(*e));
    bool replaced = false;
    // The comparison takes in the "=", so an extra A=1 replaces an inherited A=0 but leaves AB=0
    // alone.
    for (const auto& x : extraEnv) replaced |= x.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) envStore.emplace_back(*e);
  }
  for (const auto& x : extraEnv) envStore.push_back(x);
  std::vector<char*> env;
  // Pointers are taken only once envStore is complete: a push_back that reallocates would leave
  // them dangling.
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn does not search PATH, and it returns the error number rather than setting errno.
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait with EINTR while the child is still running, so the wait is
  // taken up again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<const pw::sheetgen::SheetTruth*> handOverOrder(const pw::sheetgen::Truth& truth) {
  // Two passes keep the scan order inside each group: of sheets 1, 2, 3 with 2 unreadable the
  // order is 1, 3, 2. The pointers lead into truth.Sheets and are good only while that vector
  // lives unchanged.
  std::vector<const pw::sheetgen::SheetTruth*> order;
  for (const auto& t : truth.Sheets)
    if (t.CodeReadable) order.push_back(&t);
  for (const auto& t : truth.Sheets)
    if (!t.CodeReadable) order.push_back(&t);
  return order;
}

void feederScans(pw::sheetgen::Options& o, double shift) {
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  o.skew = {-1.0, 1.0};
  o.scaleX = {0.98, 1.02};
  o.scaleY = {0.98, 1.02};
  if (shift > 0) {
    o.shiftX = {-shift, shift};
    o.shiftY = {-shift, shift};
  }
  o.noise = 4;
}

pw::sheetgen::Options feederBatch(uint64_t seed, std::vector<int> judgeTypes, std::vector<int> perTypeEach) {
  pw::sheetgen::Options o;
  o.seed = seed;
  o.sheets = 6;
  o.pages = 2;
  o.judgeTypes = std::move(judgeTypes);
  o.perTypeEach = std::move(perTypeEach);
  feederScans(o);
  return o;
}

pw::ReadAxisResult readPaperLayout(const ScannedBatch& b) {
  const std::string folder = b.templates + b.truth.Uuid + "/";
  return pw::ReadAxis(folder + "JSON.txt", folder + "JSON_PIC_CARD.txt");
}

const pw::SubjectResultInfo* findQuestion(const pw::ResultInfo& r, const std::string& number) {
  for (const auto& q : r.SubjectResult)
    if (q.SubjectName == number) return &q;
  return nullptr;
}

float scoreSum(const pw::ResultInfo& r) {
  // Float addition depends on the order, and the choice test compares this sum with the record's
  // total for exact equality.
  float sum = 0;
  for (const auto& q : r.SubjectResult) sum += q.ScoreResult;
  return sum;
}

bool truthBox(const pw::sheetgen::Truth& paper, const pw::sheetgen::SheetTruth& t, const int64_t* box, ScanBox& out) {
  const int page = static_cast<int>(box[0]);
  double xs[2], ys[2];
  if (!pw::sheetgen::truthPoint(paper, t, page, static_cast<double>(box[1]), static_cast<double>(box[2]), out.source,
                                xs[0], ys[0]) ||
      !pw::sheetgen::truthPoint(paper, t, page, static_cast<double>(box[3]), static_cast<double>(box[4]), out.source,
                                xs[1], ys[1]))
    return false;
  // A side turned by a half swaps the corners: x1 landing at 900 and x2 at 850 gives left 850 and
  // right 900.
  out.left = std::min(xs[0], xs[1]);
  out.right = std::max(xs[0], xs[1]);
  out.top = std::min(ys[0], ys[1]);
  out.bottom = std::max(ys[0], ys[1]);
  return true;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search starts behind the last hit, so "aa" stands once in "aaa"; what needs at least one
  // character, since its size is the step.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

namespace {

std::string freshFolder(const std::string& name) {
  std::string tmpl = (fs::temp_directory_path() / ("pw-e2e-" + name + "-XXXXXX")).string();
  // mkdtemp writes the unique ending over the X's in tmpl itself, so tmpl is the real path
  // afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl + "/";
}

std::string messageNamespace(const std::string& name) {
  // Inside the namespace the test binary was given, one of its own: the batches of one binary
  // run side by side, each with a host window of the same fixed title.
  const char* base = std::getenv("PW_MSG_NAMESPACE");
  return std::string(base != nullptr ? base : "e2e") + "-" + name + "-" + std::to_string(::getpid());
}

}  // namespace

std::unique_ptr<ScannedBatch> scanGeneratedBatch(const std::string& name, const pw::sheetgen::Options& o,
                                                 std::string& error, const ScanSetup& setup) {
  auto b = std::make_unique<ScannedBatch>();
  b->dir = freshFolder(name);
  if (b->dir.empty()) {
    error = "cannot make a folder under " + fs::temp_directory_path().string();
    return nullptr;
  }
  error = pw::sheetgen::generate(o, b->dir + "gen/", &b->truth);
  if (!error.empty()) {
    error = "sheetgen: " + error;
    return nullptr;
  }
  // The desktop keeps each paper's template folder under the paper's uuid.
  b->templates = b->dir + "templates/";
  b->out = b->dir + "out/";
  b->pictures = b->truth.ScanFolder;
  std::error_code ec;
  fs::create_directories(b->templates, ec);
  fs::rename(b->dir + "gen/template", b->templates + b->truth.Uuid, ec);
  // One check covers both calls: without the templates folder the rename fails too.
  if (ec) {
    error = "cannot move the template folder: " + ec.message();
    return nullptr;
  }

  // alter runs after the template folder has reached its final place, so the paths in the batch
  // already hold.
  if (setup.alter) {
    error = setup.alter(*b);
    if (!error.empty()) {
      error = "changing the batch: " + error;
      return nullptr;
    }
  }

  std::vector<std::string> argv{SCANHOST_PATH, "--templates", b->templates,
                                "--pictures",  b->pictures,   "--out",
                                b->out,        "--timeout",   std::to_string(setup.timeout)};
  if (setup.workdir) {
    b->workdir = b->dir + "work/";
    fs::create_directories(b->workdir, ec);
    if (ec) {
      error = "cannot make the working folder: " + ec.message();
      return nullptr;
    }
    if (setup.prepare) {
      error = setup.prepare(b->workdir);
      if (!error.empty()) {
        error = "preparing the working folder: " + error;
        return nullptr;
      }
    }
    argv.insert(argv.end(), {"--workdir", b->workdir});
  }
  const std::string outFile = b->dir + "stdout.txt", errFile = b->dir + "stderr.txt";
  b->exitCode = runProgram(argv, outFile, errFile, {"PW_MSG_NAMESPACE=" + messageNamespace(name)});
  b->log = readText(errFile);
  // Only a run that gave no exit status ends here; a non-zero status goes back to the caller
  // together with the log.
  if (b->exitCode < 0) {
    error = "scanhost could not be run: " SCANHOST_PATH;
    return nullptr;
  }

  // The pointers stay good for the caller because the truth lives in the heap object that is
  // returned.
  const auto order = handOverOrder(b->truth);
  std::istringstream lines(readText(outFile));
  // Each line counts as one sheet, so any other output of scanhost on this stream would shift the
  // pairing.
  for (std::string line; std::getline(lines, line);) {
    ScannedSheet s;
    s.line = line;
    std::istringstream fields(line);
    fields >> s.seq >> s.paperKey;
    s.recordPath = b->out + "records/" + s.seq + ".json";
    if (fs::exists(s.recordPath))
      s.readError = pw::fromJson(readText(s.recordPath), s.result);
    else
      s.readError = "no record file " + s.recordPath;
    // Result pictures lie in the paper's job folder, named from the batch sequence name and
    // the picture index, one per scanned side (three PageRange numbers each).
    const std::string ext = s.result.PicFormat == 1 ? ".png" : ".Jpeg";
    // Six PageRange numbers, for example, give the pictures _0 and _1.
    for (size_t i = 0; i < s.result.PageRange.size() / 3; ++i)
      s.pictures.push_back(b->out + b->truth.Uuid + "/" + s.seq + "_" + std::to_string(i) + ext);
    // sheets.size() is this line's index only until the push_back below. Lines beyond the
    // generated sheets keep a null truth, which recordReadBack reports.
    if (b->sheets.size() < order.size()) s.truth = order[b->sheets.size()];
    b->sheets.push_back(std::move(s));
  }
  return b;
}

std::unique_ptr<ScannedBatch> scanWithoutNetworks(const std::string& name, const pw::sheetgen::Options& o,
                                                  std::string& error) {
  ScanSetup setup;
  setup.workdir = true;
  return scanGeneratedBatch(name, o, error, setup);
}

}  // namespace pwtest
