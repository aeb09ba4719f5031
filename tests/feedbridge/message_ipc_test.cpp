// MessageIPC: which signal a message raises, that the handler runs inside the sender's
// SendMessage, and that the default handling follows.
#include <QCoreApplication>
#include <QtTest>
#include <atomic>
#include <thread>

#include "message_ipc.h"

namespace {
// WM_APP starts the range reserved for an application's private messages, so this number cannot
// collide with a system message such as WM_COPYDATA.
constexpr UINT kNotify = WM_APP + 77;
}

class MessageIpcTest : public QObject {
  Q_OBJECT

 private slots:
  void signalsRunInsideTheSendersCall() {
    MessageIPC window;
    QVERIFY(window.handle() != nullptr);
    QVERIFY(IsWindow(window.handle()));

    std::atomic<bool> senderReturned{false};
    QList<QPair<UINT, QByteArray>> copies;
    QList<QPair<UINT, WPARAM>> notes;
    // Starts true and is ANDed in both handlers, so a single call made after the sender returned
    // leaves it false for good.
    bool handledWhileSenderBlocked = true;
    connect(&window, &MessageIPC::sendIpcMessage, [&](void* m) {
      const MSG* msg = static_cast<const MSG*>(m);
      auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(msg->lParam);
      // Deep copy: the sender's buffer is only guaranteed during its SendMessage call, while the
      // list is checked after it.
      copies.append({msg->message, QByteArray(static_cast<const char*>(cds->lpData), int(cds->cbData))});
      handledWhileSenderBlocked = handledWhileSenderBlocked && !senderReturned;
    });
    connect(&window, &MessageIPC::sendNotifyMessage, [&](void* m) {
      const MSG* msg = static_cast<const MSG*>(m);
      QCOMPARE(msg->hwnd, window.handle());
      if (msg->message != kNotify) return;  // the layer's own messages, if any
      notes.append({msg->message, msg->wParam});
      handledWhileSenderBlocked = handledWhileSenderBlocked && !senderReturned;
    });

    HWND target = window.handle();
    // -1 differs from the expected 0, so the final checks also prove that both results were
    // written.
    LRESULT notifyResult = -1, copyResult = -1;
    std::thread sender([&] {
      notifyResult = SendMessageW(target, kNotify, 42, 0);
      COPYDATASTRUCT cds{};
      const char text[] = "page";
      cds.dwData = 7;
      // Four bytes leave out the array's terminating NUL, so the receiver has to go by cbData.
      cds.cbData = 4;
      cds.lpData = const_cast<char*>(text);
      copyResult = SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
      senderReturned = true;
    });
    // Keeps this thread's event loop running, which the sender's blocked calls need to be
    // answered. Joining first would deadlock.
    QTRY_VERIFY_WITH_TIMEOUT(senderReturned, 20000);
    sender.join();

    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes[0].second, WPARAM(42));
    QCOMPARE(copies.size(), 1);
    QCOMPARE(copies[0].first, UINT(WM_COPYDATA));
    QCOMPARE(copies[0].second, QByteArray("page"));
    QVERIFY(handledWhileSenderBlocked);
    // The default handling answers both: nothing is taken over.
    QCOMPARE(notifyResult, LRESULT(0));
    QCOMPARE(copyResult, LRESULT(0));
  }

  void eachObjectHasItsOwnWindow() {
    MessageIPC a, b;
    QVERIFY(a.handle() != nullptr && b.handle() != nullptr);
    QVERIFY(a.handle() != b.handle());
    HWND gone;
    {
      MessageIPC c;
      gone = c.handle();
      QVERIFY(IsWindow(gone));
    }
    QVERIFY(!IsWindow(gone));
    // Sending to a destroyed window fails at once with 0 instead of blocking.
    QCOMPARE(SendMessageW(gone, kNotify, 0, 0), LRESULT(0));
  }
};

QTEST_GUILESS_MAIN(MessageIpcTest)

#include "message_ipc_test.moc"
