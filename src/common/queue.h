// Bounded blocking queue joining Pagewright's tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace pw {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Blocks while full. Returns false (and drops v) once the queue is closed.
  bool put(T v) {
    std::unique_lock lk(m_);
    notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Returns false at once when full or closed.
  bool tryPut(T v) {
    std::lock_guard lk(m_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Waits at most d for room. Moves v in only on success, so the caller keeps it otherwise.
  template <class Rep, class Period>
  bool putFor(T& v, std::chrono::duration<Rep, Period> d) {
    std::unique_lock lk(m_);
    if (!notFull_.wait_for(lk, d, [&] { return closed_ || q_.size() < cap_; })) return false;
    if (closed_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Blocks while empty. Returns nothing once the queue is closed and drained.
  std::optional<T> take() {
    std::unique_lock lk(m_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }

  std::optional<T> tryTake() {
    std::lock_guard lk(m_);
    return popLocked();
  }

  template <class Rep, class Period>
  std::optional<T> takeFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lk(m_);
    notEmpty_.wait_for(lk, d, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }

  // Blocks until an item, the close or a wake(); returns nothing for the latter two. A wake that
  // came while nobody waited is kept for the next call, so work that ends beside the queue is
  // never missed.
  std::optional<T> takeOrWake() {
    std::unique_lock lk(m_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty() || woken_; });
    woken_ = false;
    return popLocked();
  }

  // Ends the wait of takeOrWake without an item: work beside the queue has finished.
  void wake() {
    std::lock_guard lk(m_);
    woken_ = true;
    notEmpty_.notify_all();
  }

  // Wakes every waiter; later puts fail, takes drain what is left.
  void close() {
    std::lock_guard lk(m_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  bool closed() const {
    std::lock_guard lk(m_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard lk(m_);
    return q_.size();
  }
  size_t capacity() const { return cap_; }

 private:
  std::optional<T> popLocked() {
    if (q_.empty()) return std::nullopt;
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }

  const size_t cap_;
  mutable std::mutex m_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
  bool closed_ = false;
  bool woken_ = false;
};

}  // namespace pw
