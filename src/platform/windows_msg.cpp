// Windows and messages across processes.
//
// Every window has an entry file in the namespace folder (w/<handle>) that names its owner
// process, its class and its title; FindWindow and IsWindow read these. A process that owns
// windows or sends messages holds a shared lock on its own file p/<key> for as long as it lives
// (so others can tell that it died) and listens on the Unix socket s/<key>. One router thread per
// process reads every socket: requests go to the queue of the thread that owns the target
// window, replies wake the thread that waits for them. Threads wait on their own eventfd.
#include "windows_msg.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ipc_internal.h"
#include "message_queue.h"
#include "process.h"
#include "utf.h"

namespace pw::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameMagic = 0x314d5750;  // "PWM1"
constexpr uint32_t kFrameSend = 1;
constexpr uint32_t kFramePost = 2;
constexpr uint32_t kFrameReply = 3;
constexpr uint32_t kFlagCopyData = 1;
constexpr uint32_t kMaxPayload = 256u << 20;
constexpr size_t kMaxPosted = 10000;  // as a Windows queue: posting fails beyond this
constexpr size_t kMaxEntryBytes = 1 << 20;
// What may wait for a peer that does not read: one largest frame and a little more, or as many
// frames as a thread's posted queue holds. Beyond it the peer is dropped.
constexpr size_t kMaxQueuedBytes = size_t{kMaxPayload} + (16u << 20);
constexpr size_t kMaxQueuedFrames = 10000;

struct FrameHeader {
  uint32_t magic;
  uint32_t type;
  uint64_t callId;
  uint32_t hwnd;
  uint32_t msg;
  uint64_t wParam;
  int64_t lParam;
  uint64_t dwData;
  uint32_t flags;
  uint32_t payloadLen;
};
static_assert(sizeof(FrameHeader) == 56, "frame header layout");

// ---------------------------------------------------------------------------------------------
// Small helpers

uint32_t toId(HWND hwnd) {
  uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
  return v > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(v);
}

HWND toHwnd(uint32_t id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

std::string hex8(uint32_t v) {
  char b[9];
  snprintf(b, sizeof b, "%08x", v);
  return b;
}

bool isKeyText(const std::string& key) {
  if (key.empty() || key.size() > 24) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

std::wstring lowerText(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

std::wstring wideOf(LPCWSTR s) { return s != nullptr ? std::wstring(s) : std::wstring(); }
std::wstring wideOf(LPCSTR s) { return s != nullptr ? pw::utf8ToWide(s) : std::wstring(); }

bool readSmallFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxEntryBytes) break;
  }
  ::close(fd);
  return out.size() <= kMaxEntryBytes;
}

bool writeAllFd(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Window entries in the namespace folder

struct Entry {
  std::string procKey;
  uint64_t threadSerial = 0;
  std::string cls;    // UTF-8
  std::string title;  // UTF-8
};

std::string entryPath(uint32_t id) { return nsDir() + "/w/" + hex8(id); }

std::string formatEntry(const Entry& e) {
  std::string s = "PWWIN1\n" + e.procKey + "\n" + std::to_string(e.threadSerial) + "\n" +
                  std::to_string(e.cls.size()) + " " + std::to_string(e.title.size()) + "\n";
  return s + e.cls + e.title;
}

bool parseEntry(const std::string& s, Entry& e) {
  size_t pos = 0;
  auto line = [&](std::string& out) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) return false;
    out = s.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string magic, serial, lens;
  if (!line(magic) || magic != "PWWIN1" || !line(e.procKey) || !isKeyText(e.procKey) || !line(serial) ||
      !line(lens))
    return false;
  unsigned long long ser = 0, clsLen = 0, titleLen = 0;
  if (sscanf(serial.c_str(), "%llu", &ser) != 1) return false;
  if (sscanf(lens.c_str(), "%llu %llu", &clsLen, &titleLen) != 2) return false;
  if (clsLen > s.size() || titleLen > s.size() || pos + clsLen + titleLen != s.size()) return false;
  e.threadSerial = ser;
  e.cls = s.substr(pos, clsLen);
  e.title = s.substr(pos + clsLen, titleLen);
  return true;
}

bool readEntry(uint32_t id, Entry& e) {
  if (id == 0 || nsDir().empty()) return false;
  std::string text;
  return readSmallFile(entryPath(id), text) && parseEntry(text, e);
}

// Written beside and renamed into place, so a reader sees the old entry or the new one.
bool writeEntry(uint32_t id, const Entry& e) {
  std::string tmp = nsDir() + "/w/.t-" + e.procKey + "-" + hex8(id);
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = formatEntry(e);
  bool ok = writeAllFd(fd, text.data(), text.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), entryPath(id).c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void removeEntry(uint32_t id) { ::unlink(entryPath(id).c_str()); }

// Unique within the namespace: a counter under a lock, never handing out 0 or a live handle.
uint32_t allocateHwnd() {
  std::string path = nsDir() + "/hwnd.counter";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return 0;
    }
  }
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  unsigned long v = 0;
  if (n <= 0 || sscanf(buf, "%lx", &v) != 1) v = 0x000A0000;  // first handle of a new namespace
  uint32_t id = static_cast<uint32_t>(v);
  struct stat st {};
  for (int tries = 0; tries < 1000; ++tries) {
    ++id;
    if (id == 0) id = 1;
    if (::lstat(entryPath(id).c_str(), &st) != 0) break;
  }
  std::string text = hex8(id) + "\n";
  bool ok = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  ::close(fd);  // releases the lock
  return ok ? id : 0;
}

// ---------------------------------------------------------------------------------------------
// Process liveness: a live process holds a read lock on p/<key>.

bool processAlive(const std::string& key) {
  if (!isKeyText(key) || nsDir().empty()) return false;
  std::string path = nsDir() + "/p/" + key;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  if (rc != 0) return true;  // cannot tell: treat as alive rather than delete a live peer's files
  return fl.l_type != F_UNLCK;
}

void removeDeadProcessFiles(const std::string& key) {
  if (!isKeyText(key)) return;
  ::unlink((nsDir() + "/s/" + key).c_str());
  ::unlink((nsDir() + "/p/" + key).c_str());
}

// Names in one folder of the namespace.
std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

// A half-made file (a lock or window entry being put in place) older than this belongs to a
// process that died while making it.
constexpr auto kStaleTempAge = std::chrono::seconds(60);

void removeOldTemp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
  if (age > kStaleTempAge) ::unlink(path.c_str());
}

// A process that was killed leaves its lock file, its socket and its window entries behind.
// The next process of the namespace removes them: a lock file that nobody holds is a dead
// process's, and so is every file named for it.
void removeStaleEntries() {
  const std::string dir = nsDir();
  if (dir.empty()) return;
  for (const std::string& n : folderNames(dir + "/p")) {
    if (n[0] == '.') removeOldTemp(dir + "/p/" + n);
    else if (isKeyText(n) && !processAlive(n)) removeDeadProcessFiles(n);
  }
  // A socket is bound only after its lock file is in place.
  struct stat st {};
  for (const std::string& n : folderNames(dir + "/s"))
    if (isKeyText(n) && ::lstat((dir + "/p/" + n).c_str(), &st) != 0) ::unlink((dir + "/s/" + n).c_str());
  for (const std::string& n : folderNames(dir + "/w")) {
    if (n[0] == '.') {
      removeOldTemp(dir + "/w/" + n);
      continue;
    }
    unsigned long id = 0;
    char rest = 0;
    if (n.size() != 8 || sscanf(n.c_str(), "%8lx%c", &id, &rest) != 1) continue;
    Entry e;
    if (readEntry(static_cast<uint32_t>(id), e) && !processAlive(e.procKey)) removeEntry(static_cast<uint32_t>(id));
  }
}

// ---------------------------------------------------------------------------------------------
// Thread queues

struct SentItem {
  uint32_t hwnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool copyData = false;
  ULONG_PTR dwData = 0;
  std::vector<uint8_t> bytes;
  std::function<void(LRESULT)> reply;  // called exactly once
};

struct TimerRec {
  uint32_t hwnd;
  UINT_PTR id;
  UINT period;
  TIMERPROC proc;
  Clock::time_point due;
};

struct ThreadQueue {
  std::mutex m;
  int wakeFd = -1;
  uint64_t serial = 0;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::deque<MSG> posted;
  std::vector<TimerRec> timers;
  bool quit = false;
  int quitCode = 0;
  bool closed = false;
  UINT_PTR nextThreadTimer = 1;

  void wakeLocked() {
    if (closed || wakeFd < 0) return;
    uint64_t one = 1;
    ssize_t rc = ::write(wakeFd, &one, sizeof one);
    (void)rc;  // a full counter is still readable
  }
  void wake() {
    std::lock_guard<std::mutex> lock(m);
    wakeLocked();
  }
  void drain() {
    uint64_t v;
    ssize_t rc = ::read(wakeFd, &v, sizeof v);
    (void)rc;
  }
  bool pushSent(std::shared_ptr<SentItem> item) {
    std::lock_guard<std::mutex> lock(m);
    if (closed) return false;
    sent.push_back(std::move(item));
    wakeLocked();
    return true;
  }
  bool pushPosted(const MSG& msg) {
    std::lock_guard<std::mutex> lock(m);
    if (closed || posted.size() >= kMaxPosted) return false;
    posted.push_back(msg);
    wakeLocked();
    return true;
  }
  // Re-arms the descriptor when work is left after a wait consumed it, so an outside event loop
  // watching the descriptor does not miss it.
  void rewakeIfPending() {
    std::lock_guard<std::mutex> lock(m);
    if (!sent.empty() || !posted.empty() || quit) wakeLocked();
  }
};

struct PendingCall {
  std::shared_ptr<ThreadQueue> waiter;
  const void* conn = nullptr;  // the connection a remote reply must come on
  bool done = false;           // guarded by waiter->m
  LRESULT result = 0;
};

void completeCall(PendingCall& call, LRESULT result) {
  std::lock_guard<std::mutex> lock(call.waiter->m);
  if (call.done) return;
  call.done = true;
  call.result = result;
  call.waiter->wakeLocked();
}

// ---------------------------------------------------------------------------------------------
// Windows and classes of this process

struct Window {
  uint32_t id = 0;
  std::shared_ptr<ThreadQueue> owner;
  std::atomic<WNDPROC> proc{nullptr};
  std::wstring cls;
  std::wstring clsLower;
  std::mutex textMutex;
  std::wstring title;
  std::atomic<LONG_PTR> userData{0};
  std::atomic<bool> destroying{false};
  std::atomic<bool> destroyed{false};
};

struct ClassRec {
  std::wstring name;
  WNDPROC proc = nullptr;
  ATOM atom = 0;
};

struct Tables {
  std::mutex windowsMutex;
  std::map<uint32_t, std::shared_ptr<Window>> windows;
  std::mutex classMutex;
  std::map<std::wstring, ClassRec> classes;  // by lower-case name
  ATOM nextAtom = 0xC000;
};

Tables& tables() {
  static Tables* t = new Tables;  // never destroyed: the router may still look up during exit
  return *t;
}

std::shared_ptr<Window> localWindow(uint32_t id) {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.windowsMutex);
  auto it = t.windows.find(id);
  return it == t.windows.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// The calling thread's queue

std::atomic<uint64_t> g_threadSerial{1};

void shutdownQueue(const std::shared_ptr<ThreadQueue>& q);

struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (q) shutdownQueue(q);
  }
};
thread_local QueueHolder t_queue;

ThreadQueue* currentQueueIfAny() { return t_queue.q.get(); }

const std::shared_ptr<ThreadQueue>& currentQueue() {
  if (!t_queue.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q->serial = g_threadSerial.fetch_add(1);
    t_queue.q = std::move(q);
  }
  return t_queue.q;
}

void pollWake(ThreadQueue& q, int timeoutMs) {
  if (q.wakeFd < 0) {
    if (timeoutMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 10 : std::min(timeoutMs, 10)));
    return;
  }
  pollfd p{q.wakeFd, POLLIN, 0};
  int rc = ::poll(&p, 1, timeoutMs);
  if (rc > 0) q.drain();
}

// ---------------------------------------------------------------------------------------------
// Connections and the router

struct Conn {
  std::mutex writeMutex;
  int fd = -1;
  bool outgoing = false;
  std::string peerKey;
  bool closed = false;  // guarded by Node::pendingMutex
  std::vector<uint8_t> rbuf;
  // Bytes the socket did not take yet, oldest first; guarded by writeMutex. The router sends them
  // when the socket can take more, so that no thread ever waits on a peer's reading.
  std::deque<std::vector<uint8_t>> outq;
  size_t outBytes = 0;
  size_t outHead = 0;  // bytes of outq.front() already sent
  bool dropped = false;
};

struct Node {
  std::string key;
  pid_t pid = 0;
  int lockFd = -1;
  int listenFd = -1;
  int epfd = -1;
  std::mutex connMutex;
  std::unordered_map<int, std::shared_ptr<Conn>> byFd;
  std::map<std::string, std::shared_ptr<Conn>> outgoing;
  std::mutex pendingMutex;
  std::unordered_map<uint64_t, std::shared_ptr<PendingCall>> pending;
  uint64_t nextCall = 1;
};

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

// ---------------------------------------------------------------------------------------------
// Running sent messages on the owner thread

void runSent(SentItem& item) {
  struct Guard {
    SentItem& it;
    bool replied = false;
    ~Guard() {
      if (!replied) it.reply(0);  // an exception in the procedure must not leave the sender waiting
    }
  } guard{item};
  auto win = localWindow(item.hwnd);
  if (!win || win->destroyed || win->owner.get() != currentQueueIfAny()) return;
  WNDPROC proc = win->proc.load();
  if (proc == nullptr) return;
  LPARAM lParam = item.lParam;
  COPYDATASTRUCT cds{};
  if (item.copyData) {
    cds.dwData = item.dwData;
    cds.cbData = static_cast<DWORD>(item.bytes.size());
    cds.lpData = item.bytes.empty() ? nullptr : item.bytes.data();
    lParam = reinterpret_cast<LPARAM>(&cds);
  }
  LRESULT r = proc(toHwnd(item.hwnd), item.msg, item.wParam, lParam);
  guard.replied = true;
  item.reply(r);
}

bool dispatchOneSent(ThreadQueue& q) {
  std::shared_ptr<SentItem> item;
  {
    std::lock_guard<std::mutex> lock(q.m);
    if (q.sent.empty()) return false;
    item = std::move(q.sent.front());
    q.sent.pop_front();
  }
  runSent(*item);
  return true;
}

LRESULT waitForCall(ThreadQueue& q, PendingCall& call) {
  for (;;) {
    while (dispatchOneSent(q)) {
    }
    {
      std::lock_guard<std::mutex> lock(q.m);
      if (call.done) break;
    }
    pollWake(q, -1);
  }
  q.rewakeIfPending();
  std::lock_guard<std::mutex> lock(q.m);
  return call.result;
}

void shutdownQueue(const std::shared_ptr<ThreadQueue>& q) {
  // The thread's windows end with it.
  std::vector<std::shared_ptr<Window>> gone;
  {
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.windowsMutex);
    for (auto it = t.windows.begin(); it != t.windows.end();) {
      if (it->second->owner == q) {
        gone.push_back(it->second);
        it = t.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : gone) {
    w->destroyed = true;
    removeEntry(w->id);
  }
  std::deque<std::shared_ptr<SentItem>> left;
  {
    std::lock_guard<std::mutex> lock(q->m);
    q->closed = true;
    left.swap(q->sent);
    q->posted.clear();
    q->timers.clear();
    if (q->wakeFd >= 0) ::close(q->wakeFd);
    q->wakeFd = -1;
  }
  for (auto& item : left) item->reply(0);
}

// ---------------------------------------------------------------------------------------------
// Posted messages, quit and timers

bool msgMatches(const MSG& m, uint32_t hwndFilter, UINT mn, UINT mx) {
  if (hwndFilter != 0 && toId(m.hwnd) != hwndFilter) return false;
  if (mn == 0 && mx == 0) return true;
  return m.message >= mn && m.message <= mx;
}

enum class Taken { None, Message, Quit };

Taken takeNext(ThreadQueue& q, MSG* out, uint32_t hwndFilter, UINT mn, UINT mx, bool remove) {
  std::lock_guard<std::mutex> lock(q.m);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!msgMatches(*it, hwndFilter, mn, mx) && it->message != WM_QUIT) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return out->message == WM_QUIT ? Taken::Quit : Taken::Message;
  }
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, tickCount(), {0, 0}};
    if (remove) q.quit = false;
    return Taken::Quit;
  }
  auto now = Clock::now();
  for (auto& t : q.timers) {
    if (t.due > now) continue;
    MSG m{toHwnd(t.hwnd), WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), tickCount(), {0, 0}};
    if (!msgMatches(m, hwndFilter, mn, mx)) continue;
    *out = m;
    if (remove) t.due = now + std::chrono::milliseconds(t.period);
    return Taken::Message;
  }
  return Taken::None;
}

int msUntilTimer(ThreadQueue& q) {
  std::lock_guard<std::mutex> lock(q.m);
  if (q.timers.empty()) return -1;
  auto now = Clock::now();
  auto next = std::min_element(q.timers.begin(), q.timers.end(),
                               [](const TimerRec& a, const TimerRec& b) { return a.due < b.due; })
                  ->due;
  if (next <= now) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
  return static_cast<int>(std::min<long long>((us + 999) / 1000, 0x7FFFFFFF));
}

BOOL getMessage(LPMSG msg, HWND hwnd, UINT mn, UINT mx) {
  if (msg == nullptr) {
    setLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ThreadQueue& q = *currentQueue();
  for (;;) {
    while (dispatchOneSent(q)) {
    }
    Taken t = takeNext(q, msg, toId(hwnd), mn, mx, true);
    if (t != Taken::None) {
      q.rewakeIfPending();
      return t == Taken::Quit ? FALSE : TRUE;
    }
    pollWake(q, msUntilTimer(q));
  }
}

BOOL peekMessage(LPMSG msg, HWND hwnd, UINT mn, UINT mx, UINT flags) {
  if (msg == nullptr) return FALSE;
  ThreadQueue& q = *currentQueue();
  while (dispatchOneSent(q)) {
  }
  return takeNext(q, msg, toId(hwnd), mn, mx, (flags & PM_REMOVE) != 0) != Taken::None ? TRUE : FALSE;
}

LRESULT dispatchMessage(const MSG* msg) {
  if (msg == nullptr) return 0;
  uint32_t id = toId(msg->hwnd);
  ThreadQueue* q = currentQueueIfAny();
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // A timer procedure is called only when it is one this thread set: a posted WM_TIMER from
    // elsewhere must not make us jump to an address it chose.
    TIMERPROC proc = nullptr;
    if (q != nullptr) {
      std::lock_guard<std::mutex> lock(q->m);
      for (auto& t : q->timers)
        if (t.hwnd == id && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam) proc = t.proc;
    }
    if (proc != nullptr) {
      proc(msg->hwnd, WM_TIMER, msg->wParam, tickCount());
      return 0;
    }
    if (id == 0) return 0;
  }
  auto win = localWindow(id);
  if (!win || win->destroyed || win->owner.get() != q) return 0;
  WNDPROC proc = win->proc.load();
  return proc != nullptr ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

// ---------------------------------------------------------------------------------------------
// Send and post

LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  uint32_t id = toId(hwnd);
  if (id == 0) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const COPYDATASTRUCT* cds = nullptr;
  if (msg == WM_COPYDATA && lParam != 0) {
    cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if ((cds->cbData > 0 && cds->lpData == nullptr) || cds->cbData > kMaxPayload) {
      setLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  const auto& me = currentQueue();

  if (auto win = localWindow(id)) {
    if (win->destroyed) return 0;
    if (win->owner == me) {
      WNDPROC proc = win->proc.load();
      return proc != nullptr ? proc(hwnd, msg, wParam, lParam) : 0;
    }
    auto item = std::make_shared<SentItem>();
    item->hwnd = id;
    item->msg = msg;
    item->wParam = wParam;
    item->lParam = lParam;
    if (cds != nullptr) {
      item->copyData = true;
      item->dwData = cds->dwData;
      auto* p = static_cast<const uint8_t*>(cds->lpData);
      item->bytes.assign(p, p + cds->cbData);
    }
    auto call = std::make_shared<PendingCall>();
    call->waiter = me;
    item->reply = [call](LRESULT r) { completeCall(*call, r); };
    if (!win->owner->pushSent(item)) return 0;
    return waitForCall(*me, *call);
  }

  Entry e;
  if (!readEntry(id, e)) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Node* n = node();
  if (n == nullptr || e.procKey == n->key) return 0;
  auto conn = connectTo(*n, e.procKey);
  if (!conn) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto call = std::make_shared<PendingCall>();
  call->waiter = me;
  call->conn = conn.get();
  uint64_t callId;
  {
    std::lock_guard<std::mutex> lock(n->pendingMutex);
    if (conn->closed) return 0;
    callId = n->nextCall++;
    n->pending[callId] = call;
  }
  FrameHeader h{};
  h.magic = kFrameMagic;
  h.type = kFrameSend;
  h.callId = callId;
  h.hwnd = id;
  h.msg = msg;
  h.wParam = wParam;
  h.lParam = lParam;
  const void* payload = nullptr;
  size_t len = 0;
  if (cds != nullptr) {
    h.flags = kFlagCopyData;
    h.dwData = cds->dwData;
    h.payloadLen = cds->cbData;
    payload = cds->lpData;
    len = cds->cbData;
  }
  if (!writeFrame(*conn, h, payload, len)) {
    {
      std::lock_guard<std::mutex> lock(n->pendingMutex);
      n->pending.erase(callId);
    }
    completeCall(*call, 0);
  }
  return waitForCall(*me, *call);
}

BOOL postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    setLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  uint32_t id = toId(hwnd);
  MSG m{hwnd, msg, wParam, lParam, tickCount(), {0, 0}};
  if (hwnd == nullptr) return currentQueue()->pushPosted(m) ? TRUE : FALSE;  // a thread message
  if (id == 0) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (auto win = localWindow(id)) {
    if (win->destroyed) return FALSE;
    return win->owner->pushPosted(m) ? TRUE : FALSE;
  }
  Entry e;
  if (!readEntry(id, e)) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Node* n = node();
  if (n == nullptr || e.procKey == n->key) return FALSE;
  auto conn = connectTo(*n, e.procKey);
  if (!conn) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  FrameHeader h{};
  h.magic = kFrameMagic;
  h.type = kFramePost;
  h.hwnd = id;
  h.msg = msg;
  h.wParam = wParam;
  h.lParam = lParam;
  return writeFrame(*conn, h, nullptr, 0) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Classes and windows

bool isAtom(const void* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

ATOM registerClass(const std::wstring& name, WNDPROC proc) {
  if (name.empty() || proc == nullptr) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.classMutex);
  std::wstring key = lowerText(name);
  if (t.classes.count(key) != 0) {
    setLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRec rec{name, proc, t.nextAtom++};
  if (t.nextAtom == 0) t.nextAtom = 0xC000;
  t.classes[key] = rec;
  return rec.atom;
}

// Finds a class by name or by atom.
bool findClass(const void* name, bool wide, ClassRec& out) {
  if (name == nullptr) return false;
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.classMutex);
  if (isAtom(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& [k, rec] : t.classes)
      if (rec.atom == atom) {
        out = rec;
        return true;
      }
    return false;
  }
  std::wstring key = lowerText(wide ? wideOf(static_cast<LPCWSTR>(name)) : wideOf(static_cast<LPCSTR>(name)));
  auto it = t.classes.find(key);
  if (it == t.classes.end()) return false;
  out = it->second;
  return true;
}

BOOL unregisterClass(const void* name, bool wide) {
  ClassRec rec;
  if (!findClass(name, wide, rec)) {
    setLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::wstring key = lowerText(rec.name);
  Tables& t = tables();
  {
    std::lock_guard<std::mutex> lock(t.windowsMutex);
    for (auto& [id, w] : t.windows)
      if (w->clsLower == key && !w->destroyed) {
        setLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
      }
  }
  std::lock_guard<std::mutex> lock(t.classMutex);
  t.classes.erase(key);
  return TRUE;
}

BOOL destroyWindow(HWND hwnd);

HWND createWindow(bool wide, DWORD exStyle, const void* className, const void* title, DWORD style, int x, int y,
                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  ClassRec rec;
  if (!findClass(className, wide, rec)) {
    setLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Node* n = node();
  if (n == nullptr) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint32_t id = allocateHwnd();
  if (id == 0) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto win = std::make_shared<Window>();
  win->id = id;
  win->owner = currentQueue();
  win->proc = rec.proc;
  win->cls = rec.name;
  win->clsLower = lowerText(rec.name);
  win->title = wide ? wideOf(static_cast<LPCWSTR>(title)) : wideOf(static_cast<LPCSTR>(title));
  {
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.windowsMutex);
    t.windows[id] = win;
  }
  Entry e{n->key, win->owner->serial, pw::wideToUtf8(win->cls), pw::wideToUtf8(win->title)};
  if (!writeEntry(id, e)) {
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.windowsMutex);
    t.windows.erase(id);
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HWND hwnd = toHwnd(id);
  LRESULT created;
  if (wide) {
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                     static_cast<LPCWSTR>(title), static_cast<LPCWSTR>(className), exStyle};
    created = rec.proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  } else {
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                     static_cast<LPCSTR>(title), static_cast<LPCSTR>(className), exStyle};
    created = rec.proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  }
  if (created == -1) {
    destroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL destroyWindow(HWND hwnd) {
  uint32_t id = toId(hwnd);
  auto win = localWindow(id);
  if (!win || win->destroyed) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (win->owner.get() != currentQueueIfAny()) {
    setLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (win->destroying.exchange(true)) return TRUE;  // already on its way (DestroyWindow in WM_DESTROY)
  struct Finish {
    std::shared_ptr<Window> w;
    ~Finish() {
      w->destroyed = true;
      {
        Tables& t = tables();
        std::lock_guard<std::mutex> lock(t.windowsMutex);
        t.windows.erase(w->id);
      }
      removeEntry(w->id);
      std::vector<std::shared_ptr<SentItem>> dropped;
      {
        std::lock_guard<std::mutex> lock(w->owner->m);
        auto& timers = w->owner->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const TimerRec& t) { return t.hwnd == w->id; }),
                     timers.end());
        auto& sent = w->owner->sent;
        for (auto it = sent.begin(); it != sent.end();) {
          if ((*it)->hwnd == w->id) {
            dropped.push_back(*it);
            it = sent.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto& item : dropped) item->reply(0);
    }
  } finish{win};
  WNDPROC proc = win->proc.load();
  if (proc != nullptr) proc(hwnd, WM_DESTROY, 0, 0);
  return TRUE;
}

bool ownerAlive(const std::string& key, std::map<std::string, bool>& cache) {
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  bool alive = processAlive(key);
  if (!alive) removeDeadProcessFiles(key);
  cache[key] = alive;
  return alive;
}

HWND findWindow(const std::wstring* cls, const std::wstring* title) {
  const std::string& dir = nsDir();
  if (dir.empty()) return nullptr;
  std::wstring clsLower = cls != nullptr ? lowerText(*cls) : std::wstring();
  std::string titleUtf8 = title != nullptr ? pw::wideToUtf8(*title) : std::string();
  DIR* d = ::opendir((dir + "/w").c_str());
  if (d == nullptr) return nullptr;
  std::map<std::string, bool> alive;
  uint32_t best = 0;
  const std::string& mine = myKey();
  while (dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name.size() != 8 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    uint32_t id = static_cast<uint32_t>(std::stoul(name, nullptr, 16));
    Entry e;
    if (!readEntry(id, e)) continue;
    if (cls != nullptr && lowerText(pw::utf8ToWide(e.cls)) != clsLower) continue;
    if (title != nullptr && e.title != titleUtf8) continue;
    bool live;
    if (!mine.empty() && e.procKey == mine) {
      auto w = localWindow(id);
      live = w && !w->destroyed;
    } else {
      live = ownerAlive(e.procKey, alive);
    }
    if (!live) {
      removeEntry(id);
      continue;
    }
    // Handles only grow within a namespace: the largest is the most recently created window.
    best = std::max(best, id);
  }
  ::closedir(d);
  return toHwnd(best);
}

BOOL isWindow(HWND hwnd) {
  uint32_t id = toId(hwnd);
  if (id == 0) return FALSE;
  if (auto w = localWindow(id)) return w->destroyed ? FALSE : TRUE;
  Entry e;
  if (!readEntry(id, e)) return FALSE;
  if (!myKey().empty() && e.procKey == myKey()) return FALSE;
  if (!processAlive(e.procKey)) {
    removeEntry(id);
    removeDeadProcessFiles(e.procKey);
    return FALSE;
  }
  return TRUE;
}

BOOL setWindowText(HWND hwnd, const std::wstring& text) {
  auto win = localWindow(toId(hwnd));
  if (!win || win->destroyed) {
    setLastError(win ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(win->textMutex);
  win->title = text;
  Entry e{myKey(), win->owner->serial, pw::wideToUtf8(win->cls), pw::wideToUtf8(text)};
  return writeEntry(win->id, e) ? TRUE : FALSE;
}

bool windowTitle(HWND hwnd, std::wstring& out) {
  uint32_t id = toId(hwnd);
  if (auto win = localWindow(id)) {
    if (win->destroyed) return false;
    std::lock_guard<std::mutex> lock(win->textMutex);
    out = win->title;
    return true;
  }
  if (!isWindow(hwnd)) return false;
  Entry e;
  if (!readEntry(id, e)) return false;
  out = pw::utf8ToWide(e.title);
  return true;
}

LONG_PTR windowLong(HWND hwnd, int index, const LONG_PTR* newValue) {
  auto win = localWindow(toId(hwnd));
  if (!win || win->destroyed) {
    setLastError(win ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    return 0;
  }
  if (index == GWLP_USERDATA) {
    return newValue != nullptr ? win->userData.exchange(*newValue) : win->userData.load();
  }
  if (index == GWLP_WNDPROC) {
    WNDPROC old = newValue != nullptr ? win->proc.exchange(reinterpret_cast<WNDPROC>(*newValue)) : win->proc.load();
    return reinterpret_cast<LONG_PTR>(old);
  }
  setLastError(ERROR_INVALID_INDEX);
  return 0;
}

}  // namespace
}  // namespace pw::detail

using namespace pw::detail;

// -------------------------------------------------------------------------------------------------
// Win32 entry points

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || isAtom(wc->lpszClassName)) return 0;
  return registerClass(wc->lpszClassName, wc->lpfnWndProc);
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || isAtom(wc->lpszClassName)) return 0;
  return registerClass(wideOf(wc->lpszClassName), wc->lpfnWndProc);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || isAtom(wc->lpszClassName)) return 0;
  return registerClass(wc->lpszClassName, wc->lpfnWndProc);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || isAtom(wc->lpszClassName)) return 0;
  return registerClass(wideOf(wc->lpszClassName), wc->lpfnWndProc);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) { return unregisterClass(className, true); }
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) { return unregisterClass(className, false); }

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return createWindow(true, exStyle, className, title, style, x, y, width, height, parent, menu, instance, param);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return createWindow(false, exStyle, className, title, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) { return destroyWindow(hwnd); }
BOOL IsWindow(HWND hwnd) { return isWindow(hwnd); }

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  std::wstring c = wideOf(className), t = wideOf(title);
  return findWindow(className != nullptr ? &c : nullptr, title != nullptr ? &t : nullptr);
}

HWND FindWindowA(LPCSTR className, LPCSTR title) {
  std::wstring c = wideOf(className), t = wideOf(title);
  return findWindow(className != nullptr ? &c : nullptr, title != nullptr ? &t : nullptr);
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) { return setWindowText(hwnd, wideOf(text)); }
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) { return setWindowText(hwnd, wideOf(text)); }

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) return 0;
  std::wstring title;
  if (!windowTitle(hwnd, title)) {
    buffer[0] = L'\0';
    return 0;
  }
  size_t n = std::min(title.size(), static_cast<size_t>(maxCount - 1));
  std::wmemcpy(buffer, title.data(), n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) return 0;
  std::wstring title;
  if (!windowTitle(hwnd, title)) {
    buffer[0] = '\0';
    return 0;
  }
  std::string utf8 = pw::wideToUtf8(title);
  size_t n = std::min(utf8.size(), static_cast<size_t>(maxCount - 1));
  // Never cut a character in half.
  while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, utf8.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return windowLong(hwnd, index, nullptr); }
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return windowLong(hwnd, index, nullptr); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return windowLong(hwnd, index, &value); }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) { return windowLong(hwnd, index, &value); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  const auto& q = currentQueue();
  uint32_t wid = toId(hwnd);
  if (hwnd != nullptr) {
    auto win = localWindow(wid);
    if (!win || win->destroyed || win->owner != q) {
      setLastError(win ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  elapseMs = std::clamp<UINT>(elapseMs, 10, 0x7FFFFFFF);
  std::lock_guard<std::mutex> lock(q->m);
  if (hwnd == nullptr) {
    id = q->nextThreadTimer++;
    if (q->nextThreadTimer == 0) q->nextThreadTimer = 1;
  }
  auto due = Clock::now() + std::chrono::milliseconds(elapseMs);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const TimerRec& t) { return t.hwnd == wid && t.id == id; });
  if (it != q->timers.end())
    *it = TimerRec{wid, id, elapseMs, proc, due};
  else
    q->timers.push_back(TimerRec{wid, id, elapseMs, proc, due});
  q->wakeLocked();  // an outside event loop re-reads the next due time
  return id != 0 ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  ThreadQueue* q = currentQueueIfAny();
  if (q == nullptr) return FALSE;
  uint32_t wid = toId(hwnd);
  std::lock_guard<std::mutex> lock(q->m);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const TimerRec& t) { return t.hwnd == wid && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  q->timers.erase(it);
  return TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  return getMessage(msg, hwnd, filterMin, filterMax);
}
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  return getMessage(msg, hwnd, filterMin, filterMax);
}
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  return peekMessage(msg, hwnd, filterMin, filterMax, removeFlags);
}
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  return peekMessage(msg, hwnd, filterMin, filterMax, removeFlags);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // there is no keyboard input to translate

LRESULT DispatchMessageW(const MSG* msg) { return dispatchMessage(msg); }
LRESULT DispatchMessageA(const MSG* msg) { return dispatchMessage(msg); }

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  const auto& q = currentQueue();
  std::lock_guard<std::mutex> lock(q->m);
  q->quit = true;
  q->quitCode = exitCode;
  q->wakeLocked();
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return postMessage(hwnd, msg, wParam, lParam); }
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return postMessage(hwnd, msg, wParam, lParam); }
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return sendMessage(hwnd, msg, wParam, lParam); }
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return sendMessage(hwnd, msg, wParam, lParam); }

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10003)); }
HCURSOR LoadCursorA(HINSTANCE, LPCSTR) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10003)); }

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::string line = std::string(caption != nullptr ? caption : "") + ": " + (text != nullptr ? text : "") + "\n";
  writeAllFd(2, line.data(), line.size());
  return IDOK;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string t = pw::wideToUtf8(wideOf(text)), c = pw::wideToUtf8(wideOf(caption));
  return MessageBoxA(owner, t.c_str(), c.c_str(), type);
}

// -------------------------------------------------------------------------------------------------
// Extras

namespace pw {

int messageWakeDescriptor() { return detail::currentQueue()->wakeFd; }

void clearMessageWake() {
  detail::ThreadQueue& q = *detail::currentQueue();
  if (q.wakeFd >= 0) q.drain();
}

int msUntilNextTimer() { return detail::msUntilTimer(*detail::currentQueue()); }

DWORD waitDispatchingSent(HANDLE handle, DWORD ms) {
  auto proc = detail::processOf(handle);
  if (!proc) {
    detail::setLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  detail::ThreadQueue& q = *detail::currentQueue();
  auto deadline = detail::Clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  DWORD result;
  for (;;) {
    while (detail::dispatchOneSent(q)) {
    }
    if (proc->checkEnded()) {
      result = WAIT_OBJECT_0;
      break;
    }
    int timeout = -1;
    if (ms != INFINITE) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - detail::Clock::now()).count();
      if (left <= 0) {
        result = WAIT_TIMEOUT;
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
    }
    pollfd fds[2] = {{q.wakeFd, POLLIN, 0}, {proc->pidfd, POLLIN, 0}};
    // Without a process descriptor the end is noticed by looking again every few milliseconds.
    if (proc->pidfd < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    int rc = ::poll(fds, 2, timeout);
    if (rc > 0 && (fds[0].revents & POLLIN)) q.drain();
  }
  q.rewakeIfPending();
  return result;
}

std::string messageNamespaceDir() { return detail::nsDir(); }

}  // namespace pw
