// End to end: a generated batch is recognised by the real Pagewright under scanhost, its result
// records become a print job as the desktop's printing module makes one (Mode 0, each record
// with PicAddr naming its result pictures and StNo its student number, the online-marked
// questions scored by the teacher), and Pagewright in printer mode turns the job into a PDF.
// The test plays the bridge's message window: WM_PRINTER_DONE must report success, and the PDF
// must hold two pages per sheet, the pictures, the red marks and exactly the score texts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "print_job.h"
#include "printer.h"
#include "protocol.h"
#include "scanned_batch.h"
#include "utf.h"
#include "windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pwtest;

// ---- The bridge's message window ----

std::vector<MSG> g_received;

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER || msg == WM_CREATE || msg == WM_DESTROY) return DefWindowProcW(hwnd, msg, wParam, lParam);
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  g_received.push_back(m);
  return 0;
}

struct PrinterRun {
  bool started = false;
  int exitCode = -1;
  std::vector<MSG> received;
};

// Starts Pagewright with "-printer", the window's title and the job folder, and pumps the
// window's messages until Pagewright has ended and WM_PRINTER_DONE is in (or 60 s have passed).
// The window outlives Pagewright, so the message posted as its last act is not missed.
PrinterRun runPrinter(const std::string& folder, const std::string& logFile) {
  PrinterRun run;
  g_received.clear();
  WNDCLASSW wc{};
  wc.lpfnWndProc = hostProc;
  wc.lpszClassName = L"E2ePrintHost";
  RegisterClassW(&wc);
  // A title of this process's own: test binaries may run side by side.
  const std::string title = "e2e-print-host-" + std::to_string(::getpid());
  const std::wstring wtitle = pw::utf8ToWide(title);
  HWND host = CreateWindowExW(0, L"E2ePrintHost", wtitle.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (host == nullptr) return run;

  const std::string program = PW_PAGEWRIGHT;
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(pw::kPrinterModeArg),
                          const_cast<char*>(title.c_str()), const_cast<char*>(folder.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    DestroyWindow(host);
    return run;
  }
  run.started = true;

  SetTimer(host, 1, 20, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool exited = false;
  auto done = [] {
    return std::any_of(g_received.begin(), g_received.end(),
                       [](const MSG& m) { return m.message == pw::WM_PRINTER_DONE; });
  };
  MSG msg;
  while (std::chrono::steady_clock::now() < deadline && !(exited && done()) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    int status = 0;
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  KillTimer(host, 1);
  DestroyWindow(host);
  run.received = g_received;
  return run;
}

// ---- The PDF, through poppler's tools ----

std::string tool(const std::string& name) { return programPath(name); }

struct PdfPages {
  int pages = 0;
  double widthPt = 0, heightPt = 0;
};

bool pdfInfo(const std::string& pdf, const std::string& work, PdfPages& info) {
  if (runProgram({tool("pdfinfo"), pdf}, work + "pdfinfo.txt", "") != 0) return false;
  std::istringstream in(readText(work + "pdfinfo.txt"));
  bool pages = false, size = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pages:", 0) == 0) pages = std::sscanf(line.c_str() + 6, "%d", &info.pages) == 1;
    if (line.rfind("Page size:", 0) == 0)
      size = std::sscanf(line.c_str() + 10, "%lf x %lf", &info.widthPt, &info.heightPt) == 2;
  }
  return pages && size;
}

// The texts of one page (from 1) in the order they were drawn, without white space: the score
// and the student number beside it may come out of the text layer as one word.
std::string pageText(const std::string& pdf, int page, const std::string& work) {
  const std::string out = work + "page" + std::to_string(page) + ".txt";
  if (runProgram({tool("pdftotext"), "-raw", "-f", std::to_string(page), "-l", std::to_string(page), pdf, out}, "",
                 "") != 0)
    return "<pdftotext failed>";
  std::string text;
  for (char c : readText(out))
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  return text;
}

struct Raster {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool red(int x, int y) const {
    const unsigned char* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return p[0] > 200 && p[1] < 80 && p[2] < 80;
  }
  int redIn(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += red(x, y);
    return n;
  }
  int darkTotal() const {
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] < 100 && rgb[i + 1] < 100 && rgb[i + 2] < 100;
    return n;
  }
};

// One page rendered at dpi without anti-aliasing, read back from the PPM.
Raster renderPage(const std::string& pdf, int page, int dpi, const std::string& work) {
  Raster r;
  const std::string root = work + "render" + std::to_string(page);
  if (runProgram({tool("pdftoppm"), "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page),
                  "-singlefile", "-aa", "no", "-aaVector", "no", pdf, root},
                 "", "") != 0)
    return r;
  std::ifstream in(root + ".ppm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || r.width <= 0 || r.height <= 0) return Raster{};
  r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  if (!in) return Raster{};
  return r;
}

// ---- The print job ----

TEST(PrintEndToEnd, RecognisedBatchPrintsPicturesMarksAndScores) {
  for (const char* t : {"pdfinfo", "pdftotext", "pdftoppm"}) ASSERT_NE(tool(t), "") << t << " is not installed";

  pw::sheetgen::Options o;
  o.seed = 31;
  o.sheets = 6;
  o.judgeTypes = {1, 2, 4, 5, 9};
  o.perType = 2;
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  o.skew = {-0.8, 0.8};
  std::string error;
  auto b = scanGeneratedBatch("print", o, error);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->exitCode, 0) << b->log;
  ASSERT_EQ(b->sheets.size(), b->truth.Sheets.size()) << b->log;

  // The job, as the printing module builds it from the recognised records.
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_EQ(s.readError, "") << s.recordPath;
    ASSERT_EQ(s.pictures.size(), 2u);
    for (const auto& p : s.pictures) ASSERT_TRUE(fs::is_regular_file(p)) << p;
    std::string stNo;
    for (const auto& digit : s.result.StudentNumber.NoDetail) stNo += char('0' + digit.RecResult);
    EXPECT_EQ(stNo, s.truth->StudentNumber);
    ASSERT_EQ(s.result.ScorePosition.size(), 3u);
    ASSERT_EQ(s.result.ScorePosition[0], 0) << "the score lies on the first picture";
  }
  const PrintJob job = buildPrintJob(*b);
  ASSERT_EQ(job.error, "");
  auto expected = job.expected;  // operator[]: a page without texts expects ""
  const size_t online = job.onlineScored;
  ASSERT_GE(online, 6u) << "the batch holds online-marked questions";

  const std::string folder = b->dir + "print/";
  fs::create_directories(folder);
  { std::ofstream(folder + pw::kPrintJobFile, std::ios::binary) << job.json; }

  PrinterRun run = runPrinter(folder, b->dir + "printer.log");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.received.size(), 1u) << readText(b->dir + "printer.log");
  EXPECT_EQ(run.received[0].message, pw::WM_PRINTER_DONE);
  EXPECT_EQ(run.received[0].wParam, 0u) << readText(b->dir + "printer.log");
  EXPECT_EQ(run.received[0].lParam, 0);

  const std::string pdf = folder + pw::kPrintOutputFile;
  PdfPages info;
  ASSERT_TRUE(pdfInfo(pdf, b->dir, info)) << readText(b->dir + "printer.log");
  EXPECT_EQ(info.pages, static_cast<int>(2 * b->sheets.size()));
  // All sides are A4 at 200 dpi: 1654 x 2339 pixels at 0.127 mm each, in points.
  const auto& range = b->sheets[0].result.PageRange;
  ASSERT_EQ(range.size(), 6u);
  EXPECT_NEAR(info.widthPt, range[1] * 0.127 / 25.4 * 72, 0.5);
  EXPECT_NEAR(info.heightPt, range[2] * 0.127 / 25.4 * 72, 0.5);

  // Each sheet gives its picture 0 page, then its picture 1 page, with exactly the texts of its
  // results: total and student number on the page of the score position, online scores where
  // their questions lie.
  for (size_t i = 0; i < b->sheets.size(); ++i) {
    for (int picture = 0; picture < 2; ++picture) {
      const int page = static_cast<int>(2 * i) + picture + 1;
      SCOPED_TRACE("sheet " + std::to_string(i) + ", page " + std::to_string(page));
      EXPECT_EQ(pageText(pdf, page, b->dir), expected[i][picture]);
    }
  }

  // The first sheet's pages show the scanned picture and a red mark at every question's mark.
  // At 50 dpi a page pixel p lands at p / 4 (0.127 mm x 50 / 25.4); a tick reaches 3.81 mm,
  // 7.5 rendered pixels, from its point.
  const pw::ResultInfo& first = b->sheets[0].result;
  for (int picture = 0; picture < 2; ++picture) {
    SCOPED_TRACE("page " + std::to_string(picture + 1));
    Raster r = renderPage(pdf, picture + 1, 50, b->dir);
    ASSERT_GT(r.width, 0);
    EXPECT_GT(r.darkTotal(), 1000) << "the scanned side is on the page";
    int marks = 0;
    for (const auto& q : first.SubjectResult)
      for (const auto& m : q.RedMark) {
        if (m.PageName != picture || m.RedMarkType == pw::MarkNone || m.XYPosition.size() < 2) continue;
        ++marks;
        const int x = static_cast<int>(m.XYPosition[0] / 4), y = static_cast<int>(m.XYPosition[1] / 4);
        EXPECT_GT(r.redIn(x - 10, y - 10, x + 10, y + 10), 5) << "question " << q.SubjectName;
      }
    if (picture == 0) {
      EXPECT_GT(marks, 0);
    }
  }
}

}  // namespace
