// The Windows services Draftloom stands on: the registry store, the installer lookup, the program
// launcher, the bounded send and the word-processor automation.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "automation.h"
#include "dl_support.h"
#include "launch.h"
#include "message_queue.h"
#include "msi.h"
#include "protocol.h"
#include "registry.h"
#include "send_timeout.h"
#include "utf.h"
#include "windows_msg.h"

using namespace dltest;
using nlohmann::json;

namespace {

const wchar_t* kKey = L"SOFTWARE\\Test\\Entry";

// Returns an empty string on failure, which looks like an empty value; callers that must tell the
// two apart pass rc.
std::wstring queryString(HKEY key, LPCWSTR name, LSTATUS* rc = nullptr, DWORD* typeOut = nullptr) {
  WCHAR buf[256] = {};
  DWORD size = sizeof buf, type = 0;
  LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  if (rc != nullptr) *rc = r;
  if (typeOut != nullptr) *typeOut = type;
  return r == ERROR_SUCCESS ? std::wstring(buf) : std::wstring();
}

// The size is in bytes and includes the closing zero.
LSTATUS setString(HKEY key, LPCWSTR name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// The order of the members matters: store is built from dir and env from store, and the setting is
// undone before the folder goes. Nothing makes conf here, so the first write to the store has to.
struct RegistryTest : ::testing::Test {
  TempDir dir;
  std::string store = dir / "conf/registry.json";
  ScopedEnv env{"PW_REGISTRY_FILE", store};
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndTheStoreIsPrivate) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Opening never makes a key; only RegCreateKeyExW does.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(setString(key, L"Description", L"Quorvane出卷"), ERROR_SUCCESS);
  DWORD three = 3;
  ASSERT_EQ(RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4),
            ERROR_SUCCESS);
  // A REG_DWORD is exactly four bytes, so two are refused and nothing is stored under Bad.
  EXPECT_EQ(RegSetValueExW(key, L"Bad", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 2),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);

  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another handle, names in another case: the same key and values.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\TEST\\entry", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(queryString(key, L"DESCRIPTION", nullptr, &type), L"Quorvane出卷");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  DWORD size = 0;
  // Without a buffer the call succeeds and only tells the size. The text has 10 characters, so
  // with its zero it needs 11 WCHARs.
  ASSERT_EQ(RegQueryValueExW(key, L"Description", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, (std::wcslen(L"Quorvane出卷") + 1) * sizeof(WCHAR));
  WCHAR small[2];
  size = sizeof small;
  // Two WCHARs are too few: the call fails, but size again tells how much is needed, so a caller
  // can retry with enough room.
  EXPECT_EQ(RegQueryValueExW(key, L"Description", nullptr, &type, reinterpret_cast<LPBYTE>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, (std::wcslen(L"Quorvane出卷") + 1) * sizeof(WCHAR));
  DWORD number = 0;
  size = sizeof number;
  ASSERT_EQ(RegQueryValueExW(key, L"LoadBehavior", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, 3u);
  LSTATUS rc = 0;
  // The key exists and the value does not, which gives the same code as a missing key.
  queryString(key, L"Missing", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  // Opened for reading only: no writes.
  EXPECT_EQ(setString(key, L"Description", L"x"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  // The parents were made as keys of their own; an existing key is opened, not made again.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The disposition tells the two outcomes of creating apart: here the key was there already.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
  // The first close ends the handle, so the second finds nothing to close.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ADamagedStoreIsNeverOverwritten) {
  ::mkdir((dir / "conf").c_str(), 0700);
  // Three depths of damage: text that is not JSON, JSON that is not an object, and a store in good
  // shape whose one value lacks its data and has an unknown type.
  for (const std::string& damaged :
       {std::string("{not json"), std::string("[1,2]"),
        std::string(R"({"HKEY_CURRENT_USER": {"SOFTWARE\\Test\\Entry": {"Description": {"type": "x"}}}})")}) {
    SCOPED_TRACE(damaged);
    writeFile(store, damaged, 0600);
    HKEY key = nullptr;
    // Damage may show on opening or only when the value is read; either way it must be reported as
    // ERROR_BADDB and not as something missing, which would invite a caller to write a new entry.
    LSTATUS open = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key);
    if (open == ERROR_SUCCESS) {
      // The key reads, its damaged value does not.
      LSTATUS rc = 0;
      queryString(key, L"Description", &rc);
      EXPECT_EQ(rc, ERROR_BADDB);
      RegCloseKey(key);
    } else {
      EXPECT_EQ(open, ERROR_BADDB);
      // Creating is the call that would write. Starting from an empty store here would lose what a
      // person could still repair by hand.
      EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_BADDB);
    }
    std::string after;
    ASSERT_TRUE(readFile(store, after));
    EXPECT_EQ(after, damaged);
  }
}

TEST_F(RegistryTest, AStoreThatCannotBeWrittenRefusesChangesAndKeepsItsContent) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Puts content in the store and, through the write, leaves the lock file that is removed below.
  ASSERT_EQ(setString(key, L"Description", L"old"), ERROR_SUCCESS);
  std::string before;
  ASSERT_TRUE(readFile(store, before));
  // A folder where the lock file must go: no change can be made, whatever the rights of the user.
  ASSERT_EQ(::unlink((store + ".lock").c_str()), 0);
  ASSERT_EQ(::mkdir((store + ".lock").c_str(), 0700), 0);
  EXPECT_EQ(setString(key, L"Description", L"new"), ERROR_CANTWRITE);
  HKEY other = nullptr;
  // A new key changes the store as much as a new value, so it is refused in the same way.
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
      ERROR_CANTWRITE);
  // Reading still works while changes are refused, and the failed write has left no trace.
  EXPECT_EQ(queryString(key, L"Description"), L"old");
  RegCloseKey(key);
  std::string after;
  ASSERT_TRUE(readFile(store, after));
  EXPECT_EQ(after, before);
}

TEST(RegistryPath, DefaultsToThePerUserConfigurationFolder) {
  ScopedEnv file("PW_REGISTRY_FILE", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
  EXPECT_EQ(pw::registryFilePath(), "/x/conf/pagewright/registry.json");
  // A second setting of the same variable. Destructors run in reverse order, so this one first
  // brings back /x/conf and then xdg restores what was there before the test.
  ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(pw::registryFilePath(), "/home/u/.config/pagewright/registry.json");
}

// ---- installer lookup ------------------------------------------------------------------------

struct Located {
  INSTALLSTATE state;
  // The path on success; for the negative states, which are errors, the character count as text.
  std::wstring path;
};

// Asks for a component with a buffer of room characters, closing zero included. The buffer has at
// least one element, so its address is valid even for room 0.
Located locate(LPCWSTR code, DWORD room = MAX_PATH) {
  std::vector<WCHAR> buf(std::max<DWORD>(room, 1), L'\0');
  DWORD chars = room;
  INSTALLSTATE s = MsiLocateComponentW(code, buf.data(), &chars);
  return {s, s >= 0 ? std::wstring(buf.data()) : std::to_wstring(chars)};
}

TEST(Installer, ComponentsFromTheListFile) {
  TempDir dir;
  std::string list = dir / "components";
  // One component a line: code, state and path, parted by tabs. Comments and lines without tabs
  // must be passed over without harming the rest. Some codes are in lower case here and asked for
  // in upper case below, or the reverse, since case must not matter.
  writeFile(list,
            "# code\tstate\tpath\n"
            "{C0AC079D-A84B-4CBD-8DBA-F1BB44146899}\t3\t/opt/word/程序\n"
            "{aaaaaaaa-0000-0000-0000-000000000001}\t4\t/src/a b\n"
            "{AAAAAAAA-0000-0000-0000-000000000002}\t2\t\n"
            "broken line without tabs\n");
  ScopedEnv env("PW_COMPONENTS", list);
  struct Case {
    const wchar_t* code;
    INSTALLSTATE state;
    const wchar_t* path;
  } cases[] = {
      {pw::kWordComponentCodeW, INSTALLSTATE_LOCAL, L"/opt/word/程序"},
      {L"{c0ac079d-a84b-4cbd-8dba-f1bb44146899}", INSTALLSTATE_LOCAL, L"/opt/word/程序"},
      {L"{AAAAAAAA-0000-0000-0000-000000000001}", INSTALLSTATE_SOURCE, L"/src/a b"},
      {L"{aaaaaaaa-0000-0000-0000-000000000002}", INSTALLSTATE_ABSENT, L""},
      {L"{00000000-0000-0000-0000-000000000000}", INSTALLSTATE_UNKNOWN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pw::wideToUtf8(c.code));
    Located l = locate(c.code);
    EXPECT_EQ(l.state, c.state);
    // A null path marks the unknown component, where l.path holds a count and not a path.
    if (c.path != nullptr) {
      EXPECT_EQ(l.path, c.path);
    }
  }
  // A buffer one short of the path and its zero: more data, and the length it needs.
  // "/opt/word/程序" is 12 characters.
  Located shortBuf = locate(pw::kWordComponentCodeW, 12);
  EXPECT_EQ(shortBuf.state, INSTALLSTATE_MOREDATA);
  EXPECT_EQ(shortBuf.path, L"12");
  // 13 is the smallest room that works: 12 characters and the zero.
  EXPECT_EQ(locate(pw::kWordComponentCodeW, 13).state, INSTALLSTATE_LOCAL);
  EXPECT_EQ(MsiLocateComponentW(nullptr, nullptr, nullptr), INSTALLSTATE_INVALIDARG);
}

TEST(Installer, WithoutAListTheWordProcessorIsFoundOnThePath) {
  TempDir dir;
  ScopedEnv noList("PW_COMPONENTS", nullptr);
  ::mkdir((dir / "a").c_str(), 0700);
  ::mkdir((dir / "b").c_str(), 0700);
  writeFile(dir / "a/soffice", "#!/bin/sh\n", 0755);
  writeFile(dir / "b/lowriter", "#!/bin/sh\n", 0644);  // not runnable: does not count
  {
    // The search passes b, whose lowriter cannot be run, and a relative entry before it reaches
    // soffice in a.
    ScopedEnv path("PATH", (dir / "b") + ":relative:" + (dir / "a"));
    Located l = locate(pw::kWordComponentCodeW);
    EXPECT_EQ(l.state, INSTALLSTATE_LOCAL);
    EXPECT_EQ(pw::wideToUtf8(l.path), dir / "a/soffice");
    // The search on PATH serves the word processor's code alone; other components stay unknown.
    EXPECT_EQ(locate(L"{00000000-0000-0000-0000-000000000001}").state, INSTALLSTATE_UNKNOWN);
  }
  ::chmod((dir / "b/lowriter").c_str(), 0755);
  {
    // lowriter is preferred wherever it stands on the path.
    ScopedEnv path("PATH", (dir / "a") + ":" + (dir / "b"));
    EXPECT_EQ(pw::wideToUtf8(locate(pw::kWordComponentCodeW).path), dir / "b/lowriter");
  }
  {
    ScopedEnv path("PATH", dir / "nothing");
    EXPECT_EQ(locate(pw::kWordComponentCodeW).state, INSTALLSTATE_UNKNOWN);
  }
}

// ---- launcher ---------------------------------------------------------------------------------

std::string recorder() { return programDir() + "/draftloom_record_args"; }

TEST(Launcher, ArgumentsReachTheProgramUnchangedAndNoShellRunsThem) {
  TempDir dir;
  std::string log = dir / "args.log";
  ScopedEnv env("PW_RECORD_ARGS", log);
  // Would be made by either of the two touch commands below if a shell ever read the arguments.
  std::string marker = dir / "x";
  // Each argument is hard in its own way: blanks with quotes, two forms of command substitution,
  // backslashes before a quote and at the end, an empty argument that must not vanish, and text
  // outside ASCII with signs a shell would act on.
  std::vector<std::string> args = {"C:/my docs/paper \"final\".docx",
                                   "$(touch " + marker + ")",
                                   "`touch " + marker + "`",
                                   "a\\\\\"b\\",
                                   "",
                                   "卷 一;|&>"};
  std::vector<std::wstring> wide;
  for (auto& a : args) wide.push_back(pw::utf8ToWide(a));
  std::wstring program = pw::utf8ToWide(recorder());
  // As with ShellExecute, values above 32 mean success and lower ones are error codes.
  ASSERT_GT(pw::launchProgram(L"open", program.c_str(), wide, nullptr, SW_SHOWNORMAL), 32);
  // A missing verb means "open", and an empty list starts the program with no arguments.
  ASSERT_GT(pw::launchProgram(nullptr, program.c_str(), {}, nullptr, SW_SHOWNORMAL), 32);
  auto lines = waitForLines(log, 2);
  ASSERT_EQ(lines.size(), 2u);
  // Two programs started side by side may write in either order.
  json first = json::parse(lines[0]), second = json::parse(lines[1]);
  // The start without arguments logged an empty array, which tells the two lines apart.
  if (first.empty()) std::swap(first, second);
  EXPECT_EQ(first, json(args));
  EXPECT_EQ(second, json::array());
  EXPECT_FALSE(exists(marker));
}

TEST(Launcher, WhatCannotStartGivesTheShellsErrorValues) {
  TempDir dir;
  writeFile(dir / "plain", "not a program", 0644);
  // A program that is not there gives SE_ERR_FNF; one that is there but cannot be run, such as a
  // plain file or a folder, gives SE_ERR_ACCESSDENIED. The last row names a program that does run,
  // so only the verb is at fault.
  struct Case {
    const wchar_t* verb;
    std::wstring program;
    INT_PTR expected;
  } cases[] = {
      {L"open", pw::utf8ToWide(dir / "missing"), SE_ERR_FNF},
      {L"open", pw::utf8ToWide(dir / "plain"), SE_ERR_ACCESSDENIED},
      {L"open", pw::utf8ToWide(dir.path()), SE_ERR_ACCESSDENIED},
      {L"open", L"sh", SE_ERR_FNF},  // a bare name is looked up nowhere
      {L"open", L"", SE_ERR_FNF},
      {L"print", pw::utf8ToWide(recorder()), SE_ERR_NOASSOC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pw::wideToUtf8(c.program));
    EXPECT_EQ(pw::launchProgram(c.verb, c.program.c_str(), {L"a"}, nullptr, SW_SHOWNORMAL), c.expected);
  }
}

// ---- bounded send -----------------------------------------------------------------------------

constexpr UINT kAsk = WM_APP + 50;       // answered with wParam + 1
constexpr UINT kStall = WM_APP + 51;     // blocks until released
constexpr UINT kCallBack = WM_APP + 52;  // sends kPing to the window named by wParam, then answers 9
constexpr UINT kPing = WM_APP + 53;

// Holds the peer's thread until the test lets go. Once open it stays open, so a wait that begins
// after release returns at once.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

// Global because a window procedure gets no pointer of the test's own. It points to a local of the
// test, which must outlive the peer thread.
Gate* g_gate = nullptr;
std::atomic<int> g_pings{0};
// Guards g_copies, which the peer's thread fills and the test reads.
std::mutex g_copyMutex;
std::vector<std::string> g_copies;

LRESULT CALLBACK peerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kAsk:
      return static_cast<LRESULT>(wParam + 1);
    case kStall:
      // Blocks the whole thread of the window, so everything queued behind this message waits as
      // well.
      g_gate->wait();
      return 5;
    case kCallBack:
      // Waits until the caller's window has answered. The caller is itself waiting for this reply,
      // so both would hang if its wait did not handle incoming sends.
      SendMessageW(reinterpret_cast<HWND>(wParam), kPing, 0, 0);
      return 9;
    case WM_COPYDATA: {
      auto* r = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      std::lock_guard<std::mutex> lock(g_copyMutex);
      // The data is only good during this call, so it is copied here. The length comes from
      // cbData; there need be no closing zero.
      g_copies.emplace_back(static_cast<const char*>(r->lpData), r->cbData);
      return 1;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK selfProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kPing) {
    ++g_pings;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Registers both window classes once for the whole program. Tests make a PeerThread first, whose
// constructor calls this, and can then create DlTestSelf windows of their own.
void ensureClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSW peer{};
  peer.lpfnWndProc = peerProc;
  peer.lpszClassName = L"DlTestPeer";
  RegisterClassW(&peer);
  WNDCLASSW self{};
  self.lpfnWndProc = selfProc;
  self.lpszClassName = L"DlTestSelf";
  RegisterClassW(&self);
}

// A window on a thread of its own with a message loop, ended by the destructor.
class PeerThread {
 public:
  PeerThread() {
    ensureClasses();
    std::promise<HWND> made;
    auto future = made.get_future();
    thread_ = std::thread([this, &made] {
      // Made on the new thread, because a window's messages go to the thread that created it and
      // that thread must run the loop.
      HWND w = CreateWindowExW(0, L"DlTestPeer", L"peer", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      made.set_value(w);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(w);
    });
    // Waits for the window, so hwnd is valid as soon as the object exists.
    hwnd_ = future.get();
  }
  ~PeerThread() {
    // WM_QUIT makes GetMessageW return 0, which ends the loop and lets the thread destroy its own
    // window. A peer still held in kStall must be released first, or the join never returns.
    PostMessageW(hwnd_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  HWND hwnd_ = nullptr;
};

TEST(SendWithTimeout, AnswersLikeSendMessageAndHandlesSendsToTheCallerMeanwhile) {
  PeerThread peer;
  ASSERT_NE(peer.hwnd(), nullptr);
  DWORD_PTR result = 0;
  // The return value 1 only says that the message was handled; the answer, 41 + 1, comes through
  // result.
  EXPECT_EQ(SendMessageTimeoutW(peer.hwnd(), kAsk, 41, 0, SMTO_NORMAL, 5000, &result), 1);
  EXPECT_EQ(result, 42u);

  // The peer sends back to our window while we wait for its answer.
  HWND self = CreateWindowExW(0, L"DlTestSelf", L"self", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(self, nullptr);
  g_pings = 0;
  EXPECT_EQ(SendMessageTimeoutW(peer.hwnd(), kCallBack, reinterpret_cast<WPARAM>(self), 0, SMTO_NORMAL, 20000, &result),
            1);
  EXPECT_EQ(result, 9u);
  // The ping reached selfProc on this thread while it was waiting, and exactly once.
  EXPECT_EQ(g_pings.load(), 1);
  DestroyWindow(self);

  HWND gone = CreateWindowExW(0, L"DlTestSelf", L"gone", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  // Cleared so that the code read below can only come from this send.
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(gone, kAsk, 1, 0, SMTO_NORMAL, 1000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(SendWithTimeout, AStalledWindowLetsTheCallerGoAndStillGetsTheDataSent) {
  // Declared outside the block, so that it outlives the peer thread that waits on it.
  Gate gate;
  g_gate = &gate;
  {
    PeerThread peer;
    HWND self = CreateWindowExW(0, L"DlTestSelf", L"self", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Starts at 7 to show that a timeout really sets it to 0.
    DWORD_PTR result = 7;
    SetLastError(0);
    // The gate opens only after these calls returned: a send that waited for it would never end.
    EXPECT_EQ(SendMessageTimeoutW(peer.hwnd(), kStall, 0, 0, SMTO_NORMAL, 100, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(result, 0u);

    // Queued behind the stalled call; the caller's record is gone before the peer reads it.
    {
      std::string text = "paper info";
      // The record only points to text, so sending the record alone would not carry the data.
      COPYDATASTRUCT record{1, static_cast<DWORD>(text.size()), text.data()};
      EXPECT_EQ(
          SendMessageTimeoutW(peer.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record), SMTO_NORMAL, 50, &result),
          0);
      // The peer has not read the message yet. If the send had kept the pointer instead of a copy,
      // the peer would find ten X's.
      std::memset(text.data(), 'X', text.size());
    }
    // Something posted to us during a wait must still wake an outside event loop afterwards.
    std::thread poster([self] { PostMessageW(self, kPing, 0, 0); });
    // After the join the message is surely queued before the next wait begins.
    poster.join();
    // The peer is still held, so this runs into its timeout too; the wait meets the posted message
    // and must not use up its wake signal.
    EXPECT_EQ(SendMessageTimeoutW(peer.hwnd(), kAsk, 0, 0, SMTO_NORMAL, 100, &result), 0);
    pollfd p{pw::messageWakeDescriptor(), POLLIN, 0};
    // With a timeout of 0 the descriptor must be readable already.
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, kPing);
    // Has to come before the end of the block, where the destructor of peer joins the thread.
    gate.release();
    DestroyWindow(self);
  }  // the peer thread has handled everything queued once it has been joined
  std::lock_guard<std::mutex> lock(g_copyMutex);
  // Exactly one copy: the timed-out send was delivered late, but not lost or repeated.
  ASSERT_EQ(g_copies.size(), 1u);
  EXPECT_EQ(g_copies[0], "paper info");
  g_gate = nullptr;
}

// ---- automation, Linux form ----------------------------------------------------------------------

struct WordCall {
  // Each field starts as S_OK, so a step that was never reached also reads as S_OK; a test looks
  // at the step it expects to fail.
  HRESULT clsid = S_OK;
  HRESULT create = S_OK;
  HRESULT call = S_OK;
};

// CLSIDFromProgID, CoCreateInstance and then Open (path) or Add (no path) through IDispatch.
WordCall driveWord(const wchar_t* path, bool initialise = true) {
  WordCall r;
  // Leaving this out is how a test shows that creating the object needs COM to be initialised.
  if (initialise) CoInitialize(nullptr);
  CLSID clsid{};
  r.clsid = CLSIDFromProgID(L"Word.Application", &clsid);
  IDispatch* app = nullptr;
  if (SUCCEEDED(r.clsid))
    r.create = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&app));
  // Stays null when either earlier step failed, and the rest is skipped.
  if (app != nullptr) {
    // Turns a name into the number that Invoke takes. The lower-case "documents" below shows that
    // names ignore case.
    auto id = [](IDispatch* d, const wchar_t* name) {
      DISPID v = 0;
      LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
      EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &v), S_OK);
      return v;
    };
    VARIANT docs;
    VariantInit(&docs);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The collection comes back in docs as an object of its own, with a reference that must be
    // given up later.
    EXPECT_EQ(app->Invoke(id(app, L"documents"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &docs, nullptr, nullptr),
              S_OK);
    if (path != nullptr) {
      VARIANT arg;
      VariantInit(&arg);
      arg.vt = VT_BSTR;
      arg.bstrVal = SysAllocString(path);
      DISPPARAMS one{&arg, nullptr, 1, 0};
      r.call = docs.pdispVal->Invoke(id(docs.pdispVal, L"Open"), IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr,
                                     nullptr);
      // Frees the BSTR allocated above, which belongs to the caller and not to Invoke.
      VariantClear(&arg);
    } else {
      r.call = docs.pdispVal->Invoke(id(docs.pdispVal, L"Add"), IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                                     nullptr);
    }
    // Releases the collection. Both objects must be let go before CoUninitialize.
    VariantClear(&docs);
    app->Release();
  }
  if (initialise) CoUninitialize();
  return r;
}

TEST(Automation, TheLinuxFormStartsTheWordProcessorFoundByTheInstaller) {
  TempDir dir;
  std::string log = dir / "args.log";
  std::string list = dir / "components";
  writeFile(list, std::string("{C0AC079D-A84B-4CBD-8DBA-F1BB44146899}\t3\t") + recorder() + "\n");
  writeFile(dir / "paper one.docx", "doc");
  ScopedEnv components("PW_COMPONENTS", list);
  ScopedEnv record("PW_RECORD_ARGS", log);
  // With no script set, the calls go to the Linux form and not to the test form.
  ScopedEnv noFake("PW_AUTOMATION_FAKE", nullptr);

  // The class is found without initialising COM, so the failure comes from the creation step.
  EXPECT_EQ(driveWord(nullptr, false).create, CO_E_NOTINITIALIZED);
  // Word's separators come back as this system's.
  std::string windowsPath = dir / "paper one.docx";
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  WordCall open = driveWord(pw::utf8ToWide(windowsPath).c_str());
  EXPECT_EQ(open.call, S_OK);
  EXPECT_EQ(driveWord(nullptr).call, S_OK);
  // The low 16 bits are 0x1436, or 5174, the same number that the editor bridge shows when a file
  // cannot be opened.
  EXPECT_EQ(driveWord(pw::utf8ToWide(dir / "missing.docx").c_str()).call, static_cast<HRESULT>(0x800A1436u));
  auto lines = waitForLines(log, 2);
  ASSERT_EQ(lines.size(), 2u);
  json a = json::parse(lines[0]), b = json::parse(lines[1]);
  // The two programs run side by side, so the line without arguments may come first.
  if (a.empty()) std::swap(a, b);
  EXPECT_EQ(a, json::array({dir / "paper one.docx"}));
  EXPECT_EQ(b, json::array());

  // State 2 means listed but not installed; Word then counts as not registered, and the failure
  // comes already from the class lookup.
  writeFile(list, std::string("{C0AC079D-A84B-4CBD-8DBA-F1BB44146899}\t2\t") + recorder() + "\n");
  EXPECT_EQ(driveWord(nullptr).clsid, CO_E_CLASSSTRING);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"Other.Application", &clsid), CO_E_CLASSSTRING);
}

TEST(Automation, TheTestFormReturnsTheScriptedCodesAndLogsEveryCall) {
  TempDir dir;
  std::string script = dir / "script";
  // A code may be hexadecimal or plain. 5 is not negative, so it is a success code by the COM
  // rule, and it must still come back unchanged.
  writeFile(script, "Open 0x80041436\nAdd 5\n");
  ScopedEnv fake("PW_AUTOMATION_FAKE", script);
  // Without a log of its own the test form writes beside the script, to the script's name plus
  // ".log".
  ScopedEnv log("PW_AUTOMATION_LOG", nullptr);
  EXPECT_EQ(driveWord(L"C:\\p\\a.docx").call, static_cast<HRESULT>(0x80041436u));
  EXPECT_EQ(driveWord(nullptr).call, 5);
  // The script may change between runs; the next run must follow the new one.
  writeFile(script, "CoCreateInstance 0x80080005\n");
  EXPECT_EQ(driveWord(nullptr).create, CO_E_SERVER_EXEC_FAILURE);
  // Ten lines in all: four calls for each of the first two runs and two for the last, which ends
  // at CoCreateInstance.
  auto lines = waitForLines(script + ".log", 10, 0);
  std::vector<std::string> calls;
  for (auto& l : lines)
    calls.push_back(json::parse(l)["call"].get<std::string>() + " " + json::parse(l)["hr"].get<std::string>());
  EXPECT_EQ(calls, (std::vector<std::string>{"CLSIDFromProgID 0x00000000", "CoCreateInstance 0x00000000",
                                             "Documents 0x00000000", "Open 0x80041436", "CLSIDFromProgID 0x00000000",
                                             "CoCreateInstance 0x00000000", "Documents 0x00000000", "Add 0x00000005",
                                             "CLSIDFromProgID 0x00000000", "CoCreateInstance 0x80080005"}));
  EXPECT_EQ(json::parse(lines[3])["args"], json::array({"C:\\p\\a.docx"}));
}

}  // namespace
