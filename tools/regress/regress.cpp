// regress: recognises a fixed set of generated batches with the real Pagewright (scanhost plays
// the desktop) and prints one hash per result record and per result picture, then one hash of
// them all. Two builds that recognise alike print the same lines, so a rework shows that it
// changed nothing, and a change of behaviour shows exactly which sheets it touched.
//
// regress [--threads 1|2|all] [--batches NAME,...] [--scanhost PATH] [--worker PATH]
//         [--work DIR] [--keep] [--list]
//
// --threads   cores the run may use (the process and its children are bound to the first N
//             cores they are allowed on; "all" leaves them unbound). The hashes must not depend
//             on it.
// --batches   only these batches (see --list)
// --scanhost  the host program (default: scanhost beside regress); --worker is handed to it
// --work      folder for the batches (default: a fresh one under the temp folder, removed at
//             the end unless --keep)
//
// Output, sorted by name, one line each:
//   record  <batch>/<section>_<sheet>          <hash of paper key, similarity and record JSON>
//   picture <batch>/<paper>/<section>_<sheet>_<side>.<ext>  <hash of the file's bytes>
//   run     <batch>                            <scanhost exit code and number of records>
//   summary <hash of every line above>
// The batch's random sequence name is left out of names, so runs compare line by line.
//
// Exit code: 0 every batch ran to its end (scanhost's 4, sheets reported as not judged, is such
// an end: those sheets have their record lines); 1 a batch failed (its lines still printed);
// 3 usage.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sheetgen.h"
#include "toolkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pw::sheetgen::Options;

struct Batch {
  const char* name;
  Options options;
  int mode = 0;  // RecogMode: 0 papers with a code, 1 papers named by the host
};

Options base(uint64_t seed, int sheets, int pages) {
  Options o;
  o.seed = seed;
  o.sheets = sheets;
  o.pages = pages;
  o.uuid = "2026121400000" + std::to_string(1000 + seed);
  return o;
}

// The fixed set. Changing it changes every later comparison: add batches at the end, never
// edit one that earlier runs were compared on.
std::vector<Batch> batches() {
  std::vector<Batch> out;
  {
    // One A4 side, 100 dpi model, choice and grid-in questions, half of the sheets upside down.
    Options o = base(1, 4, 1);
    o.judgeTypes = {1, 2, 5, 9};
    o.perType = 2;
    o.turns = {0, 180};
    o.skew = {-0.8, 0.8};
    out.push_back({"a4-one-100", o});
  }
  {
    // A4 front and back, 200 dpi model, feeder-like scans, one sheet without a readable code
    // (judged at the end of the batch by the road for such sheets), one absent.
    Options o = base(2, 5, 2);
    o.modelDpi = 200;
    o.judgeTypes = {1, 2, 5, 9};
    o.perType = 4;
    o.turns = {0, 180};
    o.codeSides = {0, 1};
    o.skew = {-1.0, 1.0};
    o.scaleX = {0.98, 1.02};
    o.scaleY = {0.98, 1.02};
    o.shiftX = {-20, 20};
    o.shiftY = {-20, 20};
    o.noise = 3;
    o.damaged = {3};
    o.absent = {4};
    out.push_back({"a4-two-200", o});
  }
  {
    // Two A3 sides of two pages each, one sheet without a readable code.
    Options o = base(3, 4, 4);
    o.judgeTypes = {1, 2, 5, 9};
    o.perType = 2;
    o.codeSides = {0, 1};
    o.skew = {-0.8, 0.8};
    o.damaged = {2};
    out.push_back({"a3-four-100", o});
  }
  {
    // Every question kind, a 200-dpi variant of page 0, student numbers by bubbles and code,
    // on a tinted paper.
    Options o = base(4, 4, 2);
    o.variant200 = true;
    o.student = pw::sheetgen::StudentMode::kBoth;
    o.turns = {0, 180};
    o.codeSides = {0, 1};
    o.skew = {-0.6, 0.6};
    o.tint = {250, 246, 236};
    out.push_back({"a4-all-kinds", o});
  }
  {
    // Sheets without any readable code, recognised against the paper the host names.
    Options o = base(5, 4, 2);
    o.judgeTypes = {1, 2, 5, 9};
    o.perType = 2;
    o.codeSides = {0, 1};
    o.skew = {-0.8, 0.8};
    o.damaged = {1, 2, 3, 4};
    out.push_back({"codeless-mode1", o, 1});
  }
  return out;
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "regress: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: regress [--threads 1|2|all] [--batches NAME,...] [--scanhost PATH] [--worker PATH]\n"
               "               [--work DIR] [--keep] [--list]\n");
  std::exit(3);
}

uint64_t fnv1a(const std::string& bytes, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex(uint64_t h) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
  return buf;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binds this process (and so every child) to the first n cores it may run on.
bool bindCores(int n) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t want;
  CPU_ZERO(&want);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < n; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &want);
      ++taken;
    }
  if (taken < n) return false;
  return sched_setaffinity(0, sizeof want, &want) == 0;
}

int run(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
        const std::string& ns) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PW_MSG_NAMESPACE=", 17) != 0) envStore.emplace_back(*e);
  envStore.push_back("PW_MSG_NAMESPACE=" + ns);
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Runs one batch; adds its lines (name -> hash text) to `lines`. False when it failed.
bool runBatch(const Batch& b, const std::string& work, const std::string& scanhost, const std::string& worker,
              std::map<std::string, std::string>& lines) {
  const std::string dir = work + b.name + "/";
  std::error_code ec;
  fs::remove_all(dir, ec);
  pw::sheetgen::Truth truth;
  std::string err = pw::sheetgen::generate(b.options, dir + "gen/", &truth);
  if (!err.empty()) {
    std::fprintf(stderr, "regress: %s: sheetgen: %s\n", b.name, err.c_str());
    lines[std::string("run     ") + b.name] = "sheetgen-failed";
    return false;
  }
  const std::string templates = dir + "templates/", out = dir + "out/";
  fs::create_directories(templates, ec);
  fs::rename(dir + "gen/template", templates + truth.Uuid, ec);
  std::vector<std::string> argv{scanhost, "--templates", templates,   "--pictures", truth.ScanFolder,
                                "--out",  out,           "--timeout", "300"};
  if (b.mode == 1) {
    std::string papers;
    for (const auto& s : truth.Sections) papers += (papers.empty() ? "" : ",") + s.PaperKey;
    argv.insert(argv.end(), {"--mode", "1", "--papers", papers});
  }
  if (!worker.empty()) argv.insert(argv.end(), {"--worker", worker});
  const std::string ns = "regress-" + std::to_string(::getpid()) + "-" + b.name;
  const int rc = run(argv, dir + "sheets.txt", dir + "log.txt", ns);

  // Sheet lines: seq, paper key, similarity, student number, total. The sequence name starts
  // with the batch's random id, which is replaced by "batch" wherever it shows.
  std::map<std::string, std::string> randIds;  // seq -> its random id
  std::istringstream sheetLines(readFile(dir + "sheets.txt"));
  int records = 0;
  for (std::string line; std::getline(sheetLines, line);) {
    std::istringstream f(line);
    std::string seq, key, similarity;
    f >> seq >> key >> similarity;
    const size_t us = seq.find('_');
    const std::string randId = seq.substr(0, us);
    const std::string rest = us == std::string::npos ? seq : seq.substr(us + 1);
    randIds[seq] = randId;
    const std::string record = readFile(out + "records/" + seq + ".json");
    lines[std::string("record  ") + b.name + "/" + rest] = hex(fnv1a(record, fnv1a(key + "\n" + similarity + "\n")));
    ++records;
  }
  for (const auto& entry : fs::recursive_directory_iterator(out, ec)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), out).string();
    if (rel.rfind("records/", 0) == 0) continue;
    for (const auto& [seq, randId] : randIds) replaceAll(rel, randId, "batch");
    lines[std::string("picture ") + b.name + "/" + rel] = hex(fnv1a(readFile(entry.path())));
  }
  lines[std::string("run     ") + b.name] = "exit " + std::to_string(rc) + " records " + std::to_string(records);
  if (rc != 0 && rc != 4) {
    std::fprintf(stderr, "regress: %s: scanhost exit code %d; log in %slog.txt\n", b.name, rc, dir.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string threads = "all", scanhost, worker, work;
  std::vector<std::string> only;
  bool keep = false, list = false;
  pw::tool::OptionWalker args(argc, argv, usage);
  for (std::string a; args.next(a);) {
    if (a == "--threads")
      threads = args.value();
    else if (a == "--batches")
      only = pw::tool::splitList(args.value());
    else if (a == "--scanhost")
      scanhost = args.value();
    else if (a == "--worker")
      worker = args.value();
    else if (a == "--work")
      work = args.value();
    else if (a == "--keep")
      keep = true;
    else if (a == "--list")
      list = true;
    else
      usage("unknown option " + a);
  }
  const std::vector<Batch> all = batches();
  if (list) {
    for (const auto& b : all) std::printf("%s\n", b.name);
    return 0;
  }
  if (threads != "all") {
    char* end = nullptr;
    const long n = std::strtol(threads.c_str(), &end, 10);
    if (end == threads.c_str() || *end != '\0' || n < 1) usage("--threads takes a number of cores or all");
    if (!bindCores(static_cast<int>(n))) usage("cannot bind to " + threads + " cores");
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (scanhost.empty()) scanhost = (self.parent_path() / "scanhost").string();
  if (!worker.empty()) worker = fs::absolute(worker, ec).string();
  for (const auto& n : only) {
    bool known = false;
    for (const auto& b : all) known |= n == b.name;
    if (!known) usage("no batch named " + n + " (see --list)");
  }

  bool madeWork = false;
  if (work.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "pw-regress-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) usage("cannot make a work folder");
    work = tmpl;
    madeWork = true;
  }
  fs::create_directories(work, ec);
  work = fs::absolute(work, ec).string();
  if (work.back() != '/') work += '/';

  std::map<std::string, std::string> lines;
  bool ok = true;
  for (const auto& b : all) {
    if (!only.empty()) {
      bool wanted = false;
      for (const auto& n : only) wanted |= n == b.name;
      if (!wanted) continue;
    }
    ok &= runBatch(b, work, scanhost, worker, lines);
  }
  std::string all_text;
  for (const auto& [name, hash] : lines) {
    const std::string line = name + "  " + hash;
    std::printf("%s\n", line.c_str());
    all_text += line + "\n";
  }
  std::printf("summary %s\n", hex(fnv1a(all_text)).c_str());
  if (madeWork && !keep)
    fs::remove_all(work, ec);
  else
    std::fprintf(stderr, "regress: batches kept in %s\n", work.c_str());
  return ok ? 0 : 1;
}
