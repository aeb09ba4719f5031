// SendMessage with a bound on the wait.
#pragma once

#include "handles.h"
#include "win32_types.h"

using DWORD_PTR = ULONG_PTR;
using PDWORD_PTR = DWORD_PTR*;

#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008
#define SMTO_ERRORONEXIT 0x0020

// As SendMessageW, but gives up after timeoutMs: then it returns 0 with ERROR_TIMEOUT, and the
// message is still handled by its window whenever its owner gets to it (the result is dropped).
// Without SMTO_BLOCK the calling thread handles messages sent to its own windows while it waits,
// as SendMessageW does; posted messages stay queued. Returns non-zero when the window's procedure
// returned (*result, when given, holds its result; 0 when the owner ended during the call, as with
// SendMessageW); 0 with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist. The other
// flags are accepted and not used. A window of the calling thread is reached through the same
// wait (its procedure runs there), so with SMTO_BLOCK such a send can only time out.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result);
