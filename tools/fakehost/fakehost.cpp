// fakehost: a stand-in for the bridge's message window that hosts Pagewright in tests.
//
// It creates the host window titled as the bridge's, starts Pagewright, answers its configuration
// and template requests from files, runs scripted actions on protocol events, records every
// message as a JSON line, and ends when Pagewright has ended (or at a time limit).
//
// fakehost --program PATH [options] [-- ARG...]
//   --log FILE               event log (JSON lines; default standard error)
//   --mode scan|printer      arguments for Pagewright: "-scan" TITLE [FOLDER], "-printer" TITLE JOBFOLDER
//   --folder DIR             picture folder for scan mode
//   --job-folder DIR         job folder for printer mode
//   -- ARG...                Pagewright's arguments as given ("@title" stands for the host title)
//   --title TEXT             host window title (default the bridge's)
//   --config FILE            configuration reply; repeat for later requests (the last one repeats)
//   --no-config-reply        leave configuration requests unanswered
//   --stale-config-reply     before each configuration reply after the first, also send one with
//                            the previous request's token and the payload {"stale":true}
//   --also-reply KIND        after each configuration reply, send one more WM_COPYDATA record with
//                            dwData KIND, the same token and the payload {"also":KIND}
//   --template-reply FILE    template reply payload exactly as in FILE (else "<uuid>\n<request>");
//                            repeat for later requests (the last one repeats)
//   --no-template-reply      leave template requests unanswered
//   --destroy-at-template N  destroy the host window while handling the N-th template request,
//                            before its reply: the worker gets its template from a host that has gone
//   --on EVENT=ACTION[,...]  EVENT: started, worker-window, judge-end[#N], scan-end[#N],
//                            stop-acquire[#N], get-config[#N], check-job[#N]
//                            ACTION: next-scan, exit-scan, send-904, destroy, wait:MS
//   --timeout-ms N           end Pagewright and exit 2 after N ms (default 20000)
//
// Exit code: 0 Pagewright ended, 2 time limit, 3 bad usage or Pagewright could not be started.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "peer_log.h"
#include "peer_window.h"
#include "protocol.h"
#include "toolkit.h"
#include "utf.h"
#include "windows.h"

using nlohmann::json;
using namespace pw;

namespace {

struct Options {
  std::string program;
  std::string log;
  std::string mode = "scan";
  std::string folder;
  std::string jobFolder;
  bool rawArgs = false;
  std::vector<std::string> args;
  std::string title = kHostWindowTitle;
  std::vector<std::string> configs;
  bool noConfigReply = false;
  bool staleConfigReply = false;
  long alsoReplyKind = -1;
  std::vector<std::string> templateReplies;
  bool noTemplateReply = false;
  int destroyAtTemplate = 0;
  std::multimap<std::string, std::vector<std::string>> rules;  // "event" or "event#n" -> actions
  int timeoutMs = 20000;
};

Options g_opt;
peer::PeerLog* g_log = nullptr;
HWND g_host = nullptr;
std::map<std::string, int> g_eventCount;
std::deque<std::string> g_pending;  // actions waiting to run
DWORD g_waitUntil = 0;              // a wait:MS action holds the rest until then
bool g_dispatchingPosted = false;   // set around DispatchMessage of a posted message
int g_configRequests = 0;
int g_templateRequests = 0;
uint32_t g_lastConfigToken = 0;
bool g_haveConfigToken = false;
bool g_workerSeen = false;
bool g_destroyed = false;
std::chrono::steady_clock::time_point g_destroyedAt;

constexpr UINT kRunActions = WM_APP + 1;  // private: run pending actions from the loop

DWORD nowMs() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "fakehost: %s\n", why.c_str());
  std::exit(3);
}

HWND worker() { return FindWindowW(kWorkerWindowClassW, nullptr); }

void event(const std::string& name) {
  int n = ++g_eventCount[name];
  auto queue = [&](const std::string& key) {
    auto range = g_opt.rules.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      for (const auto& a : it->second) g_pending.push_back(a);
  };
  queue(name);
  queue(name + "#" + std::to_string(n));
  if (!g_pending.empty() && g_host != nullptr && IsWindow(g_host)) PostMessageW(g_host, kRunActions, 0, 0);
}

void runAction(const std::string& action) {
  // Logged before it runs: what the action sends may be answered while it waits.
  g_log->write({{"ev", "action"}, {"action", action}});
  json ev{{"ev", "action-done"}, {"action", action}};
  if (action == "next-scan") {
    ev["result"] = SendMessageW(worker(), WM_NEXT_SCAN, 0, 0);
  } else if (action == "exit-scan") {
    ev["result"] = SendMessageW(worker(), WM_EXIT_SCAN, 0, 0);
  } else if (action == "send-904") {
    std::string payload = buildWriteCheckJob("12343", "seq", 7, "{}");
    ev["result"] = tool::sendCopyData(worker(), 0, COPYDATA_WRITE_CHECK_JOB, payload);
  } else if (action == "destroy") {
    g_destroyed = true;
    g_destroyedAt = std::chrono::steady_clock::now();
    ev["result"] = DestroyWindow(g_host);
  } else if (action.rfind("wait:", 0) == 0) {
    g_waitUntil = nowMs() + static_cast<DWORD>(std::atoi(action.c_str() + 5));
  } else {
    ev["error"] = "unknown action";
  }
  g_log->write(ev);
}

void runPending() {
  while (!g_pending.empty()) {
    if (g_waitUntil != 0) {
      if (static_cast<int32_t>(nowMs() - g_waitUntil) < 0) return;
      g_waitUntil = 0;
    }
    std::string a = g_pending.front();
    g_pending.pop_front();
    runAction(a);
  }
}

void answerConfig(WPARAM wParam) {
  // The host is a 32-bit program: the token comes back as 32 bits.
  uint32_t token = static_cast<uint32_t>(wParam);
  int n = g_configRequests++;
  if (g_opt.noConfigReply) return;
  HWND to = worker();
  if (g_opt.staleConfigReply && g_haveConfigToken) {
    std::string stale = "{\"stale\":true}";
    LRESULT r = tool::sendCopyData(to, g_lastConfigToken, COPYDATA_CONFIG_REPLY, stale);
    g_log->write({{"ev", "reply"},
                  {"msg", "COPYDATA_CONFIG_REPLY"},
                  {"wParam", g_lastConfigToken},
                  {"size", stale.size()},
                  {"stale", true},
                  {"result", r}});
  }
  g_lastConfigToken = token;
  g_haveConfigToken = true;
  std::string payload = "{}";
  if (!g_opt.configs.empty()) {
    const std::string& file = g_opt.configs[std::min<size_t>(static_cast<size_t>(n), g_opt.configs.size() - 1)];
    if (!peer::readFile(file, payload)) payload.clear();
  }
  LRESULT r = tool::sendCopyData(to, token, COPYDATA_CONFIG_REPLY, payload);
  g_log->write({{"ev", "reply"},
                {"msg", "COPYDATA_CONFIG_REPLY"},
                {"wParam", token},
                {"size", payload.size()},
                {"data", payload},
                {"result", r}});
  if (g_opt.alsoReplyKind >= 0) {
    std::string also = "{\"also\":" + std::to_string(g_opt.alsoReplyKind) + "}";
    LRESULT r2 = tool::sendCopyData(to, token, static_cast<unsigned long>(g_opt.alsoReplyKind), also);
    g_log->write({{"ev", "reply"},
                  {"msg", peer::copyDataName(static_cast<unsigned long>(g_opt.alsoReplyKind), false)},
                  {"wParam", token},
                  {"size", also.size()},
                  {"data", also},
                  {"result", r2}});
  }
}

void answerTemplate(WPARAM wParam, const std::string& request) {
  uint32_t token = static_cast<uint32_t>(wParam);
  if (request.empty() || g_opt.noTemplateReply) return;
  size_t n = static_cast<size_t>(g_templateRequests++);
  if (g_opt.destroyAtTemplate == static_cast<int>(n) + 1) runAction("destroy");
  const auto& replies = g_opt.templateReplies;
  std::string payload =
      replies.empty() ? buildFormatModelReply(tool::newUuid(), request) : replies[std::min(n, replies.size() - 1)];
  LRESULT r = tool::sendCopyData(worker(), token, COPYDATA_FORMAT_MODEL_REPLY, payload);
  g_log->write({{"ev", "reply"},
                {"msg", "COPYDATA_FORMAT_MODEL_REPLY"},
                {"wParam", token},
                {"size", payload.size()},
                {"data", payload},
                {"result", r}});
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  bool posted = g_dispatchingPosted;
  g_dispatchingPosted = false;
  if (msg == kRunActions) {
    runPending();
    return 0;
  }
  if (msg == WM_TIMER || msg == WM_CREATE || msg == WM_DESTROY) return DefWindowProcW(hwnd, msg, wParam, lParam);

  json ev{{"ev", "recv"}, {"how", posted ? "posted" : "sent"},       {"msg", peer::messageName(msg)},
          {"code", msg},  {"wParam", static_cast<uint64_t>(wParam)}, {"lParam", static_cast<int64_t>(lParam)}};
  if (msg == WM_COPYDATA) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    std::string data;
    if (record != nullptr && record->lpData != nullptr)
      data.assign(static_cast<const char*>(record->lpData), record->cbData);
    unsigned long kind = record != nullptr ? static_cast<unsigned long>(record->dwData) : 0;
    ev["lParam"] = nullptr;
    ev["dwData"] = kind;
    ev["name"] = peer::copyDataName(kind, true);
    ev["size"] = data.size();
    ev["data"] = data;
    if (kind == COPYDATA_WRITE_CHECK_JOB) {
      if (auto job = parseWriteCheckJob(data))
        ev["job"] = {{"uuid", job->paperUuid},
                     {"section", job->section},
                     {"batchSeq", job->batchSeq},
                     {"quality", job->recogQuality},
                     {"json", job->resultJson}};
    }
    g_log->write(ev);
    if (kind == COPYDATA_QUERY_FORMAT_MODEL) {
      answerTemplate(wParam, data);
      event("query-template");
    } else if (kind == COPYDATA_WRITE_CHECK_JOB) {
      event("check-job");
    }
    return 0;
  }
  g_log->write(ev);
  switch (msg) {
    case WM_GET_CONFIG:
      answerConfig(wParam);
      event("get-config");
      break;
    case WM_JUDGE_PROGRESS:
      if (lParam == 1) event("judge-end");
      break;
    case WM_SCAN_PROGRESS:
      if (lParam == 1) event("scan-end");
      break;
    case WM_STOP_ACQUIRE:
      event("stop-acquire");
      break;
    default:
      break;
  }
  return 0;
}

Options parse(int argc, char** argv) {
  Options o;
  tool::OptionWalker args(argc, argv, usage);
  for (std::string a; args.next(a);) {
    if (a == "--") {
      o.rawArgs = true;
      o.args = args.rest();
    } else if (a == "--program")
      o.program = args.value();
    else if (a == "--log")
      o.log = args.value();
    else if (a == "--mode")
      o.mode = args.value();
    else if (a == "--folder")
      o.folder = args.value();
    else if (a == "--job-folder")
      o.jobFolder = args.value();
    else if (a == "--title")
      o.title = args.value();
    else if (a == "--config")
      o.configs.push_back(args.value());
    else if (a == "--no-config-reply")
      o.noConfigReply = true;
    else if (a == "--stale-config-reply")
      o.staleConfigReply = true;
    else if (a == "--also-reply")
      o.alsoReplyKind = std::atol(args.value().c_str());
    else if (a == "--template-reply") {
      std::string file = args.value(), text;
      if (!peer::readFile(file, text)) usage("cannot read " + file);
      o.templateReplies.push_back(text);
    } else if (a == "--no-template-reply")
      o.noTemplateReply = true;
    else if (a == "--destroy-at-template")
      o.destroyAtTemplate = std::atoi(args.value().c_str());
    else if (a == "--timeout-ms")
      o.timeoutMs = std::atoi(args.value().c_str());
    else if (a == "--on") {
      std::string rule = args.value();
      size_t eq = rule.find('=');
      if (eq == std::string::npos || eq == 0) usage("bad rule " + rule);
      o.rules.emplace(rule.substr(0, eq), tool::splitList(rule.substr(eq + 1)));
    } else
      usage("unknown option " + a);
  }
  if (o.program.empty()) usage("--program is required");
  return o;
}

std::wstring quote(const std::string& arg) { return quoteCommandLineArgument(utf8ToWide(arg)); }

}  // namespace

int main(int argc, char** argv) {
  g_opt = parse(argc, argv);
  peer::PeerLog log(g_opt.log);
  g_log = &log;
  g_host =
      peer::openPeer(log, g_opt.log, usage, hostProc, L"FakeHostWindow", g_opt.title, "cannot create the host window");

  std::vector<std::string> args;
  if (g_opt.rawArgs) {
    for (const auto& a : g_opt.args) args.push_back(a == "@title" ? g_opt.title : a);
  } else if (g_opt.mode == "printer") {
    args = {kPrinterModeArg, g_opt.title};
    if (!g_opt.jobFolder.empty()) args.push_back(g_opt.jobFolder);
  } else {
    args = {kScanModeArg, g_opt.title};
    if (!g_opt.folder.empty()) args.push_back(g_opt.folder);
  }
  std::wstring cmd = quote(g_opt.program);
  for (const auto& a : args) cmd += L" " + quote(a);

  PROCESS_INFORMATION pi{};
  if (!peer::startPeerProcess(cmd, g_host, log, pi)) return 3;
  event("started");

  SetTimer(nullptr, 1, 20, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_opt.timeoutMs);
  int code = 0;
  // Messages Pagewright posted just before it ended (its last act) may still be on their way:
  // the loop goes on a little after its end.
  bool ended = false;
  auto endAt = std::chrono::steady_clock::now();
  for (;;) {
    MSG msg;
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
      if (ended) {
        if (std::chrono::steady_clock::now() >= endAt) break;
        continue;
      }
      if (!g_workerSeen && worker() != nullptr) {
        g_workerSeen = true;
        event("worker-window");
      }
      runPending();
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
        log.write(peer::exitedEvent(pi.hProcess, g_destroyed ? &g_destroyedAt : nullptr));
        ended = true;
        endAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        continue;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        peer::endAtTimeLimit(log, pi.hProcess);
        code = 2;
        break;
      }
      continue;
    }
    g_dispatchingPosted = true;
    DispatchMessageW(&msg);
    g_dispatchingPosted = false;
  }
  CloseHandle(pi.hProcess);
  // Posted messages that arrived just before Pagewright ended (its last act) are recorded too.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_TIMER) continue;
    g_dispatchingPosted = true;
    DispatchMessageW(&msg);
    g_dispatchingPosted = false;
  }
  log.write({{"ev", "end"}, {"code", code}});
  return code;
}
