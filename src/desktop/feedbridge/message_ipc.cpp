#include "message_ipc.h"

#include "qt_message_pump.h"

namespace {

// A class name of its own, so FindWindow for another program's class never meets this window.
constexpr const wchar_t* kClassName = L"FeedbridgeMessageIPC";

}  // namespace

MessageIPC::MessageIPC(QObject* parent) : QObject(parent) {
  // Procedures of windows made on this thread run from the Qt event loop.
  pw::QtMessagePump::install();
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &MessageIPC::windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ != nullptr) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageIPC::~MessageIPC() {
  if (hwnd_ != nullptr) {
    // Whatever still arrives finds no object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK MessageIPC::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<MessageIPC*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    if (msg == WM_COPYDATA)
      emit self->sendIpcMessage(&m);
    else
      emit self->sendNotifyMessage(&m);
  }
  // The handlers never take a message over: the default handling always follows.
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
