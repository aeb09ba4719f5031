// The Qt adapter: window procedures on the Qt thread, also inside a nested QEventLoop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <QEventLoop>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "peer_messages.h"
#include "qt_message_pump.h"
#include "test_support.h"
#include "windows.h"

using namespace pwtest;

namespace {

// Filled by qtProc while the application loop runs and read by the test afterwards. There is no
// lock, because the handlers are expected on the GUI thread; allOnGuiThread records a breach of
// that.
struct State {
  std::vector<std::string> events;
  bool allOnGuiThread = true;
  std::thread::id gui;
  QEventLoop* nested = nullptr;
  int progress = 0;
  bool record = false;
  int ticks = 0;
} g;

// The suffix shows whether the message was handled while the loop inside kLongRequest was running.
void note(const std::string& e) {
  if (std::this_thread::get_id() != g.gui) g.allOnGuiThread = false;
  g.events.push_back(e + (g.nested != nullptr ? " nested" : ""));
}

// The two progress messages and the record may come in any order, so both handlers call this and
// the last one ends the loop.
void quitNestedWhenDone() {
  if (g.nested != nullptr && g.record && g.progress == 2) g.nested->quit();
}

LRESULT qtProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kLongRequest: {
      // As a host waiting for a download: a nested Qt loop, not a message loop.
      note("request");
      QEventLoop loop;
      // The loop lives on this stack frame, so the pointer is cleared before the frame goes. The
      // sender gets its 77 only after the loop has quit.
      g.nested = &loop;
      loop.exec();
      g.nested = nullptr;
      return 77;
    }
    case kProgress:
      note("progress " + std::to_string(wParam));
      ++g.progress;
      quitNestedWhenDone();
      return 0;
    case kRecord:
      note("record");
      g.record = true;
      quitNestedWhenDone();
      return 55;
    case kPing:
      note("ping");
      return static_cast<LRESULT>(wParam + 1);
    case WM_TIMER:
      // Ticks are counted and not noted, since their number varies and would upset the list of
      // events.
      if (std::this_thread::get_id() != g.gui) g.allOnGuiThread = false;
      ++g.ticks;
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

TEST(QtMessagePump, SentAndPostedMessagesRunOnTheGuiThreadAlsoInANestedLoop) {
  int argc = 1;
  char name[] = "platform_qt_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  g.gui = std::this_thread::get_id();
  pw::QtMessagePump::install();
  EXPECT_EQ(pw::QtMessagePump::install(), pw::QtMessagePump::install());

  ensureClass(L"PwQtWindow", qtProc);
  HWND w = CreateWindowExW(0, L"PwQtWindow", L"PwQtTarget", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  SetTimer(w, 5, 20, nullptr);

  Peer client(L"qt-client " + hexHandle(w));
  ASSERT_TRUE(client.started());
  QTimer watch;
  // The client is polled with a zero time limit: a blocking wait here would stop the thread that
  // has to answer its messages.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (WaitForSingleObject(client.process(), 0) == WAIT_OBJECT_0 && g.ticks >= 2) app.quit();
  });
  watch.start(10);
  // If the client hangs, the loop ends after 20 seconds with 1, which fails the check on exec().
  QTimer::singleShot(20000, &app, [&] { app.exit(1); });
  EXPECT_EQ(app.exec(), 0);

  EXPECT_EQ(client.finish(), 0);
  EXPECT_TRUE(g.allOnGuiThread);
  EXPECT_GE(g.ticks, 2);
  // Five events also make sure that the range without the first and last one is valid.
  ASSERT_GE(g.events.size(), 5u);
  EXPECT_EQ(g.events.front(), "request");
  EXPECT_EQ(g.events.back(), "ping");
  std::vector<std::string> inner(g.events.begin() + 1, g.events.end() - 1);
  // The order among these three is not fixed, so they are compared sorted.
  std::sort(inner.begin(), inner.end());
  EXPECT_EQ(inner, (std::vector<std::string>{"progress 1 nested", "progress 2 nested", "record nested"}));
  DestroyWindow(w);
}

}  // namespace
