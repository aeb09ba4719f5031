// The state of Pagewright's shell: the windows it talks to, the driver process, the shell's
// flags, the scan-control queue, the reply slots of its requests and the entry points RunApp was
// given. RunApp makes the one of the process; the window procedure reaches it through its window
// (GWLP_USERDATA), the shell's tasks and its host link are handed it. What the recognition runs
// share (the picture queues, the folder-mode settings, ...) is the run context the entry points
// carry (recognition/run_context.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "entry_points.h"
#include "picture_queues.h"
#include "queue.h"
#include "windows.h"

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
    char* text = nullptr;      // newString copy, or null; the caller releases it with delString
    bool outOfMemory = false;  // the copy could not be made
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

struct ProcessQueues {
  // Scan control: 1 scan another batch, 0 (or less) stop.
  BoundedQueue<int> next{kProcessQueueCapacity};
};

struct ShellState {
  // e: the entry points the shell hands on (a copy, sharing their run context); hostCheckPeriod:
  // the period of the host look (timer 7011).
  ShellState(const EntryPoints& e, unsigned hostCheckPeriod);
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;

  // ---- Windows. ----
  // Host window found by title at start; cleared by the host look once the host is gone. Read by
  // every task that posts or sends to the host, so it is one atomic word.
  std::atomic<HWND> g_hIPC{nullptr};
  // Pagewright's own hidden window (scan mode). Written before the scan-control task starts.
  HWND g_hWnd = nullptr;
  // driver's window as WM_DRIVER_HWND announced it; null until then and after a new driver starts.
  std::atomic<HWND> drvHwnd{nullptr};

  // ---- driver. ----
  std::wstring dirver_cmd;  // command line that starts driver
  STARTUPINFOW startup_info{};
  // The driver process record; its handle is null while no driver was started. Guarded by
  // driverMutex: the scan-control task starts drivers, the window thread watches and stops them.
  PROCESS_INFORMATION process_info{};
  std::mutex driverMutex;
  // True from the start (or restart) of driver, or from WM_NEXT_ACQUIRE, until driver reports
  // the end of that batch. A driver that ends while it is still true never will.
  std::atomic<bool> driverBatchOpen{false};
  // Set by StopAcquire: a driver that then ends without its end report has ended the batch, it
  // has not failed.
  std::atomic<bool> stopRequested{false};

  // ---- Shell flags. ----
  // True once the message loop has ended: no driver is started any more, no put waits.
  std::atomic<bool> shellEnding{false};
  // Period of the host look (timer 7011, and the one of the window thread waiting on a full
  // queue): the net under WM_HOST_WINDOW_ENDED. Tests of that message lengthen it.
  std::atomic<unsigned> hostCheckPeriodMs;
  // When the window thread, waiting on a full queue, last looked for the host (window thread
  // only); the first wait starts the period.
  std::optional<std::chrono::steady_clock::time_point> lastHostCheck;

  // ---- Queues. ----
  ProcessQueues queues;
  ReplySlots replySlots;

  // The entry points RunApp was given, with the shell's own host link (shellHostLink).
  EntryPoints entries;
  // The host look as the result-picture writers ask it (SheetContext::setHostCheck).
  std::function<bool()> hostLook;
};

}  // namespace pw
