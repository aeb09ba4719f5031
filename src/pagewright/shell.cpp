#include "shell.h"

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "file_io.h"
#include "ipc.h"
#include "log.h"
#include "protocol.h"
#include "utf.h"
#include "worker_state.h"

namespace pw {

namespace {

// Pages up to a full 200-dpi float page are served from the heaps: fresh mappings for every
// short-lived page cost a page fault per 4 KB, and with sheets side by side those faults queue
// on one lock. One arena keeps the heaps from multiplying with the threads: pages freed by one
// sheet's thread serve the next sheet's whatever thread it runs on, where a second arena held
// a few hundred megabytes of free pages of its own over a 200-dpi batch.
constexpr int kPageMatrixMmapThreshold = 32 << 20;
constexpr int kArenas = 1;

// Owns CommandLineToArgvW's block.
struct Arguments {
  LPWSTR* argv = nullptr;
  int argc = 0;
  Arguments() {
    argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) argc = 0;
  }
  ~Arguments() { release(); }
  void release() {
    if (argv != nullptr) LocalFree(argv);
    argv = nullptr;
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
};

std::wstring executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::wstring();
    // A longer path than the buffer would be cut into the path of some other folder.
    if (n < buf.size() - 1 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::wstring(buf.data(), n);
    if (buf.size() >= 1 << 16) return std::wstring();
    buf.resize(buf.size() * 2);
  }
}

std::wstring profileString(const wchar_t* key, const std::wstring& ini) {
  wchar_t buf[1024] = {};
  GetPrivateProfileStringW(L"scan", key, L"", buf, 1024, ini.c_str());
  return buf;
}

// Folder mode from scan.ini beside the program, when it names a folder.
void readScanIni(const std::wstring& exeFolder, RunContext& context) {
  std::wstring ini = exeFolder + L"/scan.ini";
  std::wstring path = profileString(L"path", ini);
  if (path.empty()) return;
  context.scanPath = path;
  context.scanStartIdx = static_cast<int32_t>(GetPrivateProfileIntW(L"scan", L"start", 0, ini.c_str())) - 1;
  context.file_pattern = profileString(L"pattern", ini);
  FilePattern p = analysePattern(context.file_pattern);
  context.pattern_replace = p.replace;
  context.scanImgExtPos = p.extPos;
  context.scanImgExt = p.isJpeg;
}

// Tells driver to stop and waits for it, answering its last sent reports meanwhile; a driver
// that does not end in time is ended here, so the process never waits for ever.
void stopDriverAtEnd(ShellState& s) {
  HANDLE process = nullptr;
  {
    std::lock_guard lock(s.driverMutex);
    s.shellEnding.store(true);
    process = s.process_info.hProcess;
    s.process_info.hProcess = nullptr;
  }
  if (process == nullptr) return;
  HWND driver = s.drvHwnd.load();
  if (driver != nullptr) SendMessageW(driver, WM_STOP_ACQUIRE, 0, 0);
  if (waitDispatchingSent(process, kDriverStopWaitMs) != WAIT_OBJECT_0) {
    Println("driver did not end in time; ending it");
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 1000);
  }
  CloseHandle(process);
}

void runScanMode(ShellState& s, Arguments& args) {
  RunContext& context = *s.entries.context;
  if (args.argc > 3) context.scanPath = args.argv[3];
  args.release();

  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = cbWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kWorkerWindowClassW;
  RegisterClassW(&wc);
  s.g_hWnd = CreateWindowExW(0, kWorkerWindowClassW, kWorkerWindowClassW, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, wc.hInstance, nullptr);
  if (s.g_hWnd == nullptr) {
    Println("message window could not be created");
    return;
  }
  // The window procedure finds the shell through its window.
  SetWindowLongPtrW(s.g_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
  // The host's end comes as WM_HOST_WINDOW_ENDED; the timer's look is the net under it (and
  // watches driver).
  if (!notifyWhenWindowEnds(s.g_hIPC.load(), s.g_hWnd, WM_HOST_WINDOW_ENDED))
    PostMessageW(s.g_hWnd, WM_HOST_WINDOW_ENDED, 0, 0);  // gone already, or not watchable: look now
  SetTimer(s.g_hWnd, kWorkerHostTimerId, s.hostCheckPeriodMs.load(), nullptr);
  // Sheets still being judged when the host goes write nothing more, on either road: with a
  // scanner the process waits for driver to end before it exits.
  context.setHostCheck(&s.hostLook);

  std::wstring exeFolder = folderOf(executablePath());
  if (context.scanPath.empty()) readScanIni(exeFolder, context);

  s.dirver_cmd = L"\"" + exeFolder + L"/driver.exe\" -start " +
                 utf8ToWide(formatHwndHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.g_hWnd))));
  s.startup_info = STARTUPINFOW{};
  s.startup_info.cb = sizeof(STARTUPINFOW);
  s.startup_info.dwFlags = STARTF_USESHOWWINDOW;
  s.startup_info.wShowWindow = SW_HIDE;
  {
    std::lock_guard lock(s.driverMutex);
    s.process_info = PROCESS_INFORMATION{};
  }

  cbStartScan(s);

  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    if (s.g_hIPC.load() == nullptr) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (s.g_hIPC.load() == nullptr) break;  // the host went during this message
  }

  UnregisterClassW(kWorkerWindowClassW, wc.hInstance);
  stopDriverAtEnd(s);
}

void runPrinterMode(ShellState& s, Arguments& args) {
  HWND hostWindow = FindWindowW(nullptr, args.argv[2]);
  if (hostWindow == nullptr) return;
  int result = 1;
  if (args.argc > 3) {
    // The bridge writes the job folder with backslashes; here the separator is '/'.
    std::string folder = wideToUtf8(args.argv[3]);
    for (char& c : folder)
      if (c == '\\') c = '/';
    std::string job;
    bool read = false;
    try {
      read = readWholeFile(folder + "/" + kPrintJobFile, job).empty();
    } catch (const std::bad_alloc&) {
      read = false;
    }
    if (read) {
      try {
        result = s.entries.makePrinterOutput(job, folder) == 0 ? 0 : 1;
      } catch (const std::exception& e) {
        Println("cbMakePrinterOutput:", e);
        result = 1;
      } catch (...) {
        result = 1;
      }
    } else {
      Println("print job could not be read:", folder + "/" + kPrintJobFile);
    }
  }
  args.release();
  PostMessageW(hostWindow, WM_PRINTER_DONE, static_cast<WPARAM>(result), 0);
}

}  // namespace

FilePattern analysePattern(std::wstring_view pattern) {
  FilePattern p;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == L'*') ++p.replace;
    if (pattern[i] == L'.') {
      p.extPos = i;
      std::wstring ext;
      for (wchar_t c : pattern.substr(i + 1))
        ext += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
      p.isJpeg = (ext == L"jpg" || ext == L"jpeg") ? 1 : 0;
    }
  }
  return p;
}

std::wstring folderOf(std::wstring_view path) {
  size_t cut = path.find_last_of(L"/\\");
  return cut == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, cut));
}

void startWithHugePages(char** argv) {
  // Every sheet writes page matrices of several megabytes into fresh heap; in 4 kB pages each
  // costs a thousand page faults, and with sheets side by side the faults queue on the address
  // space's lock (a tenth of the CPU time and more on many cores). glibc backs its heap with huge
  // pages only when its environment asks before the process starts. The marker keeps a start
  // that glibc refuses the tunable (a secure start drops it) from starting again forever.
  constexpr const char* kMarker = "PAGEWRIGHT_HEAP_ASKED";
  constexpr const char* kTunable = "glibc.malloc.hugetlb=1";
  if (argv == nullptr || argv[0] == nullptr || std::getenv(kMarker) != nullptr) return;
  const char* had = std::getenv("GLIBC_TUNABLES");
  const std::string before = had ? had : "";
  if (before.find("glibc.malloc.hugetlb") != std::string::npos) return;  // the caller chose
  const std::string tunables = before.empty() ? kTunable : before + ":" + kTunable;
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0 || setenv(kMarker, "1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: the program goes on without, in the environment it was given.
  if (had) {
    setenv("GLIBC_TUNABLES", before.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
  unsetenv(kMarker);
}

int RunApp(const EntryPoints& e, unsigned hostCheckPeriodMs) {
  // Page matrices of a few megabytes come and go with every sheet on many threads. A fixed
  // threshold stops the allocator from moving it after the first large free.
  mallopt(M_MMAP_THRESHOLD, kPageMatrixMmapThreshold);
  mallopt(M_ARENA_MAX, kArenas);
  try {
    // A Windows program's writes to a closed pipe fail; they do not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Never deleted: the tasks it hands itself to (the scan-control task, the runs and what they
    // start) may still use it after RunApp returns, until endProcess ends them all; destroying it
    // could pull a queue or a window from under a task that still waits on it.
    ShellState& s = *new ShellState(e, hostCheckPeriodMs);

    Arguments args;
    if (args.argc < 3) return 0;
    std::string mode = wideToUtf8(args.argv[1]);
    if (mode == kPrinterModeArg) {
      runPrinterMode(s, args);
      return 0;
    }
    HWND hostWindow = FindWindowW(nullptr, args.argv[2]);
    if (hostWindow == nullptr) return 0;
    s.g_hIPC.store(hostWindow);
    if (mode != kScanModeArg) return 0;
    runScanMode(s, args);
  } catch (const std::exception& e) {
    Println("RunApp:", e);
  } catch (...) {
    Println("RunApp: unknown fault");
  }
  return 0;
}

void endProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace pw
