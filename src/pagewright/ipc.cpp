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

std::atomic<bool> shellEnding{false};
std::atomic<unsigned> hostCheckPeriodMs{kHostTimerPeriodMs};

namespace {

// Set by StopAcquire: a driver that then ends without its end report has ended the batch, it
// has not failed.
std::atomic<bool> stopRequested{false};

HWND host() { return g_hIPC.load(); }

bool folderMode() { return !entries().context->scanPath.empty(); }

// Runs one recognition run on its own task. The run catches its own faults; this is the last
// net, so that no fault ends the process and the host still learns that the run is over.
void startRunTask() {
  std::thread([] {
    try {
      entries().recognitionRun(entries());
    } catch (const std::exception& e) {
      Println("driverOp 模块处理有异常, 异常信息是:", e);
      PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(entries().context->opCnt.load()), 1);
    } catch (...) {
      Println("driverOp 模块处理有异常, 异常信息是:", "unknown fault");
      PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(entries().context->opCnt.load()), 1);
    }
  }).detach();
}

// Starts driver with dirver_cmd. A driver that cannot be started is reported to intake as a
// scanner error (through our own window, on the window thread), so the run and the host learn
// that the batch has ended.
bool startDriver() {
  {
    std::lock_guard lock(driverMutex);
    if (shellEnding.load()) return false;
    if (process_info.hProcess != nullptr) {
      CloseHandle(process_info.hProcess);
      process_info.hProcess = nullptr;
    }
    drvHwnd.store(nullptr);
    stopRequested.store(false);
    driverBatchOpen.store(true);
    std::wstring cmd = dirver_cmd;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup_info, &pi)) {
      if (pi.hThread != nullptr) CloseHandle(pi.hThread);
      pi.hThread = nullptr;
      process_info = pi;
      return true;
    }
    driverBatchOpen.store(false);
  }
  MessageBoxW(nullptr, L"CreateProcess() failed...", L"error", MB_OK);
  PostMessageW(g_hWnd, WM_TRANSFERRED_DATA, 1, kTransferScannerError);
  return false;
}

// WM_TRANSFERRED_DATA outside folder mode.
void onTransferredData(WPARAM wParam, LPARAM lParam) {
  Transfer t = classifyTransfer(wParam, lParam);
  if (t.kind == TransferKind::EndOfBatch || t.kind == TransferKind::ScannerError) {
    driverBatchOpen.store(false);
    // id = lParam + 1: 1 the end of the batch, 2 and up a scanner error. A negative lParam would
    // make it 0 or less, which reads as a picture without one; it is a scanner error as well.
    int id = t.endCode >= 0 && t.endCode < 0x7FFFFFFF ? static_cast<int>(t.endCode) + 1 : 2;
    entries().transferredData(*entries().context, entries().host, id, nullptr, 0);
    return;
  }
  // A page that is refused here, or that driver could not hand over (a JPEG stream of no bytes),
  // still keeps its place as an empty side: dropping it would pair every later back with the
  // next sheet's front.
  auto refuse = [&t] {
    if (t.kind == TransferKind::Jpeg)
      entries().transferredJpegData(*entries().context, entries().host, 0, nullptr);
    else
      entries().transferredData(*entries().context, entries().host, 0, nullptr, 0);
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
      entries().transferredJpegData(*entries().context, entries().host, t.jpegBytes, bytes);
    } else {
      Println("JPEG page of", t.jpegBytes, "bytes refused: the shared memory holds only", size, "bytes");
      refuse();
    }
  } else {
    // The DIB is read only as far as its header says it reaches (never into whatever follows
    // it in the memory), and only when the memory holds that much.
    auto extent = packedDibSize(bytes, size);
    if (extent && *extent <= size) {
      entries().transferredData(*entries().context, entries().host, 0, bytes, *extent);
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

ReplySlots& replySlots() {
  static ReplySlots* slots = new ReplySlots();
  return *slots;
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

void PostNotify(UINT msg, WPARAM wParam, LPARAM lParam) { PostMessageW(host(), msg, wParam, lParam); }

namespace {

// Sends one request whose answer comes back into a reply slot; returns the slot's content.
ReplySlots::Content request(UINT msg, LPARAM lParam, const COPYDATASTRUCT* record, bool& failed) {
  uint32_t token;
  try {
    token = replySlots().open();
  } catch (const std::bad_alloc&) {
    failed = true;
    return {};
  }
  if (record != nullptr)
    SendMessageW(host(), WM_COPYDATA, token, reinterpret_cast<LPARAM>(record));
  else
    SendMessageW(host(), msg, token, lParam);
  ReplySlots::Content c = replySlots().close(token);
  if (c.outOfMemory) failed = true;
  return c;
}

}  // namespace

ConfigResult GetConfig(int kind) {
  ConfigResult r;
  ReplySlots::Content c = request(WM_GET_CONFIG, kind, nullptr, r.failed);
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

FormatModelResult QueryFormatModel(std::string_view paperKey) {
  FormatModelResult r;
  r.failed = true;
  try {
    auto payload = buildFormatModelRequest(paperKey);
    if (!payload) return r;
    COPYDATASTRUCT record{COPYDATA_QUERY_FORMAT_MODEL, static_cast<DWORD>(payload->size()), payload->data()};
    bool oom = false;
    ReplySlots::Content c = request(WM_COPYDATA, 0, &record, oom);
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

CheckJobResult WriteCheckJob(std::string_view paperKey, std::string_view batchSeq, int quality,
                             std::string_view resultJson) {
  std::string payload;
  try {
    payload = buildWriteCheckJob(paperKey, batchSeq, quality, resultJson);
  } catch (const std::bad_alloc&) {
    return CheckJobResult::kNotBuilt;
  }
  if (payload.size() > 0xFFFFFFFFu) return CheckJobResult::kNotBuilt;
  COPYDATASTRUCT record{COPYDATA_WRITE_CHECK_JOB, static_cast<DWORD>(payload.size()), payload.data()};
  SendMessageW(host(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
  return CheckJobResult::kSent;
}

// ---- Scan control. ----

int StartAcquire() {
  if (folderMode()) {
    entries().context->scanFilenameIdx.store(0);
    PostMessageW(g_hWnd, WM_TRANSFERRED_DATA, 0, 0);
    return 1;
  }
  return startDriver() ? 1 : 0;
}

int NextAcquire() {
  if (folderMode()) {
    entries().context->scanFilenameIdx.store(0);
    PostMessageW(g_hWnd, WM_TRANSFERRED_DATA, 0, 0);
    return 0;
  }
  // driver scans one batch per process: after its end report it closes its source and ends, so
  // the next batch needs a new one. Give an ending driver a moment to go rather than sending it
  // a request it will never serve.
  HANDLE process = nullptr;
  {
    std::lock_guard lock(driverMutex);
    if (process_info.hProcess != nullptr && WaitForSingleObject(process_info.hProcess, 0) == WAIT_TIMEOUT)
      process = process_info.hProcess;
  }
  if (process == nullptr ||
      (!driverBatchOpen.load() && WaitForSingleObject(process, kDriverEndGraceMs) == WAIT_OBJECT_0)) {
    startDriver();
    return 0;
  }
  driverBatchOpen.store(true);
  SendMessageW(drvHwnd.load(), WM_NEXT_ACQUIRE, 0, 0);
  return 0;
}

int StopAcquire() {
  if (folderMode()) {
    entries().context->scanFilenameIdx.store(-1);
    return 0;
  }
  stopRequested.store(true);
  SendMessageW(drvHwnd.load(), WM_STOP_ACQUIRE, 0, 0);
  SendMessageW(host(), WM_STOP_ACQUIRE, 0, 0);
  return 0;
}

void cPro() {
  try {
    startRunTask();
    StartAcquire();
    for (;;) {
      auto v = queues().next.take();
      if (!v || *v < 1) break;
      Println("继续扫描");
      startRunTask();
      NextAcquire();
    }
    StopAcquire();
    Println("stop");
  } catch (const std::exception& e) {
    Println("cPro模块处理有异常, 异常信息是:", e);
    StopAcquire();
    PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(entries().context->opCnt.load()), 1);
  } catch (...) {
    Println("cPro模块处理有异常, 异常信息是:", "unknown fault");
    StopAcquire();
    PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(entries().context->opCnt.load()), 1);
  }
}

void cbStartScan() {
  Println("cbStartScan");
  std::thread(cPro).detach();
}

void cbNextScan() {
  Println("cbNextScan");
  int v = 1;
  putFromWindowThread(queues().next, v, keepWaitingOnWindowThread);
}

void cbExitScan() {
  Println("cbExitScan");
  int v = 0;
  putFromWindowThread(queues().next, v, keepWaitingOnWindowThread);
}

bool keepWaitingOnWindowThread() {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point lastHostCheck = Clock::now();
  if (shellEnding.load()) return false;
  if (g_hIPC.load() == nullptr) return false;
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // handles sent messages, leaves posted ones
  // The host's end waits in the queue behind the message being handled; it is left there for the
  // message loop.
  if (PeekMessageW(&msg, g_hWnd, WM_HOST_WINDOW_ENDED, WM_HOST_WINDOW_ENDED, PM_NOREMOVE) &&
      msg.message == WM_HOST_WINDOW_ENDED && !hostAlive())
    return false;
  if (Clock::now() - lastHostCheck >= std::chrono::milliseconds(hostCheckPeriodMs.load())) {
    lastHostCheck = Clock::now();
    if (!hostAlive()) return false;
  }
  return true;
}

HostLink shellHostLink() {
  HostLink link;
  link.PostNotify = [](UINT msg, WPARAM w, LPARAM l) { PostNotify(msg, w, l); };
  link.GetConfig = [](int kind) { return GetConfig(kind); };
  link.QueryFormatModel = [](std::string_view key) { return QueryFormatModel(key); };
  link.WriteCheckJob = [](std::string_view key, std::string_view seq, int quality, std::string_view json) {
    return WriteCheckJob(key, seq, quality, json);
  };
  link.cbExitScan = [] { cbExitScan(); };
  link.PostSelf = [](UINT msg, WPARAM w, LPARAM l) { PostMessageW(g_hWnd, msg, w, l); };
  link.KeepWaiting = [] { return keepWaitingOnWindowThread(); };
  return link;
}

bool hostAlive() {
  HWND h = g_hIPC.load();
  if (h == nullptr) return false;
  if (IsWindow(h)) return true;
  g_hIPC.store(nullptr);
  return false;
}

void watchDriver() {
  bool ended = false;
  {
    std::lock_guard lock(driverMutex);
    if (process_info.hProcess != nullptr && WaitForSingleObject(process_info.hProcess, 0) == WAIT_OBJECT_0)
      ended = true;
  }
  if (ended && driverBatchOpen.exchange(false)) {
    bool stopped = stopRequested.load();
    Println(stopped ? "driver ended after stop without its end report" : "driver ended without its end report");
    entries().transferredData(*entries().context, entries().host, stopped ? 1 : 2, nullptr, 0);
  }
}

LRESULT cbWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COPYDATA: {
      const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (record != nullptr &&
          (record->dwData == COPYDATA_CONFIG_REPLY || record->dwData == COPYDATA_FORMAT_MODEL_REPLY) &&
          wParam <= 0xFFFFFFFFu)
        replySlots().deliver(static_cast<uint32_t>(wParam), record->lpData, record->cbData);
      break;
    }
    case WM_HOST_WINDOW_ENDED:
      hostAlive();  // looks for itself: anyone may post this
      break;
    case WM_TIMER:
      if (wParam == kWorkerHostTimerId) {
        hostAlive();
        if (!folderMode()) watchDriver();
      }
      break;
    case WM_NEXT_SCAN:
      cbNextScan();
      break;
    case WM_EXIT_SCAN:
      cbExitScan();
      break;
    case WM_DRIVER_HWND:
      drvHwnd.store(reinterpret_cast<HWND>(wParam));
      break;
    case WM_TRANSFERRED_DATA:
      // Folder intake posts itself the next picture at once, and posted messages go before
      // timers: the host is checked here too, so that a dead host ends the process between two
      // pictures rather than after the whole folder (and a scanner's pictures end as soon).
      if (!hostAlive()) break;
      if (folderMode())
        entries().readFolderPicture(*entries().context, entries().host);
      else
        onTransferredData(wParam, lParam);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace pw
