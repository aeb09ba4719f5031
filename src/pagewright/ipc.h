// Pagewright's side of the message protocol: the window procedure, the requests that tasks make
// of the host, and scan control (the scan-control task cPro and the driver process). Each works
// on the shell state it is handed (worker_state.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "queue.h"
#include "windows.h"
#include "worker_state.h"

namespace pw {

// Zero-terminated copy of n bytes (null in, null out; null when memory runs out).
char* newString(const char* bytes, size_t n);
void delString(char* s);

// ---- Functions offered to the recognition runs (any task), through the shell's host link. ----
// Posts msg to the host window; the result is ignored.
void PostNotify(ShellState& s, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends WM_GET_CONFIG (lParam = kind) and returns the host's reply.
ConfigResult GetConfig(ShellState& s, int kind);

// Asks the host for the template of paperKey (the key less its last byte is sent) and waits,
// as long as the host's download takes. A key shorter than 2 bytes sends nothing.
FormatModelResult QueryFormatModel(ShellState& s, std::string_view paperKey);

// Sends one result record (COPYDATA_WRITE_CHECK_JOB).
CheckJobResult WriteCheckJob(ShellState& s, std::string_view paperKey, std::string_view batchSeq, int quality,
                             std::string_view resultJson);

// How long NextAcquire waits for a driver that has reported the end of its batch to end, before
// it asks that driver for another batch instead of starting a new one.
inline constexpr DWORD kDriverEndGraceMs = 2000;

// Scan control; all three run on the scan-control task.
int StartAcquire(ShellState& s);  // 1 started, 0 driver could not be started
int NextAcquire(ShellState& s);   // 0
int StopAcquire(ShellState& s);   // 0

// ---- Entry points of the window procedure and the shell. ----
void cbStartScan(ShellState& s);  // starts the scan-control task
void cbNextScan(ShellState& s);   // 1 on next
void cbExitScan(ShellState& s);   // 0 on next
// The window procedure of Pagewright's own window: the shell state is the window's
// GWLP_USERDATA; before it is set the window has only the default handling.
LRESULT cbWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Scan-control task: one recognition run per batch, driver started, continued and stopped.
void cPro(ShellState& s);

// Window thread, while a queue it puts on is full: answers the messages sent to this thread
// (host replies, driver reports), leaving posted ones, and tells whether to go on waiting: not
// once the shell is ending or the host window has gone (WM_HOST_WINDOW_ENDED, or the host look).
bool keepWaitingOnWindowThread(ShellState& s);

// The shell's own functions on s as the host link of intake and the runs.
HostLink shellHostLink(ShellState& s);

// Host still there? Clears g_hIPC when it has gone.
bool hostAlive(ShellState& s);

// Posted to our own window by the message layer when the host window ends (destroyed, or its
// process ended), so that the process ends with its host and not at the next look (timer 7011).
// Only ever posted within the process; not a protocol message.
inline constexpr UINT WM_HOST_WINDOW_ENDED = WM_APP + 1;
// Timer 7011 also watches driver: a driver that ended without reporting the end of its batch is
// reported to intake as the end of the batch (after a stop) or as a scanner error.
void watchDriver(ShellState& s);

}  // namespace pw
