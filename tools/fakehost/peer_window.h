// Window and process plumbing of the fake peers: the peer's own window, the process it starts
// and the events the log records about that process.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "peer_log.h"
#include "windows.h"

namespace pw::peer {

// A window's handle as it travels on command lines and in the log.
std::string hwndText(HWND h);

// Registers className for proc and creates the peer's window with that title; null when it
// cannot.
HWND createPeerWindow(WNDPROC proc, const wchar_t* className, const std::string& title);

// The start of a peer's main: log is the event log opened at logPath, and the peer's window is
// created as createPeerWindow does. A log that did not open or a window that could not be made
// goes to usage, which ends the program; noWindow is what it says of the window.
HWND openPeer(const PeerLog& log, const std::string& logPath, void (*usage)(const std::string&), WNDPROC proc,
              const wchar_t* className, const std::string& title, const char* noWindow);

// Starts the command line cmd. Logs "start-failed", or "started" with the command and the host
// window, and keeps only the process handle.
bool startPeerProcess(std::wstring cmd, HWND host, PeerLog& log, PROCESS_INFORMATION& pi);

// The "exited" event of an ended process, with the milliseconds since the host window was
// destroyed when destroyedAt is given.
nlohmann::json exitedEvent(HANDLE process, const std::chrono::steady_clock::time_point* destroyedAt);

// At the time limit: logs "timeout" and ends the process, waiting up to two seconds for it.
void endAtTimeLimit(PeerLog& log, HANDLE process);

}  // namespace pw::peer
