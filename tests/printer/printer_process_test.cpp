// Printer mode as a process: the test plays the bridge's message window, starts Pagewright with
// "-printer", its window title and the job folder, and records the messages the window gets.
// The window outlives Pagewright, so a message posted as its last act is never missed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pdf_check.h"
#include "print_fixtures.h"
#include "protocol.h"
#include "utf.h"
#include "windows.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that
// Pagewright runs with the test's own environment.
extern char** environ;

using namespace pwtest;

namespace {

struct Received {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// Global because hostProc is given no pointer to the current run. runPrinterJob clears it before
// the window exists and copies it out at the end, so two runs in one process must not overlap.
std::vector<Received> g_received;

// Timer ticks and the window's own create and destroy messages are left out of the record, as the
// tests expect exactly one message. Anything else that reaches the window is kept, so a stray or
// doubled message fails them.
LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER || msg == WM_CREATE || msg == WM_DESTROY) return DefWindowProcW(hwnd, msg, wParam, lParam);
  g_received.push_back({msg, wParam, lParam});
  return 0;
}

// exitCode stays -1 when the window or the process could not be started, when Pagewright was
// killed by a signal, and when it ran past the deadline.
struct HostRun {
  int exitCode = -1;
  std::vector<Received> received;
};

// Runs Pagewright on the job folder with a host window of a title of this test's own (tests of
// this binary may run side by side), until it has ended and WM_PRINTER_DONE is in.
HostRun runPrinterJob(const TempDir& dir) {
  HostRun run;
  g_received.clear();
  // The window class belongs to the process and can be registered only once, while each test in
  // this binary creates a new window of that class.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = hostProc;
    wc.lpszClassName = L"PrinterTestHost";
    RegisterClassW(&wc);
    registered = true;
  }
  const std::string title = "printer-test-host-" + std::to_string(::getpid());
  const std::wstring wtitle = pw::utf8ToWide(title);
  HWND host = CreateWindowExW(0, L"PrinterTestHost", wtitle.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (host == nullptr) return run;

  const std::string program = PW_PAGEWRIGHT;
  const std::string folder = dir.folder();
  // The array only points into program, title and folder, so these must live until posix_spawn
  // returns. The null entry ends the list.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(pw::kPrinterModeArg),
                          const_cast<char*>(title.c_str()), const_cast<char*>(folder.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string programLog = dir / "pagewright.log";
  // Descriptor 1 is Pagewright's standard output. The log lies in the job folder, and the tests
  // show it when the number of messages is wrong.
  posix_spawn_file_actions_addopen(&fa, 1, programLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    DestroyWindow(host);
    return run;
  }

  // GetMessageW blocks until a message comes. The 20 ms tick wakes it, so the deadline and the
  // exit of the process are checked even when Pagewright sends nothing.
  SetTimer(host, 1, 20, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool exited = false;
  auto done = [] {
    for (const auto& r : g_received)
      if (r.msg == pw::WM_PRINTER_DONE) return true;
    return false;
  };
  MSG msg;
  // Both conditions are needed, in either order: the message may be seen before the process has
  // ended, or still be queued after it has.
  while (std::chrono::steady_clock::now() < deadline && !(exited && done()) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (!exited) {
      int status = 0;
      // WNOHANG keeps the message loop running while Pagewright works. Once the process is reaped
      // its pid is no longer ours, so exited stops further calls.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
  }
  // Past the deadline the process is killed and then waited for, so that it neither outlives the
  // test nor stays behind as a zombie.
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  KillTimer(host, 1);
  DestroyWindow(host);
  run.received = g_received;
  return run;
}

TEST(PrinterProcess, JobFolderBecomesOutputPdfAndPrinterDoneIsPosted) {
  TempDir dir;
  writeFile(dir / "b1_0.png", pngPicture(800, 1000));
  writeFile(dir / "b1_1.png", pngPicture(800, 1000));
  auto d = sheet();
  d.Result.PicAddr = {dir / "b1_0.png", dir / "b1_1.png"};
  d.Result.ScoreAllResult = 87.5f;
  d.Result.ScorePosition = {0, 533, 200};
  d.Result.StNo = "20190301";
  d.Result.SubjectResult.push_back(
      marksQuestion({mark(pw::MarkRight, 0, {1200, 1600}), mark(pw::MarkWrong, 1, {400, 400})}));
  writeFile(dir / pw::kPrintJobFile, job(0, {d}));

  HostRun run = runPrinterJob(dir);
  EXPECT_EQ(run.exitCode, 0);
  // One message, WM_PRINTER_DONE with success.
  ASSERT_EQ(run.received.size(), 1u) << readFile(dir / "pagewright.log");
  EXPECT_EQ(run.received[0].msg, pw::WM_PRINTER_DONE);
  EXPECT_EQ(run.received[0].wParam, 0u);
  EXPECT_EQ(run.received[0].lParam, 0);
  PdfInfo info = pdfInfo(dir / pw::kPrintOutputFile);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.pages, 2);
  EXPECT_NE(pdfText(dir / pw::kPrintOutputFile, 1).find("87.5"), std::string::npos);
}

TEST(PrinterProcess, FailedJobReportsOneAndLeavesTheOlderPdf) {
  TempDir dir;
  writeFile(dir / pw::kPrintOutputFile, "older pdf");
  auto d = sheet();
  d.Result.PicAddr = {dir / "missing_0.png"};
  writeFile(dir / pw::kPrintJobFile, job(0, {d}));

  HostRun run = runPrinterJob(dir);
  // A failed job still ends the process with 0. The failure is told only by wParam, which is 1
  // here and 0 after a success.
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.received.size(), 1u) << readFile(dir / "pagewright.log");
  EXPECT_EQ(run.received[0].msg, pw::WM_PRINTER_DONE);
  EXPECT_EQ(run.received[0].wParam, 1u);
  EXPECT_EQ(readFile(dir / pw::kPrintOutputFile), "older pdf");
}

}  // namespace
