// The send itself is SendMessageW, made on a helper thread, so that the caller can stop waiting
// without the message layer knowing about time limits. A send that outlives its caller's wait
// keeps its helper until the window's owner answers or ends (SendMessageW never hangs on a dead
// peer), and its data stay with it.
#include "send_timeout.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "message_queue.h"
#include "windows_msg.h"

namespace {

struct Call {
  std::mutex m;
  bool done = false;
  LRESULT result = 0;
  int doneFd = -1;
  COPYDATASTRUCT record{};
  std::vector<uint8_t> bytes;

  ~Call() {
    if (doneFd >= 0) ::close(doneFd);
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(m);
    return done;
  }
};

}  // namespace

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result) {
  if (result != nullptr) *result = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto call = std::make_shared<Call>();
  call->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (call->doneFd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  LPARAM sendParam = lParam;
  if (msg == WM_COPYDATA && lParam != 0) {
    // The caller may free its record as soon as we return, while the helper has yet to send it.
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (record->cbData > 0 && record->lpData == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const auto* p = static_cast<const uint8_t*>(record->lpData);
    call->bytes.assign(p, p + record->cbData);
    call->record = {record->dwData, record->cbData, call->bytes.empty() ? nullptr : call->bytes.data()};
    sendParam = reinterpret_cast<LPARAM>(&call->record);
  }
  try {
    std::thread([call, hwnd, msg, wParam, sendParam] {
      LRESULT r = SendMessageW(hwnd, msg, wParam, sendParam);
      std::lock_guard<std::mutex> lock(call->m);
      call->done = true;
      call->result = r;
      uint64_t one = 1;
      ssize_t rc = ::write(call->doneFd, &one, sizeof one);
      (void)rc;
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }

  const bool dispatchSent = (flags & SMTO_BLOCK) == 0;
  const int wakeFd = dispatchSent ? pw::messageWakeDescriptor() : -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool drainedWake = false;
  bool timedOut = false;
  for (;;) {
    if (dispatchSent) {
      // Runs the messages sent to this thread's windows; nothing posted is taken (PM_NOREMOVE,
      // and a filter of the target window, which is never one of ours to post to here).
      MSG peeked;
      PeekMessageW(&peeked, hwnd, 0, 0, PM_NOREMOVE);
    }
    if (call->finished()) break;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{call->doneFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int rc = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)));
    if (rc > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN)) {
      pw::clearMessageWake();
      drainedWake = true;
    }
  }
  if (drainedWake) {
    // The wake-up we consumed may have been meant for posted messages or timers: an outside
    // event loop that watches the descriptor must still see them.
    MSG peeked;
    if (PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE)) PostMessageW(nullptr, WM_NULL, 0, 0);
  }
  if (timedOut) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  if (result != nullptr) {
    std::lock_guard<std::mutex> lock(call->m);
    *result = static_cast<DWORD_PTR>(call->result);
  }
  return 1;
}
