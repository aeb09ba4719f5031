// Windows and messages across processes: the connections between processes and the router thread
// that reads them.
// How the parts work together: windows_msg_internal.h.
#include "windows_msg_internal.h"

namespace pw::detail {

namespace {

// The process's node and its router thread, made by the first window call (node()).
// Process-wide, as Windows keeps it for a process: the calls that reach it carry no context.
std::atomic<Node*> g_node{nullptr};

bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Sends what waits in c.outq until the socket takes no more; false when the socket failed.
// Called with c.writeMutex held.
bool flushQueued(Conn& c) {
  while (!c.outq.empty()) {
    const std::vector<uint8_t>& f = c.outq.front();
    ssize_t w = ::send(c.fd, f.data() + c.outHead, f.size() - c.outHead, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    c.outHead += static_cast<size_t>(w);
    if (c.outHead == f.size()) {
      c.outBytes -= f.size();
      c.outq.pop_front();
      c.outHead = 0;
    }
  }
  return true;
}

// The router learns of queued bytes through the socket becoming writable.
void watchWritable(Conn& c, bool on) {
  Node* n = g_node.load();
  if (n == nullptr || c.fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0u);
  ev.data.fd = c.fd;
  ::epoll_ctl(n->epfd, EPOLL_CTL_MOD, c.fd, &ev);
}

// Ends a connection whose peer does not read: the router then sees it end and closes it, which
// ends every call waiting on that peer. Called with c.writeMutex held.
void dropNonReader(Conn& c) {
  if (c.dropped) return;
  c.dropped = true;
  char line[200];
  int n = std::snprintf(line, sizeof line,
                        "messages: peer %s does not read its messages (%zu frames, %zu bytes waiting); dropped\n",
                        c.peerKey.empty() ? "(incoming)" : c.peerKey.c_str(), c.outq.size(), c.outBytes);
  if (n > 0) writeAllFd(2, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
  c.outq.clear();
  c.outBytes = 0;
  c.outHead = 0;
  ::shutdown(c.fd, SHUT_RDWR);
}

// The router's part: the socket can take more.
void onWritable(Conn& c) {
  std::lock_guard<std::mutex> lock(c.writeMutex);
  if (c.fd < 0 || c.dropped) return;
  if (!flushQueued(c)) {
    dropNonReader(c);
    return;
  }
  if (c.outq.empty()) watchWritable(c, false);
}

void closeConn(Node& node, const std::shared_ptr<Conn>& c) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(node.connMutex);
    fd = c->fd;
    node.byFd.erase(fd);
    if (c->outgoing) {
      auto it = node.outgoing.find(c->peerKey);
      if (it != node.outgoing.end() && it->second == c) node.outgoing.erase(it);
    }
  }
  if (fd >= 0) {
    ::epoll_ctl(node.epfd, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard<std::mutex> lock(c->writeMutex);
    ::close(c->fd);
    c->fd = -1;
    c->outq.clear();
    c->outBytes = 0;
  }
  // Every call still waiting on this peer ends now with 0: a dead peer never hangs a sender.
  std::vector<std::shared_ptr<PendingCall>> failed;
  {
    std::lock_guard<std::mutex> lock(node.pendingMutex);
    c->closed = true;
    for (auto it = node.pending.begin(); it != node.pending.end();) {
      if (it->second->conn == c.get()) {
        failed.push_back(it->second);
        it = node.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& call : failed) completeCall(*call, 0);
  // A process's socket closes when it ends: windows watched there may have ended with it.
  if (c->outgoing) onOwnerConnectionClosed(node, c->peerKey);
}

void deliverRequest(const std::shared_ptr<Conn>& conn, const FrameHeader& h, std::vector<uint8_t> payload) {
  // WM_COPYDATA carries its bytes in the frame; its lParam is then our own copy's address. One
  // without them would hand a procedure a pointer from another process, so it is refused (a send
  // gets 0), and the bytes are never offered with another message.
  const bool copyData = (h.flags & kFlagCopyData) != 0;
  const bool refused = (h.msg == WM_COPYDATA) != copyData || (h.type == kFramePost && copyData);
  if (h.type == kFramePost) {
    if (refused) return;
    auto win = localWindow(h.hwnd);
    if (!win || win->destroyed) return;
    MSG msg{toHwnd(h.hwnd), h.msg, static_cast<WPARAM>(h.wParam), static_cast<LPARAM>(h.lParam), tickCount(), {0, 0}};
    win->owner->pushPosted(msg);
    return;
  }
  auto item = std::make_shared<SentItem>();
  item->hwnd = h.hwnd;
  item->msg = h.msg;
  item->wParam = static_cast<WPARAM>(h.wParam);
  item->lParam = static_cast<LPARAM>(h.lParam);
  item->copyData = (h.flags & kFlagCopyData) != 0;
  item->dwData = static_cast<ULONG_PTR>(h.dwData);
  item->bytes = std::move(payload);
  std::weak_ptr<Conn> weak = conn;
  uint64_t callId = h.callId;
  item->reply = [weak, callId](LRESULT r) {
    if (auto c = weak.lock()) {
      FrameHeader rh{};
      rh.magic = kFrameMagic;
      rh.type = kFrameReply;
      rh.callId = callId;
      rh.lParam = r;
      writeFrame(*c, rh, nullptr, 0);
    }
  };
  if (refused) {
    item->reply(0);
    return;
  }
  auto win = localWindow(h.hwnd);
  if (!win || win->destroyed || !win->owner->pushSent(item)) item->reply(0);
}

void handleReply(Node& node, const Conn* conn, const FrameHeader& h) {
  std::shared_ptr<PendingCall> call;
  {
    std::lock_guard<std::mutex> lock(node.pendingMutex);
    auto it = node.pending.find(h.callId);
    if (it == node.pending.end() || it->second->conn != conn) return;
    call = it->second;
    node.pending.erase(it);
  }
  completeCall(*call, static_cast<LRESULT>(h.lParam));
}

// Reads what is there; false when the connection has ended or sent something malformed.
bool readConn(Node& node, const std::shared_ptr<Conn>& c) {
  uint8_t buf[65536];
  // A peer that wrote and then ended (a message posted as a process's last act) is seen as data
  // followed by the end in one read: the frames that came before the end are still delivered.
  bool ended = false;
  for (;;) {
    ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    c->rbuf.insert(c->rbuf.end(), buf, buf + n);
  }
  size_t off = 0;
  while (c->rbuf.size() - off >= sizeof(FrameHeader)) {
    FrameHeader h;
    std::memcpy(&h, c->rbuf.data() + off, sizeof h);
    if (h.magic != kFrameMagic || h.payloadLen > kMaxPayload) return false;
    bool request = h.type == kFrameSend || h.type == kFramePost;
    if (!request && h.type != kFrameReply) return false;
    // Requests travel only from the side that connected; replies only back to it.
    if (request == c->outgoing) return false;
    if (c->rbuf.size() - off - sizeof h < h.payloadLen) break;
    const uint8_t* p = c->rbuf.data() + off + sizeof h;
    if (request)
      deliverRequest(c, h, std::vector<uint8_t>(p, p + h.payloadLen));
    else
      handleReply(node, c.get(), h);
    off += sizeof h + h.payloadLen;
  }
  c->rbuf.erase(c->rbuf.begin(), c->rbuf.begin() + static_cast<std::ptrdiff_t>(off));
  return !ended;
}

void addConn(Node& node, const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard<std::mutex> lock(node.connMutex);
    node.byFd[c->fd] = c;
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = c->fd;
  ::epoll_ctl(node.epfd, EPOLL_CTL_ADD, c->fd, &ev);
}

void routerLoop(Node* node) {
  epoll_event events[32];
  for (;;) {
    int n = ::epoll_wait(node->epfd, events, 32, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == node->listenFd) {
        for (;;) {
          int cfd = ::accept4(node->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (cfd < 0) break;
          if (!peerIsSameUser(cfd)) {
            ::close(cfd);
            continue;
          }
          auto c = std::make_shared<Conn>();
          c->fd = cfd;
          addConn(*node, c);
        }
        continue;
      }
      if (fd == node->entryWatchFd.load()) {
        onEntryFolderEvents(*node);
        continue;
      }
      std::shared_ptr<Conn> c;
      {
        std::lock_guard<std::mutex> lock(node->connMutex);
        auto it = node->byFd.find(fd);
        if (it != node->byFd.end()) c = it->second;
      }
      if (!c) continue;
      const uint32_t what = events[i].events;
      if (what & EPOLLOUT) onWritable(*c);
      if ((what & ~static_cast<uint32_t>(EPOLLOUT)) != 0 && !readConn(*node, c)) closeConn(*node, c);
    }
  }
}

std::vector<uint32_t> localWindowIds() {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.windowsMutex);
  std::vector<uint32_t> ids;
  for (auto& [id, w] : t.windows) ids.push_back(id);
  return ids;
}

void nodeAtExit() {
  Node* node = g_node.load();
  if (node == nullptr || node->pid != ::getpid()) return;  // a forked child owns none of this
  for (uint32_t id : localWindowIds()) removeEntry(id);
  removeDeadProcessFiles(node->key);
}

Node* makeNode() {
  if (nsDir().empty()) return nullptr;
  auto node = std::make_unique<Node>();
  node->pid = ::getpid();
  uint32_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce)
    nonce = static_cast<uint32_t>(Clock::now().time_since_epoch().count());
  char key[24];
  snprintf(key, sizeof key, "%x-%08x", static_cast<unsigned>(node->pid), nonce);
  node->key = key;

  // The lock file is locked under a name the clean-up leaves alone and only then put in place,
  // so no other process ever sees it unlocked and takes this process for a dead one.
  std::string lockPath = nsDir() + "/p/" + node->key;
  std::string lockTemp = nsDir() + "/p/." + node->key;
  node->lockFd = ::open(lockTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (node->lockFd < 0) return nullptr;
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(node->lockFd, F_OFD_SETLK, &fl) != 0 || ::link(lockTemp.c_str(), lockPath.c_str()) != 0) {
    ::close(node->lockFd);
    ::unlink(lockTemp.c_str());
    return nullptr;
  }
  ::unlink(lockTemp.c_str());
  removeStaleEntries();

  std::string sockPath = nsDir() + "/s/" + node->key;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (sockPath.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  node->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  node->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  if (node->listenFd < 0 || node->epfd < 0 ||
      ::bind(node->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(node->listenFd, 128) != 0) {
    if (node->listenFd >= 0) ::close(node->listenFd);
    if (node->epfd >= 0) ::close(node->epfd);
    ::close(node->lockFd);
    ::unlink(lockPath.c_str());
    return nullptr;
  }
  ::chmod(sockPath.c_str(), 0600);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = node->listenFd;
  ::epoll_ctl(node->epfd, EPOLL_CTL_ADD, node->listenFd, &ev);
  Node* raw = node.release();  // lives as long as the process
  std::thread(routerLoop, raw).detach();
  std::atexit(nodeAtExit);
  return raw;
}

}  // namespace

// Never waits for the peer: what the socket does not take at once is queued for the router.
bool writeFrame(Conn& c, const FrameHeader& h, const void* payload, size_t len) {
  std::lock_guard<std::mutex> lock(c.writeMutex);
  if (c.fd < 0 || c.dropped) return false;
  size_t sent = 0;
  const size_t total = sizeof h + len;
  if (c.outq.empty()) {
    iovec iov[2];
    iov[0] = {const_cast<FrameHeader*>(&h), sizeof h};
    iov[1] = {const_cast<void*>(payload), len};
    for (;;) {
      msghdr mh{};
      size_t skip = sent;
      int first = 0;
      if (skip >= sizeof h) {
        skip -= sizeof h;
        first = 1;
      }
      iovec part[2];
      int n = 0;
      for (int i = first; i < (len > 0 ? 2 : 1); ++i) {
        part[n] = iov[i];
        if (i == first) {
          part[n].iov_base = static_cast<char*>(part[n].iov_base) + skip;
          part[n].iov_len -= skip;
        }
        ++n;
      }
      mh.msg_iov = part;
      mh.msg_iovlen = static_cast<size_t>(n);
      ssize_t w = ::sendmsg(c.fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
      }
      sent += static_cast<size_t>(w);
      if (sent == total) return true;
    }
  }
  if (c.outq.size() >= kMaxQueuedFrames || c.outBytes + (total - sent) > kMaxQueuedBytes) {
    dropNonReader(c);
    return false;
  }
  try {
    std::vector<uint8_t> rest(total - sent);
    const auto* hb = reinterpret_cast<const uint8_t*>(&h);
    size_t at = 0;
    for (size_t i = sent; i < sizeof h; ++i) rest[at++] = hb[i];
    const size_t from = sent > sizeof h ? sent - sizeof h : 0;
    if (len > from) std::memcpy(rest.data() + at, static_cast<const uint8_t*>(payload) + from, len - from);
    c.outBytes += rest.size();
    c.outq.push_back(std::move(rest));
  } catch (const std::bad_alloc&) {
    dropNonReader(c);
    return false;
  }
  watchWritable(c, true);
  return true;
}

Node* node() {
  static std::once_flag once;
  std::call_once(once, [] { g_node.store(makeNode()); });
  return g_node.load();
}

const std::string& myKey() {
  static const std::string none;
  Node* n = g_node.load();
  return n != nullptr ? n->key : none;
}

std::shared_ptr<Conn> connectTo(Node& node, const std::string& key) {
  if (!isKeyText(key)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(node.connMutex);
    auto it = node.outgoing.find(key);
    if (it != node.outgoing.end()) return it->second;
  }
  std::string path = nsDir() + "/s/" + key;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !peerIsSameUser(fd) || !setNonBlocking(fd)) {
    ::close(fd);
    if (rc != 0 && !processAlive(key)) removeDeadProcessFiles(key);
    return nullptr;
  }
  auto c = std::make_shared<Conn>();
  c->fd = fd;
  c->outgoing = true;
  c->peerKey = key;
  {
    std::lock_guard<std::mutex> lock(node.connMutex);
    auto it = node.outgoing.find(key);
    if (it != node.outgoing.end()) {
      ::close(fd);
      return it->second;
    }
    node.outgoing[key] = c;
  }
  addConn(node, c);
  return c;
}

}  // namespace pw::detail
