// Window classes, hidden message windows and message queues, with their Windows meaning
// across processes: a window belongs to the thread that created it; other threads and other
// processes of the same user and message namespace find it, post to it and send to it.
//
// Text of the A functions is UTF-8; the W functions take wide text.
#pragma once

#include "handles.h"
#include "win32_types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// WM_COPYDATA record. The receiver gets its own copy of the bytes, valid during its procedure call.
struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

// The A and W forms of each record below differ only in the type of their text.
template <class Text>
struct WndClassOf {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  Text lpszMenuName;
  Text lpszClassName;
};
using WNDCLASSW = WndClassOf<LPCWSTR>;
using WNDCLASSA = WndClassOf<LPCSTR>;

// The Ex record is the plain one between a size and a small icon, in Windows' field order; its
// fields are named and braced as on Windows.
struct WndClassSize {
  UINT cbSize;
};
template <class Text>
struct WndClassExOf : WndClassSize, WndClassOf<Text> {
  HICON hIconSm;
};
using WNDCLASSEXW = WndClassExOf<LPCWSTR>;
using WNDCLASSEXA = WndClassExOf<LPCSTR>;

// lParam of WM_CREATE.
template <class Text>
struct CreateStructOf {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  Text lpszName;
  Text lpszClass;
  DWORD dwExStyle;
};
using CREATESTRUCTW = CreateStructOf<LPCWSTR>;
using CREATESTRUCTA = CreateStructOf<LPCSTR>;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_COPYDATA 0x004A
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define WS_OVERLAPPED 0x00000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_TOPMOST 0x00000008L
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

#define COLOR_WINDOW 5
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IDC_ARROW MAKEINTRESOURCEW(32512)

#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define IDOK 1

#define SW_HIDE 0
#define SW_SHOWNORMAL 1

// Classes are per process and keyed by name (case-insensitive); hInstance is not looked at.
ATOM RegisterClassW(const WNDCLASSW* wc);
ATOM RegisterClassA(const WNDCLASSA* wc);
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a hidden top-level window owned by the calling thread; its procedure receives
// WM_CREATE before the call returns. Position, size, style, parent and menu are accepted and
// not used: nothing is ever shown.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExW(0, className, title, style, x, y, width, height, parent, menu, instance, param);
}
inline HWND CreateWindowA(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height, HWND parent,
                          HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, title, style, x, y, width, height, parent, menu, instance, param);
}

// Only the owner thread may destroy a window; its procedure receives WM_DESTROY first.
BOOL DestroyWindow(HWND hwnd);
// True while the window exists: false after DestroyWindow, after its thread ended or its process died.
BOOL IsWindow(HWND hwnd);
// Finds a live window by class (case-insensitive) and/or exact title; a null argument matches any.
// Sees the windows of every process of this user in this message namespace; the most recently
// created match wins.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
HWND FindWindowA(LPCSTR className, LPCSTR title);
// The next match after `childAfter` (null: the first) in FindWindow's order, newest first; only
// top-level windows (parent null) exist here.
HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR title);
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR title);
// The owner thread's serial and, in *processId, the owner process's id; 0 (and 0) for a window
// that is not alive.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// Copies at most maxCount - 1 characters and a terminating zero; returns the characters copied.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount);
int GetWindowTextA(HWND hwnd, LPSTR buffer, int maxCount);

// GWLP_USERDATA and GWLP_WNDPROC of a window of this process.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);

// Timers of a window of the calling thread (or of the thread itself for a null window).
// WM_TIMER is delivered by GetMessage when nothing else is waiting; ticks do not pile up.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Handles messages sent to the thread's windows while it waits, then returns the next posted
// message or due WM_TIMER; returns 0 on WM_QUIT.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// As GetMessage without waiting; FALSE when nothing is there.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// Default handling: WM_CLOSE destroys the window; everything else returns 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Queues the message and returns; FALSE when the window does not exist. WM_COPYDATA cannot be posted.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the window's procedure on its owner thread and returns its result. While waiting, the
// calling thread handles messages sent to its own windows (never posted ones). Returns 0 at once
// for a dead or unknown window, and 0 when the owner dies during the call.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

// There is no desktop to show a box on: writes one line "caption: text" to standard error and
// returns IDOK at once.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
