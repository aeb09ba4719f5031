// Windows and messages across processes.
//
// Every window has an entry file in the namespace folder (w/<handle>) that names its owner
// process, its class and its title; FindWindow and IsWindow read these. A process that owns
// windows or sends messages holds a shared lock on its own file p/<key> for as long as it lives
// (so others can tell that it died) and listens on the Unix socket s/<key>. One router thread per
// process reads every socket: requests go to the queue of the thread that owns the target
// window, replies wake the thread that waits for them. Threads wait on their own eventfd.
//
// Internals shared by the parts of the window-message layer (windows_msg*.cpp); not for callers
// outside them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ipc_internal.h"
#include "message_queue.h"
#include "process.h"
#include "utf.h"
#include "windows_msg.h"

namespace pw::detail {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameMagic = 0x314d5750;  // "PWM1"
constexpr uint32_t kFrameSend = 1;
constexpr uint32_t kFramePost = 2;
constexpr uint32_t kFrameReply = 3;
constexpr uint32_t kFlagCopyData = 1;
constexpr uint32_t kMaxPayload = 256u << 20;
constexpr size_t kMaxPosted = 10000;  // as a Windows queue: posting fails beyond this
constexpr size_t kMaxEntryBytes = 1 << 20;

// What may wait for a peer that does not read: one largest frame and a little more, or as many
// frames as a thread's posted queue holds. Beyond it the peer is dropped.
constexpr size_t kMaxQueuedBytes = size_t{kMaxPayload} + (16u << 20);
constexpr size_t kMaxQueuedFrames = 10000;

struct FrameHeader {
  uint32_t magic;
  uint32_t type;
  uint64_t callId;
  uint32_t hwnd;
  uint32_t msg;
  uint64_t wParam;
  int64_t lParam;
  uint64_t dwData;
  uint32_t flags;
  uint32_t payloadLen;
};

static_assert(sizeof(FrameHeader) == 56, "frame header layout");

struct Entry {
  std::string procKey;
  uint64_t threadSerial = 0;
  std::string cls;    // UTF-8
  std::string title;  // UTF-8
};

// A half-made file (a lock or window entry being put in place) older than this belongs to a
// process that died while making it.
constexpr auto kStaleTempAge = std::chrono::seconds(60);

struct SentItem {
  uint32_t hwnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool copyData = false;
  ULONG_PTR dwData = 0;
  std::vector<uint8_t> bytes;
  std::function<void(LRESULT)> reply;  // called exactly once
};

struct TimerRec {
  uint32_t hwnd;
  UINT_PTR id;
  UINT period;
  TIMERPROC proc;
  Clock::time_point due;
};

struct ThreadQueue {
  std::mutex m;
  int wakeFd = -1;
  uint64_t serial = 0;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::deque<MSG> posted;
  std::vector<TimerRec> timers;
  bool quit = false;
  int quitCode = 0;
  bool closed = false;
  UINT_PTR nextThreadTimer = 1;

  void wakeLocked() {
    if (closed || wakeFd < 0) return;
    uint64_t one = 1;
    ssize_t rc = ::write(wakeFd, &one, sizeof one);
    (void)rc;  // a full counter is still readable
  }
  void wake() {
    std::lock_guard<std::mutex> lock(m);
    wakeLocked();
  }
  void drain() {
    uint64_t v;
    ssize_t rc = ::read(wakeFd, &v, sizeof v);
    (void)rc;
  }
  bool pushSent(std::shared_ptr<SentItem> item) {
    std::lock_guard<std::mutex> lock(m);
    if (closed) return false;
    sent.push_back(std::move(item));
    wakeLocked();
    return true;
  }
  bool pushPosted(const MSG& msg) {
    std::lock_guard<std::mutex> lock(m);
    if (closed || posted.size() >= kMaxPosted) return false;
    posted.push_back(msg);
    wakeLocked();
    return true;
  }
  // Re-arms the descriptor when work is left after a wait consumed it, so an outside event loop
  // watching the descriptor does not miss it.
  void rewakeIfPending() {
    std::lock_guard<std::mutex> lock(m);
    if (!sent.empty() || !posted.empty() || quit) wakeLocked();
  }
};

struct PendingCall {
  std::shared_ptr<ThreadQueue> waiter;
  const void* conn = nullptr;  // the connection a remote reply must come on
  bool done = false;           // guarded by waiter->m
  LRESULT result = 0;
};

struct Window {
  uint32_t id = 0;
  std::shared_ptr<ThreadQueue> owner;
  std::atomic<WNDPROC> proc{nullptr};
  std::wstring cls;
  std::wstring clsLower;
  std::mutex textMutex;
  std::wstring title;
  std::atomic<LONG_PTR> userData{0};
  std::atomic<bool> destroying{false};
  std::atomic<bool> destroyed{false};
};

struct ClassRec {
  std::wstring name;
  WNDPROC proc = nullptr;
  ATOM atom = 0;
};

struct Tables {
  std::mutex windowsMutex;
  std::map<uint32_t, std::shared_ptr<Window>> windows;
  std::mutex classMutex;
  std::map<std::wstring, ClassRec> classes;  // by lower-case name
  ATOM nextAtom = 0xC000;
};

struct Conn {
  std::mutex writeMutex;
  int fd = -1;
  bool outgoing = false;
  std::string peerKey;
  bool closed = false;  // guarded by Node::pendingMutex
  std::vector<uint8_t> rbuf;
  // Bytes the socket did not take yet, oldest first; guarded by writeMutex. The router sends them
  // when the socket can take more, so that no thread ever waits on a peer's reading.
  std::deque<std::vector<uint8_t>> outq;
  size_t outBytes = 0;
  size_t outHead = 0;  // bytes of outq.front() already sent
  bool dropped = false;
};

// A window whose end a window of this process is to be told of (notifyWhenWindowEnds).
struct WindowWatch {
  uint64_t serial = 0;
  uint32_t watched = 0;
  std::string ownerKey;  // the watched window's process
  uint32_t notify = 0;
  UINT msg = 0;
};

struct Node {
  std::string key;
  pid_t pid = 0;
  int lockFd = -1;
  int listenFd = -1;
  int epfd = -1;
  std::mutex connMutex;
  std::unordered_map<int, std::shared_ptr<Conn>> byFd;
  std::map<std::string, std::shared_ptr<Conn>> outgoing;
  std::mutex pendingMutex;
  std::unordered_map<uint64_t, std::shared_ptr<PendingCall>> pending;
  uint64_t nextCall = 1;
  std::mutex watchMutex;
  std::vector<WindowWatch> watches;
  uint64_t nextWatch = 1;
  // inotify on the window entries' folder, made with the first watch; the router reads it.
  std::atomic<int> entryWatchFd{-1};
};

enum class Taken { None, Message, Quit };

// ---- windows_msg_registry.cpp: window entries of the namespace folder, process liveness,
// clean-up of what dead processes left
uint32_t toId(HWND hwnd);
HWND toHwnd(uint32_t id);
bool isKeyText(const std::string& key);
std::wstring lowerText(std::wstring_view s);
std::wstring wideOf(LPCWSTR s);
std::wstring wideOf(LPCSTR s);
bool readEntry(uint32_t id, Entry& e);
bool writeEntry(uint32_t id, const Entry& e);
void removeEntry(uint32_t id);
uint32_t allocateHwnd();
bool processAlive(const std::string& key);
void removeDeadProcessFiles(const std::string& key);
void removeStaleEntries();

// ---- windows_msg_queue.cpp: thread queues, windows of this process, sent messages run on their
// owner thread, posted messages, quit and timers
void completeCall(PendingCall& call, LRESULT result);
Tables& tables();
std::shared_ptr<Window> localWindow(uint32_t id);
ThreadQueue* currentQueueIfAny();
const std::shared_ptr<ThreadQueue>& currentQueue();
bool dispatchOneSent(ThreadQueue& q);
LRESULT waitForCall(ThreadQueue& q, PendingCall& call);
void shutdownQueue(const std::shared_ptr<ThreadQueue>& q);
int msUntilTimer(ThreadQueue& q);
BOOL getMessage(LPMSG msg, HWND hwnd, UINT mn, UINT mx);
BOOL peekMessage(LPMSG msg, HWND hwnd, UINT mn, UINT mx, UINT flags);
LRESULT dispatchMessage(const MSG* msg);

// ---- windows_msg_router.cpp: connections between processes, the router thread that reads them
bool writeFrame(Conn& c, const FrameHeader& h, const void* payload, size_t len);
Node* node();
const std::string& myKey();
std::shared_ptr<Conn> connectTo(Node& node, const std::string& key);

// ---- windows_msg_watch.cpp: telling a window of this process that another window has ended
BOOL notifyWhenWindowEnds(HWND watched, HWND notify, UINT msg);
// Router thread: the entry folder's watch is readable.
void onEntryFolderEvents(Node& node);
// Router thread: the connection to process `key` has closed.
void onOwnerConnectionClosed(Node& node, const std::string& key);

// ---- windows_msg_send.cpp: SendMessage and PostMessage, within the process and across
LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- windows_msg_windows.cpp: classes and windows (creation, destruction, lookup, texts, data)
bool isAtom(const void* name);
ATOM registerClass(const std::wstring& name, WNDPROC proc);
BOOL unregisterClass(const void* name, bool wide);
HWND createWindow(bool wide, DWORD exStyle, const void* className, const void* title, DWORD style, int x, int y,
                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL destroyWindow(HWND hwnd);
HWND findWindow(const std::wstring* cls, const std::wstring* title);
// The most recently created match among the windows created before `before` (0: all of them).
HWND findWindowBefore(uint32_t before, const std::wstring* cls, const std::wstring* title);
DWORD windowThreadProcessId(HWND hwnd, DWORD* processId);
BOOL isWindow(HWND hwnd);
BOOL setWindowText(HWND hwnd, const std::wstring& text);
bool windowTitle(HWND hwnd, std::wstring& out);
LONG_PTR windowLong(HWND hwnd, int index, const LONG_PTR* newValue);

}  // namespace pw::detail
