// drivehost: a host window for driver in tests and demos.
//
// It creates a hidden window, starts driver with "-start <hex>", writes every page that driver
// hands over (DIR/n.jpg as received, DIR/n.bmp as a file header and the DIB), logs every message
// with the shared mapping's real size, and runs scripted actions on events.
//
// drivehost --driver PATH --out DIR [--log FILE] [--timeout-ms N] [--on EVENT=ACTION[,ACTION...]]...
//   EVENT   page (every page), page#N (the N-th page, from 1), driver-window (WM_DRIVER_HWND)
//   ACTION  send-stop    SendMessage WM_STOP_ACQUIRE to driver, inside the handler
//           post-stop    PostMessage WM_STOP_ACQUIRE to driver
//           next-acquire SendMessage WM_NEXT_ACQUIRE to driver, inside the handler
//           destroy      destroy the host window (after the handler)
//
// Exit code: 0 after an end report (1, 0), 3 after (1, 1) (the last report counts), 4 when
// driver ended without one, 2 at the time limit (default 60000 ms; driver is ended), 5 bad usage.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "peer_log.h"
#include "peer_window.h"
#include "protocol.h"
#include "utf.h"
#include "windows.h"

using nlohmann::json;
using namespace pw;

namespace {

// The parsed command line. rules is a multimap because an event may have several actions; entries
// with the same key keep the order in which they were added, so actions run as written.
struct Options {
  std::string driver, out, log;
  long timeoutMs = 60000;
  std::multimap<std::string, std::string> rules;
};

Options g_opt;
peer::PeerLog* g_log = nullptr;
HWND g_host = nullptr;
HWND g_driver = nullptr;
int g_pages = 0;
// -1 means that no end report has come, which main turns into exit code 4.
int g_endWParam = -1;
long g_endLParam = 0;
// The handler sets only this flag; the main loop does the destroying and then sets g_destroyed, so
// it happens once.
bool g_destroyPending = false;
bool g_destroyed = false;
// Holds a meaningful time only once g_destroyed is set.
std::chrono::steady_clock::time_point g_destroyedAt;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "drivehost: %s\n", why.c_str());
  std::exit(5);
}

// Runs the actions of one event in order. The send actions block until driver has handled the
// message, and while this thread waits, Windows may call hostProc again for messages that driver
// sends back. That is why a line is logged before the call and another after it.
void runActions(const std::string& event) {
  auto range = g_opt.rules.equal_range(event);
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& a = it->second;
    g_log->write({{"ev", "action"}, {"on", event}, {"action", a}});
    if (a == "send-stop") {
      LRESULT r = SendMessageW(g_driver, WM_STOP_ACQUIRE, 0, 0);
      g_log->write({{"ev", "action-done"}, {"action", a}, {"result", r}});
    } else if (a == "post-stop") {
      PostMessageW(g_driver, WM_STOP_ACQUIRE, 0, 0);
    } else if (a == "next-acquire") {
      LRESULT r = SendMessageW(g_driver, WM_NEXT_ACQUIRE, 0, 0);
      g_log->write({{"ev", "action-done"}, {"action", a}, {"result", r}});
    } else if (a == "destroy") {
      // Destroying the window here would pull it away under the message being handled, so the work
      // is left to the main loop.
      g_destroyPending = true;
    }
  }
}

// Writes one or two pieces back to back; b may be null when there is no second piece. A file that
// cannot be opened leaves the stream in a failed state, so the result is false.
bool writeFile(const std::string& path, const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(a), static_cast<std::streamsize>(an));
  if (b) out.write(reinterpret_cast<const char*>(b), static_cast<std::streamsize>(bn));
  return static_cast<bool>(out);
}

// Handles both kinds of report. End reports are stored and logged without touching the shared
// memory; anything else counts as a page, which is saved, logged and followed by the page actions.
void onPage(WPARAM wParam, LPARAM lParam) {
  json ev{{"ev", "recv"},
          {"msg", "WM_TRANSFERRED_DATA"},
          {"wParam", static_cast<uint64_t>(wParam)},
          {"lParam", static_cast<int64_t>(lParam)}};
  Transfer t = classifyTransfer(wParam, lParam);
  if (t.kind == TransferKind::EndOfBatch || t.kind == TransferKind::ScannerError) {
    // A later report overwrites an earlier one, so the last one decides the exit code.
    g_endWParam = static_cast<int>(wParam);
    g_endLParam = static_cast<long>(lParam);
    ev["end"] = t.kind == TransferKind::EndOfBatch ? "done" : "error";
    g_log->write(ev);
    return;
  }
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kSharedMemoryName);
  void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  MEMORY_BASIC_INFORMATION info{};
  // This is the size of the mapped region in whole memory pages, so with 4096-byte pages a
  // 5000-byte mapping reads as 8192. It is 0 without a view.
  size_t size = view && VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;
  ev["mapSize"] = size;
  // Counted before the checks, so a refused or unreadable page keeps its number: if page 2 is
  // refused, the files are 1.jpg and 3.jpg.
  int n = ++g_pages;
  ev["page"] = n;
  const auto* bytes = static_cast<const uint8_t*>(view);
  if (t.kind == TransferKind::Jpeg && t.jpegBytes == 0) {
    ev["refused"] = true;  // a page driver could not hand over, in its place
  } else if (!view) {
    ev["error"] = "no shared memory";
  } else if (t.kind == TransferKind::Jpeg) {
    // The length comes from the message, so it is held against the mapping before that many bytes
    // are read.
    if (t.jpegBytes > size) {
      ev["error"] = "JPEG longer than the mapping";
    } else {
      std::string path = g_opt.out + "/" + std::to_string(n) + ".jpg";
      writeFile(path, bytes, t.jpegBytes, nullptr, 0);
      ev["file"] = path;
      ev["bytes"] = t.jpegBytes;
    }
  } else {
    auto length = packedDibSize(bytes, size);
    if (!length || *length > size) {
      ev["error"] = "DIB cannot be measured within the mapping";
    } else {
      uint8_t header[14] = {'B', 'M'};
      uint32_t fileSize = static_cast<uint32_t>(14 + *length);
      // The shared memory holds a DIB without a file header. Colour count, bit depth and header
      // size are put together from their little-endian bytes at offsets 32, 14 and 0 of the info
      // header.
      uint32_t colours = bytes[32] | bytes[33] << 8 | bytes[34] << 16 | static_cast<uint32_t>(bytes[35]) << 24;
      uint32_t bpp = bytes[14] | bytes[15] << 8;
      uint32_t headerSize = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
      // A count of 0 at 8 bits or fewer stands for the full table, for example 256 colours at 8
      // bits.
      if (colours == 0 && bpp <= 8) colours = 1u << bpp;
      // Compression 3 is BI_BITFIELDS. With the 40-byte header, three 4-byte colour masks follow
      // it and push the pixels 12 bytes further.
      uint32_t masks = (bytes[16] == 3 && headerSize == 40) ? 12 : 0;
      // For 8 bits with a full table this is 14 + 40 + 0 + 1024 = 1078; for plain 24 bits it is
      // 54.
      uint32_t offBits = 14 + headerSize + masks + 4 * colours;
      // The BMP header stores both numbers with the low byte first: the file size at offset 2 and
      // the start of the pixels at offset 10.
      for (int i = 0; i < 4; ++i) {
        header[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
        header[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
      }
      std::string path = g_opt.out + "/" + std::to_string(n) + ".bmp";
      writeFile(path, header, 14, bytes, *length);
      ev["file"] = path;
      ev["bytes"] = *length;
    }
  }
  g_log->write(ev);
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  // The view is already released and the page logged, so an action that makes driver send the next
  // page does not nest inside an open mapping. The general rule runs before the numbered one.
  runActions("page");
  runActions("page#" + std::to_string(n));
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TRANSFERRED_DATA:
      onPage(wParam, lParam);
      return 0;
    case WM_DRIVER_HWND:
      // Stored before the actions run, because they send their messages to this window.
      g_driver = reinterpret_cast<HWND>(wParam);
      g_log->write({{"ev", "recv"},
                    {"msg", "WM_DRIVER_HWND"},
                    {"wParam", peer::hwndText(g_driver)},
                    {"lParam", static_cast<int64_t>(lParam)}});
      runActions("driver-window");
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--driver")
      o.driver = value();
    else if (a == "--out")
      o.out = value();
    else if (a == "--log")
      o.log = value();
    else if (a == "--timeout-ms")
      o.timeoutMs = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--on") {
      std::string rule = value();
      size_t eq = rule.find('=');
      if (eq == std::string::npos) usage("--on EVENT=ACTION");
      std::string actions = rule.substr(eq + 1);
      size_t start = 0;
      // With <= an empty piece at the end is still looked at, so "page=" or a trailing comma is
      // refused as an unknown action. In "send-stop,destroy" the comma is at 9, the second piece
      // starts at 10, and start = 18 then ends the loop.
      while (start <= actions.size()) {
        size_t comma = actions.find(',', start);
        if (comma == std::string::npos) comma = actions.size();
        std::string act = actions.substr(start, comma - start);
        if (act != "send-stop" && act != "post-stop" && act != "next-acquire" && act != "destroy")
          usage("unknown action " + act);
        o.rules.emplace(rule.substr(0, eq), act);
        start = comma + 1;
      }
    } else
      usage("unknown option " + a);
  }
  if (o.driver.empty() || o.out.empty()) usage("--driver and --out are required");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  g_opt = parse(argc, argv);
  peer::PeerLog log(g_opt.log);
  // Set before the window is created, since hostProc logs through this pointer.
  g_log = &log;
  g_host =
      peer::openPeer(log, g_opt.log, usage, hostProc, L"DriveHostWindow", "drivehost", "cannot create the host window");

  std::wstring cmd = quoteCommandLineArgument(utf8ToWide(g_opt.driver)) + L" " +
                     quoteCommandLineArgument(utf8ToWide(kDriverStartArg)) + L" " + utf8ToWide(peer::hwndText(g_host));
  PROCESS_INFORMATION pi{};
  if (!peer::startPeerProcess(cmd, g_host, log, pi)) return 5;

  // Messages sent by driver are handled inside GetMessageW without making it return. The 20 ms
  // timer makes it return, so that the pending destroy, driver's exit and the time limit are
  // looked at even when nothing is posted.
  SetTimer(nullptr, 1, 20, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_opt.timeoutMs);
  int code = -1;
  for (;;) {
    MSG msg;
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    // The thread timer's own messages have no window and serve only to wake the loop.
    if (msg.message != WM_TIMER || msg.hwnd != nullptr) DispatchMessageW(&msg);
    if (g_destroyPending && !g_destroyed) {
      DestroyWindow(g_host);
      g_destroyed = true;
      g_destroyedAt = std::chrono::steady_clock::now();
      log.write({{"ev", "destroyed"}});
    }
    // A wait of 0 only polls. It comes before the time limit, so a driver that has already ended
    // is judged by its report even if the limit has just passed.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
      log.write(peer::exitedEvent(pi.hProcess, g_destroyed ? &g_destroyedAt : nullptr));
      // The report (1, 0) gives 0, wParam 1 with any other lParam gives 3, and a missing report
      // gives 4.
      code = g_endWParam == 1 ? (g_endLParam == 0 ? 0 : 3) : 4;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      peer::endAtTimeLimit(log, pi.hProcess);
      code = 2;
      break;
    }
  }
  CloseHandle(pi.hProcess);
  log.write({{"ev", "end"}, {"code", code}, {"pages", g_pages}});
  return code;
}
