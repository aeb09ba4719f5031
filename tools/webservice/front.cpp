// The connection side of the web service (see front.h).
#include "front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstring>
#include <vector>

namespace ws {

using Clock = std::chrono::steady_clock;

struct Front::Conn {
  int fd = -1;
  std::string ip, localIp;
  int port = 0, localPort = 0;
  std::string buf;  // bytes read and not yet taken by the parser
  size_t pos = 0;   // how far the parser took buf
  Clock::time_point deadline;
  bool draining = false;  // refused: its input is read and dropped until it closes
  size_t served = 0;
  size_t headLen = 0;  // of the request being served
  size_t bodyCap = 0;  // body bytes that belong to it (an upper bound for a chunked body)
  bool chunked = false;
  std::string method, path;        // of the request being served
  Clock::time_point bodyDeadline;  // the whole body must be in by then
  size_t reserved = 0;             // room of the collect budget while its body is collected here
};

namespace {

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int msUntil(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// The request being served, read from what the reactor already holds and then from the socket,
// with the pauses and the body size that the route allows. Reading ends at the body's deadline;
// the reply is written against a deadline of its own, from its first byte on.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(Front::Conn& c, const FrontLimits& l) : c_(c), l_(l) {}
  bool is_readable() const override { return c_.pos < c_.buf.size() || waitFor(POLLIN); }
  bool is_writable() const override { return waitFor(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    // The head and at most bodyCap bytes after it belong to this request.
    const size_t allowed = c_.headLen + c_.bodyCap - std::min(taken_, c_.headLen + c_.bodyCap);
    if (allowed == 0) return -1;
    size = std::min(size, allowed);
    ssize_t n;
    if (c_.pos < c_.buf.size()) {
      n = static_cast<ssize_t>(std::min(size, c_.buf.size() - c_.pos));
      std::memcpy(ptr, c_.buf.data() + c_.pos, static_cast<size_t>(n));
      c_.pos += static_cast<size_t>(n);
    } else {
      if (!waitFor(POLLIN)) return -1;
      n = ::recv(c_.fd, ptr, size, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) n = ::recv(c_.fd, ptr, size, 0);
    }
    if (n > 0) taken_ += static_cast<size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!waitFor(POLLOUT)) return -1;
      ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
      written_ += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.ip;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.localIp;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.fd; }
  // Whether the whole body was taken (a chunked body's end is not known here).
  bool bodyTaken() const { return !c_.chunked && taken_ >= c_.headLen + c_.bodyCap; }

 private:
  bool waitFor(short what) const {
    if (what == POLLOUT && !replying_) {
      replying_ = true;
      replyStart_ = Clock::now();
    }
    for (;;) {
      int ms = l_.readSeconds * 1000;
      if (what == POLLIN) {
        ms = std::min(ms, msUntil(c_.bodyDeadline));
      } else {
        const auto replyEnd = replyStart_ + std::chrono::seconds(l_.replySeconds) +
                              std::chrono::milliseconds(written_ * 1000 / l_.minRate);
        ms = std::min(ms, msUntil(replyEnd));
      }
      if (ms == 0) return false;
      pollfd p{c_.fd, what, 0};
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 && (p.revents & (what | POLLHUP | POLLERR));
    }
  }
  Front::Conn& c_;
  const FrontLimits& l_;
  size_t taken_ = 0;
  size_t written_ = 0;
  mutable bool replying_ = false;
  mutable Clock::time_point replyStart_;
};

const char* reasonOf(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

}  // namespace

Front::Front(FrontLimits limits, BodyLimit limit, RefusalBody refusal)
    : lim_(limits), limit_(std::move(limit)), refusal_(std::move(refusal)) {}

Front::~Front() {
  for (auto& [fd, c] : waiting_) ::close(fd);
  if (listen_ >= 0) ::close(listen_);
  if (epoll_ >= 0) ::close(epoll_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool Front::process_and_close_socket(socket_t sock) {
  ::close(sock);
  return false;
}

int Front::bindLocal(int port) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return -1;
  // No SO_REUSEPORT: a port that another process holds must fail here, not be shared.
  int yes = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The queue of connections not yet accepted holds every client the service lets in, so a
  // burst of connects is never turned away by the kernel.
  const int backlog = static_cast<int>(lim_.maxConnections);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, backlog) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  nonBlocking(listen_);
  // cpp-httplib stops writing streamed replies once it sees no listening socket.
  svr_sock_ = listen_;
  return ntohs(a.sin_port);
}

void Front::wake() {
  uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
  }
}

void Front::stop() {
  stopping_ = true;
  if (wakeFd_ >= 0) wake();
}

void Front::run() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev);
  ev.data.fd = wakeFd_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
  pool_ = std::make_unique<httplib::ThreadPool>(lim_.workers);

  auto lastTrim = Clock::now();
  std::vector<epoll_event> events(256);
  while (!stopping_) {
    int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 200);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_) {
        acceptAll();
      } else if (fd == wakeFd_) {
        uint64_t v;
        while (::read(wakeFd_, &v, sizeof v) > 0) {
        }
      } else {
        auto it = waiting_.find(fd);
        if (it != waiting_.end()) readSome(it->second.get());
      }
    }
    std::deque<std::unique_ptr<Conn>> back;
    {
      std::lock_guard<std::mutex> g(backMu_);
      back.swap(back_);
    }
    for (auto& c : back) returned(std::move(c));
    sweep();
    // Freed request memory goes back to the system instead of staying in the heap's free lists.
    if (Clock::now() - lastTrim > std::chrono::seconds(2)) {
      ::malloc_trim(0);
      lastTrim = Clock::now();
    }
  }
  svr_sock_ = INVALID_SOCKET;
  ::close(listen_);
  listen_ = -1;
  for (auto& [fd, c] : waiting_) ::close(fd);
  {
    std::lock_guard<std::mutex> g(countMu_);
    open_ -= waiting_.size();
  }
  waiting_.clear();
  pool_->shutdown();
  std::lock_guard<std::mutex> g(backMu_);
  for (auto& c : back_) ::close(c->fd);
  back_.clear();
}

void Front::acceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // A reply goes out in several writes; none of them may wait for the client's delayed ACK.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    c->ip = ip;
    c->port = ntohs(peer.sin_port);
    sockaddr_in local{};
    len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    ::inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    c->localIp = ip;
    c->localPort = ntohs(local.sin_port);
    bool over;
    {
      std::lock_guard<std::mutex> g(countMu_);
      over = open_ >= lim_.maxConnections || perClient_[c->ip] >= lim_.perClient;
      ++open_;
      ++perClient_[c->ip];
    }
    c->deadline = Clock::now() + std::chrono::seconds(lim_.headSeconds);
    Conn* raw = c.get();
    watch(std::move(c));
    if (over) refuse(raw, 503);
  }
}

void Front::watch(std::unique_ptr<Conn> c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = c->fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
  waiting_[c->fd] = std::move(c);
}

void Front::closeConn(std::unique_ptr<Conn> c) {
  ::close(c->fd);
  std::lock_guard<std::mutex> g(countMu_);
  --open_;
  auto it = perClient_.find(c->ip);
  if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

void Front::readSome(Conn* c) {
  char chunk[16384];
  const int fd = c->fd;
  auto take = [&]() {
    auto it = waiting_.find(fd);
    std::unique_ptr<Conn> own = std::move(it->second);
    waiting_.erase(it);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    return own;
  };
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      if (c->draining) continue;
      c->buf.append(chunk, static_cast<size_t>(n));
      if (c->reserved == 0) {
        if (!headComplete(c)) continue;
        collect(c);
      }
      if (c->reserved > 0 && !bodyComplete(c)) {
        // A pause inside the body is bounded, and so is the whole body.
        c->deadline = std::min(Clock::now() + std::chrono::seconds(lim_.readSeconds), c->bodyDeadline);
        continue;
      }
      release(c);
      dispatch(take());
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    // End of input or an error: the connection is over.
    std::unique_ptr<Conn> own = take();
    release(own.get());
    closeConn(std::move(own));
    return;
  }
}

bool Front::collect(Conn* c) {
  if (c->chunked || c->bodyCap == 0 || limit_(c->method, c->path) > lim_.collectUpTo) return false;
  if (collected_ + c->bodyCap > lim_.collectBudget) return false;  // its worker reads it, as an upload's
  collected_ += c->bodyCap;
  c->reserved = c->bodyCap;
  return true;
}

bool Front::bodyComplete(const Conn* c) const { return c->buf.size() - c->pos >= c->headLen + c->bodyCap; }

void Front::release(Conn* c) {
  collected_ -= c->reserved;
  c->reserved = 0;
}

// Looks at the head once it is in: the route's body limit, a body that no header announces.
bool Front::headComplete(Conn* c) {
  if (c->draining) return false;
  size_t end = c->buf.find("\r\n\r\n", c->pos);
  if (end == std::string::npos) {
    if (c->buf.size() - c->pos > lim_.maxHead) refuse(c, 431);
    return false;
  }
  end += 4;
  const std::string head = c->buf.substr(c->pos, end - c->pos);
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    refuse(c, 400);
    return false;
  }
  const std::string method = line.substr(0, sp1);
  std::string path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  path = path.substr(0, path.find('?'));
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  Head h;
  h.method = method;
  h.path = path;
  if (size_t q = target.find('?'); q != std::string::npos) h.query = target.substr(q + 1);
  bool hasLength = false, chunked = false;
  unsigned long long length = 0;
  for (size_t at = lineEnd + 2; at + 2 < head.size();) {
    size_t e = head.find("\r\n", at);
    std::string field = head.substr(at, e - at);
    at = e + 2;
    size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    std::string name = field.substr(0, colon), value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    h.names.push_back(name);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    h.headers.emplace(name, value);
    if (name == "content-length") {
      char* stop = nullptr;
      errno = 0;
      length = std::strtoull(value.c_str(), &stop, 10);
      if (value.empty() || errno || (*stop && *stop != ' ' && *stop != '\t')) {
        refuse(c, 400);
        return false;
      }
      hasLength = true;
    } else if (name == "transfer-encoding") {
      chunked = true;
    }
  }
  const size_t cap = limit_(method, path);
  if (hasLength && length > cap) {
    refuse(c, 413);
    return false;
  }
  // A chunked body has no end that this thread could wait for: the routes whose bodies are
  // collected here take only bodies of a stated length.
  if (chunked && cap <= lim_.collectUpTo) {
    refuse(c, 411);
    return false;
  }
  // Whatever brings a body is looked at before any of the body is read.
  if ((chunked || length > 0) && headCheck_) {
    Refusal r = headCheck_(h);
    if (r.status != 0) {
      refuse(c, r.status, r.body);
      return false;
    }
  }
  // A request without a length header and not chunked has no body.
  if (!hasLength && !chunked && (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE")) {
    c->buf.insert(end - 2, "Content-Length: 0\r\n");
    end += 19;
  }
  c->method = method;
  c->path = path;
  c->headLen = end - c->pos;
  c->chunked = chunked;
  // Chunk framing comes on top of the data; the route's handler counts the data itself.
  c->bodyCap = chunked ? cap + cap / 8 + 4096 : (hasLength ? static_cast<size_t>(length) : 0);
  const size_t announced = chunked ? cap : c->bodyCap;
  c->bodyDeadline = Clock::now() + std::chrono::seconds(lim_.bodySeconds) +
                    std::chrono::milliseconds(announced / (lim_.minRate / 1000));
  return true;
}

void Front::refuse(Conn* c, int status, const std::string& given) {
  const std::string body = !given.empty() ? given : refusal_ ? refusal_(status) : std::string();
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                      "\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
  }
  drain(c);
}

// The rest of what the client sends is read and dropped for a while, so that closing does not
// reset the connection before the client has read the answer.
void Front::drain(Conn* c) {
  ::shutdown(c->fd, SHUT_WR);
  c->draining = true;
  c->buf.clear();
  c->buf.shrink_to_fit();
  c->pos = 0;
  c->deadline = Clock::now() + std::chrono::seconds(lim_.readSeconds);
}

void Front::dispatch(std::unique_ptr<Conn> c) {
  Conn* raw = c.release();
  pool_->enqueue([this, raw] { serve(std::unique_ptr<Conn>(raw)); });
}

void Front::serve(std::unique_ptr<Conn> c) {
  if (stopping_) {
    closeConn(std::move(c));
    return;
  }
  bool closed = false;
  ++c->served;
  const bool last = c->served >= lim_.requestsPerConnection;
  bool ok, bodyTaken;
  {
    ConnStream s(*c, lim_);
    ok = process_request(s, last, closed, [](httplib::Request&) {});
    bodyTaken = s.bodyTaken();
  }
  if (!ok || closed || last || stopping_) {
    closeConn(std::move(c));
    return;
  }
  if (!bodyTaken) {
    // Refused before its body was read (or a chunked one): the connection is out of step.
    drain(c.get());
    std::lock_guard<std::mutex> g(backMu_);
    back_.push_back(std::move(c));
    wake();
    return;
  }
  // What is left over is the start of the next request.
  c->buf.erase(0, c->pos);
  c->pos = 0;
  c->headLen = 0;
  if (c->buf.capacity() > 65536) c->buf.shrink_to_fit();
  {
    std::lock_guard<std::mutex> g(backMu_);
    back_.push_back(std::move(c));
  }
  wake();
}

void Front::returned(std::unique_ptr<Conn> c) {
  if (!c->draining) {
    c->deadline = Clock::now() + std::chrono::seconds(lim_.headSeconds);
    if (headComplete(c.get())) {
      if (!collect(c.get()) || bodyComplete(c.get())) {
        release(c.get());
        dispatch(std::move(c));
        return;
      }
      c->deadline = std::min(Clock::now() + std::chrono::seconds(lim_.readSeconds), c->bodyDeadline);
    }
  }
  // Bytes that arrived while a worker had it are reported by the level-triggered epoll.
  watch(std::move(c));
}

void Front::sweep() {
  const auto now = Clock::now();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second->deadline <= now) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
      std::unique_ptr<Conn> c = std::move(it->second);
      it = waiting_.erase(it);
      release(c.get());
      closeConn(std::move(c));
    } else {
      ++it;
    }
  }
}

}  // namespace ws
