// The connection side of the web service. One thread waits on every idle or half-sent
// connection, so a client that sends its request slowly holds a socket, not a worker. The head
// decides how large a body the route may have (a body announced larger is refused before any of
// it is read) and is checked by the service before any of the body is read; a small body is then
// collected by the same thread, so only a complete request goes to the worker pool, where
// cpp-httplib parses and answers it. Larger bodies (uploads) are read by their worker. Every body
// has a whole-body deadline, and every reply one of its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

namespace ws {

struct FrontLimits {
  size_t workers = 32;
  size_t maxConnections = 1024;  // open connections in all
  size_t perClient = 512;        // open connections from one address
  int headSeconds = 10;          // a request head (or an idle connection) gets this long
  int readSeconds = 10;          // longest pause inside a body, and for a reply to be taken
  // A whole body gets bodySeconds and a second more per minRate bytes it announces; a reply gets
  // replySeconds from its first byte and a second more per minRate bytes sent.
  int bodySeconds = 30;
  int replySeconds = 30;
  size_t minRate = 256 * 1024;
  // Bodies of routes that take at most collectUpTo are collected before a worker gets the
  // request, while the collected bodies stay within collectBudget; the others are read by the
  // worker.
  size_t collectUpTo = 1u << 20;
  size_t collectBudget = 128u << 20;
  size_t maxHead = 64 * 1024;
  size_t requestsPerConnection = 1000;
};

// A request head as the connection thread sees it: enough for the checks that need no body.
struct Head {
  std::string method, path, query;                  // path without the query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::vector<std::string> names;                   // the names as sent
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The answer the service gives to a head it refuses.
struct Refusal {
  int status = 0;  // 0: not refused
  std::string body;
};

class Front : public httplib::Server {
 public:
  // How large a body a route may have, from the request's method and path (query cut off);
  // over it the client gets status 413 with the JSON error that refusal() makes.
  using BodyLimit = std::function<size_t(const std::string& method, const std::string& path)>;
  using RefusalBody = std::function<std::string(int status)>;  // the JSON body of a refusal
  // Looks at the head of a request that brings a body, before any of the body is read.
  using HeadCheck = std::function<Refusal(const Head&)>;

  Front(FrontLimits limits, BodyLimit limit, RefusalBody refusal);
  void setHeadCheck(HeadCheck check) { headCheck_ = std::move(check); }
  ~Front() override;

  // Binds 127.0.0.1:port (0: any free port); returns the port or -1.
  int bindLocal(int port);
  // Serves until stop(); returns when every worker is done.
  void run();
  void stop();

  struct Conn;

 private:
  bool process_and_close_socket(socket_t sock) override;  // not used: run() owns the sockets

  void acceptAll();
  void readSome(Conn* c);
  bool headComplete(Conn* c);  // the head is in; false when the connection was refused
  bool collect(Conn* c);       // the body is to be collected here; reserves its room
  bool bodyComplete(const Conn* c) const;
  void dispatch(std::unique_ptr<Conn> c);
  void serve(std::unique_ptr<Conn> c);
  void refuse(Conn* c, int status, const std::string& body = {});
  void drain(Conn* c);  // reads and drops what the client still sends, until it closes
  void watch(std::unique_ptr<Conn> c);
  void closeConn(std::unique_ptr<Conn> c);
  void release(Conn* c);  // gives back the room a collected body had
  void returned(std::unique_ptr<Conn> c);
  void sweep();
  void wake();

  FrontLimits lim_;
  BodyLimit limit_;
  RefusalBody refusal_;
  HeadCheck headCheck_;
  size_t collected_ = 0;  // room reserved by bodies being collected (connection thread only)
  int listen_ = -1;
  int epoll_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<httplib::ThreadPool> pool_;

  std::map<int, std::unique_ptr<Conn>> waiting_;  // reactor-owned connections by socket

  std::mutex backMu_;  // connections that workers hand back for their next request
  std::deque<std::unique_ptr<Conn>> back_;

  std::mutex countMu_;
  size_t open_ = 0;
  std::map<std::string, size_t> perClient_;
};

}  // namespace ws
