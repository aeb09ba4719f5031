// Windows and messages across processes: SendMessage and PostMessage, within the process and across
// processes.
// How the parts work together: windows_msg_internal.h.
#include "windows_msg_internal.h"

namespace pw::detail {

namespace {

// The header of a message frame to the window id; the rest is the caller's.
FrameHeader messageFrame(uint32_t type, uint32_t id, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Value-initialising the header leaves the fields not set here (callId, flags, dwData,
  // payloadLen) at zero; a post frame goes out that way, while sendMessage fills them in
  // afterwards.
  FrameHeader h{};
  h.magic = kFrameMagic;
  h.type = type;
  h.hwnd = id;
  h.msg = msg;
  h.wParam = wParam;
  h.lParam = lParam;
  return h;
}

}  // namespace

// Takes one of three routes: a window of the calling thread has its procedure called directly, one
// of another thread gets a queued SentItem, and one of another process gets a frame. The last two
// block in waitForCall until the PendingCall is completed.
LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  uint32_t id = toId(hwnd);
  if (id == 0) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const COPYDATASTRUCT* cds = nullptr;
  if (msg == WM_COPYDATA && lParam != 0) {
    cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // A null lpData is accepted only with cbData 0.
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
    // The item carries its own copy of the data, so it does not depend on the caller's buffer.
    if (cds != nullptr) {
      item->copyData = true;
      item->dwData = cds->dwData;
      auto* p = static_cast<const uint8_t*>(cds->lpData);
      item->bytes.assign(p, p + cds->cbData);
    }
    auto call = std::make_shared<PendingCall>();
    call->waiter = me;
    // The lambda shares ownership of the call, so the PendingCall lives as long as the item can
    // still be answered. destroyWindow answers items it drops with 0, which ends this wait.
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
  // An entry with our own key but no local window is a leftover, so there is nobody to send to.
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
    // The closed test and the registration share one hold of the lock. Registering comes before
    // the write, so even a very fast reply finds its callId.
    std::lock_guard<std::mutex> lock(n->pendingMutex);
    if (conn->closed) return 0;
    callId = n->nextCall++;
    n->pending[callId] = call;
  }
  FrameHeader h = messageFrame(kFrameSend, id, msg, wParam, lParam);
  h.callId = callId;
  const void* payload = nullptr;
  size_t len = 0;
  if (cds != nullptr) {
    h.flags = kFlagCopyData;
    h.dwData = cds->dwData;
    h.payloadLen = cds->cbData;
    payload = cds->lpData;
    len = cds->cbData;
  }
  // No reply can come for an unsent frame, so the call is withdrawn and completed with 0 here;
  // otherwise the wait below would have nothing to end it.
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
  // WM_COPYDATA points into the sender's memory, which is only good while the sender waits.
  if (msg == WM_COPYDATA) {
    setLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  uint32_t id = toId(hwnd);
  MSG m{hwnd, msg, wParam, lParam, tickCount(), {0, 0}};
  // This must precede the id test: a null handle means the calling thread's own queue, while any
  // other handle with id 0 is an error.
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
  // TRUE means only that the frame was written, not that the window has handled it.
  return writeFrame(*conn, messageFrame(kFramePost, id, msg, wParam, lParam), nullptr, 0) ? TRUE : FALSE;
}

}  // namespace pw::detail
