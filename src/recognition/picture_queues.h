// Where pictures wait between intake and the recognition run: driverChan (decoded pictures and
// batch markers, in order) and middleLayerChan (JPEG streams before the decode task). They are
// part of the run context (run_context.h); intake and the runs own them.
#pragma once

#include <algorithm>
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
  size_t budgetBytes = 0;  // what the picture holds of the decoded-side budget; 0 for a marker
};
// One JPEG stream (sta 0, data owned by the record) or the end of a batch (sta 1).
struct middleLayerChanInfo {
  std::vector<uint8_t> data;
  int sta = 0;
  size_t budgetBytes = 0;  // what the stream holds of the stream budget; 0 for a marker
};

inline constexpr size_t kProcessQueueCapacity = 1000;

// What may wait between intake and the run, by bytes as well as by entries: a scanner or a
// picture folder faster than the judging would otherwise fill the 1000 entries of each queue,
// gigabytes of decoded sides. Intake waits instead, so a batch of any size takes the same
// memory. A decoded 200-dpi A4 side holds about 3.9 MB (11.6 MB while it is decoded); the sheets
// being judged hold their sides' part too (at most half the sides, see SheetWindow), and a few
// sheets ahead keep the judging busy; the compressed streams behind them are small, and a few
// dozen of them keep the decoding busy.
inline constexpr size_t kDecodedBudgetBytes = 256u << 20;
inline constexpr size_t kDecodedBudgetSides = 24;
inline constexpr size_t kStreamBudgetBytes = 16u << 20;
inline constexpr size_t kStreamBudgetStreams = 256;

// Bytes and entries held by what waits on one queue. One entry is always let through, however
// big, so that no picture can block intake for ever.
class ByteBudget {
 public:
  ByteBudget(size_t maxBytes, size_t maxEntries) : maxBytes_(maxBytes), maxEntries_(maxEntries) {}

  void acquire(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return fits(n); });
    take(n);
  }
  // As acquire, waiting at most for; false (nothing taken) when it did not fit in time.
  template <class Rep, class Period>
  bool acquireFor(size_t n, std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, d, [&] { return fits(n); })) return false;
    take(n);
    return true;
  }
  void release(size_t n) {
    {
      std::lock_guard lock(m_);
      used_ -= n < used_ ? n : used_;
      if (entries_ > 0) --entries_;
    }
    cv_.notify_all();
  }
  size_t usedBytes() const {
    std::lock_guard lock(m_);
    return used_;
  }
  size_t entries() const {
    std::lock_guard lock(m_);
    return entries_;
  }

 private:
  bool fits(size_t n) const { return entries_ == 0 || (entries_ < maxEntries_ && used_ + n <= maxBytes_); }
  void take(size_t n) {
    used_ += n;
    ++entries_;
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  const size_t maxBytes_;
  const size_t maxEntries_;
  size_t used_ = 0;
  size_t entries_ = 0;
};

// What a decoded side holds of the decoded-side budget.
size_t decodedBytes(const SrcMatrixInfo& side);

struct PictureQueues {
  BoundedQueue<driverChanInfo> driverChan{kProcessQueueCapacity};
  BoundedQueue<middleLayerChanInfo> middleLayerChan{kProcessQueueCapacity};
  ByteBudget decoded{kDecodedBudgetBytes, kDecodedBudgetSides};
  ByteBudget streams{kStreamBudgetBytes, kStreamBudgetStreams};

  // The run's one way to take from driverChan: gives back what the picture held of the budget.
  std::optional<driverChanInfo> takeDriverChan() {
    auto item = driverChan.take();
    if (item && item->budgetBytes > 0) decoded.release(item->budgetBytes);
    return item;
  }
  // As takeDriverChan, but the picture keeps its part of the budget: the caller hands it to a
  // HeldSides, which gives it back when the sheet is done with.
  std::optional<driverChanInfo> takeDriverChanHeld() { return driverChan.take(); }
  // The decode task's one way to take from middleLayerChan (and not to wait, the second).
  std::optional<middleLayerChanInfo> takeMiddleLayerChan() {
    auto item = middleLayerChan.take();
    if (item && item->budgetBytes > 0) streams.release(item->budgetBytes);
    return item;
  }
  std::optional<middleLayerChanInfo> tryTakeMiddleLayerChan() {
    auto item = middleLayerChan.tryTake();
    if (item && item->budgetBytes > 0) streams.release(item->budgetBytes);
    return item;
  }
};
// What the sides of one sheet hold of the decoded-side budget, given back when the sheet is
// done with (or when this goes): a sheet being judged counts against the budget as the pictures
// waiting for it do, so sheets judged side by side cannot take memory beyond it.
class HeldSides {
 public:
  HeldSides() = default;
  // Sides taken off driverChan hold their part of budget (PictureQueues::decoded).
  explicit HeldSides(ByteBudget& budget) : budget_(&budget) {}
  HeldSides(HeldSides&& o) noexcept : budget_(o.budget_), bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  HeldSides& operator=(HeldSides&& o) noexcept {
    if (this != &o) {
      release();
      budget_ = o.budget_;
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  HeldSides(const HeldSides&) = delete;
  HeldSides& operator=(const HeldSides&) = delete;
  ~HeldSides() { release(); }

  // A side's part (nothing for 0: markers and sides that hold none); needs the budget.
  void add(size_t bytes) {
    if (bytes > 0) bytes_.push_back(bytes);
  }
  void release() {
    for (size_t b : bytes_) budget_->release(b);
    bytes_.clear();
  }
  // Gives back the part of one side (bytes, as added) and keeps the others'.
  void releaseOne(size_t bytes) {
    auto it = std::find(bytes_.begin(), bytes_.end(), bytes);
    if (it == bytes_.end()) return;
    budget_->release(bytes);
    bytes_.erase(it);
  }
  size_t sides() const { return bytes_.size(); }

 private:
  ByteBudget* budget_ = nullptr;  // set whenever a side was added
  std::vector<size_t> bytes_;
};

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
