// The connection side of the web service. One thread waits on every idle or half-sent
// connection, so a client that sends its request slowly holds a socket, not a worker; only a
// complete request head goes to the worker pool, where cpp-httplib parses and answers it. The
// head decides how large a body the route may have: a body announced larger is refused before
// any of it is read.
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

#include <httplib.h>

namespace ws {

struct FrontLimits {
  size_t workers = 32;
  size_t maxConnections = 1024;  // open connections in all
  size_t perClient = 512;        // open connections from one address
  int headSeconds = 10;          // a request head (or an idle connection) gets this long
  int readSeconds = 10;          // longest pause inside a body, and for a reply to be taken
  int bodySeconds = 30;          // a whole body of a route that takes at most deadlineUpTo
  size_t deadlineUpTo = 4u << 20;
  size_t maxHead = 64 * 1024;
  size_t requestsPerConnection = 1000;
};

class Front : public httplib::Server {
 public:
  // How large a body a route may have, from the request's method and path (query cut off);
  // over it the client gets status 413 with the JSON error that refusal() makes.
  using BodyLimit = std::function<size_t(const std::string& method, const std::string& path)>;
  using Refusal = std::function<std::string(int status)>;  // the JSON body of a refusal

  Front(FrontLimits limits, BodyLimit limit, Refusal refusal);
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
  void dispatch(std::unique_ptr<Conn> c);
  void serve(std::unique_ptr<Conn> c);
  void refuse(Conn* c, int status);
  void watch(std::unique_ptr<Conn> c);
  void closeConn(std::unique_ptr<Conn> c);
  void returned(std::unique_ptr<Conn> c);
  void sweep();
  void wake();

  FrontLimits lim_;
  BodyLimit limit_;
  Refusal refusal_;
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
