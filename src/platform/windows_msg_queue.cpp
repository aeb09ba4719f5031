// Windows and messages across processes: thread queues, the windows of this process, sent messages
// run on their owner thread, posted messages, quit and timers.
// How the parts work together: windows_msg_internal.h.
#include "windows_msg_internal.h"

namespace pw::detail {

namespace {

// Serials of the threads' message queues. Process-wide, as Windows keeps it for a process: the
// calls that reach it carry no context.
std::atomic<uint64_t> g_threadSerial{1};

// Held per thread, so the destructor runs on the exiting thread itself; a thread that never made a
// queue has nothing to shut down.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (q) shutdownQueue(q);
  }
};

thread_local QueueHolder t_queue;

// Returns on a wake-up, a timeout or an interrupted poll without saying which, so callers loop and
// recheck their own condition. A negative timeout waits without limit. With no wakeFd it sleeps at
// most 10 ms, which turns the caller's loop into polling.
void pollWake(ThreadQueue& q, int timeoutMs) {
  if (q.wakeFd < 0) {
    if (timeoutMs != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 10 : std::min(timeoutMs, 10)));
    return;
  }
  pollfd p{q.wakeFd, POLLIN, 0};
  int rc = ::poll(&p, 1, timeoutMs);
  if (rc > 0) q.drain();
}

// Replies exactly once on every path: the early returns leave the guard to answer 0, just as an
// exception does.
void runSent(SentItem& item) {
  struct Guard {
    SentItem& it;
    bool replied = false;
    ~Guard() {
      if (!replied) it.reply(0);  // an exception in the procedure must not leave the sender waiting
    }
  } guard{item};
  auto win = localWindow(item.hwnd);
  // The window may have been destroyed while the item was queued, and its procedure may run only
  // on the thread that owns it.
  if (!win || win->destroyed || win->owner.get() != currentQueueIfAny()) return;
  WNDPROC proc = win->proc.load();
  if (proc == nullptr) return;
  LPARAM lParam = item.lParam;
  // The structure and the bytes it points to live only as long as this call, so a procedure must
  // copy what it wants to keep.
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

// A zero hwndFilter accepts messages for every window, and mn and mx both zero accept every
// message number; otherwise both bounds are inclusive.
bool msgMatches(const MSG& m, uint32_t hwndFilter, UINT mn, UINT mx) {
  if (hwndFilter != 0 && toId(m.hwnd) != hwndFilter) return false;
  if (mn == 0 && mx == 0) return true;
  return m.message >= mn && m.message <= mx;
}

Taken takeNext(ThreadQueue& q, MSG* out, uint32_t hwndFilter, UINT mn, UINT mx, bool remove) {
  std::lock_guard<std::mutex> lock(q.m);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    // WM_QUIT passes whatever the filters say, so a filtered loop can still end.
    if (!msgMatches(*it, hwndFilter, mn, mx) && it->message != WM_QUIT) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return out->message == WM_QUIT ? Taken::Quit : Taken::Message;
  }
  // The quit flag counts only once no posted message matches, so matching messages posted earlier
  // are still delivered first.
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
    // Counted from now, not from the old due time, so missed periods merge into one message:
    // period 100, due at 1000, taken at 1350 gives 1450. A peek without removal leaves the timer
    // due.
    if (remove) t.due = now + std::chrono::milliseconds(t.period);
    return Taken::Message;
  }
  return Taken::None;
}

}  // namespace

// The waiter's queue mutex guards done and result, the same one waitForCall reads them under. The
// first result wins; later ones are ignored.
void completeCall(PendingCall& call, LRESULT result) {
  std::lock_guard<std::mutex> lock(call.waiter->m);
  if (call.done) return;
  call.done = true;
  call.result = result;
  call.waiter->wakeLocked();
}

// The window and queue tables. Process-wide, as Windows keeps it for a process: the calls that
// reach it carry no context.
Tables& tables() {
  static Tables* t = new Tables;  // never destroyed: the router may still look up during exit
  return *t;
}

// The returned pointer keeps the window alive after the lock is released, but not undestroyed, so
// callers still check destroyed.
std::shared_ptr<Window> localWindow(uint32_t id) {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.windowsMutex);
  auto it = t.windows.find(id);
  return it == t.windows.end() ? nullptr : it->second;
}

ThreadQueue* currentQueueIfAny() { return t_queue.q.get(); }

// Made on first use by the calling thread. If eventfd fails, wakeFd is negative and pollWake falls
// back to short sleeps.
const std::shared_ptr<ThreadQueue>& currentQueue() {
  if (!t_queue.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q->serial = g_threadSerial.fetch_add(1);
    t_queue.q = std::move(q);
  }
  return t_queue.q;
}

bool dispatchOneSent(ThreadQueue& q) {
  std::shared_ptr<SentItem> item;
  {
    std::lock_guard<std::mutex> lock(q.m);
    if (q.sent.empty()) return false;
    item = std::move(q.sent.front());
    q.sent.pop_front();
  }
  // Run without q.m held, because the procedure may itself use this queue.
  runSent(*item);
  return true;
}

// Keeps running messages sent to this thread while it waits, so two threads sending to each other
// do not deadlock. Window procedures can therefore be re-entered during a send. The queue must be
// the call's waiter.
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
  // pollWake may have drained a wake-up meant for other work still in the queue.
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
  // The entry files are unlinked after windowsMutex is released, so other threads' lookups do not
  // wait for the file system.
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
  // Senders still waiting get 0. This happens outside the queue lock, since a reply may write to a
  // connection.
  for (auto& item : left) item->reply(0);
}

// Gives pollWake its timeout: -1 without timers, 0 when one is already due.
int msUntilTimer(ThreadQueue& q) {
  std::lock_guard<std::mutex> lock(q.m);
  if (q.timers.empty()) return -1;
  auto now = Clock::now();
  auto next = std::min_element(q.timers.begin(), q.timers.end(), [](const TimerRec& a, const TimerRec& b) {
                return a.due < b.due;
              })->due;
  if (next <= now) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
  // Rounded up, so 1500 us becomes 2 ms; rounding down would wake the loop just before the timer
  // is due and make it spin.
  return static_cast<int>(std::min<long long>((us + 999) / 1000, 0x7FFFFFFF));
}

BOOL getMessage(LPMSG msg, HWND hwnd, UINT mn, UINT mx) {
  if (msg == nullptr) {
    setLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ThreadQueue& q = *currentQueue();
  for (;;) {
    // Sent messages run before each look at the queue, and none of them is returned to the caller.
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

// Never waits, but runs pending sent messages even when PM_REMOVE is absent.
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
    // The lock covers only the search, so the timer procedure is free to change this thread's
    // timers.
    if (q != nullptr) {
      std::lock_guard<std::mutex> lock(q->m);
      for (auto& t : q->timers)
        if (t.hwnd == id && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam) proc = t.proc;
    }
    if (proc != nullptr) {
      proc(msg->hwnd, WM_TIMER, msg->wParam, tickCount());
      return 0;
    }
    // With a window, an unmatched timer message still goes to the window procedure below.
    if (id == 0) return 0;
  }
  auto win = localWindow(id);
  if (!win || win->destroyed || win->owner.get() != q) return 0;
  WNDPROC proc = win->proc.load();
  return proc != nullptr ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

}  // namespace pw::detail
