// driver: the scanner host. Started by a host window as `driver -start <hex>`, it scans one
// batch from a TWAIN source and hands every page to the host through the shared memory and a
// synchronous WM_TRANSFERRED_DATA. One thread; it always exits with 1.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol.h"
#include "twain_session.h"
#include "windows.h"

namespace {

using driver::TwainFault;
using driver::TwainSession;
using namespace pw;

// Makers' private capabilities: their meaning is the maker's; only the number, item type, value
// and order of setting are ours.
namespace privatecap {
constexpr TW_UINT16 kCanon803B = 0x803B;
constexpr TW_UINT16 kCanon8069 = 0x8069;
constexpr TW_UINT16 kCanon8040 = 0x8040;
constexpr TW_UINT16 kCanon80B8 = 0x80B8;
constexpr TW_UINT16 kCanon80A2 = 0x80A2;
constexpr TW_UINT16 kCanon8025 = 0x8025;
constexpr TW_UINT16 kFujitsu8031 = 0x8031;
constexpr TW_UINT16 kPanasonic812B = 0x812B;
constexpr TW_UINT16 kPanasonic8138 = 0x8138;
constexpr TW_UINT16 kPanasonic8142 = 0x8142;
constexpr TW_UINT16 kPanasonic8141 = 0x8141;
}  // namespace privatecap

void debug(const char* text) { OutputDebugStringA(text); }

bool contains(const char* text, const char* word) {
  std::string s(text, strnlen(text, sizeof(TW_STR32)));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find(word) != std::string::npos;
}

std::string ownFolder() {
  char path[4096];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n < sizeof path ? n : 0);
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// scan.ini levels: a missing, negative or non-numeric value leaves the source alone (-1);
// a number counts modulo 256.
int readLevel(const std::string& ini, const char* key) {
  char buf[64];
  GetPrivateProfileStringA("setting", key, "", buf, sizeof buf, ini.c_str());
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return -1;
  int v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + (*p - '0')) % 256;
  return v;
}

// ---- Shared memory ------------------------------------------------------------------------------

// The mapping is made at twice the first need and made anew at twice any larger need; it never
// shrinks, except that exact asks for a mapping of exactly that size. A mapping that cannot be
// had ends the run with the error report.
class SharedMemory {
 public:
  SharedMemory() = default;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory() { release(); }

  uint8_t* ensure(size_t need, bool exact = false) {
    if (exact ? need != size_ : need > size_) {
      release();
      size_ = exact ? need : 2 * need;
    }
    if (!view_) {
      uint64_t size = size_;
      mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                    static_cast<DWORD>(size), kSharedMemoryName);
      if (mapping_) view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
      if (!view_) {
        release();
        size_ = 0;
        throw TwainFault("the shared memory cannot be created");
      }
    }
    return static_cast<uint8_t*>(view_);
  }

  void release() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
  }

  void forget() {
    release();
    size_ = 0;
  }

  uint8_t* view() const { return static_cast<uint8_t*>(view_); }
  size_t size() const { return size_; }

 private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  size_t size_ = 0;
};

// ---- The scan run ---------------------------------------------------------------------------------

// This process's one scan run: the host it reports to, its own window (which carries a pointer
// to the run for the window procedure), the source session and the shared memory.
class ScanRun {
 public:
  explicit ScanRun(HWND host) : host_(host) {}

  bool makeWindow();
  void run();
  void finish();  // leaves the session and the manager, then the window

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  void notifyHost(WPARAM wParam, LPARAM lParam) { SendMessageW(host_, WM_TRANSFERRED_DATA, wParam, lParam); }
  void notifyHostDone() {
    endReported_ = true;
    notifyHost(1, kTransferEndOfBatch);
  }
  void notifyHostError() {
    endReported_ = true;
    notifyHost(1, kTransferScannerError);
  }

  void reportPage(LPARAM lParam);
  void refusePage(const char* why);
  bool transferMemoryJpeg();
  bool transferNativeDib();
  bool transferPending();
  void applyLevel(TW_UINT16 cap, int value);
  int configureSource();
  void waitAndTransfer();
  LRESULT onMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND host_;
  HWND window_ = nullptr;
  TwainSession twain_;
  SharedMemory shared_;
  bool haveCurrentSource_ = false;
  bool negotiating_ = false;  // between announcing the window and the first enable
  bool stopRequested_ = false;
  bool endReported_ = false;
  int brightness_ = -1, contrast_ = -1;
};

// ---- Page transfer --------------------------------------------------------------------------------

// A page report; a host that has gone meanwhile stops the loop as a stop would.
void ScanRun::reportPage(LPARAM lParam) {
  notifyHost(0, lParam);
  if (!IsWindow(host_)) {
    debug("scan host=null");
    stopRequested_ = true;
  }
}

// A page that the source produced but that cannot be handed over still takes its place, as a
// JPEG stream of no bytes: dropping it would pair every later back with the next sheet's front.
void ScanRun::refusePage(const char* why) {
  debug("scan page refused: ");
  debug(why);
  reportPage(*jpegLParam(0));
}

bool ScanRun::transferMemoryJpeg() {
  TW_SETUPMEMXFER setup;
  TW_IMAGEINFO info;
  if (twain_.setupMemXfer(setup) != TWRC_SUCCESS || twain_.imageInfo(info) != TWRC_SUCCESS) return false;
  size_t strip = setup.Preferred;
  if (strip == 0 || strip == TWON_DONTCARE32)
    strip = std::clamp<size_t>(65536, std::max<TW_UINT32>(setup.MinBufSize, 1),
                               setup.MaxBufSize ? setup.MaxBufSize : 65536);
  TW_HANDLE buffer = twain_.alloc(strip);
  // Collect in the shared memory when it exists, else in an ordinary buffer of 1 MiB.
  uint8_t* area = shared_.view();
  size_t capacity = shared_.size();
  uint8_t* own = nullptr;
  if (!area) {
    capacity = 1048576;
    own = static_cast<uint8_t*>(std::malloc(capacity));
    if (!own) {
      twain_.release(buffer);
      throw TwainFault("memory cannot be allocated");
    }
    area = own;
  }
  size_t length = 0;
  TW_UINT16 rc;
  try {
    do {
      TW_IMAGEMEMXFER x{};
      x.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
      x.Memory.Length = static_cast<TW_UINT32>(strip);
      x.Memory.TheMem = buffer;
      rc = twain_.memXfer(x);
      if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
        size_t n = std::min<size_t>(x.BytesWritten, strip);
        if (length + n > capacity) {
          size_t bigger = 2 * (length + n);
          auto* grown = static_cast<uint8_t*>(std::malloc(bigger));
          if (!grown) throw TwainFault("memory cannot be allocated");
          std::memcpy(grown, area, length);
          std::free(own);
          own = area = grown;
          capacity = bigger;
        }
        const auto* bytes = static_cast<const uint8_t*>(twain_.lock(buffer));
        std::memcpy(area + length, bytes, n);
        twain_.unlock(buffer);
        length += n;
      } else if (rc == TWRC_FAILURE || rc == TWRC_CANCEL) {
        length = 0;
      }
    } while (rc == TWRC_SUCCESS);
    if (own) {
      uint8_t* shared = shared_.ensure(capacity);
      std::memcpy(shared, own, length);
      std::free(own);
      own = nullptr;
    }
  } catch (...) {
    std::free(own);
    twain_.release(buffer);
    throw;
  }
  twain_.release(buffer);
  const auto* page = shared_.view();
  // Only a JPEG stream goes out as one.
  auto lParam = jpegLParam(length);
  if (length < 2 || page[0] != 0xFF || page[1] != 0xD8 || !lParam) return false;
  reportPage(*lParam);
  return true;
}

bool ScanRun::transferNativeDib() {
  TW_HANDLE dib = nullptr;
  TW_UINT16 rc = twain_.nativeXfer(dib);
  if ((rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) || !dib) return false;
  const auto* bytes = static_cast<const uint8_t*>(twain_.lock(dib));
  // The block's size is not known here: the DIB's own header measures it.
  auto length = packedDibSize(bytes, 40);
  bool sent = false;
  if (length) {
    try {
      // A mapping of exactly the page's size: the host measures the DIB against the mapping's
      // real size, so nothing of an earlier, larger page can pass for this one's rows.
      uint8_t* shared = shared_.ensure(*length, true);
      std::memcpy(shared, bytes, *length);
    } catch (...) {
      twain_.unlock(dib);
      twain_.release(dib);
      throw;
    }
    reportPage(0);
    sent = true;
  }
  twain_.unlock(dib);
  twain_.release(dib);
  return sent;
}

bool ScanRun::transferPending() {
  TW_UINT16 count = 0;
  twain_.pendingGet(count);
  int delivered = 0;
  for (;;) {
    TW_UINT16 mech = twain_.currentXferMech();
    bool sent = false;
    const char* why = "no DIB that can be measured came";
    if (mech == TWSX_MEMORY) {
      sent = transferMemoryJpeg();
      why = "no JPEG stream came over memory transfer";
    } else if (mech == TWSX_FILE || mech == TWSX_MEMFILE) {
      why = "a transfer mechanism driver does not use";
    } else {
      sent = transferNativeDib();
    }
    if (!sent && !stopRequested_) {
      refusePage(why);
      sent = true;
    }
    delivered += sent ? 1 : 0;
    TW_UINT16 rc = twain_.endXfer(count);
    if (rc != TWRC_SUCCESS || count == 0 || stopRequested_) break;
  }
  if (count == 0) twain_.disable();
  return !(delivered == 0 && endReported_);
}

// ---- Negotiation (configureSource) ------------------------------------------------------------

void ScanRun::applyLevel(TW_UINT16 cap, int value) {
  std::vector<TW_UINT32> items;
  TW_UINT32 current = 0;
  twain_.queryFix32Enumeration(cap, items, current);
  size_t n = items.size();
  if (n == 0) return;
  auto index = static_cast<size_t>(static_cast<double>(value % 256) / 255.0 * static_cast<double>(n - 1));
  if (index < n && index != current) twain_.setOne(cap, TWTY_FIX32, items[index]);
}

int ScanRun::configureSource() {
  if (stopRequested_) return 1;
  const TW_IDENTITY& id = twain_.source();
  bool canon = contains(id.Manufacturer, "canon");
  bool panasonic = contains(id.Manufacturer, "panasonic");
  bool fujitsu = contains(id.Manufacturer, "fujitsu");
  haveCurrentSource_ = true;
  negotiating_ = true;
  SendMessageW(host_, WM_DRIVER_HWND, reinterpret_cast<WPARAM>(window_), 0);
  twain_.resetAll();
  if (brightness_ >= 0) applyLevel(ICAP_BRIGHTNESS, brightness_);
  if (contrast_ >= 0) applyLevel(ICAP_CONTRAST, contrast_);

  auto fix = [](double v) { return twFix32ToItem(twFix32FromDouble(v)); };
  struct Step {
    bool when;
    TW_UINT16 cap, type;
    TW_UINT32 value;
  } steps[] = {
      {true, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE},
      {canon, privatecap::kCanon803B, TWTY_BOOL, FALSE},
      {canon, privatecap::kCanon8069, TWTY_UINT16, 0},
      {true, ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, FALSE},
      {true, ICAP_AUTOMATICDESKEW, TWTY_BOOL, FALSE},
      {true, CAP_DUPLEXENABLED, TWTY_BOOL, TRUE},
      {canon, privatecap::kCanon8040, TWTY_BOOL, TRUE},
      {true, CAP_INDICATORS, TWTY_BOOL, FALSE},
      {true, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB},
      {true, ICAP_XRESOLUTION, TWTY_FIX32, fix(200)},
      {true, ICAP_YRESOLUTION, TWTY_FIX32, fix(200)},
      {true, CAP_FEEDERENABLED, TWTY_BOOL, TRUE},
      {true, CAP_AUTOFEED, TWTY_BOOL, TRUE},
      {canon, privatecap::kCanon80B8, TWTY_BOOL, TRUE},
      {canon, privatecap::kCanon80A2, TWTY_BOOL, FALSE},
      {true, ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, static_cast<TW_UINT32>(TWBP_DISABLE)},
      {true, ICAP_AUTOSIZE, TWTY_UINT16, TWAS_AUTO},
      {fujitsu, privatecap::kFujitsu8031, TWTY_INT32, 2},
      {fujitsu, ICAP_AUTOMATICROTATE, TWTY_BOOL, FALSE},
      {fujitsu, ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A3},
      {canon, privatecap::kCanon8025, TWTY_INT32, 1},
      {panasonic, privatecap::kPanasonic812B, TWTY_BOOL, TRUE},
      {panasonic, privatecap::kPanasonic8138, TWTY_INT32, 1},
      {true, ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, TRUE},
      {true, ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, TRUE},
      {true, ICAP_AUTOMATICDESKEW, TWTY_BOOL, TRUE},
      {panasonic, ICAP_AUTOMATICDESKEW, TWTY_BOOL, TRUE},
      {panasonic, privatecap::kPanasonic8142, TWTY_INT32, 0},
      {panasonic, privatecap::kPanasonic8141, TWTY_BOOL, TRUE},
      {true, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY},
  };
  for (const Step& s : steps)
    if (s.when) twain_.setOne(s.cap, s.type, s.value);
  if (twain_.setOne(ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG) != TWRC_SUCCESS)
    twain_.setOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);

  TW_UINT16 rc = twain_.enable(window_);
  negotiating_ = false;
  if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
    notifyHostDone();
    debug("src.enable failed");
    return 1;
  }
  waitAndTransfer();
  return 0;
}

// ---- Wait for the source, then transfer ---------------------------------------------------------

void ScanRun::waitAndTransfer() {
  enum class End { XferReady, Closed, DeviceEvent, Failed, Stopped } end = End::Stopped;
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      end = End::Stopped;  // the quit message a stop posts
      break;
    }
    if (got < 0) {
      end = End::Failed;
      break;
    }
    int state = twain_.sourceState();
    if (state >= 5) {
      TW_UINT16 twMessage = MSG_NULL;
      TW_UINT16 rc = twain_.processEvent(msg, twMessage);
      if (rc == TWRC_DSEVENT) {
        if (twMessage == MSG_XFERREADY)
          end = End::XferReady;
        else if (twMessage == MSG_CLOSEDSREQ || twMessage == MSG_CLOSEDSOK)
          end = End::Closed;
        else if (twMessage == MSG_DEVICEEVENT)
          end = End::DeviceEvent;
        else
          continue;
        break;
      }
      if (rc != TWRC_NOTDSEVENT) {
        end = End::Failed;
        break;
      }
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  switch (end) {
    case End::XferReady:
      if (transferPending()) {
        notifyHostDone();
        debug("scan finish");
      }
      break;
    case End::Closed:
      notifyHostDone();  // the source has nothing (more) to scan: the batch is over
      break;
    case End::DeviceEvent:
    case End::Failed:
      notifyHostError();
      break;
    case End::Stopped:
      break;
  }
  twain_.releaseSource();
  debug("scan exit");
}

// ---- Run and window ----------------------------------------------------------------------------

void ScanRun::run() {
  std::string folder = ownFolder();
  std::string ini = folder + "/scan.ini";
  brightness_ = readLevel(ini, "brightness");
  contrast_ = readLevel(ini, "contrast");
  try {
    if (!twain_.load(folder) || !twain_.open(window_)) {
      notifyHostError();
      return;
    }
    TW_IDENTITY def;
    if (twain_.defaultSource(def) && twain_.openSource(def)) {
      configureSource();
      return;
    }
    for (const TW_IDENTITY& id : twain_.allSources()) {
      if (twain_.openSource(id)) {
        twain_.setDefault();
        configureSource();
        return;
      }
    }
    notifyHostError();
  } catch (const std::exception& e) {
    negotiating_ = false;
    notifyHostError();
    debug("scan exception: ");
    debug(e.what());
    twain_.releaseSource();
  }
}

LRESULT ScanRun::onMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kDriverHostTimerId && !IsWindow(host_)) {
        debug("scan host=null");
        PostMessageW(hwnd, WM_STOP_ACQUIRE, 0, 0);
      }
      return 0;
    case WM_NEXT_ACQUIRE:
      endReported_ = false;
      if (haveCurrentSource_ && !stopRequested_) {
        // A source being negotiated is about to be enabled, and an enabled one is still
        // waiting or transferring: either signals by itself.
        if (negotiating_ || twain_.sourceState() >= 5) return 0;
        if (twain_.sourceState() == 4 && twain_.enable(window_) == TWRC_SUCCESS) return 0;
      }
      notifyHostDone();
      return 0;
    case WM_STOP_ACQUIRE:
      if (stopRequested_) return 0;
      debug("scan StopAcquire");
      stopRequested_ = true;
      if (haveCurrentSource_) {
        twain_.disable();  // only an enabled source (state 5); transfers end by themselves
        PostQuitMessage(0);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK ScanRun::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* run = reinterpret_cast<ScanRun*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return run ? run->onMessage(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool ScanRun::makeWindow() {
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kDriverWindowClassW;
  RegisterClassW(&wc);
  window_ = CreateWindowExW(WS_EX_TOPMOST, kDriverWindowClassW, kDriverWindowTitleW, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (!window_) return false;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetTimer(window_, kDriverHostTimerId, kHostTimerPeriodMs, nullptr);
  return true;
}

void ScanRun::finish() {
  shared_.forget();
  twain_.closeManager();
  twain_.unload();
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  UnregisterClassW(kDriverWindowClassW, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  pw::nameThisProcess(pw::kDriverProgram);  // whatever name it was started under
  if (argc < 3 || std::strcmp(argv[1], kDriverStartArg) != 0) return 1;
  auto host = parseHwndHex(argv[2]);
  HWND hostWindow = host ? reinterpret_cast<HWND>(static_cast<uintptr_t>(*host)) : nullptr;
  if (!hostWindow || !IsWindow(hostWindow)) return 1;
  ScanRun run(hostWindow);
  if (!run.makeWindow()) return 1;
  run.run();
  run.finish();
  return 1;
}
