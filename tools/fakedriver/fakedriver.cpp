// fakedriver: a stand-in for the scanner host driver in tests.
//
// It takes the host window from its command line as driver does, announces its window with
// WM_DRIVER_HWND and hands pictures from files over the shared memory with WM_TRANSFERRED_DATA,
// then reports the end of the batch. Every message it sends or receives goes to its log.
//
// fakedriver -start HEX [options]
//   --log FILE             event log (JSON lines; default standard error); may be shared
//   --batch FILE[,FILE]    pictures of one batch (.jpg/.jpeg as JPEG streams, an empty one with
//                          lParam 200; .bmp as packed DIBs without the 14-byte file header;
//                          anything else as a packed DIB as is);
//                          the first batch is scanned at start, each later one on WM_NEXT_ACQUIRE
//   --end done|error|none  report after each batch: (1, 0), (1, 1) or nothing (default done)
//   --keep-open            after a batch wait for WM_NEXT_ACQUIRE or WM_STOP_ACQUIRE instead of ending
//   --ignore-stop          ignore WM_STOP_ACQUIRE and the host watch: a driver that never ends
//   --final-report         after a stop, send the end of the batch (1, 0) to the host before ending
//   --no-announce          never send WM_DRIVER_HWND
//   --announce-late        send WM_DRIVER_HWND (and start scanning) only once the bridge's window
//                          has gone: a driver still starting up when the run ends
//   --no-host-watch        do not watch the host window (only WM_STOP_ACQUIRE ends the driver)
//   --jpeg-claim-extra N   a JPEG's lParam claims N bytes more than were written (a lying sender)
//
// Like driver it exits with 1, at once when the command line names no window.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_log.h"
#include "protocol.h"
#include "toolkit.h"
#include "windows.h"

using nlohmann::json;
using namespace pw;

namespace {

struct Options {
  std::string log;
  std::vector<std::vector<std::string>> batches;
  std::string end = "done";
  bool keepOpen = false;
  bool ignoreStop = false;
  bool finalReport = false;
  bool noAnnounce = false;
  bool announceLate = false;
  bool hostWatch = true;
  size_t jpegClaimExtra = 0;
};

Options g_opt;
peer::PeerLog* g_log = nullptr;
HWND g_hostWindow = nullptr;
HWND g_self = nullptr;
bool g_stopRequested = false;
size_t g_batch = 0;

HANDLE g_mapping = nullptr;
void* g_view = nullptr;
size_t g_mapSize = 0;

constexpr UINT kScanNextBatch = WM_APP + 1;      // private: scan the next batch from the loop
constexpr UINT_PTR kLateAnnounceTimerId = 7789;  // private: looks for the bridge's end

std::string hex(HWND h) { return formatHwndHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))); }

void releaseMemory() {
  if (g_view != nullptr) UnmapViewOfFile(g_view);
  if (g_mapping != nullptr) CloseHandle(g_mapping);
  g_view = nullptr;
  g_mapping = nullptr;
}

// The mapping is made at twice the first need and made anew at twice any larger need; as in
// driver, a DIB gets a mapping of exactly its size (exact), which is all the host can measure it by.
void* ensureSharedMemory(size_t need, bool exact = false) {
  if (exact ? need != g_mapSize : need > g_mapSize) {
    releaseMemory();
    g_mapSize = exact ? need : 2 * need;
  }
  if (g_view != nullptr) return g_view;
  uint64_t size = g_mapSize;
  g_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                 static_cast<DWORD>(size), kSharedMemoryName);
  if (g_mapping == nullptr) return nullptr;
  g_view = MapViewOfFile(g_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  return g_view;
}

LRESULT report(WPARAM wParam, LPARAM lParam, json extra = json::object()) {
  LRESULT r = SendMessageW(g_hostWindow, WM_TRANSFERRED_DATA, wParam, lParam);
  extra["ev"] = "send";
  extra["msg"] = "WM_TRANSFERRED_DATA";
  extra["wParam"] = static_cast<uint64_t>(wParam);
  extra["lParam"] = static_cast<int64_t>(lParam);
  extra["result"] = r;
  g_log->write(extra);
  return r;
}

bool endsWith(const std::string& s, const char* suffix) {
  std::string x = s;
  for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string t = suffix;
  return x.size() >= t.size() && x.compare(x.size() - t.size(), t.size(), t) == 0;
}

// Hands one picture over; false when it could not be.
bool transfer(const std::string& file) {
  std::string bytes;
  if (!peer::readFile(file, bytes)) {
    g_log->write({{"ev", "error"}, {"what", "cannot read picture"}, {"file", file}});
    return false;
  }
  bool jpeg = endsWith(file, ".jpg") || endsWith(file, ".jpeg");
  if (!jpeg && endsWith(file, ".bmp")) bytes.erase(0, std::min<size_t>(14, bytes.size()));
  // An empty JPEG file is handed over as a stream of 0 bytes (lParam 200), which driver itself
  // never sends; an empty DIB is not handed over.
  if (bytes.empty() && !jpeg) return false;
  void* view = ensureSharedMemory(std::max<size_t>(bytes.size(), 1), !jpeg);
  if (view == nullptr) {
    g_log->write({{"ev", "error"}, {"what", "no shared memory"}});
    return false;
  }
  std::memcpy(view, bytes.data(), bytes.size());
  LPARAM lParam = 0;
  if (jpeg) {
    auto l = jpegLParam(bytes.size() + g_opt.jpegClaimExtra);
    if (!l) return false;
    lParam = *l;
  }
  report(0, lParam, {{"file", file}, {"size", bytes.size()}});
  return true;
}

void scanBatch() {
  size_t index = g_batch;
  int delivered = 0;
  g_log->write({{"ev", "batch"}, {"index", index}});
  if (index < g_opt.batches.size())
    for (const auto& file : g_opt.batches[index]) {
      if (g_stopRequested) break;
      if (transfer(file)) ++delivered;
    }
  if (g_stopRequested && delivered == 0) return;  // a stop before any page: no report at all
  if (g_opt.end == "done")
    report(1, kTransferEndOfBatch);
  else if (g_opt.end == "error")
    report(1, kTransferScannerError);
}

void announce() {
  if (!g_opt.noAnnounce) {
    LRESULT r = SendMessageW(g_hostWindow, WM_DRIVER_HWND, reinterpret_cast<WPARAM>(g_self), 0);
    g_log->write({{"ev", "send"}, {"msg", "WM_DRIVER_HWND"}, {"wParam", hex(g_self)}, {"result", r}});
  }
  PostMessageW(g_self, kScanNextBatch, 0, 0);
}

LRESULT CALLBACK driverProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kLateAnnounceTimerId) {
        if (FindWindowW(nullptr, kHostWindowTitleW) == nullptr) {
          KillTimer(hwnd, kLateAnnounceTimerId);
          announce();
        }
        return 0;
      }
      if (wParam == kDriverHostTimerId && !IsWindow(g_hostWindow) && !g_opt.ignoreStop) {
        g_log->write({{"ev", "host-gone"}});
        PostMessageW(hwnd, WM_STOP_ACQUIRE, 0, 0);
      }
      return 0;
    case WM_NEXT_ACQUIRE:
      g_log->write({{"ev", "recv"},
                    {"msg", "WM_NEXT_ACQUIRE"},
                    {"wParam", static_cast<uint64_t>(wParam)},
                    {"lParam", static_cast<int64_t>(lParam)}});
      if (!g_stopRequested && g_batch + 1 < g_opt.batches.size()) {
        ++g_batch;
        PostMessageW(hwnd, kScanNextBatch, 0, 0);
      } else {
        report(1, kTransferEndOfBatch);
      }
      return 0;
    case WM_STOP_ACQUIRE:
      g_log->write({{"ev", "recv"},
                    {"msg", "WM_STOP_ACQUIRE"},
                    {"wParam", static_cast<uint64_t>(wParam)},
                    {"lParam", static_cast<int64_t>(lParam)},
                    {"ignored", g_stopRequested || g_opt.ignoreStop}});
      if (g_stopRequested || g_opt.ignoreStop) return 0;
      g_stopRequested = true;
      PostQuitMessage(0);
      return 0;
    case kScanNextBatch:
      scanBatch();
      if (!g_opt.keepOpen) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != kDriverStartArg) return 1;
  auto host = parseHwndHex(argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--log")
      g_opt.log = value();
    else if (a == "--batch")
      g_opt.batches.push_back(tool::splitList(value()));
    else if (a == "--end")
      g_opt.end = value();
    else if (a == "--keep-open")
      g_opt.keepOpen = true;
    else if (a == "--ignore-stop")
      g_opt.ignoreStop = true;
    else if (a == "--final-report")
      g_opt.finalReport = true;
    else if (a == "--no-announce")
      g_opt.noAnnounce = true;
    else if (a == "--announce-late")
      g_opt.announceLate = true;
    else if (a == "--no-host-watch")
      g_opt.hostWatch = false;
    else if (a == "--jpeg-claim-extra")
      g_opt.jpegClaimExtra = std::strtoull(value().c_str(), nullptr, 10);
  }
  peer::PeerLog log(g_opt.log);
  g_log = &log;
  g_hostWindow = host ? reinterpret_cast<HWND>(static_cast<uintptr_t>(*host)) : nullptr;
  if (g_hostWindow == nullptr || !IsWindow(g_hostWindow)) {
    log.write({{"ev", "no-host"}, {"arg", argv[2]}});
    return 1;
  }

  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = driverProc;
  wc.lpszClassName = kDriverWindowClassW;
  RegisterClassW(&wc);
  g_self = CreateWindowExW(WS_EX_TOPMOST, kDriverWindowClassW, kDriverWindowTitleW, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (g_self == nullptr) return 1;
  if (g_opt.hostWatch) SetTimer(g_self, kDriverHostTimerId, kHostTimerPeriodMs, nullptr);
  log.write({{"ev", "start"}, {"host", hex(g_hostWindow)}, {"window", hex(g_self)}});

  if (g_opt.announceLate)
    SetTimer(g_self, kLateAnnounceTimerId, kHostTimerPeriodMs, nullptr);
  else
    announce();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (g_stopRequested && g_opt.finalReport) report(1, kTransferEndOfBatch);
  releaseMemory();
  DestroyWindow(g_self);
  UnregisterClassW(kDriverWindowClassW, nullptr);
  log.write({{"ev", "exit"}});
  return 1;
}
