// Runs a Qt thread's window messages from its Qt event loop: windows created on that thread get
// their procedures called there, for sent and posted messages and timers alike, also while a
// nested QEventLoop runs (a procedure that waits in one still receives further messages).
#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace pw {

class QtMessagePump : public QObject {
 public:
  // The calling thread's pump, made on the first call. The thread must run a Qt event loop; on
  // the application's thread the pump is a child of the application object.
  static QtMessagePump* install();
  ~QtMessagePump() override;

 private:
  explicit QtMessagePump(QObject* parent);
  void pump();

  QSocketNotifier* notifier_;
  QTimer* timer_;
};

}  // namespace pw
