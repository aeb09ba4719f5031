// A bare connection to the web service, for requests that no ordinary client would send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace pw::test {

using Clock = std::chrono::steady_clock;

// Talks to a port on the loopback address through a blocking socket, sending bytes exactly as
// given and cutting HTTP replies out of what comes back. Received bytes gather in one buffer, from
// which each complete reply is removed, so answers that arrive together are handed out one by one.
// Both waiting methods turn their seconds into a fixed deadline and share one reader, which also
// records the end of the connection. Check ok() before sending; the free functions below take a
// reply apart.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool ok() const { return ok_; }
  bool send(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the service has closed would raise SIGPIPE
      // and end the test program.
      ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // One whole reply (head and a body of Content-Length bytes), or what came before the
  // connection ended or `seconds` passed.
  std::string reply(int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      size_t head = in_.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t len = 0;
        size_t at = lowerFind(in_.substr(0, head), "content-length:");
        // The position found in the lowercased copy also fits the original text; 15 is the length
        // of "content-length:", and stoul skips the space after it.
        if (at != std::string::npos) len = std::stoul(in_.substr(at + 15));
        if (in_.size() >= head + 4 + len) {
          std::string r = in_.substr(0, head + 4 + len);
          in_.erase(0, head + 4 + len);
          return r;
        }
      }
      if (!readSome(end)) return in_;
    }
  }
  // Waits until the service closes the connection; false when it is still open after `seconds`.
  bool closedWithin(int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (readSome(end)) {
    }
    return closed_;
  }
  bool closed() const { return closed_; }

 private:
  static size_t lowerFind(std::string s, const std::string& what) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s.find(what);
  }
  // Does one poll and one recv at most; false means deadline, error or end, and closed_ tells the
  // end apart.
  bool readSome(Clock::time_point end) {
    if (closed_) return false;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (ms <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
  std::string in_;
};

inline int statusOf(const std::string& reply) {
  // An empty or cut-off reply gives 0, which no real status equals.
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}
inline nlohmann::json bodyOf(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  // The final false makes bad JSON a discarded value instead of an exception.
  return at == std::string::npos ? nlohmann::json() : nlohmann::json::parse(reply.substr(at + 4), nullptr, false);
}

}  // namespace pw::test
