// The hidden message window through which a bridge object receives window messages.
//
// A window of the window layer (not a QWidget: a widget's native window is no window of the layer,
// and Qt Quick Test runs without a QApplication). Its procedure runs on the GUI thread from the
// Qt event loop, so a connected handler runs inside the sender's SendMessage.
#pragma once

#include <QObject>

#include "windows.h"

class MessageIPC : public QObject {
  Q_OBJECT

 public:
  explicit MessageIPC(QObject* parent = nullptr);
  ~MessageIPC() override;

  // The window's handle; null when the window could not be made.
  HWND handle() const { return hwnd_; }

 signals:
  // The MSG record is valid only while the signal is delivered.
  void sendIpcMessage(void* message);     // WM_COPYDATA
  void sendNotifyMessage(void* message);  // everything else

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
};
