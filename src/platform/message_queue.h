// What this layer offers beyond the Win32 calls: hooks for running a thread's window messages
// from another event loop, a process wait that keeps answering sent messages, and the location
// of the message namespace.
//
// The namespace comes from the environment variable PW_MSG_NAMESPACE (read once, at the first
// use of a window or mapping); processes of one user meet only within the same namespace.
#pragma once

#include <string>

#include "handles.h"
#include "win32_types.h"

namespace pw {

// Descriptor that turns readable when the calling thread has messages to handle (sent, posted,
// quit, or a timer that was set). Read it with clearMessageWake, then take everything with
// PeekMessage(PM_REMOVE) until it returns FALSE.
int messageWakeDescriptor();
void clearMessageWake();
// Milliseconds until the calling thread's next timer is due (0 when one is due), -1 without timers.
int msUntilNextTimer();

// WaitForSingleObject on a process handle that keeps handling messages sent to the calling
// thread's windows meanwhile (posted messages stay queued).
DWORD waitDispatchingSent(HANDLE handle, DWORD ms);

// Posts msg (wParam the watched window, lParam 0) once to `notify`, a window of this process,
// when `watched` stops being a window: destroyed by its owner, or its owner's thread or process
// ended, killed included. It comes when that happens, not at a later IsWindow. FALSE, with nothing
// posted ever, when watched is no window now (ERROR_INVALID_WINDOW_HANDLE), notify is no window of
// this process, or the namespace folder cannot be watched here (ERROR_NOT_SUPPORTED). A caller
// that must not miss the end keeps an occasional IsWindow as well.
BOOL notifyWhenWindowEnds(HWND watched, HWND notify, UINT msg);

// Folder of the namespace's window registry and sockets (created on demand); empty when it
// cannot be made safely.
std::string messageNamespaceDir();

}  // namespace pw
