// Event log of the fake peers: one JSON object per line, appended with one write each, so
// several processes may share a file. Every event carries "t", milliseconds since the log opened,
// and "pid".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pw::peer {

class PeerLog {
 public:
  // An empty path logs to standard error.
  explicit PeerLog(const std::string& path);
  ~PeerLog();
  PeerLog(const PeerLog&) = delete;
  PeerLog& operator=(const PeerLog&) = delete;

  bool ok() const { return fd_ >= 0; }
  void write(nlohmann::json event);

 private:
  int fd_ = -1;
  bool own_ = false;
  std::chrono::steady_clock::time_point start_;
};

// Name of a protocol message, or "0x...." for any other.
std::string messageName(unsigned msg);
// Name of a WM_COPYDATA kind as seen by the receiver named (host or worker).
std::string copyDataName(unsigned long dwData, bool toHost);

// Whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& out);

}  // namespace pw::peer
