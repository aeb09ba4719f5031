// Windows and messages across processes: classes and windows: creation, destruction, lookup, texts
// and window data.
// How the parts work together: windows_msg_internal.h.
#include "windows_msg_internal.h"

namespace pw::detail {

namespace {

// Finds a class by name or by atom.
bool findClass(const void* name, bool wide, ClassRec& out) {
  if (name == nullptr) return false;
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.classMutex);
  // The map is keyed by lower-case name, so an atom needs a walk over the records. Either way the
  // record is copied out under the lock, and callers may use it after the lock is released.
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

// The cache belongs to one search, so each owner is probed once however many windows it has, and a
// dead owner's files are removed at that first probe.
bool ownerAlive(const std::string& key, std::map<std::string, bool>& cache) {
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  bool alive = processAlive(key);
  if (!alive) removeDeadProcessFiles(key);
  cache[key] = alive;
  return alive;
}

}  // namespace

// Class names and atoms share one pointer parameter: a value such as 0xC001 is an atom, a real
// string address lies above 0xFFFF. Null also passes this test, which is why findClass rejects it
// first.
bool isAtom(const void* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

ATOM registerClass(const std::wstring& name, WNDPROC proc) {
  if (name.empty() || proc == nullptr) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.classMutex);
  // Class names are unique without regard to case: after "Edit", registering "EDIT" fails.
  std::wstring key = lowerText(name);
  if (t.classes.count(key) != 0) {
    setLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRec rec{name, proc, t.nextAtom++};
  // Atom 0 is the failure result, so a counter that reaches 0 starts again at 0xC000.
  if (t.nextAtom == 0) t.nextAtom = 0xC000;
  t.classes[key] = rec;
  return rec.atom;
}

BOOL unregisterClass(const void* name, bool wide) {
  ClassRec rec;
  if (!findClass(name, wide, rec)) {
    setLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The key comes from the record, not from the argument, because the caller may have passed an
  // atom.
  std::wstring key = lowerText(rec.name);
  Tables& t = tables();
  {
    // The windows lock is released before the class lock is taken, so the two are never held
    // together here.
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
    // The window must be in the table before its entry is written: findWindowBefore deletes an
    // entry of this process that has no live local window, so a search on another thread could
    // otherwise remove the new entry.
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.windowsMutex);
    t.windows[id] = win;
  }
  Entry e{n->key, win->owner->serial, pw::wideToUtf8(win->cls), pw::wideToUtf8(win->title)};
  // Without an entry other processes cannot find the window, so creation is undone. WM_CREATE has
  // not been sent yet, hence no WM_DESTROY either.
  if (!writeEntry(id, e)) {
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.windowsMutex);
    t.windows.erase(id);
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HWND hwnd = toHwnd(id);
  // The create record in the caller's text form, A or W.
  auto sendCreate = [&](auto text) {
    using Text = decltype(text);
    // Filled by position in the order of CREATESTRUCT, with height before width and y before x.
    // The record lives on this stack frame, so the procedure may use it only during WM_CREATE.
    CreateStructOf<Text> cs{param,
                            instance,
                            menu,
                            parent,
                            height,
                            width,
                            y,
                            x,
                            static_cast<LONG>(style),
                            static_cast<Text>(title),
                            static_cast<Text>(className),
                            exStyle};
    return rec.proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  };
  const LRESULT created = wide ? sendCreate(LPCWSTR{}) : sendCreate(LPCSTR{});
  // A result of -1 from WM_CREATE refuses the window. It is already published by then, so it goes
  // through the full destruction, WM_DESTROY included.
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
  // Only the thread whose queue owns the window may destroy it.
  if (win->owner.get() != currentQueueIfAny()) {
    setLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (win->destroying.exchange(true)) return TRUE;  // already on its way (DestroyWindow in WM_DESTROY)
  // The cleanup sits in a destructor so that it runs after the WM_DESTROY handler, even if that
  // throws. During WM_DESTROY the window is therefore still in the table and isWindow still
  // returns TRUE.
  struct Finish {
    std::shared_ptr<Window> w;
    ~Finish() {
      // Set before the table row goes, because other threads may already hold this Window and
      // check the flag before using it.
      w->destroyed = true;
      {
        Tables& t = tables();
        std::lock_guard<std::mutex> lock(t.windowsMutex);
        t.windows.erase(w->id);
      }
      // Removing the entry is what other processes' folder watches notice.
      removeEntry(w->id);
      // Unanswered sends to this window are collected under the queue's lock but answered after it
      // is released, so no reply runs with that mutex held. Each waiting sender gets 0.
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
  // Read at this point, so a procedure installed through GWLP_WNDPROC receives WM_DESTROY.
  WNDPROC proc = win->proc.load();
  if (proc != nullptr) proc(hwnd, WM_DESTROY, 0, 0);
  return TRUE;
}

HWND findWindow(const std::wstring* cls, const std::wstring* title) { return findWindowBefore(0, cls, title); }

// Returns the matching window with the largest id below before, where 0 means no limit. Passing
// the last result back in walks all matches from newest to oldest: with ids 5, 9 and 12, before 0
// gives 12, before 12 gives 9, and before 5 finds none.
HWND findWindowBefore(uint32_t before, const std::wstring* cls, const std::wstring* title) {
  const std::string& dir = nsDir();
  if (dir.empty()) return nullptr;
  // A null class or title matches anything, whereas an empty title matches only windows without
  // text. Class names compare without case, titles exactly.
  std::wstring clsLower = cls != nullptr ? lowerText(*cls) : std::wstring();
  std::string titleUtf8 = title != nullptr ? pw::wideToUtf8(*title) : std::string();
  DIR* d = ::opendir((dir + "/w").c_str());
  if (d == nullptr) return nullptr;
  std::map<std::string, bool> alive;
  uint32_t best = 0;
  const std::string& mine = myKey();
  while (dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    // Eight lower-case hex digits always fit 32 bits, so stoul cannot throw: "0000001f" becomes
    // 31. Other names in the folder, "." and ".." among them, are skipped.
    if (name.size() != 8 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    uint32_t id = static_cast<uint32_t>(std::stoul(name, nullptr, 16));
    Entry e;
    if (!readEntry(id, e)) continue;
    if (cls != nullptr && lowerText(pw::utf8ToWide(e.cls)) != clsLower) continue;
    if (title != nullptr && e.title != titleUtf8) continue;
    bool live;
    // For our own entries the window table decides, since this process is alive even when the
    // window has gone.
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
    if (before == 0 || id < before) best = std::max(best, id);
  }
  ::closedir(d);
  return toHwnd(best);
}

// Not a pure query: when the owner's process has ended, the entry and the leftovers of that
// process are deleted on the way.
BOOL isWindow(HWND hwnd) {
  uint32_t id = toId(hwnd);
  if (id == 0) return FALSE;
  if (auto w = localWindow(id)) return w->destroyed ? FALSE : TRUE;
  Entry e;
  if (!readEntry(id, e)) return FALSE;
  // Our own key without a row in the table means the window has ended.
  if (!myKey().empty() && e.procKey == myKey()) return FALSE;
  if (!processAlive(e.procKey)) {
    removeEntry(id);
    removeDeadProcessFiles(e.procKey);
    return FALSE;
  }
  return TRUE;
}

// The thread id returned is the serial of the owner's queue, not a system thread id. The process
// id is zeroed first, so a failure leaves 0 there.
DWORD windowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (processId != nullptr) *processId = 0;
  if (!isWindow(hwnd)) return 0;
  uint32_t id = toId(hwnd);
  if (auto w = localWindow(id)) {
    if (processId != nullptr) *processId = static_cast<DWORD>(::getpid());
    return static_cast<DWORD>(w->owner->serial);
  }
  Entry e;
  if (!readEntry(id, e)) return 0;
  // A process key starts with the process id in hex.
  unsigned long pid = 0;
  // Scanning stops at the dash: a key starting "4d2-" gives process 1234.
  if (sscanf(e.procKey.c_str(), "%lx-", &pid) != 1 || pid == 0) return 0;
  if (processId != nullptr) *processId = static_cast<DWORD>(pid);
  return static_cast<DWORD>(e.threadSerial);
}

BOOL setWindowText(HWND hwnd, const std::wstring& text) {
  auto win = localWindow(toId(hwnd));
  if (!win || win->destroyed) {
    // No local record means the window is not this process's to change; a record marked destroyed
    // means the handle is no longer valid.
    setLastError(win ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Held across writeEntry as well, so two threads setting the text cannot leave the entry with
  // one title and the memory with the other.
  std::lock_guard<std::mutex> lock(win->textMutex);
  win->title = text;
  // An entry is written whole, so owner, serial and class are repeated with the new title.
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
  // Checked first so that the title of a window whose process has ended is not returned. The
  // window may still end before the read below, which then fails.
  if (!isWindow(hwnd)) return false;
  Entry e;
  if (!readEntry(id, e)) return false;
  out = pw::utf8ToWide(e.title);
  return true;
}

// A null newValue only reads; otherwise the value is swapped in one atomic step and the previous
// one returned. Only windows of this process are reachable.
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
    // sendMessage loads the procedure for each message, so a new one takes effect with the next
    // message while a call already running finishes in the old one.
    WNDPROC old = newValue != nullptr ? win->proc.exchange(reinterpret_cast<WNDPROC>(*newValue)) : win->proc.load();
    return reinterpret_cast<LONG_PTR>(old);
  }
  setLastError(ERROR_INVALID_INDEX);
  return 0;
}

}  // namespace pw::detail
