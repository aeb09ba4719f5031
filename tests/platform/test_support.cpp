/*
 * Sets up a message namespace for the test process and runs the peer program inside it. A static
 * object changes the environment during static initialisation, so peers started later inherit the
 * new name. Peer owns the two handles from CreateProcessW and treats a null process handle as "not
 * started" throughout. The window helpers let a test register its own class and find a window that
 * a peer creates in its own time.
 */
#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pwtest {
namespace {

// Every test process gets a namespace of its own, also when ctest runs the cases of one binary
// side by side; its peers inherit it. The folder goes when the process ends.
void removeNamespace() {
  std::string dir = pw::messageNamespaceDir();
  // The error code form does not throw on a file system error, which an exit handler must not do.
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

struct NamespaceSetup {
  NamespaceSetup() {
    const char* base = std::getenv("PW_MSG_NAMESPACE");
    // With the variable unset, process 1234 uses "platform-test-1234"; a name already set becomes
    // the prefix instead.
    std::string ns = std::string(base != nullptr ? base : "platform-test") + "-" + std::to_string(::getpid());
    ::setenv("PW_MSG_NAMESPACE", ns.c_str(), 1);
    std::atexit(removeNamespace);
  }
} g_namespaceSetup;

}  // namespace

Peer::Peer(const std::wstring& arguments) {
  std::wstring cmd = L"platform_peer.exe " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi_))
    pi_ = PROCESS_INFORMATION{};
}

Peer::~Peer() {
  if (pi_.hProcess == nullptr) return;
  // A peer that still runs is ended and waited for, so it does not outlive the test.
  if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, INFINITE);
  }
  CloseHandle(pi_.hThread);
  CloseHandle(pi_.hProcess);
}

int Peer::finish(DWORD ms) {
  if (pi_.hProcess == nullptr) return -1;
  // The peer may itself be waiting for this thread to answer a sent message; a plain wait would
  // then block both.
  if (pw::waitDispatchingSent(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<int>(code);
}

HWND waitForWindow(LPCWSTR className, LPCWSTR title, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The lookup comes before the time check, so it runs at least once even with a limit of 0.
    if (HWND h = FindWindowW(className, title)) return h;
    if (std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::wstring hexHandle(HWND hwnd) {
  wchar_t buf[16];
  swprintf(buf, 16, L"%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hwnd)));
  return buf;
}

void ensureClass(LPCWSTR name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour used as a brush is passed as its index plus one, which keeps index 0 apart
  // from a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = name;
  RegisterClassExW(&wc);  // fails harmlessly when the class is there already
}

}  // namespace pwtest
