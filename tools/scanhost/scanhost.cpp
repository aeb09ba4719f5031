// scanhost: plays the desktop's part for one recognition scan, so that Pagewright can be run and
// tested without the desktop.
//
// scanhost --templates DIR (--pictures DIR | --scanner | --scan-ini) --out DIR [--mode 0|1]
//          [--papers KEY,...] [--worker PATH] [--timeout SECONDS] [--workdir DIR]
//
// With --scanner Pagewright gets no picture folder, so it starts driver beside itself and the
// pages come from the scanner (the TWAIN manager's sources).
// It creates the host window, starts Pagewright in scan mode on the picture folder, answers the
// configuration request (ModelDataPath the templates folder, ResultSavePath the out folder,
// RecogMode, and UUID the paper keys for mode 1), answers each template request with the
// folder of that paper under the templates folder (creating the paper's job folder under the out
// folder), writes every result record to OUT/records/<batch seq>.json (the result JSON as
// received) and prints one line per sheet: batch seq, paper key, similarity, student number,
// total score. A sheet that Pagewright could not judge comes as a record of its own (batch seq
// "unjudged_<sheet number>", similarity 0, an empty result); its line ends in "not judged".
// Result pictures land where Pagewright writes them, under the out folder.
//
// --worker names the Pagewright program (default: Pagewright beside scanhost); --timeout is the
// time limit in seconds (default 600); --workdir is Pagewright's working directory, where it finds
// the networks' parameter folder nnPara (default: scanhost's own).
// --scan-ini is --scanner by another name: Pagewright gets no picture folder and reads scan.ini
// beside itself (JPEG sides by their pattern) when it is there, as an installation does.
//
// Exit code: 0 the run reported its end and every sheet was judged; 1 a failure (Pagewright
// ended first, a template request that could not be answered, a record that could not be read
// or written); 2 the time limit; 3 bad usage; 4 the run reported its end but at least one sheet
// was not judged (see its line).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol.h"
#include "toolkit.h"
#include "utf.h"
#include "windows.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

struct Options {
  std::string templates;  // absolute, ends in "/"
  std::string pictures;
  bool scanner = false;
  std::string out;
  int mode = 0;
  std::vector<std::string> papers;
  std::string worker = kWorkerProgram;
  std::string workdir;  // absolute; empty: scanhost's own
  int timeoutSeconds = 600;
};

Options g_opt;
std::string g_config;
FILE* g_lines = stdout;  // the sheet lines; Pagewright's own log goes to standard error
bool g_runEnded = false;
bool g_failed = false;
int g_records = 0;
int g_unjudged = 0;
long long g_judgedAtEnd = -1;  // the judged count of the run's end notice
// When Pagewright was started and when its run's end notice came: the batch's own time, without
// the seconds Pagewright takes afterwards to notice that its host window is gone.
std::chrono::steady_clock::time_point g_started;
double g_runSeconds = -1;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "scanhost: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: scanhost --templates DIR (--pictures DIR | --scanner | --scan-ini) --out DIR [--mode 0|1] "
               "[--papers KEY,...]\n"
               "                [--worker PATH] [--timeout SECONDS] [--workdir DIR]\n");
  std::exit(3);
}

void fail(const std::string& why) {
  std::fprintf(stderr, "scanhost: %s\n", why.c_str());
  g_failed = true;
}

// An existing folder as an absolute path ending in "/".
std::string folderArg(const std::string& path, const char* what, bool create) {
  std::error_code ec;
  if (create) fs::create_directories(path, ec);
  if (!fs::is_directory(path, ec)) usage(std::string(what) + " folder " + path + " does not exist");
  std::string abs = fs::absolute(path, ec).lexically_normal().string();
  if (abs.empty() || abs.back() != '/') abs += '/';
  return abs;
}

Options parse(int argc, char** argv) {
  Options o;
  std::string templates, pictures, out, workdir;
  tool::OptionWalker args(argc, argv, usage);
  for (std::string a; args.next(a);) {
    if (a == "--templates")
      templates = args.value();
    else if (a == "--pictures")
      pictures = args.value();
    else if (a == "--scanner")
      o.scanner = true;
    else if (a == "--scan-ini")
      o.scanner = true;  // same road: scan.ini beside Pagewright
    else if (a == "--out")
      out = args.value();
    else if (a == "--mode") {
      std::string m = args.value();
      if (m != "0" && m != "1") usage("--mode is 0 or 1");
      o.mode = m[0] - '0';
    } else if (a == "--papers")
      o.papers = tool::splitList(args.value());
    else if (a == "--worker")
      o.worker = args.value();
    else if (a == "--workdir")
      workdir = args.value();
    else if (a == "--timeout") {
      o.timeoutSeconds = std::atoi(args.value().c_str());
      if (o.timeoutSeconds <= 0) usage("--timeout takes a number of seconds");
    } else
      usage("unknown option " + a);
  }
  if (templates.empty() || out.empty() || pictures.empty() == !o.scanner)
    usage("--templates, --out and one of --pictures, --scanner and --scan-ini are required");
  o.templates = folderArg(templates, "templates", false);
  if (!o.scanner) o.pictures = folderArg(pictures, "pictures", false);
  o.out = folderArg(out, "out", true);
  if (!workdir.empty()) o.workdir = folderArg(workdir, "working", false);
  // A worker named by a path keeps its meaning in another working directory.
  if (o.worker.find('/') != std::string::npos) {
    std::error_code ec;
    o.worker = fs::absolute(o.worker, ec).string();
  }
  std::error_code ec;
  fs::create_directories(o.out + "records", ec);
  if (!fs::is_directory(o.out + "records")) usage("cannot create " + o.out + "records");
  return o;
}

// The configuration as the desktop sends it: compact JSON, keys in sorted order.
std::string configText(const Options& o) {
  nlohmann::json j = nlohmann::json::object();  // std::map underneath: keys sorted
  j["ModelDataPath"] = o.templates;
  j["ResultSavePath"] = o.out;
  j["RecogMode"] = o.mode;
  if (o.mode == 1) j["UUID"] = o.papers;
  return j.dump();
}

HWND worker() { return FindWindowW(kWorkerWindowClassW, nullptr); }

void answerConfig(WPARAM wParam) {
  // The host hands the token back as a 32-bit value, as the desktop does.
  tool::sendCopyData(worker(), static_cast<uint32_t>(wParam), COPYDATA_CONFIG_REPLY, g_config);
}

void answerTemplate(WPARAM wParam, const std::string& request) {
  if (request.empty()) return;  // an empty request gets no reply
  std::error_code ec;
  if (!isPlainFolderName(request) || !fs::is_directory(g_opt.templates + request, ec)) {
    fail("no template folder for paper " + request + " under " + g_opt.templates);
    return;
  }
  fs::create_directories(g_opt.out + request, ec);  // the paper's job folder
  if (!fs::is_directory(g_opt.out + request)) fail("cannot create the job folder " + g_opt.out + request);
  tool::sendCopyData(worker(), static_cast<uint32_t>(wParam), COPYDATA_FORMAT_MODEL_REPLY,
                     buildFormatModelReply(tool::newUuid(), request));
}

// Student number and total score of a result JSON, for the sheet's line.
void summarise(const std::string& json, std::string& student, std::string& total) {
  student = "-";
  total = "-";
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return;
  if (auto t = j.find("ScoreAllResult"); t != j.end() && t->is_number()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", t->get<double>());
    total = buf;
  }
  auto sn = j.find("StudentNumber");
  if (sn == j.end() || !sn->is_object()) return;
  auto nd = sn->find("NoDetail");
  if (nd == sn->end() || !nd->is_array()) return;
  std::string digits;
  for (const auto& d : *nd) {
    auto r = d.find("RecResult");
    if (r != d.end() && r->is_number_integer() && r->get<int64_t>() >= 0 && r->get<int64_t>() <= 9)
      digits += static_cast<char>('0' + r->get<int64_t>());
    else
      digits += '?';
  }
  if (!digits.empty()) student = digits;
}

bool writeRecord(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

void takeRecord(const std::string& payload) {
  // Paper key, batch sequence name, quality and the result JSON, split at the first three
  // line feeds.
  size_t a = payload.find('\n');
  size_t b = a == std::string::npos ? a : payload.find('\n', a + 1);
  size_t c = b == std::string::npos ? b : payload.find('\n', b + 1);
  if (c == std::string::npos) {
    fail("result record without its four fields");
    return;
  }
  const std::string key = payload.substr(0, a);
  const std::string seq = payload.substr(a + 1, b - a - 1);
  const std::string quality = payload.substr(b + 1, c - b - 1);
  const std::string json = payload.substr(c + 1);
  // The batch sequence name becomes a file name: nothing else.
  if (!isPlainFolderName(seq) || seq == ".") {
    fail("result record with a batch sequence name that is no file name: " + seq);
    return;
  }
  if (!writeRecord(g_opt.out + "records/" + seq + ".json", json)) {
    fail("cannot write " + g_opt.out + "records/" + seq + ".json");
    return;
  }
  std::string student, total;
  summarise(json, student, total);
  const bool unjudged = unjudgedSheetNo(seq).has_value();
  std::fprintf(g_lines, "%s %s %s %s %s%s\n", seq.c_str(), key.c_str(), quality.c_str(), student.c_str(), total.c_str(),
               unjudged ? " not judged" : "");
  if (unjudged) ++g_unjudged;
  std::fflush(g_lines);
  ++g_records;
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COPYDATA: {
      const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (record == nullptr) return 0;
      std::string data;
      if (record->lpData != nullptr) data.assign(static_cast<const char*>(record->lpData), record->cbData);
      if (record->dwData == COPYDATA_QUERY_FORMAT_MODEL)
        answerTemplate(wParam, data);
      else if (record->dwData == COPYDATA_WRITE_CHECK_JOB && !data.empty())
        takeRecord(data);
      return 0;
    }
    case WM_GET_CONFIG:
      answerConfig(wParam);
      return 0;
    case WM_JUDGE_PROGRESS:
      if (lParam == 1) {
        g_runEnded = true;
        g_judgedAtEnd = static_cast<long long>(wParam);
        g_runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_started).count();
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

std::wstring quote(const std::string& arg) { return quoteCommandLineArgument(utf8ToWide(arg)); }

}  // namespace

int main(int argc, char** argv) {
  g_opt = parse(argc, argv);
  g_config = configText(g_opt);

  WNDCLASSW wc{};
  wc.lpfnWndProc = hostProc;
  wc.lpszClassName = L"ScanHostWindow";
  RegisterClassW(&wc);
  HWND host =
      CreateWindowExW(0, wc.lpszClassName, kHostWindowTitleW, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (host == nullptr) usage("cannot create the host window");

  std::wstring cmd = quote(g_opt.worker) + L" " + quote(kScanModeArg) + L" " + quote(kHostWindowTitle);
  if (!g_opt.scanner) cmd += L" " + quote(g_opt.pictures);
  // Pagewright inherits standard output: its log is moved to standard error, so that standard
  // output carries the sheet lines alone.
  std::fflush(stdout);
  int linesFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (linesFd < 0 || ::dup2(2, 1) < 0 || (g_lines = ::fdopen(linesFd, "w")) == nullptr) {
    std::fprintf(stderr, "scanhost: cannot set up standard output\n");
    return 1;
  }
  g_started = std::chrono::steady_clock::now();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::wstring workdir = utf8ToWide(g_opt.workdir);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      g_opt.workdir.empty() ? nullptr : workdir.c_str(), &si, &pi)) {
    std::fprintf(stderr, "scanhost: cannot start %s\n", g_opt.worker.c_str());
    return 1;
  }
  CloseHandle(pi.hThread);

  SetTimer(nullptr, 1, 50, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_opt.timeoutSeconds);
  int code = 0;
  while (!g_runEnded) {
    MSG msg;
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
        // Its last posts may still be on their way.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        if (!g_runEnded) {
          fail("Pagewright ended before the run reported its end");
          code = 1;
        }
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "scanhost: time limit of %d s reached\n", g_opt.timeoutSeconds);
        code = 2;
        break;
      }
      continue;
    }
    DispatchMessageW(&msg);
  }

  // Pagewright learns of its host window's end as it happens and ends by itself; the limit is for
  // one that does not.
  DestroyWindow(host);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "scanhost: Pagewright did not end within 10 s of the host window's end; ending it\n");
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 2000);
  }
  CloseHandle(pi.hProcess);
  std::fprintf(stderr, "scanhost: %d record(s)%s", g_records, g_runEnded ? ", run ended" : "");
  if (g_runEnded)
    std::fprintf(stderr, ", %lld sheet(s) judged, %d not judged, run ended after %.3f s", g_judgedAtEnd, g_unjudged,
                 g_runSeconds);
  std::fprintf(stderr, "\n");
  std::fclose(g_lines);
  if (code == 0 && g_failed) code = 1;
  if (code == 0 && g_unjudged > 0) code = 4;
  return code;
}
