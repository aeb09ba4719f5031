// Picture captchas: the characters they use, their text and their PNG picture, and the
// bounded, expiring store that holds the secrets shown in them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace ws {

// The characters a captcha may show: letters and digits that are not easily taken for one
// another and that the picture font draws, each in its own shape.
const std::string& captchaAlphabet();
// A random text of n characters of the alphabet.
std::string captchaText(size_t n);
// The picture of a captcha text as PNG bytes.
std::string captchaPng(const std::string& text);

// Where each character cell of captchaPng lies (x from, x to), for checking the picture.
struct CaptchaCell {
  int x0, x1, y0, y1;
};
CaptchaCell captchaCell(size_t index);

// Values by key that live until a time; at most `cap` of them, the oldest going first. Lookup
// is by key, and what has expired is dropped from the front as new values come in.
template <class T>
class ExpiringStore {
 public:
  explicit ExpiringStore(size_t cap) : cap_(cap) {}

  void put(const std::string& key, T value, int64_t expires, int64_t now) {
    dropExpired(now);
    while (map_.size() >= cap_ && !order_.empty()) dropFront();
    map_[key] = {std::move(value), expires, ++serial_};
    order_.push_back({key, serial_});
    // Values taken out by key leave their place in the order behind; it is tidied now and then.
    if (order_.size() > 2 * cap_) {
      std::deque<std::pair<std::string, uint64_t>> live;
      for (auto& o : order_) {
        auto it = map_.find(o.first);
        if (it != map_.end() && it->second.serial == o.second) live.push_back(std::move(o));
      }
      order_.swap(live);
    }
  }
  // The live value of the key, or null.
  T* find(const std::string& key, int64_t now) {
    auto it = map_.find(key);
    if (it == map_.end() || it->second.expires <= now) return nullptr;
    return &it->second.value;
  }
  // Also an expired value (the caller decides).
  T* findAny(const std::string& key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second.value;
  }
  // The live value put last, or null.
  const T* newest(int64_t now) const {
    const Entry* best = nullptr;
    for (const auto& [k, e] : map_)
      if (e.expires > now && (!best || e.serial > best->serial)) best = &e;
    return best ? &best->value : nullptr;
  }
  void setExpires(const std::string& key, int64_t expires) {
    auto it = map_.find(key);
    if (it != map_.end()) it->second.expires = expires;
  }
  bool erase(const std::string& key) { return map_.erase(key) > 0; }
  size_t size() const { return map_.size(); }
  template <class F>
  void forEach(F f) const {
    for (const auto& [k, e] : map_) f(e.value);
  }
  void dropExpired(int64_t now) {
    // Entries are checked in the order they came; one that lives longer stops the walk, so a
    // request costs at most the entries that have expired.
    while (!order_.empty()) {
      auto it = map_.find(order_.front().first);
      if (it != map_.end() && it->second.serial == order_.front().second && it->second.expires > now) break;
      dropFront();
    }
  }

 private:
  struct Entry {
    T value;
    int64_t expires;
    uint64_t serial;
  };
  void dropFront() {
    auto it = map_.find(order_.front().first);
    if (it != map_.end() && it->second.serial == order_.front().second) map_.erase(it);
    order_.pop_front();
  }
  size_t cap_;
  uint64_t serial_ = 0;
  std::unordered_map<std::string, Entry> map_;
  std::deque<std::pair<std::string, uint64_t>> order_;
};

}  // namespace ws
