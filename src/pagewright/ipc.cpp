#include "ipc.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <random>
#include <thread>

#include "log.h"
#include "protocol.h"

namespace pw {

namespace {

HWND host(const ShellState& s) { return s.g_hIPC.load(); }

bool folderMode(const ShellState& s) { return !s.entries.context->scanPath.empty(); }

// Runs one recognition run on its own task. The run catches its own faults; this is the last
// net, so that no fault ends the process and the host still learns that the run is over.
void startRunTask(ShellState& s) {
  std::thread([&s] {
    try {
      s.entries.recognitionRun(s.entries);
    } catch (const std::exception& e) {
      Println("driverOp 模块处理有异常, 异常信息是:", e);
      PostNotify(s, WM_JUDGE_PROGRESS, static_cast<WPARAM>(s.entries.context->opCnt.load()), 1);
    } catch (...) {
      Println("driverOp 模块处理有异常, 异常信息是:", "unknown fault");
      PostNotify(s, WM_JUDGE_PROGRESS, static_cast<WPARAM>(s.entries.context->opCnt.load()), 1);
    }
  }).detach();
}

// Starts driver with dirver_cmd. A driver that cannot be started is reported to intake as a
// scanner error (through our own window, on the window thread), so the run and the host learn
// that the batch has ended.
bool startDriver(ShellState& s) {
  {
    std::lock_guard lock(s.driverMutex);
    if (s.shellEnding.load()) return false;
    if (s.process_info.hProcess != nullptr) {
      CloseHandle(s.process_info.hProcess);
      s.process_info.hProcess = nullptr;
    }
    s.drvHwnd.store(nullptr);
    s.stopRequested.store(false);
    s.driverBatchOpen.store(true);
    std::wstring cmd = s.dirver_cmd;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &s.startup_info, &pi)) {
      if (pi.hThread != nullptr) CloseHandle(pi.hThread);
      pi.hThread = nullptr;
      s.process_info = pi;
      return true;
    }
    s.driverBatchOpen.store(false);
  }
  MessageBoxW(nullptr, L"CreateProcess() failed...", L"error", MB_OK);
  PostMessageW(s.g_hWnd, WM_TRANSFERRED_DATA, 1, kTransferScannerError);
  return false;
}

// WM_TRANSFERRED_DATA outside folder mode.
void onTransferredData(ShellState& s, WPARAM wParam, LPARAM lParam) {
  Transfer t = classifyTransfer(wParam, lParam);
  if (t.kind == TransferKind::EndOfBatch || t.kind == TransferKind::ScannerError) {
    s.driverBatchOpen.store(false);
    // id = lParam + 1: 1 the end of the batch, 2 and up a scanner error. A negative lParam would
    // make it 0 or less, which reads as a picture without one; it is a scanner error as well.
    int id = t.endCode >= 0 && t.endCode < 0x7FFFFFFF ? static_cast<int>(t.endCode) + 1 : 2;
    s.entries.transferredData(*s.entries.context, s.entries.host, id, nullptr, 0);
    return;
  }
  // A page that is refused here, or that driver could not hand over (a JPEG stream of no bytes),
  // still keeps its place as an empty side: dropping it would pair every later back with the
  // next sheet's front.
  auto refuse = [&s, &t] {
    if (t.kind == TransferKind::Jpeg)
      s.entries.transferredJpegData(*s.entries.context, s.entries.host, 0, nullptr);
    else
      s.entries.transferredData(*s.entries.context, s.entries.host, 0, nullptr, 0);
  };
  if (t.kind == TransferKind::Jpeg && t.jpegBytes == 0) {
    Println("page refused: driver could not hand it over");
    refuse();
    return;
  }
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kSharedMemoryName);
  void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (view == nullptr) {
    Println("page refused: the shared memory", mapping == nullptr ? "does not exist" : "cannot be mapped");
    if (mapping != nullptr) CloseHandle(mapping);
    refuse();
    return;
  }
  MEMORY_BASIC_INFORMATION info{};
  size_t size = VirtualQuery(view, &info, sizeof info) != 0 ? info.RegionSize : 0;
  const auto* bytes = static_cast<const uint8_t*>(view);
  if (t.kind == TransferKind::Jpeg) {
    if (t.jpegBytes <= size) {
      s.entries.transferredJpegData(*s.entries.context, s.entries.host, t.jpegBytes, bytes);
    } else {
      Println("JPEG page of", t.jpegBytes, "bytes refused: the shared memory holds only", size, "bytes");
      refuse();
    }
  } else {
    // The DIB is read only as far as its header says it reaches (never into whatever follows
    // it in the memory), and only when the memory holds that much.
    auto extent = packedDibSize(bytes, size);
    if (extent && *extent <= size) {
      s.entries.transferredData(*s.entries.context, s.entries.host, 0, bytes, *extent);
    } else {
      if (extent)
        Println("DIB page of", *extent, "bytes refused: the shared memory holds only", size,
                "bytes (a page shorter than its header says)");
      else
        Println("DIB page refused: its header is not that of a picture");
      refuse();
    }
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

}  // namespace

// ---- Reply slots. ----

uint32_t ReplySlots::open() {
  std::lock_guard lock(m_);
  if (!seeded_) {
    // Start somewhere unpredictable, so a token of another Pagewright is no token here.
    std::random_device rd;
    next_ = rd();
    seeded_ = true;
  }
  for (;;) {
    uint32_t token = ++next_;
    if (token == 0 || slots_.count(token) != 0) continue;
    slots_.emplace(token, Slot{});
    return token;
  }
}

bool ReplySlots::deliver(uint32_t token, const void* data, size_t size) {
  std::lock_guard lock(m_);
  auto it = slots_.find(token);
  if (it == slots_.end()) return false;
  if (size == 0 || data == nullptr) return true;
  char* copy = newString(static_cast<const char*>(data), size);
  delString(it->second.text);
  it->second.text = copy;
  it->second.outOfMemory = copy == nullptr;
  return true;
}

ReplySlots::Content ReplySlots::close(uint32_t token) {
  std::lock_guard lock(m_);
  auto it = slots_.find(token);
  if (it == slots_.end()) return {};
  Content c{it->second.text, it->second.outOfMemory};
  slots_.erase(it);
  return c;
}

size_t ReplySlots::waiting() const {
  std::lock_guard lock(m_);
  return slots_.size();
}

char* newString(const char* bytes, size_t n) {
  if (bytes == nullptr) return nullptr;
  char* s = new (std::nothrow) char[n + 1];
  if (s == nullptr) return nullptr;
  std::memcpy(s, bytes, n);
  s[n] = '\0';
  return s;
}

void delString(char* s) { delete[] s; }

// ---- Requests. ----

void PostNotify(ShellState& s, UINT msg, WPARAM wParam, LPARAM lParam) { PostMessageW(host(s), msg, wParam, lParam); }

namespace {

// Sends one request whose answer comes back into a reply slot; returns the slot's content.
ReplySlots::Content request(ShellState& s, UINT msg, LPARAM lParam, const COPYDATASTRUCT* record, bool& failed) {
  uint32_t token;
  try {
    token = s.replySlots.open();
  } catch (const std::bad_alloc&) {
    failed = true;
    return {};
  }
  if (record != nullptr)
    SendMessageW(host(s), WM_COPYDATA, token, reinterpret_cast<LPARAM>(record));
  else
    SendMessageW(host(s), msg, token, lParam);
  ReplySlots::Content c = s.replySlots.close(token);
  if (c.outOfMemory) failed = true;
  return c;
}

}  // namespace

ConfigResult GetConfig(ShellState& s, int kind) {
  ConfigResult r;
  ReplySlots::Content c = request(s, WM_GET_CONFIG, kind, nullptr, r.failed);
  if (c.text != nullptr) {
    try {
      r.text = c.text;
    } catch (const std::bad_alloc&) {
      r.failed = true;
    }
    delString(c.text);
  }
  return r;
}

FormatModelResult QueryFormatModel(ShellState& s, std::string_view paperKey) {
  FormatModelResult r;
  r.failed = true;
  try {
    auto payload = buildFormatModelRequest(paperKey);
    if (!payload) return r;
    COPYDATASTRUCT record{COPYDATA_QUERY_FORMAT_MODEL, static_cast<DWORD>(payload->size()), payload->data()};
    bool oom = false;
    ReplySlots::Content c = request(s, WM_COPYDATA, 0, &record, oom);
    if (c.text == nullptr) return r;
    std::string text = c.text;
    delString(c.text);
    if (oom) return r;
    auto reply = parseFormatModelReply(text);
    if (!reply) {
      Println("template reply refused:", text);
      return r;
    }
    r.batchNumber = std::move(reply->batchNumber);
    r.folderName = std::move(reply->folderName);
    r.failed = false;
  } catch (const std::bad_alloc&) {
    r = FormatModelResult{};
    r.failed = true;
  }
  return r;
}

CheckJobResult WriteCheckJob(ShellState& s, std::string_view paperKey, std::string_view batchSeq, int quality,
                             std::string_view resultJson) {
  std::string payload;
  try {
    payload = buildWriteCheckJob(paperKey, batchSeq, quality, resultJson);
  } catch (const std::bad_alloc&) {
    return CheckJobResult::kNotBuilt;
  }
  if (payload.size() > 0xFFFFFFFFu) return CheckJobResult::kNotBuilt;
  COPYDATASTRUCT record{COPYDATA_WRITE_CHECK_JOB, static_cast<DWORD>(payload.size()), payload.data()};
  SendMessageW(host(s), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
  return CheckJobResult::kSent;
}

// ---- Scan control. ----

int StartAcquire(ShellState& s) {
  if (folderMode(s)) {
    s.entries.context->scanFilenameIdx.store(0);
    PostMessageW(s.g_hWnd, WM_TRANSFERRED_DATA, 0, 0);
    return 1;
  }
  return startDriver(s) ? 1 : 0;
}

int NextAcquire(ShellState& s) {
  if (folderMode(s)) {
    s.entries.context->scanFilenameIdx.store(0);
    PostMessageW(s.g_hWnd, WM_TRANSFERRED_DATA, 0, 0);
    return 0;
  }
  // driver scans one batch per process: after its end report it closes its source and ends, so
  // the next batch needs a new one. Give an ending driver a moment to go rather than sending it
  // a request it will never serve.
  HANDLE process = nullptr;
  {
    std::lock_guard lock(s.driverMutex);
    if (s.process_info.hProcess != nullptr && WaitForSingleObject(s.process_info.hProcess, 0) == WAIT_TIMEOUT)
      process = s.process_info.hProcess;
  }
  if (process == nullptr ||
      (!s.driverBatchOpen.load() && WaitForSingleObject(process, kDriverEndGraceMs) == WAIT_OBJECT_0)) {
    startDriver(s);
    return 0;
  }
  s.driverBatchOpen.store(true);
  SendMessageW(s.drvHwnd.load(), WM_NEXT_ACQUIRE, 0, 0);
  return 0;
}

int StopAcquire(ShellState& s) {
  if (folderMode(s)) {
    s.entries.context->scanFilenameIdx.store(-1);
    return 0;
  }
  s.stopRequested.store(true);
  SendMessageW(s.drvHwnd.load(), WM_STOP_ACQUIRE, 0, 0);
  SendMessageW(host(s), WM_STOP_ACQUIRE, 0, 0);
  return 0;
}

void cPro(ShellState& s) {
  try {
    startRunTask(s);
    StartAcquire(s);
    for (;;) {
      auto v = s.queues.next.take();
      if (!v || *v < 1) break;
      Println("继续扫描");
      startRunTask(s);
      NextAcquire(s);
    }
    StopAcquire(s);
    Println("stop");
  } catch (const std::exception& e) {
    Println("cPro模块处理有异常, 异常信息是:", e);
    StopAcquire(s);
    PostNotify(s, WM_JUDGE_PROGRESS, static_cast<WPARAM>(s.entries.context->opCnt.load()), 1);
  } catch (...) {
    Println("cPro模块处理有异常, 异常信息是:", "unknown fault");
    StopAcquire(s);
    PostNotify(s, WM_JUDGE_PROGRESS, static_cast<WPARAM>(s.entries.context->opCnt.load()), 1);
  }
}

void cbStartScan(ShellState& s) {
  Println("cbStartScan");
  std::thread([&s] { cPro(s); }).detach();
}

void cbNextScan(ShellState& s) {
  Println("cbNextScan");
  int v = 1;
  putFromWindowThread(s.queues.next, v, [&s] { return keepWaitingOnWindowThread(s); });
}

void cbExitScan(ShellState& s) {
  Println("cbExitScan");
  int v = 0;
  putFromWindowThread(s.queues.next, v, [&s] { return keepWaitingOnWindowThread(s); });
}

bool keepWaitingOnWindowThread(ShellState& s) {
  using Clock = std::chrono::steady_clock;
  if (!s.lastHostCheck) s.lastHostCheck = Clock::now();
  if (s.shellEnding.load()) return false;
  if (s.g_hIPC.load() == nullptr) return false;
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // handles sent messages, leaves posted ones
  // The host's end waits in the queue behind the message being handled; it is left there for the
  // message loop.
  if (PeekMessageW(&msg, s.g_hWnd, WM_HOST_WINDOW_ENDED, WM_HOST_WINDOW_ENDED, PM_NOREMOVE) &&
      msg.message == WM_HOST_WINDOW_ENDED && !hostAlive(s))
    return false;
  if (Clock::now() - *s.lastHostCheck >= std::chrono::milliseconds(s.hostCheckPeriodMs.load())) {
    s.lastHostCheck = Clock::now();
    if (!hostAlive(s)) return false;
  }
  return true;
}

HostLink shellHostLink(ShellState& s) {
  HostLink link;
  link.PostNotify = [&s](UINT msg, WPARAM w, LPARAM l) { PostNotify(s, msg, w, l); };
  link.GetConfig = [&s](int kind) { return GetConfig(s, kind); };
  link.QueryFormatModel = [&s](std::string_view key) { return QueryFormatModel(s, key); };
  link.WriteCheckJob = [&s](std::string_view key, std::string_view seq, int quality, std::string_view json) {
    return WriteCheckJob(s, key, seq, quality, json);
  };
  link.cbExitScan = [&s] { cbExitScan(s); };
  link.PostSelf = [&s](UINT msg, WPARAM w, LPARAM l) { PostMessageW(s.g_hWnd, msg, w, l); };
  link.KeepWaiting = [&s] { return keepWaitingOnWindowThread(s); };
  return link;
}

bool hostAlive(ShellState& s) {
  HWND h = s.g_hIPC.load();
  if (h == nullptr) return false;
  if (IsWindow(h)) return true;
  s.g_hIPC.store(nullptr);
  return false;
}

void watchDriver(ShellState& s) {
  bool ended = false;
  {
    std::lock_guard lock(s.driverMutex);
    if (s.process_info.hProcess != nullptr && WaitForSingleObject(s.process_info.hProcess, 0) == WAIT_OBJECT_0)
      ended = true;
  }
  if (ended && s.driverBatchOpen.exchange(false)) {
    bool stopped = s.stopRequested.load();
    Println(stopped ? "driver ended after stop without its end report" : "driver ended without its end report");
    s.entries.transferredData(*s.entries.context, s.entries.host, stopped ? 1 : 2, nullptr, 0);
  }
}

LRESULT cbWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<ShellState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  ShellState& s = *state;
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COPYDATA: {
      const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (record != nullptr &&
          (record->dwData == COPYDATA_CONFIG_REPLY || record->dwData == COPYDATA_FORMAT_MODEL_REPLY) &&
          wParam <= 0xFFFFFFFFu)
        s.replySlots.deliver(static_cast<uint32_t>(wParam), record->lpData, record->cbData);
      break;
    }
    case WM_HOST_WINDOW_ENDED:
      hostAlive(s);  // looks for itself: anyone may post this
      break;
    case WM_TIMER:
      if (wParam == kWorkerHostTimerId) {
        hostAlive(s);
        if (!folderMode(s)) watchDriver(s);
      }
      break;
    case WM_NEXT_SCAN:
      cbNextScan(s);
      break;
    case WM_EXIT_SCAN:
      cbExitScan(s);
      break;
    case WM_DRIVER_HWND:
      s.drvHwnd.store(reinterpret_cast<HWND>(wParam));
      // A driver still starting up when the scan was stopped, or when the process began to end,
      // missed that stop (there was no window to send it to): it gets it now, once its
      // announcement has returned, rather than scanning on or being ended by force when the wait
      // for it runs out. A stop that did reach it makes this one a repeat, which drivers ignore.
      if (s.stopRequested.load() || s.shellEnding.load())
        PostMessageW(reinterpret_cast<HWND>(wParam), WM_STOP_ACQUIRE, 0, 0);
      break;
    case WM_TRANSFERRED_DATA:
      // Folder intake posts itself the next picture at once, and posted messages go before
      // timers: the host is checked here too, so that a dead host ends the process between two
      // pictures rather than after the whole folder (and a scanner's pictures end as soon).
      if (!hostAlive(s)) break;
      if (folderMode(s))
        s.entries.readFolderPicture(*s.entries.context, s.entries.host);
      else
        onTransferredData(s, wParam, lParam);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace pw
