// Starting and waiting for processes, the command line and the program's own path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"
#include "windows.h"

using namespace pwtest;

namespace {

TEST(Process, WaitWithAndWithoutTimeLimit) {
  // The second number comes back as the exit code 7 at the end. The first has to keep the peer
  // running past the 0 ms poll and the 50 ms wait below.
  Peer sleeper(L"sleep 300 7");
  ASSERT_TRUE(sleeper.started());
  EXPECT_EQ(WaitForSingleObject(sleeper.process(), 0), WAIT_TIMEOUT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(sleeper.process(), 50), WAIT_TIMEOUT);
  // Only a lower bound is checked, so a slow machine cannot fail it; a wait that gives up early
  // does.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  DWORD code = 0;
  // Asking for the code of a running process succeeds and gives STILL_ACTIVE, so the number counts
  // as an exit code only once a wait has reported the end.
  EXPECT_TRUE(GetExitCodeProcess(sleeper.process(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

  EXPECT_EQ(WaitForSingleObject(sleeper.process(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sleeper.process(), 0), WAIT_OBJECT_0);  // ended stays ended
  EXPECT_TRUE(GetExitCodeProcess(sleeper.process(), &code));
  EXPECT_EQ(code, 7u);
}

TEST(Process, TerminateSetsTheExitCode) {
  Peer sleeper(L"sleep 20000 0");
  ASSERT_TRUE(sleeper.started());
  EXPECT_TRUE(TerminateProcess(sleeper.process(), 42));
  // Termination is only requested by the call above. The code is read after the wait, when the end
  // is certain.
  EXPECT_EQ(WaitForSingleObject(sleeper.process(), 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(sleeper.process(), &code);
  EXPECT_EQ(code, 42u);
  // A process that has ended cannot be ended again, so the second call has to report failure.
  EXPECT_FALSE(TerminateProcess(sleeper.process(), 1));
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x12345), 0), WAIT_FAILED);
}

TEST(Process, ArgumentsArriveAsWrittenAndSurviveTheCommandLine) {
  // Quoting by the Windows rules: blanks, a trailing backslash, an inner quote, an empty
  // argument, doubled backslashes and non-ASCII text.
  Peer checker(L"check-args \"with space\" tail\\ \"quo\\\"te\" \"\" plain a\\\\b 中文");
  // The peer does the comparing, and its exit code is the whole verdict: finish() also gives a
  // non-zero value, -1, for a peer that did not end in time.
  ASSERT_TRUE(checker.started());
  EXPECT_EQ(checker.finish(), 0);
}

TEST(Process, ProgramIsFoundBesideTheExecutableWithOrWithoutExe) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminator, so the string holds exactly the path; the cut
  // at the last slash then leaves the folder without a trailing one.
  std::wstring dir(self, n);
  dir = dir.substr(0, dir.rfind(L'/'));
  std::wstring backslashed = dir + L"/platform_peer.exe";
  std::replace(backslashed.begin(), backslashed.end(), L'/', L'\\');

  // Named by the application name or by the command line alone; either way the program's first
  // argument names the file that runs ("own-name" answers 0 when it ends in "platform_peer").
  for (std::wstring app : {backslashed, dir + L"/platform_peer"})
    for (bool byLine : {false, true})
      for (auto [role, expected] : {std::pair{L"sleep 0 5", 5u}, std::pair{L"own-name", 0u}}) {
        // The quotes keep a folder with blanks in one piece; the role follows as the program's
        // first real argument.
        std::wstring cmd = L"\"" + app + L"\" " + role;
        SCOPED_TRACE(pw::wideToUtf8(cmd) + (byLine ? " (command line alone)" : ""));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // With a null application name the program is taken from the quoted first part of the
        // command line. CreateProcessW wants that line writable, hence data() of a local string
        // instead of a literal.
        ASSERT_TRUE(CreateProcessW(byLine ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, expected);
        // The caller owns both handles of a started process, and each has to be closed on its own.
        EXPECT_TRUE(CloseHandle(pi.hThread));
        EXPECT_TRUE(CloseHandle(pi.hProcess));
      }

  std::wstring missing = L"no_such_program.exe -x";
  STARTUPINFOW si{};
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Process, CommandLineSplittingTable) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> args;
  };
  // In the literals each backslash is doubled for C++. Read without that, a\\\"b has three
  // backslashes before a quote: two make one backslash and the third makes the quote literal,
  // giving a\"b. In "a\\" the pair makes one backslash and the quote closes. With no quote after
  // them, as in a\\b, backslashes stay as they are.
  const Case cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" \"a b\" c", {L"C:\\Program Files\\x.exe", L"a b", L"c"}},
      {L"C:\\dir\\x.exe -start 1a2b", {L"C:\\dir\\x.exe", L"-start", L"1a2b"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},
      {L"p a\\\\b", {L"p", L"a\\\\b"}},
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p \"\"", {L"p", L""}},
      {L"p \t a   ", {L"p", L"a"}},
      {L"p C:\\out\\", {L"p", L"C:\\out\\"}},
  };
  for (const Case& c : cases) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line, &argc);
    ASSERT_NE(argv, nullptr);
    // The arguments are copied out here because the one LocalFree below releases the pointer array
    // together with its strings.
    std::vector<std::wstring> got(argv, argv + argc);
    EXPECT_EQ(got, c.args) << pw::wideToUtf8(c.line);
    EXPECT_EQ(argv[argc], nullptr);
    LocalFree(argv);
  }
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(L"", &argc);
  ASSERT_EQ(argc, 1);  // the program's own path
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(std::wstring(argv[0]), std::wstring(self));
  LocalFree(argv);
}

TEST(Process, ModuleFileNameAndShortBuffer) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The path must be longer than the five-character buffer below, or nothing would be cut short
  // there.
  ASSERT_GT(n, 5u);
  EXPECT_EQ(path[0], L'/');
  EXPECT_NE(std::wstring(path).find(L"platform_tests"), std::wstring::npos);
  wchar_t small[5];
  // A buffer that is too short is filled with four characters and the terminator, and the result
  // is the buffer size 5, not the length 4.
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), std::wstring(path, 4));
  char utf8[MAX_PATH];
  // The narrow length equals the wide one only for an ASCII path, since other characters take
  // several bytes.
  EXPECT_EQ(GetModuleFileNameA(nullptr, utf8, MAX_PATH), n);
}

TEST(Process, MessageBoxWritesOneLineAndReturnsAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Standard error is kept under a second descriptor, so that it can be put back after the pipe
  // has taken its place.
  int saved = dup(2);
  dup2(fds[1], 2);
  int r = MessageBoxA(nullptr, "CreateProcess() failed...", "error", MB_OK);
  dup2(saved, 2);
  close(saved);
  // This was the last write end, as restoring descriptor 2 dropped the other. The read below
  // therefore ends at once even if nothing was written.
  close(fds[1]);
  char buf[128] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "error: CreateProcess() failed...\n");
}

}  // namespace
