// Helpers shared by the platform tests: a message namespace of this test process alone, and
// the peer program that plays the other process.
#pragma once

#include <string>

#include "utf.h"
#include "windows.h"

namespace pwtest {

// Starts the peer program (found beside the test, named with ".exe" as the system names it)
// with the arguments given as one command line. The destructor ends a peer that still runs.
class Peer {
 public:
  explicit Peer(const std::wstring& arguments);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return pi_.hProcess != nullptr; }
  HANDLE process() const { return pi_.hProcess; }
  DWORD processId() const { return pi_.dwProcessId; }
  // Waits (handling sent messages meanwhile) and returns the exit code, or -1 on time-out.
  int finish(DWORD ms = 20000);

 private:
  PROCESS_INFORMATION pi_{};
};

// Polls FindWindowW until a window shows up; null after ms.
HWND waitForWindow(LPCWSTR className, LPCWSTR title, int ms = 10000);

std::wstring hexHandle(HWND hwnd);

// Registers a class once per process (tests of one binary share it).
void ensureClass(LPCWSTR name, WNDPROC proc);

}  // namespace pwtest
