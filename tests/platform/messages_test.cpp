// Window messages across threads and processes; every cross-process case has a real peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "peer_messages.h"
#include "test_support.h"
#include "windows.h"

using namespace pwtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr UINT kWindowEnded = WM_APP + 50;  // notifyWhenWindowEnds's message in these tests

// What the test windows saw, in order.
struct Seen {
  std::mutex m;
  std::vector<std::string> events;
  std::map<WPARAM, std::string> slots;
  std::thread::id procThread;
  int nestedDepth = 0;
  bool gotRecord = false;
  int timerTicks = 0;
  int progressCount = 0;

  void add(std::string e) {
    std::lock_guard<std::mutex> lock(m);
    events.push_back(std::move(e));
  }
  std::vector<std::string> list() {
    std::lock_guard<std::mutex> lock(m);
    return events;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(m);
    events.clear();
    slots.clear();
    nestedDepth = 0;
    gotRecord = false;
    timerTicks = 0;
    progressCount = 0;
  }
} g_seen;

LRESULT testProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      g_seen.add("create " + pw::wideToUtf8(cs->lpszName != nullptr ? cs->lpszName : L""));
      return 0;
    }
    case WM_DESTROY:
      g_seen.add("destroy");
      return 0;
    case WM_COPYDATA: {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
      if (cds->dwData != kReplyRecord) return 0;
      {
        std::lock_guard<std::mutex> lock(g_seen.m);
        g_seen.slots[wParam] = std::string(static_cast<char*>(cds->lpData), cds->cbData);
        g_seen.procThread = std::this_thread::get_id();
      }
      g_seen.add("copy " + std::to_string(wParam));
      return 1;
    }
    case kLongRequest: {
      // A nested wait, as a host waiting for a download: other messages keep coming.
      ++g_seen.nestedDepth;
      SendMessageW(reinterpret_cast<HWND>(wParam), kNestedReady, 0, 0);
      MSG m;
      while (!(g_seen.gotRecord && g_seen.progressCount == 3) && GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
      --g_seen.nestedDepth;
      return 77;
    }
    case kProgress:
      ++g_seen.progressCount;
      g_seen.add("progress " + std::to_string(wParam) + (g_seen.nestedDepth > 0 ? " nested" : ""));
      return 0;
    case kRecord:
      g_seen.gotRecord = true;
      PostMessageW(hwnd, WM_NULL, 0, 0);  // a sent message alone does not end GetMessage's wait
      g_seen.add(std::string("record") + (g_seen.nestedDepth > 0 ? " nested" : ""));
      return 55;
    case kSentDuringWait:
      g_seen.add("sent");
      return 5;
    case kPostedDuringWait:
      g_seen.add("posted");
      return 0;
    case kPing:
      return static_cast<LRESULT>(wParam + 1);
    case kWindowEnded:
      g_seen.add("ended " + pw::wideToUtf8(hexHandle(reinterpret_cast<HWND>(wParam))));
      return 0;
    case WM_TIMER:
      if (wParam == 7 && ++g_seen.timerTicks == 2) SetWindowTextW(hwnd, kTwoTicksTitle);
      g_seen.add("timer " + std::to_string(wParam));
      return 0;
    case kStop:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.reset();
    ensureClass(L"PwTestWindow", testProc);
  }
  void TearDown() override {
    for (HWND h : windows_)
      if (IsWindow(h)) DestroyWindow(h);
    MSG m;  // nothing of this test may leak into the next
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND window(LPCWSTR title) {
    HWND h = CreateWindowExW(0, L"PwTestWindow", title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (h != nullptr) windows_.push_back(h);
    g_seen.reset();  // its WM_CREATE is not what the tests look at
    return h;
  }
  static void runLoop() {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  std::vector<HWND> windows_;
};

TEST_F(Messages, TaskRequestIsAnsweredOnTheIdleWindowThreadBeforeTheSendReturns) {
  Peer host(L"host PwTestHost1");
  ASSERT_TRUE(host.started());
  HWND hostWnd = waitForWindow(L"PwPeerHost", L"PwTestHost1");
  ASSERT_NE(hostWnd, nullptr);
  HWND mine = window(L"requester");
  ASSERT_NE(mine, nullptr);

  // Reply slots that only fit in 32 bits, as they travel through a 32-bit host.
  const WPARAM slots[] = {0x7FFFFFF0u, 0xFFFFFFF0u};
  std::thread task([&] {
    for (WPARAM slot : slots) {
      LRESULT r = SendMessageW(hostWnd, kRequest, slot, reinterpret_cast<LPARAM>(mine));
      std::string atReturn;
      {
        std::lock_guard<std::mutex> lock(g_seen.m);
        atReturn = g_seen.slots[slot];
      }
      g_seen.add("return " + std::to_string(slot) + " " + std::to_string(r) + " " + atReturn);
    }
    PostMessageW(mine, kStop, 0, 0);
  });
  runLoop();  // the window thread only waits for messages
  task.join();

  std::vector<std::string> expected;
  for (WPARAM slot : slots) {
    expected.push_back("copy " + std::to_string(slot));
    expected.push_back("return " + std::to_string(slot) + " " + std::to_string(slot * 2) + " reply-" +
                       std::to_string(slot));
  }
  EXPECT_EQ(g_seen.list(), expected);
  EXPECT_EQ(g_seen.procThread, std::this_thread::get_id());
  PostMessageW(hostWnd, kStop, 0, 0);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(Messages, HostInNestedWaitReceivesAnotherThreadsSendAndPostedProgress) {
  HWND hostWnd = window(L"PwNestedHost");
  ASSERT_NE(hostWnd, nullptr);
  Peer worker(L"worker " + hexHandle(hostWnd));
  ASSERT_TRUE(worker.started());
  EXPECT_EQ(worker.finish(), 0);
  // Sent messages go before posted ones, so the record may come before, between or after the
  // progress messages; all of them arrive inside the nested wait, the posted ones in order.
  std::vector<std::string> seen = g_seen.list();
  auto record = std::find(seen.begin(), seen.end(), "record nested");
  ASSERT_NE(record, seen.end());
  seen.erase(record);
  EXPECT_EQ(seen, (std::vector<std::string>{"progress 1 nested", "progress 2 nested", "progress 3 nested"}));
}

TEST_F(Messages, BlockedSenderHandlesSentMessagesButNotPostedOnes) {
  Peer host(L"host PwTestHost3");
  HWND hostWnd = waitForWindow(L"PwPeerHost", L"PwTestHost3");
  ASSERT_NE(hostWnd, nullptr);
  HWND mine = window(L"caller");
  ASSERT_TRUE(PostMessageW(mine, kProgress, 1, 0));  // queued before the send

  EXPECT_EQ(SendMessageW(hostWnd, kCallBack, 0, reinterpret_cast<LPARAM>(mine)), 105);
  EXPECT_EQ(g_seen.list(), (std::vector<std::string>{"sent"}));

  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(g_seen.list(), (std::vector<std::string>{"sent", "progress 1", "posted"}));
  PostMessageW(hostWnd, kStop, 0, 0);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(Messages, PeerDyingDuringSendEndsTheCallAndTheWindow) {
  Peer host(L"host PwTestHost4");
  HWND hostWnd = waitForWindow(L"PwPeerHost", L"PwTestHost4");
  ASSERT_NE(hostWnd, nullptr);
  ASSERT_TRUE(IsWindow(hostWnd));

  auto start = Clock::now();
  EXPECT_EQ(SendMessageW(hostWnd, kDieNow, 0, 0), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(host.finish(), 3);

  EXPECT_FALSE(IsWindow(hostWnd));
  start = Clock::now();
  EXPECT_EQ(SendMessageW(hostWnd, kPing, 1, 0), 0);
  EXPECT_FALSE(PostMessageW(hostWnd, kPing, 1, 0));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(FindWindowW(nullptr, L"PwTestHost4"), nullptr);

  HWND unknown = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFFFFF1));
  EXPECT_FALSE(IsWindow(unknown));
  EXPECT_EQ(SendMessageW(unknown, kPing, 1, 0), 0);
  EXPECT_EQ(SendMessageW(nullptr, kPing, 1, 0), 0);
}

// A window's end is told to a window that watches it when it happens, however it ends: its owner
// destroys it and lives on, the owner's process is killed (its entry stays behind), the process
// ends normally, or it was a window of this very process. Each end is told once.
TEST_F(Messages, WindowEndIsToldToItsWatcherWhenItHappens) {
  enum class End { kDestroyed, kKilled, kExited, kLocal };
  const struct {
    const char* name;
    End end;
  } cases[] = {
      {"destroyed", End::kDestroyed}, {"killed", End::kKilled}, {"exited", End::kExited}, {"local", End::kLocal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND watcher = window(L"PwWatcher");
    ASSERT_NE(watcher, nullptr);
    const std::wstring title = L"PwWatched-" + pw::utf8ToWide(c.name);
    std::unique_ptr<Peer> peer;
    HWND watched;
    if (c.end == End::kLocal) {
      watched = window(title.c_str());
    } else {
      peer = std::make_unique<Peer>(L"host " + title);
      watched = waitForWindow(L"PwPeerHost", title.c_str());
    }
    ASSERT_NE(watched, nullptr);
    ASSERT_TRUE(pw::notifyWhenWindowEnds(watched, watcher, kWindowEnded));
    switch (c.end) {
      case End::kDestroyed:
        PostMessageW(watched, kDestroySelf, 0, 0);
        break;
      case End::kKilled:
        TerminateProcess(peer->process(), 9);
        break;
      case End::kExited:
        PostMessageW(watched, kStop, 0, 0);
        break;
      case End::kLocal:
        DestroyWindow(watched);
        break;
    }
    // A second watched window of this process, ended after the first, marks where a repeated
    // message for the first would have come.
    HWND marker = window(L"PwMarker");
    ASSERT_NE(marker, nullptr);
    const std::string ended = "ended " + pw::wideToUtf8(hexHandle(watched));
    const std::string markerEnded = "ended " + pw::wideToUtf8(hexHandle(marker));
    auto seen = [&](const std::string& e) {
      auto l = g_seen.list();
      return std::find(l.begin(), l.end(), e) != l.end();
    };
    SetTimer(watcher, 8, 100, nullptr);  // only to look at the limit while nothing comes
    const auto limit = Clock::now() + std::chrono::seconds(60);
    bool markerWatched = false;
    MSG m;
    while (!seen(markerEnded) && Clock::now() < limit && GetMessageW(&m, nullptr, 0, 0) > 0) {
      DispatchMessageW(&m);
      if (!markerWatched && seen(ended)) {
        ASSERT_TRUE(pw::notifyWhenWindowEnds(marker, watcher, kWindowEnded));
        DestroyWindow(marker);
        markerWatched = true;
      }
    }
    KillTimer(watcher, 8);
    auto list = g_seen.list();
    EXPECT_EQ(std::count(list.begin(), list.end(), ended), 1) << "the end was not told once";
    EXPECT_TRUE(seen(markerEnded));
    EXPECT_FALSE(IsWindow(watched));
    // The destroyed window's process is still there: its window's end was told, not its process's.
    if (c.end == End::kDestroyed) EXPECT_EQ(WaitForSingleObject(peer->process(), 0), WAIT_TIMEOUT);
    if (c.end == End::kExited) EXPECT_EQ(peer->finish(), 0);
    DestroyWindow(watcher);
    g_seen.reset();
  }
}

// Nothing is watched, and nothing ever told, for a window that has ended already (also one whose
// killed process left its entry behind) or a watcher that is no window of this process.
TEST_F(Messages, WindowEndCannotBeWatchedForAGoneWindowOrByAnotherProcess) {
  HWND watcher = window(L"PwWatcher");
  HWND gone = window(L"PwGone");
  DestroyWindow(gone);
  EXPECT_FALSE(pw::notifyWhenWindowEnds(gone, watcher, kWindowEnded));
  EXPECT_FALSE(pw::notifyWhenWindowEnds(nullptr, watcher, kWindowEnded));
  {
    Peer killed(L"host PwKilledHost");
    HWND left = waitForWindow(L"PwPeerHost", L"PwKilledHost");
    ASSERT_NE(left, nullptr);
    TerminateProcess(killed.process(), 9);
    ASSERT_EQ(WaitForSingleObject(killed.process(), 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(pw::notifyWhenWindowEnds(left, watcher, kWindowEnded));
  }
  Peer host(L"host PwWatchedByNobody");
  HWND remote = waitForWindow(L"PwPeerHost", L"PwWatchedByNobody");
  ASSERT_NE(remote, nullptr);
  EXPECT_FALSE(pw::notifyWhenWindowEnds(watcher, remote, kWindowEnded));  // not ours to post to
  EXPECT_FALSE(pw::notifyWhenWindowEnds(remote, watcher, WM_COPYDATA));   // cannot be posted
  PostMessageW(remote, kStop, 0, 0);
  EXPECT_EQ(host.finish(), 0);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  for (const auto& e : g_seen.list()) EXPECT_NE(e.rfind("ended", 0), 0u) << e;
}

TEST_F(Messages, FindWindowByTitleAndClassAndHandleThroughHex) {
  HWND mine = window(L"PwFind 标题");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(FindWindowW(nullptr, L"PwFind 标题"), mine);
  EXPECT_EQ(FindWindowW(L"pwtestwindow", L"PwFind 标题"), mine);
  EXPECT_EQ(FindWindowW(nullptr, L"pwfind 标题"), nullptr);  // titles match exactly

  Peer finder(L"find " + hexHandle(mine) + L" PwTestWindow \"PwFind 标题\"");
  EXPECT_EQ(finder.finish(), 0);

  // The most recent of two windows with one title is found; a destroyed one is not.
  HWND second = window(L"PwFind 标题");
  EXPECT_EQ(FindWindowW(nullptr, L"PwFind 标题"), second);
  DestroyWindow(second);
  EXPECT_EQ(FindWindowW(nullptr, L"PwFind 标题"), mine);
  ASSERT_TRUE(SetWindowTextW(mine, L"renamed"));
  EXPECT_EQ(FindWindowW(nullptr, L"PwFind 标题"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "renamed"), mine);
}

// Windows of one class in two processes: FindWindowEx walks them newest first, and each one's
// owner process is known, so a host can tell the window of the process it started.
TEST_F(Messages, WindowsOfAClassAreWalkedAndKnowTheirProcess) {
  Peer a(L"host PwTestHostA");
  HWND aWnd = waitForWindow(L"PwPeerHost", L"PwTestHostA");
  ASSERT_NE(aWnd, nullptr);
  Peer b(L"host PwTestHostB");
  HWND bWnd = waitForWindow(L"PwPeerHost", L"PwTestHostB");
  ASSERT_NE(bWnd, nullptr);

  EXPECT_EQ(FindWindowExW(nullptr, nullptr, L"PwPeerHost", nullptr), bWnd);
  EXPECT_EQ(FindWindowExW(nullptr, bWnd, L"PwPeerHost", nullptr), aWnd);
  EXPECT_EQ(FindWindowExW(nullptr, aWnd, L"PwPeerHost", nullptr), nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "pwpeerhost", "PwTestHostA"), aWnd);
  EXPECT_EQ(FindWindowExW(aWnd, nullptr, L"PwPeerHost", nullptr), nullptr);  // no child windows here

  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(aWnd, &pid), 0u);
  EXPECT_EQ(pid, a.processId());
  EXPECT_NE(GetWindowThreadProcessId(bWnd, &pid), 0u);
  EXPECT_EQ(pid, b.processId());
  HWND mine = window(L"own");
  EXPECT_NE(GetWindowThreadProcessId(mine, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(::getpid()));

  PostMessageW(bWnd, kStop, 0, 0);
  EXPECT_EQ(b.finish(), 0);
  pid = 99;
  EXPECT_EQ(GetWindowThreadProcessId(bWnd, &pid), 0u);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, L"PwPeerHost", nullptr), aWnd);
  PostMessageW(aWnd, kStop, 0, 0);
  EXPECT_EQ(a.finish(), 0);
}

TEST_F(Messages, TimerFiresWhenQueueIsEmptyAndQuitEndsTheLoop) {
  HWND mine = window(L"timed");
  ASSERT_EQ(SetTimer(mine, 7, 40, nullptr), 7u);
  Peer poster(L"post-quit " + hexHandle(mine));
  MSG m;
  BOOL r;
  while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) DispatchMessageW(&m);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(poster.finish(), 0);
  // The posts arrive in their order; the timer may tick before the peer posts anything (it
  // runs whenever the queue is empty), so only the posts' own order is asserted.
  std::vector<std::string> progress;
  for (const auto& e : g_seen.list())
    if (e.rfind("progress", 0) == 0) progress.push_back(e);
  EXPECT_EQ(progress, (std::vector<std::string>{"progress 1", "progress 2", "progress 3"}));
  // The peer quits only after the second tick: the timer fired while nothing else was queued.
  EXPECT_GE(g_seen.timerTicks, 2);
}

TEST_F(Messages, PostedMessagesComeBeforeADueTimerWhichDoesNotPileUp) {
  HWND mine = window(L"timed");
  SetTimer(mine, 7, 10, nullptr);
  const auto set = Clock::now();
  for (WPARAM i = 1; i <= 3; ++i) PostMessageW(mine, kProgress, i, 0);
  // Several periods pass unserved: waited for on the clock, so a slow machine waits longer, never
  // shorter.
  while (Clock::now() - set < std::chrono::milliseconds(60)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  MSG m;
  std::vector<std::pair<UINT, WPARAM>> got;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    got.emplace_back(m.message, m.wParam);
  }
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{
                     {kProgress, 1}, {kProgress, 2}, {kProgress, 3}, {static_cast<UINT>(WM_TIMER), 7}}));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // one tick, not six

  EXPECT_TRUE(KillTimer(mine, 7));
  // A killed timer ticks no more: a second timer of a longer period fires first, after several
  // periods of the first have passed.
  SetTimer(mine, 8, 50, nullptr);
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(std::make_pair(m.message, m.wParam), std::make_pair(static_cast<UINT>(WM_TIMER), WPARAM{8}));
  EXPECT_TRUE(KillTimer(mine, 8));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

  PostQuitMessage(4);
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 4u);
}

std::atomic<int> g_timerProcCalls{0};
void countingTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++g_timerProcCalls; }

TEST_F(Messages, TimerProcedureRunsOnlyForTimersThisThreadSet) {
  HWND mine = window(L"timed");
  g_timerProcCalls = 0;
  SetTimer(mine, 3, 10, countingTimerProc);
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  DispatchMessageW(&m);
  EXPECT_EQ(g_timerProcCalls, 1);
  KillTimer(mine, 3);
  // A WM_TIMER posted by anybody with an address of its choosing is not a call.
  MSG forged{mine, WM_TIMER, 3, reinterpret_cast<LPARAM>(&countingTimerProc), 0, {0, 0}};
  DispatchMessageW(&forged);
  EXPECT_EQ(g_timerProcCalls, 1);
}

TEST_F(Messages, ThreadsOfOneProcessSendToEachOtherWithoutDeadlock) {
  HWND mainWnd = window(L"main side");
  std::atomic<HWND> threadWnd{nullptr};
  std::atomic<LRESULT> fromThread{0};
  std::thread t([&] {
    HWND w = CreateWindowExW(0, L"PwTestWindow", L"thread side", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    threadWnd = w;
    // Sends to the main thread, which at the same time sends to this thread's window.
    fromThread = SendMessageW(mainWnd, kPing, 5, 0);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  });
  while (threadWnd.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(SendMessageW(threadWnd.load(), kPing, 8, 0), 9);
  MSG m;
  for (int i = 0; i < 5000 && fromThread.load() == 0; ++i) {
    PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);  // handles the thread's send
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(fromThread.load(), 6);
  PostMessageW(threadWnd.load(), kStop, 0, 0);
  t.join();
  // The thread's window ended with its thread.
  EXPECT_FALSE(IsWindow(threadWnd.load()));
  EXPECT_EQ(FindWindowW(nullptr, L"thread side"), nullptr);

  // A cross-thread WM_COPYDATA is copied and wParam passes unchanged.
  fromThread = 0;
  std::thread t2([&] {
    std::string text = "payload";
    COPYDATASTRUCT cds{kReplyRecord, static_cast<DWORD>(text.size()), text.data()};
    fromThread = SendMessageW(mainWnd, WM_COPYDATA, 42, reinterpret_cast<LPARAM>(&cds));
  });
  for (int i = 0; i < 5000 && fromThread.load() == 0; ++i) {
    PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t2.join();
  EXPECT_EQ(fromThread.load(), 1);
  std::lock_guard<std::mutex> lock(g_seen.m);
  EXPECT_EQ(g_seen.slots[42], "payload");
}

TEST_F(Messages, WindowLifecycleAndProperties) {
  HWND mine = CreateWindowExW(0, L"PwTestWindow", L"lifecycle", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(mine, nullptr);
  windows_.push_back(mine);
  EXPECT_EQ(g_seen.list(), (std::vector<std::string>{"create lifecycle"}));
  EXPECT_NE(reinterpret_cast<uintptr_t>(mine), 0u);
  EXPECT_LE(reinterpret_cast<uintptr_t>(mine), 0xFFFFFFFFu);

  int object = 0;
  EXPECT_EQ(SetWindowLongPtrW(mine, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&object)), 0);
  EXPECT_EQ(GetWindowLongPtrW(mine, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&object));

  wchar_t buf[8];
  EXPECT_EQ(GetWindowTextW(mine, buf, 5), 4);
  EXPECT_EQ(std::wstring(buf), L"life");

  EXPECT_FALSE(PostMessageW(mine, WM_COPYDATA, 0, 0));       // its bytes cannot wait in a queue
  EXPECT_FALSE(UnregisterClassW(L"PwTestWindow", nullptr));  // still has a window
  EXPECT_EQ(RegisterClassW(nullptr), 0);

  EXPECT_TRUE(DestroyWindow(mine));
  EXPECT_EQ(g_seen.list(), (std::vector<std::string>{"create lifecycle", "destroy"}));
  EXPECT_FALSE(IsWindow(mine));
  EXPECT_FALSE(PostMessageW(mine, kPing, 0, 0));
  EXPECT_FALSE(DestroyWindow(mine));
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(Messages, NamespacesDoNotMeet) {
  HWND mine = window(L"PwNsMine");
  ASSERT_NE(mine, nullptr);
  std::string ours = std::getenv("PW_MSG_NAMESPACE");
  std::string other = ours + "-other";
  const std::string marker =
      (std::filesystem::temp_directory_path() / ("pw-ns-peer-" + std::to_string(::getpid()))).string();
  std::error_code ec;
  std::filesystem::remove(marker + ".ready", ec);
  std::filesystem::remove(marker + ".done", ec);
  ::setenv("PW_MSG_NAMESPACE", other.c_str(), 1);
  Peer peer(L"ns-host PwNsOther PwNsMine " + pw::utf8ToWide(marker));
  ::setenv("PW_MSG_NAMESPACE", ours.c_str(), 1);
  ASSERT_TRUE(peer.started());
  // The peer's window exists from the moment it writes its ready mark until it is told it may go.
  const auto start = Clock::now();
  while (!std::filesystem::exists(marker + ".ready") && Clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(marker + ".ready"));
  EXPECT_EQ(FindWindowW(nullptr, L"PwNsOther"), nullptr);
  std::ofstream(marker + ".done").close();
  EXPECT_EQ(peer.finish(), 0);  // and it did not see ours
  std::filesystem::remove(marker + ".ready", ec);
  std::filesystem::remove(marker + ".done", ec);
  std::filesystem::path dir(pw::messageNamespaceDir());
  std::filesystem::remove_all(dir.parent_path() / ("ns-" + other), ec);
}

TEST_F(Messages, BrokenEntriesAndBrokenFramesAreRefusedWithoutHarm) {
  HWND mine = window(L"sturdy");
  ASSERT_NE(mine, nullptr);
  std::filesystem::path dir(pw::messageNamespaceDir());
  // A window entry that is not one: ignored by every lookup.
  std::ofstream(dir / "w" / "0fffffff") << "PWWIN1\nnot-a-key\n";
  std::ofstream(dir / "w" / "0ffffffe") << "PWWIN1\n1-2\n1\n999 999\nshort";
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x0fffffff))));
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x0ffffffe)), kPing, 1, 0), 0);
  EXPECT_EQ(FindWindowW(nullptr, L"sturdy"), mine);

  // Garbage on this process's own socket ends that connection only.
  std::filesystem::path sock;
  for (auto& e : std::filesystem::directory_iterator(dir / "s")) sock = e.path();
  ASSERT_FALSE(sock.empty());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string junk(200, 'x');
  ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  char c;
  EXPECT_EQ(::read(fd, &c, 1), 0);  // closed by the receiver
  ::close(fd);

  Peer finder(L"find " + hexHandle(mine) + L" PwTestWindow sturdy");
  EXPECT_EQ(finder.finish(), 0);
}

}  // namespace
