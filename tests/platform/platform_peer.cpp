// The other process of the platform tests. The first argument names its part; the exit code
// says whether what it saw was right (0), and which check failed otherwise.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "peer_messages.h"
#include "utf.h"
#include "windows.h"

namespace {

HWND parseHandle(const char* text) {
  unsigned v = 0;
  if (std::sscanf(text, "%x", &v) != 1) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}

HWND makeWindow(LPCWSTR cls, LPCWSTR title, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClassW(&wc);
  return CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void runLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// --- host: answers requests, talks back during them, dies on request ---------------------------

LRESULT hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kRequest: {
      // Reply to the requester's window before this send returns, as the desktop host does.
      std::string text = "reply-" + std::to_string(wParam);
      COPYDATASTRUCT cds{kReplyRecord, static_cast<DWORD>(text.size()), text.data()};
      SendMessageW(reinterpret_cast<HWND>(lParam), WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&cds));
      return static_cast<LRESULT>(wParam * 2);
    }
    case kCallBack: {
      HWND caller = reinterpret_cast<HWND>(lParam);
      PostMessageW(caller, kPostedDuringWait, 0, 0);
      return SendMessageW(caller, kSentDuringWait, 0, 0) + 100;
    }
    case kDieNow:
      _exit(3);
    case kDestroySelf:
      DestroyWindow(hwnd);
      return 0;
    case kStop:
      PostQuitMessage(0);
      return 0;
    case kPing:
      return static_cast<LRESULT>(wParam + 1);
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

int runHost(const char* title) {
  std::wstring t = pw::utf8ToWide(title);
  if (makeWindow(L"PwPeerHost", t.c_str(), hostProc) == nullptr) return 10;
  runLoop();
  return 0;
}

// --- worker: a task sends a request while another task posts and sends -------------------------

HWND g_host = nullptr;
std::promise<void> g_nestedReady;
std::atomic<int> g_workerFailures{0};

LRESULT workerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kNestedReady) {
    g_nestedReady.set_value();
    return 0;
  }
  if (msg == kStop) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int runWorker(const char* hostText) {
  g_host = parseHandle(hostText);
  HWND self = makeWindow(L"PwPeerWorker", L"", workerProc);
  if (self == nullptr || !IsWindow(g_host)) return 10;
  std::atomic<int> running{2};
  auto done = [&] {
    if (--running == 0) PostMessageW(self, kStop, 0, 0);
  };
  std::thread requester([&] {
    if (SendMessageW(g_host, kLongRequest, reinterpret_cast<WPARAM>(self), 0) != 77) g_workerFailures += 1;
    done();
  });
  std::thread notifier([&] {
    g_nestedReady.get_future().wait();
    for (WPARAM i = 1; i <= 3; ++i)
      if (!PostMessageW(g_host, kProgress, i, 0)) g_workerFailures += 10;
    if (SendMessageW(g_host, kRecord, 0, 0) != 55) g_workerFailures += 100;
    done();
  });
  runLoop();  // this thread's window receives kNestedReady from inside the host's nested wait
  requester.join();
  notifier.join();
  return g_workerFailures.load() == 0 ? 0 : 20 + (g_workerFailures.load() % 200);
}

// --- find: a handle from the command line, the same window by title and by class --------------

int runFind(const char* handleText, const char* cls, const char* title) {
  HWND given = parseHandle(handleText);
  if (given == nullptr) return 10;
  if (FindWindowA(nullptr, title) != given) return 11;
  // Class names match whatever their case.
  std::string lower(cls);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (FindWindowA(lower.c_str(), nullptr) != given) return 12;
  if (FindWindowA(cls, title) != given) return 13;
  if (FindWindowA(cls, "no such title") != nullptr) return 14;
  char buf[256];
  if (GetWindowTextA(given, buf, sizeof buf) != static_cast<int>(std::strlen(title)) || std::strcmp(buf, title) != 0)
    return 15;
  if (SendMessageW(given, kPing, 40, 0) != 41) return 16;
  return 0;
}

// --- post-quit: progress messages, then WM_QUIT once the target's timer has ticked twice ------

int runPostQuit(const char* handleText) {
  HWND target = parseHandle(handleText);
  for (WPARAM i = 1; i <= 3; ++i)
    if (!PostMessageW(target, kProgress, i, 0)) return 10;
  // The target renames its window at its second timer tick; however slow either side is, the
  // quit comes after that.
  for (int waited = 0; FindWindowW(nullptr, kTwoTicksTitle) != target; waited += 10) {
    if (waited >= 60000 || !IsWindow(target)) return 12;
    Sleep(10);
  }
  return PostMessageW(target, WM_QUIT, 9, 0) ? 0 : 11;
}

// --- read-map: the mapping another process wrote ------------------------------------------------

int runReadMap(const char* name, const char* sizeText) {
  size_t size = std::strtoul(sizeText, nullptr, 10);
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (h == nullptr) return 10;
  auto* view = static_cast<unsigned char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (view == nullptr) return 11;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof info) != sizeof info || info.RegionSize != size) return 12;
  for (size_t i = 0; i < size; ++i)
    if (view[i] != static_cast<unsigned char>(i * 7)) return 13;
  std::memcpy(view, "seen", 4);
  UnmapViewOfFile(view);
  CloseHandle(h);
  if (OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "PwNoSuchMapping") != nullptr) return 14;
  return 0;
}

// --- check-args: the arguments arrive as given and survive GetCommandLineW ----------------------

int runCheckArgs(int argc, char** argv) {
  constexpr int kCount = static_cast<int>(sizeof kExpectedArgs / sizeof kExpectedArgs[0]);
  if (argc != 2 + kCount) return 10;
  for (int i = 0; i < kCount; ++i)
    if (std::strcmp(argv[2 + i], kExpectedArgs[i]) != 0) return 20 + i;
  int n = 0;
  LPWSTR* parsed = CommandLineToArgvW(GetCommandLineW(), &n);
  if (parsed == nullptr || n != argc) return 11;
  for (int i = 0; i < argc; ++i)
    if (pw::wideToUtf8(parsed[i]) != argv[i]) return 40 + i;
  LocalFree(parsed);
  return 0;
}

// --- ns-host: a window in another namespace ------------------------------------------------------

// Keeps its window until the test has looked for it: writes <marker>.ready once the window
// exists, then waits for <marker>.done.
int runNamespaceHost(const char* title, const char* otherTitle, const char* marker) {
  std::wstring t = pw::utf8ToWide(title);
  if (makeWindow(L"PwPeerHost", t.c_str(), hostProc) == nullptr) return 10;
  if (FindWindowA(nullptr, otherTitle) != nullptr) return 11;
  const std::string ready = std::string(marker) + ".ready", done = std::string(marker) + ".done";
  if (FILE* f = std::fopen(ready.c_str(), "w"))
    std::fclose(f);
  else
    return 12;
  for (int waited = 0; ::access(done.c_str(), F_OK) != 0; waited += 10) {
    if (waited >= 60000) return 13;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  return 0;
}

// --- qt-client: posts and sends to a window run by the Qt adapter --------------------------------

int runQtClient(const char* handleText) {
  HWND target = parseHandle(handleText);
  if (!IsWindow(target)) return 10;
  std::atomic<int> failures{0};
  std::thread other([&] {
    // Arrives while the window's procedure waits in its nested event loop.
    Sleep(100);
    for (WPARAM i = 1; i <= 2; ++i)
      if (!PostMessageW(target, kProgress, i, 0)) failures += 1;
    if (SendMessageW(target, kRecord, 0, 0) != 55) failures += 10;
  });
  LRESULT r = SendMessageW(target, kLongRequest, 0, 0);
  other.join();
  if (r != 77) return 11;
  if (SendMessageW(target, kPing, 1, 0) != 2) return 12;
  return failures.load() == 0 ? 0 : 20 + failures.load();
}

}  // namespace

int main(int argc, char** argv) {
  alarm(60);  // never outlive a broken test
  if (argc < 2) return 2;
  std::string role = argv[1];
  if (role == "host" && argc >= 3) return runHost(argv[2]);
  if (role == "worker" && argc >= 3) return runWorker(argv[2]);
  if (role == "find" && argc >= 5) return runFind(argv[2], argv[3], argv[4]);
  if (role == "post-quit" && argc >= 3) return runPostQuit(argv[2]);
  if (role == "read-map" && argc >= 4) return runReadMap(argv[2], argv[3]);
  if (role == "check-args") return runCheckArgs(argc, argv);
  if (role == "own-name") {
    // argv[0] names the program file: "platform_peer" after the last separator.
    const std::string first = argv[0];
    const size_t cut = first.find_last_of("/\\");
    return first.substr(cut == std::string::npos ? 0 : cut + 1) == "platform_peer" ? 0 : 30;
  }
  if (role == "sleep" && argc >= 4) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return std::atoi(argv[3]);
  }
  if (role == "ns-host" && argc >= 5) return runNamespaceHost(argv[2], argv[3], argv[4]);
  if (role == "qt-client" && argc >= 3) return runQtClient(argv[2]);
  return 2;
}
