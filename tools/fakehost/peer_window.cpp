/*
 * Creates a peer's window, starts a child process and builds the log events about that child.
 * openPeer comes first and gives the window, startPeerProcess then leaves an open process handle
 * in pi, and exitedEvent and endAtTimeLimit work on such a handle. None of them closes the process
 * handle, so that stays with the caller.
 */
#include "peer_window.h"

#include <cstdint>

#include "protocol.h"
#include "utf.h"

namespace pw::peer {

std::string hwndText(HWND h) { return formatHwndHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))); }

HWND createPeerWindow(WNDPROC proc, const wchar_t* className, const std::string& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className;
  RegisterClassW(&wc);
  const std::wstring wtitle = utf8ToWide(title);
  return CreateWindowExW(0, className, wtitle.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

HWND openPeer(const PeerLog& log, const std::string& logPath, void (*usage)(const std::string&), WNDPROC proc,
              const wchar_t* className, const std::string& title, const char* noWindow) {
  if (!log.ok()) usage("cannot open log " + logPath);
  HWND window = createPeerWindow(proc, className, title);
  if (window == nullptr) usage(noWindow);
  return window;
}

// cmd is taken by value because CreateProcessW needs a writable command line.
bool startPeerProcess(std::wstring cmd, HWND host, PeerLog& log, PROCESS_INFORMATION& pi) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  pi = PROCESS_INFORMATION{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    log.write({{"ev", "start-failed"}, {"command", wideToUtf8(cmd)}});
    return false;
  }
  CloseHandle(pi.hThread);
  log.write({{"ev", "started"}, {"command", wideToUtf8(cmd)}, {"host", hwndText(host)}});
  return true;
}

// Call this once the process has ended: for a running one GetExitCodeProcess gives STILL_ACTIVE
// (259) as the code.
nlohmann::json exitedEvent(HANDLE process, const std::chrono::steady_clock::time_point* destroyedAt) {
  DWORD exitCode = 0;
  GetExitCodeProcess(process, &exitCode);
  nlohmann::json ev{{"ev", "exited"}, {"code", exitCode}};
  if (destroyedAt != nullptr)
    ev["msSinceDestroy"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *destroyedAt).count();
  return ev;
}

void endAtTimeLimit(PeerLog& log, HANDLE process) {
  log.write({{"ev", "timeout"}});
  // TerminateProcess only starts the ending, so the wait follows; the process then reports exit
  // code 9.
  TerminateProcess(process, 9);
  WaitForSingleObject(process, 2000);
}

}  // namespace pw::peer
