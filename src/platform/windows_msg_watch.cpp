// Windows and messages across processes: telling a window of this process that a window has
// ended, when it ends rather than at somebody's next look. A window's end shows in two ways:
// its entry leaves the namespace folder (its owner destroyed it, or the owner's thread ended, or
// its process ended normally), seen through inotify on that folder; and the connection to the
// owner's process closes (the process ended without a word, e.g. killed), seen by the router as
// any other close. A process that closes its sockets may not have let go of its lock file yet,
// and a connection also closes when this process drops a peer that does not read: then the
// owner's lock is waited for on a thread of its own. Either way the window is looked at again
// (IsWindow) before anyone is told.
// How the parts work together: windows_msg_internal.h.
#include "windows_msg_internal.h"

namespace pw::detail {

namespace {

// Owners whose lock file a thread waits on; guarded by Node::watchMutex. Process-wide with the
// node it belongs to.
std::vector<std::string>& ownerWaits() {
  static auto* keys = new std::vector<std::string>;  // never destroyed: threads may outlive main
  return *keys;
}

// The wait for process key's lock file has ended (or never began).
void forgetOwnerWait(Node& node, const std::string& key) {
  std::lock_guard<std::mutex> lock(node.watchMutex);
  auto& keys = ownerWaits();
  keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
}

// Makes the entry folder's watch once. Called with node.watchMutex held.
bool ensureEntryWatch(Node& node) {
  if (node.entryWatchFd.load() >= 0) return true;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  // Entries are replaced by renaming a new one over them; only a removal ends a window.
  if (::inotify_add_watch(fd, (nsDir() + "/w").c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
    ::close(fd);
    return false;
  }
  node.entryWatchFd.store(fd);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (::epoll_ctl(node.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    node.entryWatchFd.store(-1);
    ::close(fd);
    return false;
  }
  return true;
}

// Tells the watchers of the watches that pick selects whose window has ended, each once. True
// when a selected window is still there.
template <class Pick>
bool checkWatches(Node& node, Pick pick) {
  std::vector<WindowWatch> picked;
  {
    std::lock_guard<std::mutex> lock(node.watchMutex);
    for (const auto& w : node.watches)
      if (pick(w)) picked.push_back(w);
  }
  bool someLeft = false;
  for (const auto& w : picked) {
    if (isWindow(toHwnd(w.watched))) {
      someLeft = true;
      continue;
    }
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(node.watchMutex);
      auto it = std::find_if(node.watches.begin(), node.watches.end(),
                             [&](const WindowWatch& x) { return x.serial == w.serial; });
      if (it != node.watches.end()) {
        node.watches.erase(it);
        first = true;
      }
    }
    if (first) postMessage(toHwnd(w.notify), w.msg, static_cast<WPARAM>(w.watched), 0);
  }
  return someLeft;
}

// Waits on a thread until process key holds its lock file no longer, then looks at its windows.
void waitForOwnerEnd(Node& node, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(node.watchMutex);
    auto& keys = ownerWaits();
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(key);
  }
  try {
    std::thread([&node, key] {
      int fd = ::open((nsDir() + "/p/" + key).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        // The process holds a shared lock for as long as it lives: an exclusive one is granted
        // once it has gone, and let go at once.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
        }
        ::close(fd);
      }
      forgetOwnerWait(node, key);
      checkWatches(node, [&](const WindowWatch& w) { return w.ownerKey == key; });
    }).detach();
  } catch (const std::system_error&) {
    forgetOwnerWait(node, key);
  }
}

bool isEntryName(const char* name) {
  size_t n = std::strlen(name);
  return n == 8 && std::strspn(name, "0123456789abcdef") == 8;
}

}  // namespace

BOOL notifyWhenWindowEnds(HWND watched, HWND notify, UINT msg) {
  if (msg == WM_COPYDATA) {
    setLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  const uint32_t watchedId = toId(watched);
  const uint32_t notifyId = toId(notify);
  auto target = localWindow(notifyId);
  if (!target || target->destroyed || !isWindow(watched)) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Node* n = node();
  if (n == nullptr) {
    setLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string owner;
  if (localWindow(watchedId)) {
    owner = n->key;
  } else {
    Entry e;
    if (!readEntry(watchedId, e)) {
      setLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    owner = e.procKey;
  }
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(n->watchMutex);
    if (!ensureEntryWatch(*n)) {
      setLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    serial = n->nextWatch++;
    try {
      n->watches.push_back(WindowWatch{serial, watchedId, owner, notifyId, msg});
    } catch (const std::bad_alloc&) {
      setLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  // The connection's close tells of the owner's end; without one its lock is waited for.
  bool remote = owner != n->key;
  if (remote && !connectTo(*n, owner)) waitForOwnerEnd(*n, owner);
  // The window may have ended before the watch was in place.
  checkWatches(*n, [&](const WindowWatch& w) { return w.serial == serial; });
  return TRUE;
}

void onEntryFolderEvents(Node& node) {
  const int fd = node.entryWatchFd.load();
  alignas(inotify_event) char buf[8192];
  std::vector<uint32_t> ended;
  bool all = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // An overflow loses names, and a folder that went away tells nothing more: look at all.
      if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED)) all = true;
      if (ev->len > 0 && isEntryName(ev->name))
        ended.push_back(static_cast<uint32_t>(std::strtoul(ev->name, nullptr, 16)));
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  if (!all && ended.empty()) return;
  checkWatches(node, [&](const WindowWatch& w) {
    return all || std::find(ended.begin(), ended.end(), w.watched) != ended.end();
  });
}

void onOwnerConnectionClosed(Node& node, const std::string& key) {
  if (key.empty()) return;
  if (checkWatches(node, [&](const WindowWatch& w) { return w.ownerKey == key; })) waitForOwnerEnd(node, key);
}

}  // namespace pw::detail
