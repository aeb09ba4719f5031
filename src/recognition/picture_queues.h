// Where pictures wait between intake and the recognition run: driverChan (decoded pictures and
// batch markers, in order) and middleLayerChan (JPEG streams before the decode task), and the
// folder-mode settings that intake reads picture files by. The shell fills the settings at
// start; intake and the runs own the queues.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "queue.h"
#include "types.h"

namespace pw {

// One picture (idx 0), the end of a batch (idx 1) or a scanner error (idx > 1).
struct driverChanInfo {
  int idx = 0;
  SrcMatrixInfo srcMatrix;
  size_t budgetBytes = 0;  // what the decode task charged to the decoded-picture budget
};
// One JPEG stream (sta 0, data owned by the record) or the end of a batch (sta 1).
struct middleLayerChanInfo {
  std::vector<uint8_t> data;
  int sta = 0;
};

inline constexpr size_t kProcessQueueCapacity = 1000;

// Decoded JPEG sides waiting on driverChan are held to this many bytes: the decode task waits
// before handing on another while more waits (one side is always let through). A scanner or a
// picture folder faster than the judging would otherwise fill the 1000 entries with decoded
// sides, gigabytes of them, while the compressed streams wait cheaply on middleLayerChan.
inline constexpr size_t kDecodedBudgetBytes = 256u << 20;

class DecodedBudget {
 public:
  void acquire(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return used_ == 0 || used_ + n <= kDecodedBudgetBytes; });
    used_ += n;
  }
  void release(size_t n) {
    {
      std::lock_guard lock(m_);
      used_ -= n < used_ ? n : used_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  size_t used_ = 0;
};

struct PictureQueues {
  BoundedQueue<driverChanInfo> driverChan{kProcessQueueCapacity};
  BoundedQueue<middleLayerChanInfo> middleLayerChan{kProcessQueueCapacity};
  DecodedBudget decoded;

  // The run's one way to take from driverChan: gives back what the picture held of the budget.
  std::optional<driverChanInfo> takeDriverChan() {
    auto item = driverChan.take();
    if (item && item->budgetBytes > 0) decoded.release(item->budgetBytes);
    return item;
  }
};
// Made once, at the first call (the shell calls it at process start), and never destroyed, so no
// exit path can pull a queue from under a task that still waits on it.
PictureQueues& pictureQueues();

// ---- Folder mode (written by the shell before scanning starts, except scanFilenameIdx). ----
extern std::wstring scanPath;        // picture folder; empty means the scanner is used
extern int32_t scanStartIdx;         // scan.ini start - 1 (0 when scan.ini was not read)
// Next file index; -1 means folder reading has ended. Set by scan control, read and advanced by
// the window thread.
extern std::atomic<int32_t> scanFilenameIdx;
extern std::wstring file_pattern;    // scan.ini pattern
extern int32_t pattern_replace;      // number of '*' in the pattern
extern std::optional<size_t> scanImgExtPos;  // position of the pattern's last '.'
extern int32_t scanImgExt;           // 1 when the text after that '.' is a JPEG extension

// Window thread: puts item on a queue; while the queue is full, keepWaiting answers the messages
// sent to this thread (host replies, driver reports), so a full queue can never hold up a request
// that the queue's reader waits on. Gives up (false, item kept) when the queue is closed or
// keepWaiting says so.
template <class T>
bool putFromWindowThread(BoundedQueue<T>& q, T& item, const std::function<bool()>& keepWaiting) {
  for (;;) {
    if (q.putFor(item, std::chrono::milliseconds(5))) return true;
    if (q.closed() || !keepWaiting()) return false;
  }
}

}  // namespace pw
