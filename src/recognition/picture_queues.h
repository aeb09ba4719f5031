// Where pictures wait between intake and the recognition run: driverChan (decoded pictures and
// batch markers, in order) and middleLayerChan (JPEG streams before the decode task), and the
// folder-mode settings that intake reads picture files by. The shell fills the settings at
// start; intake and the runs own the queues.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
};
// One JPEG stream (sta 0, data owned by the record) or the end of a batch (sta 1).
struct middleLayerChanInfo {
  std::vector<uint8_t> data;
  int sta = 0;
};

inline constexpr size_t kProcessQueueCapacity = 1000;

struct PictureQueues {
  BoundedQueue<driverChanInfo> driverChan{kProcessQueueCapacity};
  BoundedQueue<middleLayerChanInfo> middleLayerChan{kProcessQueueCapacity};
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
