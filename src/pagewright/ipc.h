// Pagewright's side of the message protocol: the window procedure, the requests that tasks make
// of the host, and scan control (the scan-control task cPro and the driver process).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "queue.h"
#include "windows.h"
#include "worker_state.h"

namespace pw {

// ---- Reply slots of synchronous requests. ----
// A request owns one slot from before its send until after it; the host's reply names the slot
// by a 32-bit token (the host is a 32-bit program and hands wParam back as 32 bits). A reply is
// taken only while its request waits: a late, repeated or made-up token finds no slot.
class ReplySlots {
 public:
  // A fresh token (never 0, never one that is waiting) with an empty slot.
  uint32_t open();
  // Window thread: stores a zero-terminated copy of the payload in the waiting slot; a payload of
  // 0 bytes leaves it empty. False when no request with that token waits.
  bool deliver(uint32_t token, const void* data, size_t size);
  struct Content {
    char* text = nullptr;       // newString copy, or null; the caller releases it with delString
    bool outOfMemory = false;   // the copy could not be made
  };
  // Ends the wait of the request: later replies with its token are ignored.
  Content close(uint32_t token);
  size_t waiting() const;

 private:
  struct Slot {
    char* text = nullptr;
    bool outOfMemory = false;
  };
  mutable std::mutex m_;
  std::unordered_map<uint32_t, Slot> slots_;
  uint32_t next_ = 0;
  bool seeded_ = false;
};
ReplySlots& replySlots();

// Zero-terminated copy of n bytes (null in, null out; null when memory runs out).
char* newString(const char* bytes, size_t n);
void delString(char* s);

// ---- Functions offered to the recognition runs (any task). ----
// Posts msg to the host window; the result is ignored.
void PostNotify(UINT msg, WPARAM wParam, LPARAM lParam);

// Sends WM_GET_CONFIG (lParam = kind) and returns the host's reply.
ConfigResult GetConfig(int kind);

// Asks the host for the template of paperKey (the key less its last byte is sent) and waits,
// as long as the host's download takes. A key shorter than 2 bytes sends nothing.
FormatModelResult QueryFormatModel(std::string_view paperKey);

// Sends one result record (COPYDATA_WRITE_CHECK_JOB).
CheckJobResult WriteCheckJob(std::string_view paperKey, std::string_view batchSeq, int quality, std::string_view resultJson);

// How long NextAcquire waits for a driver that has reported the end of its batch to end, before
// it asks that driver for another batch instead of starting a new one.
inline constexpr DWORD kDriverEndGraceMs = 2000;

// Scan control; all three run on the scan-control task.
int StartAcquire();  // 1 started, 0 driver could not be started
int NextAcquire();   // 0
int StopAcquire();   // 0

// ---- Entry points of the window procedure and the shell. ----
void cbStartScan();  // starts the scan-control task
void cbNextScan();   // 1 on next
void cbExitScan();   // 0 on next
LRESULT cbWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Scan-control task: one recognition run per batch, driver started, continued and stopped.
void cPro();

// Window thread, while a queue it puts on is full: answers the messages sent to this thread
// (host replies, driver reports), leaving posted ones, and tells whether to go on waiting: not
// once the shell is ending or the host window has gone (WM_HOST_WINDOW_ENDED, or the host look).
bool keepWaitingOnWindowThread();

// The shell's own functions as the host link of intake and the runs.
HostLink shellHostLink();

// True once the message loop has ended: no driver is started any more, no put waits.
extern std::atomic<bool> shellEnding;
// Host still there? Clears g_hIPC when it has gone.
bool hostAlive();

// Posted to our own window by the message layer when the host window ends (destroyed, or its
// process ended), so that the process ends with its host and not at the next look (timer 7011).
// Only ever posted within the process; not a protocol message.
inline constexpr UINT WM_HOST_WINDOW_ENDED = WM_APP + 1;
// Period of the host look (timer 7011, and the one of a window thread waiting on a full queue):
// the net under the message above. Tests of that message lengthen it.
extern std::atomic<unsigned> hostCheckPeriodMs;

// Timer 7011 also watches driver: a driver that ended without reporting the end of its batch is
// reported to intake as the end of the batch (after a stop) or as a scanner error.
void watchDriver();

}  // namespace pw
