// Payload builders and parsers, reply slots, the scan.ini pattern, the window thread's put and the
// driver's announcement.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "ipc.h"
#include "protocol.h"
#include "shell.h"
#include "windows.h"
#include "worker_state.h"

using namespace pw;
using namespace std::string_literals;

TEST(ProtocolValues, MessagesKindsAndIdentities) {
  struct Case {
    unsigned value, expected;
  } cases[] = {
      {WM_JUDGE_PROGRESS, 0x8320},
      {WM_SCAN_PROGRESS, 0x8321},
      {WM_GET_CONFIG, 0x8385},
      {WM_NEXT_SCAN, 0x8389},
      {WM_EXIT_SCAN, 0x838A},
      {WM_PRINTER_DONE, 0x838B},
      {WM_TRANSFERRED_DATA, 0x83D4},
      {WM_DRIVER_HWND, 0x83D5},
      {WM_NEXT_ACQUIRE, 0x83D6},
      {WM_STOP_ACQUIRE, 0x83D7},
      {COPYDATA_CONFIG_REPLY, 0x8385},
      {COPYDATA_QUERY_FORMAT_MODEL, 0x8386},
      {COPYDATA_FORMAT_MODEL_REPLY, 0x8386},
      {COPYDATA_WRITE_CHECK_JOB, 0x8388},
      {kWmApp, WM_APP},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << std::hex << c.expected;
  EXPECT_STREQ(kWorkerWindowClass, "56E18397-4413-49EA-9BEA-46B65481D7E3");
  EXPECT_STREQ(kHostWindowTitle, "E72E449A_E0A3_4D86_ADFD_DECA8276CCAD");
  EXPECT_STREQ(kDriverWindowClass, "DRIVER_TWAIN_INTERNAL_WINDOW_E6B44767-AAD2-4AE6-9D7D-DB8B3518A047");
  EXPECT_STREQ(kSharedMemoryName, "GlobalShareMemoryTransferredDataQV");
  EXPECT_EQ(std::wstring(kWorkerWindowClassW), L"56E18397-4413-49EA-9BEA-46B65481D7E3");
  EXPECT_EQ(std::wstring(kHostWindowTitleW), L"E72E449A_E0A3_4D86_ADFD_DECA8276CCAD");
  EXPECT_EQ(std::wstring(kDriverWindowTitleW), L"Twain Window");
}

TEST(HwndHex, WrittenLowerCaseReadAsScanfReads) {
  EXPECT_EQ(formatHwndHex(0xA0001), "a0001");
  EXPECT_EQ(formatHwndHex(0xFFFFFFFFu), "ffffffff");
  EXPECT_EQ(formatHwndHex(1), "1");
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"a0001", 0xa0001},
      {"A0001", 0xa0001},
      {"0xa0001", 0xa0001},
      {"0XFF", 0xff},
      {"  1f", 0x1f},
      {"12zz", 0x12},
      {"ffffffff", 0xffffffffu},
      {"100000000", std::nullopt},
      {"", std::nullopt},
      {"zz", std::nullopt},
      {"-1", std::nullopt},
      {"0x", 0},  // scanf reads the 0 and stops at the x
  };
  for (const auto& c : cases) EXPECT_EQ(parseHwndHex(c.text), c.value) << c.text;
}

TEST(WriteCheckJobPayload, FourFieldsJoinedByLineFeeds) {
  std::string p = buildWriteCheckJob("12343", "a1b2_3_1", 87, R"({"k":1})");
  EXPECT_EQ(p, "12343\na1b2_3_1\n87\n{\"k\":1}");
  EXPECT_EQ(buildWriteCheckJob("k", "", -5, ""), "k\n\n-5\n");
  // Each text ends at a zero byte, as the C strings it stands for.
  std::string p2 = buildWriteCheckJob(
      "12\0"
      "99"s,
      "s\0x"s, 0, "{}\0tail"s);
  EXPECT_EQ(p2, "12\ns\n0\n{}");
  EXPECT_EQ(p2.size(), 2u + 1u + 1u + 2u + 3u);
}

TEST(WriteCheckJobPayload, SplitAsTheHostSplitsIt) {
  auto job = parseWriteCheckJob("902\nA_2_3\n87\n{}");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->paperUuid, "90");
  EXPECT_EQ(job->section, 2);
  EXPECT_EQ(job->batchSeq, "A_2_3");
  EXPECT_EQ(job->recogQuality, 87);
  EXPECT_EQ(job->resultJson, "{}");

  auto one = parseWriteCheckJob("7\nb\n-3\n{\"a\":\"x\\ny\"}\nmore");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->paperUuid, "");
  EXPECT_EQ(one->section, 7);
  EXPECT_EQ(one->recogQuality, -3);
  EXPECT_EQ(one->resultJson, "{\"a\":\"x\\ny\"}\nmore");  // everything after the third line feed

  auto letter = parseWriteCheckJob("abcX\nb\nnot a number\n{}");
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->paperUuid, "abc");
  EXPECT_EQ(letter->section, 0);
  EXPECT_EQ(letter->recogQuality, 0);

  for (const char* bad : {"", "no line feed", "\nstarts with one", "only\none", "two\nline\nfeeds"})
    EXPECT_FALSE(parseWriteCheckJob(bad)) << bad;

  auto round = parseWriteCheckJob(buildWriteCheckJob("55551", "seq", 93, R"({"Id":1})"));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->paperUuid, "5555");
  EXPECT_EQ(round->section, 1);
  EXPECT_EQ(round->recogQuality, 93);
  EXPECT_EQ(round->resultJson, R"({"Id":1})");
}

TEST(FormatModelPayloads, RequestIsTheKeyLessItsLastByte) {
  EXPECT_EQ(buildFormatModelRequest("12343"), "1234");
  EXPECT_EQ(buildFormatModelRequest("12"), "1");
  EXPECT_FALSE(buildFormatModelRequest("5"));
  EXPECT_FALSE(buildFormatModelRequest(""));
  EXPECT_FALSE(
      buildFormatModelRequest("5\0"
                              "123"s));  // one byte before the zero
}

TEST(FormatModelPayloads, ReplyPartsMustBePlainNames) {
  const std::string uuid = "0f8e3c1a-7d2b-4c55-9e01-23456789abcd";
  auto ok = parseFormatModelReply(buildFormatModelReply(uuid, "1234"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->batchNumber, uuid);
  EXPECT_EQ(ok->folderName, "1234");
  auto cut = parseFormatModelReply(uuid + "\nfol\0der"s);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->folderName, "fol");

  const std::string refused[] = {
      "",                    // empty reply
      uuid,                  // no line feed
      "\n1234",              // empty batch number
      uuid + "\n",           // empty folder name
      "0F8E-ABC\n1234",      // upper case is not what the host writes
      "abc_1\n1234",         // '_' in the batch number
      "../x\n1234",          // path in the batch number
      uuid + "\n..",         // parent folder
      uuid + "\n../../etc",  // climbing out of the template root
      uuid + "\nsub/dir",    // nested folder
      uuid + "\nsub\\dir",   // nested folder, Windows separator
      uuid + "\nx..y",       // ".." anywhere
      "ab\0c\nfolder"s,      // the zero byte ends the reply before its line feed
  };
  for (const auto& r : refused) EXPECT_FALSE(parseFormatModelReply(r)) << r;
}

TEST(TransferredData, WhatTheMessageNames) {
  struct Case {
    uintptr_t w;
    intptr_t l;
    TransferKind kind;
    size_t jpegBytes;
  } cases[] = {
      {0, 0, TransferKind::Dib, 0},
      {0, 199, TransferKind::Dib, 0},
      {0, 200, TransferKind::Jpeg, 0},  // a JPEG stream of 0 bytes
      {0, 1200, TransferKind::Jpeg, 1000},
      {0, -1, TransferKind::Dib, 0},
      {0, static_cast<intptr_t>(0xFFFFFFFFll), TransferKind::Dib, 0},    // -1 from a 32-bit sender
      {0, static_cast<intptr_t>(0x1000000C8ll), TransferKind::Jpeg, 0},  // only the low 32 bits count
      {1, 0, TransferKind::EndOfBatch, 0},
      {1, 1, TransferKind::ScannerError, 0},
      {7, 0, TransferKind::EndOfBatch, 0},
      {1, 5, TransferKind::ScannerError, 0},
  };
  for (const auto& c : cases) {
    Transfer t = classifyTransfer(c.w, c.l);
    EXPECT_EQ(t.kind, c.kind) << c.w << "," << c.l;
    EXPECT_EQ(t.jpegBytes, c.jpegBytes) << c.w << "," << c.l;
  }
  EXPECT_EQ(jpegLParam(0), 200);
  EXPECT_EQ(jpegLParam(1000), 1200);
  EXPECT_FALSE(jpegLParam(0x7FFFFFFFu));
}

namespace {
std::vector<uint8_t> dibHeader(int32_t w, int32_t h, uint16_t bpp, uint32_t colours) {
  std::vector<uint8_t> hdr(40, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) hdr[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(w));
  put32(8, static_cast<uint32_t>(h));
  hdr[12] = 1;
  hdr[14] = static_cast<uint8_t>(bpp);
  hdr[15] = static_cast<uint8_t>(bpp >> 8);
  put32(32, colours);
  return hdr;
}
}  // namespace

TEST(TransferredData, PackedDibSizeCountsHeaderTableMasksAndRows) {
  auto h = dibHeader(1, 2, 24, 0);
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 40u + 4u * 2u);  // rows of 4 bytes
  h = dibHeader(1, -2, 24, 0);
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 48u);  // top-down counts the same
  h = dibHeader(3, 2, 8, 256);
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 40u + 4u * (1u * 2u + 256u));
  h = dibHeader(2480, 3508, 24, 0);
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 40u + 4u * (size_t{(24 * 2480 + 31) / 32} * 3508u));
  EXPECT_FALSE(packedDibSize(h.data(), 39));
  EXPECT_FALSE(packedDibSize(nullptr, 40));
  // A colour count of 0 means the full table for 8 bits or fewer, and no table above.
  h = dibHeader(5, 3, 8, 0);
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 40u + 1024u + 8u * 3u);
  h = dibHeader(9, 1, 1, 0);
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 40u + 8u + 4u);
  // BI_BITFIELDS: three masks after a 40-byte header; a larger header holds them itself.
  h = dibHeader(2, 2, 32, 0);
  h[16] = 3;
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 40u + 12u + 16u);
  h[0] = 124;
  EXPECT_EQ(packedDibSize(h.data(), h.size()), 124u + 16u);
  for (auto bad : {dibHeader(0, 2, 24, 0), dibHeader(-4, 2, 24, 0), dibHeader(4, 0, 24, 0), dibHeader(4, 4, 0, 0),
                   dibHeader(4, 4, 12, 0), dibHeader(40000, 2, 24, 0), dibHeader(4, -40000, 24, 0),
                   dibHeader(4, 4, 8, 0x7FFFFFFF), dibHeader(4, 4, 8, 257)})
    EXPECT_FALSE(packedDibSize(bad.data(), bad.size()));
  h = dibHeader(4, 4, 8, 0);
  h[16] = 1;  // run-length coded rows cannot be measured
  EXPECT_FALSE(packedDibSize(h.data(), h.size()));
}

TEST(ScanIniPattern, LastDotDecidesTheKind) {
  struct Case {
    const wchar_t* pattern;
    int32_t replace;
    std::optional<size_t> extPos;
    int32_t jpeg;
  } cases[] = {
      {L"", 0, std::nullopt, 0},
      {L"***.JPG", 3, 3, 1},
      {L"scan_****.jpeg", 4, 9, 1},
      {L"p.JpEg", 0, 1, 1},
      {L"a.jpg.bmp", 0, 5, 0},
      {L"a.bmp.jpg", 0, 5, 1},
      {L"**.jpg*", 3, 2, 0},  // a '*' after the dot still
                              // counts, and spoils the
                              // extension
      {L"x.jpgx", 0, 1, 0},
      {L"noext", 0, std::nullopt, 0},
      {L"trailing.", 0, 8, 0},
  };
  for (const auto& c : cases) {
    FilePattern p = analysePattern(c.pattern);
    EXPECT_EQ(p.replace, c.replace);
    EXPECT_EQ(p.extPos, c.extPos);
    EXPECT_EQ(p.isJpeg, c.jpeg);
  }
  EXPECT_EQ(folderOf(L"/opt/app/bin/Pagewright"), L"/opt/app/bin");
  EXPECT_EQ(folderOf(L"C:\\app\\Pagewright.exe"), L"C:\\app");
  EXPECT_EQ(folderOf(L"Pagewright"), L"");
}

// The worker starts once more with the heap's huge pages asked for, in the same process and with
// the same arguments, and leaves a choice made before it (or a start that was already its second)
// as it is.
TEST(HeapStart, AsksForHugePagesOnceAndKeepsArguments) {
  struct Case {
    std::vector<std::string> env;
    std::string tunables;  // as the program runs with; "-": not set
  };
  const Case cases[] = {
      {{}, "glibc.malloc.hugetlb=1"},
      {{"GLIBC_TUNABLES=glibc.malloc.tcache_count=7"}, "glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=1"},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, "glibc.malloc.hugetlb=0"},
      // A start that asked already and still finds no tunable (glibc drops it on a secure
      // start) does not start again.
      {{"PAGEWRIGHT_HEAP_ASKED=1"}, "-"},
  };
  const std::string out =
      (std::filesystem::temp_directory_path() / ("pw_heap_start_" + std::to_string(getpid()))).string();
  for (const Case& c : cases) {
    std::remove(out.c_str());
    std::vector<std::string> args{PW_HEAP_START, out, "-scan", "a title with spaces", ""};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = c.env;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, PW_HEAP_START, nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.tunables;
    std::ifstream in(out);
    std::string line, more;
    ASSERT_TRUE(std::getline(in, line)) << c.tunables;
    EXPECT_FALSE(std::getline(in, more)) << "started to the end more than once: " << more;
    EXPECT_EQ(line, std::to_string(pid) + " " + c.tunables + "|-scan|a title with spaces||");
  }
  std::remove(out.c_str());
}

TEST(ReplySlots, ReplyTakenOnlyWhileItsRequestWaits) {
  ReplySlots slots;
  uint32_t a = slots.open();
  uint32_t b = slots.open();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_FALSE(slots.deliver(a + b + 12345, "x", 1));  // a made-up token finds no slot

  EXPECT_TRUE(slots.deliver(a, "first", 5));
  EXPECT_TRUE(slots.deliver(a, "second", 6));  // the latest reply is the one taken
  auto ca = slots.close(a);
  ASSERT_NE(ca.text, nullptr);
  EXPECT_STREQ(ca.text, "second");
  delString(ca.text);
  EXPECT_FALSE(slots.deliver(a, "late", 4));  // the request has returned: stale
  auto again = slots.close(a);
  EXPECT_EQ(again.text, nullptr);

  EXPECT_TRUE(slots.deliver(b, "", 0));  // 0 bytes leave the slot empty
  auto cb = slots.close(b);
  EXPECT_EQ(cb.text, nullptr);
  EXPECT_FALSE(cb.outOfMemory);
  EXPECT_EQ(slots.waiting(), 0u);

  uint32_t c = slots.open();
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_TRUE(slots.deliver(c, bytes, 3));
  auto cc = slots.close(c);
  ASSERT_NE(cc.text, nullptr);
  EXPECT_EQ(std::memcmp(cc.text, "a\0b\0", 4), 0);  // copied whole, zero appended
  delString(cc.text);

  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    uint32_t t = slots.open();
    EXPECT_NE(t, 0u);
    EXPECT_TRUE(seen.insert(t).second);
  }
  EXPECT_EQ(newString(nullptr, 3), nullptr);
  delString(nullptr);
}

namespace {
std::atomic<int> g_handled{0};
LRESULT CALLBACK countingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APP + 5) ++g_handled;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
}  // namespace

TEST(WindowThreadPut, AnswersSentMessagesWhileTheQueueIsFull) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = countingProc;
  wc.lpszClassName = L"PutTestWindow";
  RegisterClassW(&wc);
  HWND win = CreateWindowExW(0, wc.lpszClassName, L"put test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(win, nullptr);
  ShellState shell(EntryPoints{}, kHostTimerPeriodMs);  // the shell's state, as RunApp makes it
  const std::function<bool()> keepWaiting = [&shell] { return keepWaitingOnWindowThread(shell); };
  shell.g_hIPC.store(win);

  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.tryPut(1));
  std::atomic<bool> sendReturned{false};
  std::thread reader([&] {
    // The reader needs an answer from the window thread before it takes from the queue, as a
    // run waits for its template reply before it takes the next picture.
    SendMessageW(win, WM_APP + 5, 0, 0);
    sendReturned = true;
    q.take();
  });
  int item = 2;
  EXPECT_TRUE(putFromWindowThread(q, item, keepWaiting));
  reader.join();
  EXPECT_TRUE(sendReturned);
  EXPECT_EQ(g_handled.load(), 1);
  EXPECT_EQ(q.take(), 2);

  // A closed queue gives up, and the item stays with the caller.
  BoundedQueue<std::string> closed(1);
  closed.close();
  std::string keep = "picture";
  EXPECT_FALSE(putFromWindowThread(closed, keep, keepWaiting));
  EXPECT_EQ(keep, "picture");

  // So does a full queue once the host window has gone: told so by the message layer (the look
  // for the host is an hour away then), or, where nothing tells, seen by that look.
  shell.g_hWnd = win;
  for (bool told : {true, false}) {
    SCOPED_TRACE(told ? "told" : "looked");
    HWND host =
        CreateWindowExW(0, wc.lpszClassName, L"put test host", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    shell.g_hIPC.store(host);
    shell.hostCheckPeriodMs.store(told ? 3600000 : kHostTimerPeriodMs);
    if (told) {
      ASSERT_TRUE(notifyWhenWindowEnds(host, win, WM_HOST_WINDOW_ENDED));
    }
    BoundedQueue<std::string> full(1);
    ASSERT_TRUE(full.tryPut("x"));
    DestroyWindow(host);
    EXPECT_FALSE(putFromWindowThread(full, keep, keepWaiting));
    EXPECT_EQ(keep, "picture");
    EXPECT_EQ(shell.g_hIPC.load(), nullptr);
    MSG m;  // the told end waits for the message loop, which this test has not
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  shell.hostCheckPeriodMs.store(kHostTimerPeriodMs);
  shell.g_hWnd = nullptr;
  DestroyWindow(win);
}

// A driver that announces its window only after the scan was stopped, or after the process began
// to end, never got that stop: the announcement brings it one. A driver announced before either
// gets nothing extra.
TEST(DriverAnnouncement, LateDriverIsToldToStop) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = cbWndProc;
  wc.lpszClassName = L"AnnounceTestShell";
  RegisterClassW(&wc);
  WNDCLASSW dc{};
  dc.lpfnWndProc = DefWindowProcW;
  dc.lpszClassName = L"AnnounceTestDriver";
  RegisterClassW(&dc);
  struct Case {
    const char* name;
    bool stopped, ending, told;
  } cases[] = {{"scanning", false, false, false}, {"stopped", true, false, true}, {"ending", false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellState shell(EntryPoints{}, kHostTimerPeriodMs);
    HWND win = CreateWindowExW(0, wc.lpszClassName, L"shell", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND driver = CreateWindowExW(0, dc.lpszClassName, L"driver", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(win, nullptr);
    ASSERT_NE(driver, nullptr);
    SetWindowLongPtrW(win, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shell));
    shell.stopRequested.store(c.stopped);
    shell.shellEnding.store(c.ending);
    SendMessageW(win, WM_DRIVER_HWND, reinterpret_cast<WPARAM>(driver), 0);
    EXPECT_EQ(shell.drvHwnd.load(), driver);
    MSG m;
    EXPECT_EQ(PeekMessageW(&m, driver, WM_STOP_ACQUIRE, WM_STOP_ACQUIRE, PM_REMOVE) != FALSE, c.told);
    SetWindowLongPtrW(win, GWLP_USERDATA, 0);
    DestroyWindow(driver);
    DestroyWindow(win);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}
