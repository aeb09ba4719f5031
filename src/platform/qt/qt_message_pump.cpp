#include "qt_message_pump.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "message_queue.h"
#include "windows_msg.h"

namespace pw {
namespace {
thread_local QPointer<QtMessagePump> t_pump;
}

QtMessagePump* QtMessagePump::install() {
  if (t_pump.isNull()) {
    QCoreApplication* app = QCoreApplication::instance();
    bool appThread = app != nullptr && app->thread() == QThread::currentThread();
    t_pump = new QtMessagePump(appThread ? app : nullptr);
  }
  return t_pump.data();
}

QtMessagePump::QtMessagePump(QObject* parent)
    : QObject(parent),
      notifier_(new QSocketNotifier(pw::messageWakeDescriptor(), QSocketNotifier::Read, this)),
      timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(notifier_, &QSocketNotifier::activated, this, [this](QSocketDescriptor, QSocketNotifier::Type) { pump(); });
  connect(timer_, &QTimer::timeout, this, [this] { pump(); });
  // Messages that came before the pump existed.
  QTimer::singleShot(0, this, [this] { pump(); });
}

QtMessagePump::~QtMessagePump() = default;

void QtMessagePump::pump() {
  // Cleared first: whatever arrives from now on makes the descriptor readable again, also while
  // a procedure below runs a nested event loop (which then calls pump() itself).
  pw::clearMessageWake();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      QCoreApplication::exit(static_cast<int>(msg.wParam));
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  int ms = pw::msUntilNextTimer();
  if (ms < 0)
    timer_->stop();
  else
    timer_->start(ms);
}

}  // namespace pw
