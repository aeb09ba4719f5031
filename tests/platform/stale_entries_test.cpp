// A killed process leaves its lock file, its socket and its window entries in the namespace
// folder; the next process that starts in the namespace removes them, and only them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ipc_internal.h"
#include "test_support.h"
#include "windows.h"

namespace {

using namespace pwtest;

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string hexId(HWND h) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  return b;
}

// The key of the process that owns a window, from its entry file.
std::string ownerKey(HWND h) {
  FILE* f = std::fopen((pw::detail::nsDir() + "/w/" + hexId(h)).c_str(), "r");
  if (f == nullptr) return "";
  char line[64] = {};
  char key[64] = {};
  if (std::fgets(line, sizeof line, f) == nullptr || std::fgets(key, sizeof key, f) == nullptr) key[0] = 0;
  std::fclose(f);
  std::string k = key;
  if (!k.empty() && k.back() == '\n') k.pop_back();
  return k;
}

TEST(StaleEntries, TheNextProcessRemovesWhatAKilledOneLeft) {
  const std::string dir = pw::detail::nsDir();
  ASSERT_FALSE(dir.empty());

  Peer killed(L"host StaleEntriesKilled");
  ASSERT_TRUE(killed.started());
  HWND dead = waitForWindow(L"PwPeerHost", L"StaleEntriesKilled");
  ASSERT_NE(dead, nullptr);
  const std::string deadKey = ownerKey(dead);
  ASSERT_FALSE(deadKey.empty());
  TerminateProcess(killed.process(), 9);  // a kill: no exit handler runs
  ASSERT_EQ(WaitForSingleObject(killed.process(), 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(present(dir + "/w/" + hexId(dead)));
  ASSERT_TRUE(present(dir + "/s/" + deadKey));
  ASSERT_TRUE(present(dir + "/p/" + deadKey));

  // A process that still lives keeps its files.
  Peer alive(L"host StaleEntriesAlive");
  HWND live = waitForWindow(L"PwPeerHost", L"StaleEntriesAlive");
  ASSERT_NE(live, nullptr);
  const std::string liveKey = ownerKey(live);

  // The next process of the namespace starts: the dead one's files go.
  Peer next(L"host StaleEntriesNext");
  ASSERT_NE(waitForWindow(L"PwPeerHost", L"StaleEntriesNext"), nullptr);
  EXPECT_FALSE(present(dir + "/w/" + hexId(dead)));
  EXPECT_FALSE(present(dir + "/s/" + deadKey));
  EXPECT_FALSE(present(dir + "/p/" + deadKey));
  EXPECT_TRUE(present(dir + "/w/" + hexId(live)));
  EXPECT_TRUE(present(dir + "/s/" + liveKey));
  EXPECT_TRUE(present(dir + "/p/" + liveKey));
  EXPECT_TRUE(IsWindow(live));
  EXPECT_FALSE(IsWindow(dead));
}

}  // namespace
