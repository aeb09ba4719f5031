// Windows and messages across processes: the Win32 entry points and the layer's own extras.
// How the parts work together: windows_msg_internal.h.
#include "windows_msg_internal.h"

using namespace pw::detail;

// -------------------------------------------------------------------------------------------------
// Win32 entry points

ATOM RegisterClassW(const WNDCLASSW* wc) {
  // Classes are stored under their text name, so an atom in the name's place is refused before
  // anything reads it as a string.
  if (wc == nullptr || wc->lpszClassName == nullptr || isAtom(wc->lpszClassName)) return 0;
  return registerClass(wc->lpszClassName, wc->lpfnWndProc);
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || isAtom(wc->lpszClassName)) return 0;
  return registerClass(wideOf(wc->lpszClassName), wc->lpfnWndProc);
}

// The Ex record holds the plain one; a null record stays null.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) { return RegisterClassW(wc); }
ATOM RegisterClassExA(const WNDCLASSEXA* wc) { return RegisterClassA(wc); }

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) { return unregisterClass(className, true); }
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) { return unregisterClass(className, false); }

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The leading flag tells createWindow how the text behind its void pointers is encoded, so it
  // must match the entry point: true for wide, false for UTF-8.
  return createWindow(true, exStyle, className, title, style, x, y, width, height, parent, menu, instance, param);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return createWindow(false, exStyle, className, title, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) { return destroyWindow(hwnd); }
BOOL IsWindow(HWND hwnd) { return isWindow(hwnd); }

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  std::wstring c = wideOf(className), t = wideOf(title);
  // A wstring cannot express null, so the original pointers decide: a null argument is passed on
  // as null and matches any window, while an empty title is still something to compare with.
  return findWindow(className != nullptr ? &c : nullptr, title != nullptr ? &t : nullptr);
}

HWND FindWindowA(LPCSTR className, LPCSTR title) {
  std::wstring c = wideOf(className), t = wideOf(title);
  return findWindow(className != nullptr ? &c : nullptr, title != nullptr ? &t : nullptr);
}

// Shared by both FindWindowEx forms; `wide` must tell the real type of className and title,
// because the casts below rely on it.
static HWND findWindowAfter(HWND parent, HWND childAfter, const void* className, const void* title, bool wide) {
  if (parent != nullptr) return nullptr;
  uint32_t after = toId(childAfter);
  // A non-null handle that maps to id 0 has to fail here, since findWindowBefore takes 0 as "all
  // windows" and would restart the search at the newest.
  if (childAfter != nullptr && after == 0) return nullptr;
  std::wstring c = wide ? wideOf(static_cast<LPCWSTR>(className)) : wideOf(static_cast<LPCSTR>(className));
  std::wstring t = wide ? wideOf(static_cast<LPCWSTR>(title)) : wideOf(static_cast<LPCSTR>(title));
  // The order is newest first, so the next match after childAfter is one created before it.
  return findWindowBefore(after, className != nullptr ? &c : nullptr, title != nullptr ? &t : nullptr);
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR title) {
  return findWindowAfter(parent, childAfter, className, title, true);
}

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR title) {
  return findWindowAfter(parent, childAfter, className, title, false);
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) { return windowThreadProcessId(hwnd, processId); }

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) { return setWindowText(hwnd, wideOf(text)); }
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) { return setWindowText(hwnd, wideOf(text)); }

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) return 0;
  std::wstring title;
  if (!windowTitle(hwnd, title)) {
    // The buffer is terminated on failure too, so a caller that ignores the result reads an empty
    // string.
    buffer[0] = L'\0';
    return 0;
  }
  // One place is kept for the terminator: "Hello" with maxCount 4 gives "Hel" and returns 3.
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
  // Sizes count UTF-8 bytes here, not characters. With maxCount 2 and a title of one two-byte
  // character, n starts at 1, the byte at 1 is a continuation byte, and the loop backs up to 0.
  size_t n = std::min(utf8.size(), static_cast<size_t>(maxCount - 1));
  // Never cut a character in half.
  while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, utf8.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// A null third argument makes windowLong only read. The setters pass an address instead, so that 0
// remains a value that can be stored.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return windowLong(hwnd, index, nullptr); }
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return windowLong(hwnd, index, nullptr); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return windowLong(hwnd, index, &value); }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) { return windowLong(hwnd, index, &value); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  const auto& q = currentQueue();
  uint32_t wid = toId(hwnd);
  if (hwnd != nullptr) {
    auto win = localWindow(wid);
    // Timers live in the calling thread's queue, so only the thread that owns the window may set
    // one for it.
    if (!win || win->destroyed || win->owner != q) {
      setLastError(win ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Periods below 10 ms are raised to 10, so a request for 0 cannot make a timer that is due
  // constantly.
  elapseMs = std::clamp<UINT>(elapseMs, 10, 0x7FFFFFFF);
  std::lock_guard<std::mutex> lock(q->m);
  if (hwnd == nullptr) {
    // Without a window the caller's id is ignored and the thread's counter supplies one; the
    // caller needs the returned id for KillTimer. The counter skips 0 when it wraps, because a 0
    // result means failure.
    id = q->nextThreadTimer++;
    if (q->nextThreadTimer == 0) q->nextThreadTimer = 1;
  }
  auto due = Clock::now() + std::chrono::milliseconds(elapseMs);
  auto it =
      std::find_if(q->timers.begin(), q->timers.end(), [&](const TimerRec& t) { return t.hwnd == wid && t.id == id; });
  // Window and id together identify a timer. Setting the same pair again replaces period and
  // procedure and restarts the wait instead of adding a second timer.
  if (it != q->timers.end())
    *it = TimerRec{wid, id, elapseMs, proc, due};
  else
    q->timers.push_back(TimerRec{wid, id, elapseMs, proc, due});
  q->wakeLocked();  // an outside event loop re-reads the next due time
  // A window timer with id 0 is stored under 0, and the 1 returned for it only signals success;
  // KillTimer still needs 0.
  return id != 0 ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  // Uses the lookup that may return null: a thread without a queue has no timers to remove. Only
  // the calling thread's timers are searched, so one set by another thread is not found.
  ThreadQueue* q = currentQueueIfAny();
  if (q == nullptr) return FALSE;
  uint32_t wid = toId(hwnd);
  std::lock_guard<std::mutex> lock(q->m);
  auto it =
      std::find_if(q->timers.begin(), q->timers.end(), [&](const TimerRec& t) { return t.hwnd == wid && t.id == id; });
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
  // WM_CLOSE reaches this through the window's procedure on the owner thread, the only one allowed
  // to destroy it. That procedure is entered again with WM_DESTROY before DestroyWindow returns.
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  const auto& q = currentQueue();
  std::lock_guard<std::mutex> lock(q->m);
  // Quit is a flag beside the posted queue, so a full queue cannot refuse it. A second call before
  // it is taken only replaces the exit code.
  q->quit = true;
  q->quitCode = exitCode;
  q->wakeLocked();
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return postMessage(hwnd, msg, wParam, lParam); }
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return postMessage(hwnd, msg, wParam, lParam); }
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return sendMessage(hwnd, msg, wParam, lParam);
}
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return sendMessage(hwnd, msg, wParam, lParam);
}

// The same non-null value answers every request, so null checks in callers pass. It is not the
// address of an object and must not be dereferenced.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10003)); }
HCURSOR LoadCursorA(HINSTANCE, LPCSTR) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10003)); }

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  // Null parts become empty text: a null caption with the text "x" gives ": x".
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

// The descriptor belongs to the calling thread's queue, so ask for it on the thread that will
// handle the messages.
int messageWakeDescriptor() { return detail::currentQueue()->wakeFd; }

// Call this before taking messages, not after: a wake for a message that arrives between the last
// take and the clearing could otherwise be lost.
void clearMessageWake() {
  detail::ThreadQueue& q = *detail::currentQueue();
  if (q.wakeFd >= 0) q.drain();
}

int msUntilNextTimer() { return detail::msUntilTimer(*detail::currentQueue()); }

// Waits for a process to end while still answering messages sent to this thread's windows. Without
// that, a process that sends to this thread and waits for the reply could never end, and both
// sides would hang. Posted messages stay queued. The deadline is looked at only between procedure
// calls, so a slow procedure can delay the return beyond ms.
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
    // Checked before the deadline, so ms 0 works as a plain test and an ended process wins over a
    // timeout.
    if (proc->checkEnded()) {
      result = WAIT_OBJECT_0;
      break;
    }
    int timeout = -1;
    if (ms != INFINITE) {
      // Rounding up keeps the wait from ending early: 0.4 ms left counts as 1, where truncation
      // would give 0 and report a timeout.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - detail::Clock::now()).count();
      if (left <= 0) {
        result = WAIT_TIMEOUT;
        break;
      }
      // A DWORD wait can exceed what poll's int holds; a capped wait simply goes round the loop
      // again with the remaining time.
      timeout = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
    }
    // poll skips entries with a negative descriptor, so either one may be missing.
    pollfd fds[2] = {{q.wakeFd, POLLIN, 0}, {proc->pidfd, POLLIN, 0}};
    // Without a process descriptor the end is noticed by looking again every few milliseconds.
    if (proc->pidfd < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    // A timeout or an interrupted poll needs no handling of its own, as the next round checks
    // everything again.
    int rc = ::poll(fds, 2, timeout);
    if (rc > 0 && (fds[0].revents & POLLIN)) q.drain();
  }
  // The drains above also consumed wakes meant for posted messages and quit, which this wait
  // leaves untouched.
  q.rewakeIfPending();
  return result;
}

BOOL notifyWhenWindowEnds(HWND watched, HWND notify, UINT msg) {
  // The detail:: prefix is needed: the bare name would find this same function and recurse.
  return detail::notifyWhenWindowEnds(watched, notify, msg);
}

std::string messageNamespaceDir() { return detail::nsDir(); }

}  // namespace pw
