// fakeaddin: a stand-in for the Word add-in's side of the Draftloom message protocol.
//
// It creates the add-in's window (found by its title), runs scripted actions against Draftloom's
// window, answers a close request as told, and records every message as a JSON line.
//
// fakeaddin [options]
//   --log FILE          event log (JSON lines; default standard error)
//   --title TEXT        window title (default the add-in's)
//   --do ACTION         run once the window exists, in the order given (repeatable):
//                         ask-info      send WM_ADDIN_NOTIFY (0, 0) to Draftloom's window
//                         event:W,L     send WM_ADDIN_NOTIFY (W, L) to Draftloom's window
//                         wait:MS       hold the next action back for MS milliseconds
//                         close         destroy the window (the program then ends)
//   --close-delay MS    on WM_ADDIN_CLOSE destroy the window after MS ms (0: inside the call,
//                       before the sender's SendMessage returns; the default)
//   --never-close       ignore WM_ADDIN_CLOSE
//   --stall-ms MS       sleep MS ms inside the procedure for every WM_ADDIN_NOTIFY and WM_COPYDATA
//   --on-notify W,L     on each WM_ADDIN_NOTIFY from Draftloom, send it WM_ADDIN_NOTIFY (W, L) from
//                       inside the procedure, before Draftloom's send returns
//   --timeout-ms MS     end after MS ms whatever happens (default 60000)
//
// Events ("ev"): ready (with "hwnd"), recv (with "how" sent/posted, "msg", "code", "wParam",
// "lParam"; for WM_COPYDATA "dwData", "size", "units" and "text", the data read as UTF-16),
// stall-done, send and send-done (with "result"; "found": false when Draftloom's window was
// missing), closing, closed, timeout. Actions that send wait for Draftloom's window (up to the time
// limit) before they run.
//
// Exit code: 0 the window was closed, 2 time limit, 3 bad usage or no window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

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
  std::string log;
  std::string title = kAddinWindowTitle;
  std::deque<std::string> actions;
  int closeDelayMs = 0;
  bool neverClose = false;
  int stallMs = 0;
  std::string onNotify;
  int timeoutMs = 60000;
};

Options g_opt;
peer::PeerLog* g_log = nullptr;
HWND g_window = nullptr;
bool g_dispatchingPosted = false;
bool g_closed = false;
std::chrono::steady_clock::time_point g_holdUntil;

constexpr UINT_PTR kCloseTimer = 1;
constexpr UINT_PTR kActionTimer = 2;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "fakeaddin: %s\n", why.c_str());
  std::exit(3);
}

std::string messageName(UINT msg) {
  if (msg == WM_ADDIN_NOTIFY) return "WM_ADDIN_NOTIFY";
  if (msg == WM_ADDIN_CLOSE) return "WM_ADDIN_CLOSE";
  if (msg == WM_COPYDATA) return "WM_COPYDATA";
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", msg);
  return buf;
}

// UTF-16 code units (little-endian, as the bytes travel) to UTF-8; unpaired surrogates become U+FFFD.
std::string decodeUtf16(const unsigned char* p, size_t bytes) {
  std::string out;
  size_t n = bytes / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    appendUtf8(out, u);
  }
  return out;
}

void closeWindow(const char* why) {
  if (g_closed) return;
  g_log->write({{"ev", "closing"}, {"why", why}});
  g_closed = true;
  DestroyWindow(g_window);
  g_log->write({{"ev", "closed"}});
}

HWND draftloom() { return FindWindowA(kDraftloomWindowClass, nullptr); }

// Runs the actions that are due; stops at one that waits for its time or for Draftloom's window.
void runActions() {
  while (!g_opt.actions.empty() && !g_closed) {
    if (std::chrono::steady_clock::now() < g_holdUntil) return;
    const std::string a = g_opt.actions.front();
    if (a == "close") {
      g_opt.actions.pop_front();
      closeWindow("action");
      return;
    }
    if (a.rfind("wait:", 0) == 0) {
      g_opt.actions.pop_front();
      g_holdUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(a.c_str() + 5));
      continue;
    }
    WPARAM w = 0;
    LPARAM l = 0;
    if (a == "ask-info") {
      w = 0;
    } else if (a.rfind("event:", 0) == 0) {
      long long wv = 0, lv = 0;
      if (std::sscanf(a.c_str() + 6, "%lld,%lld", &wv, &lv) != 2) usage("bad action " + a);
      w = static_cast<WPARAM>(wv);
      l = static_cast<LPARAM>(lv);
    } else {
      usage("unknown action " + a);
    }
    HWND target = draftloom();
    if (target == nullptr) return;  // looked for again at the next tick
    g_opt.actions.pop_front();
    g_log->write({{"ev", "send"},
                  {"action", a},
                  {"msg", "WM_ADDIN_NOTIFY"},
                  {"wParam", static_cast<int64_t>(w)},
                  {"lParam", static_cast<int64_t>(l)}});
    LRESULT r = SendMessageW(target, WM_ADDIN_NOTIFY, w, l);
    g_log->write({{"ev", "send-done"}, {"action", a}, {"result", static_cast<int64_t>(r)}});
  }
}

LRESULT CALLBACK addinProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  bool posted = g_dispatchingPosted;
  g_dispatchingPosted = false;
  if (msg == WM_CREATE || msg == WM_DESTROY) return 0;
  if (msg == WM_TIMER) {
    if (wParam == kCloseTimer) {
      KillTimer(hwnd, kCloseTimer);
      closeWindow("close-request");
    }
    return 0;
  }
  json ev{{"ev", "recv"}, {"how", posted ? "posted" : "sent"},      {"msg", messageName(msg)},
          {"code", msg},  {"wParam", static_cast<int64_t>(wParam)}, {"lParam", static_cast<int64_t>(lParam)}};
  if (msg == WM_COPYDATA) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    ev["lParam"] = nullptr;
    if (record != nullptr) {
      ev["dwData"] = static_cast<int64_t>(record->dwData);
      ev["size"] = record->cbData;
      ev["units"] = record->cbData / 2;
      ev["text"] = record->lpData != nullptr
                       ? decodeUtf16(static_cast<const unsigned char*>(record->lpData), record->cbData)
                       : std::string();
    }
  }
  g_log->write(ev);
  if ((msg == WM_ADDIN_NOTIFY || msg == WM_COPYDATA) && g_opt.stallMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_opt.stallMs));
    g_log->write({{"ev", "stall-done"}, {"msg", messageName(msg)}});
  }
  if (msg == WM_ADDIN_NOTIFY && !g_opt.onNotify.empty()) {
    long long w = 0, l = 0;
    HWND target = draftloom();
    if (std::sscanf(g_opt.onNotify.c_str(), "%lld,%lld", &w, &l) == 2 && target != nullptr) {
      std::string action = "on-notify:" + g_opt.onNotify;
      g_log->write({{"ev", "send"}, {"action", action}, {"msg", "WM_ADDIN_NOTIFY"}, {"wParam", w}, {"lParam", l}});
      LRESULT r = SendMessageW(target, WM_ADDIN_NOTIFY, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
      g_log->write({{"ev", "send-done"}, {"action", action}, {"result", static_cast<int64_t>(r)}});
    }
  }
  if (msg == WM_ADDIN_CLOSE && !g_opt.neverClose) {
    if (g_opt.closeDelayMs <= 0)
      closeWindow("close-request");
    else
      SetTimer(hwnd, kCloseTimer, static_cast<UINT>(g_opt.closeDelayMs), nullptr);
  }
  return 0;
}

Options parse(int argc, char** argv) {
  Options o;
  tool::OptionWalker args(argc, argv, usage);
  for (std::string a; args.next(a);) {
    if (a == "--log")
      o.log = args.value();
    else if (a == "--title")
      o.title = args.value();
    else if (a == "--do")
      o.actions.push_back(args.value());
    else if (a == "--close-delay")
      o.closeDelayMs = std::atoi(args.value().c_str());
    else if (a == "--never-close")
      o.neverClose = true;
    else if (a == "--stall-ms")
      o.stallMs = std::atoi(args.value().c_str());
    else if (a == "--on-notify")
      o.onNotify = args.value();
    else if (a == "--timeout-ms")
      o.timeoutMs = std::atoi(args.value().c_str());
    else
      usage("unknown option " + a);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  g_opt = parse(argc, argv);
  peer::PeerLog log(g_opt.log);
  g_log = &log;
  g_window =
      peer::openPeer(log, g_opt.log, usage, addinProc, L"FakeAddinWindow", g_opt.title, "cannot create the window");
  log.write({{"ev", "ready"}, {"hwnd", peer::hwndText(g_window)}});

  SetTimer(nullptr, kActionTimer, 20, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_opt.timeoutMs);
  runActions();
  while (!g_closed) {
    MSG msg;
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
      runActions();
      if (std::chrono::steady_clock::now() > deadline) {
        log.write({{"ev", "timeout"}});
        return 2;
      }
      continue;
    }
    g_dispatchingPosted = true;
    DispatchMessageW(&msg);
    g_dispatchingPosted = false;
  }
  return 0;
}
