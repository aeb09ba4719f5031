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

HWND hostWindow = nullptr;
HWND driverWindowHandle = nullptr;
TwainSession* twain = nullptr;
bool haveCurrentSource = false;
bool negotiating = false;  // between announcing the window and the first enable
bool stopRequested = false;
bool endReported = false;
int brightness = -1, contrast = -1;

HANDLE mapping = nullptr;
void* view = nullptr;
size_t mapSize = 0;

void debug(const char* text) { OutputDebugStringA(text); }

void notifyHost(WPARAM wParam, LPARAM lParam) { SendMessageW(hostWindow, WM_TRANSFERRED_DATA, wParam, lParam); }
void notifyHostDone() {
  endReported = true;
  notifyHost(1, kTransferEndOfBatch);
}
void notifyHostError() {
  endReported = true;
  notifyHost(1, kTransferScannerError);
}

// ---- Shared memory ------------------------------------------------------------------------------

void releaseSharedMemory() {
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  view = nullptr;
  mapping = nullptr;
}

// The mapping is made at twice the first need and made anew at twice any larger need; it never
// shrinks, except that exact asks for a mapping of exactly that size. A mapping that cannot be
// had ends the run with the error report.
uint8_t* ensureSharedMemory(size_t need, bool exact = false) {
  if (exact ? need != mapSize : need > mapSize) {
    releaseSharedMemory();
    mapSize = exact ? need : 2 * need;
  }
  if (!view) {
    uint64_t size = mapSize;
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                 static_cast<DWORD>(size), kSharedMemoryName);
    if (mapping) view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) {
      releaseSharedMemory();
      mapSize = 0;
      throw TwainFault("the shared memory cannot be created");
    }
  }
  return static_cast<uint8_t*>(view);
}

// ---- Page transfer --------------------------------------------------------------------------------

// A page report; a host that has gone meanwhile stops the loop as a stop would.
void reportPage(LPARAM lParam) {
  notifyHost(0, lParam);
  if (!IsWindow(hostWindow)) {
    debug("scan host=null");
    stopRequested = true;
  }
}

// A page that the source produced but that cannot be handed over still takes its place, as a
// JPEG stream of no bytes: dropping it would pair every later back with the next sheet's front.
void refusePage(const char* why) {
  debug("scan page refused: ");
  debug(why);
  reportPage(*jpegLParam(0));
}

bool transferMemoryJpeg() {
  TW_SETUPMEMXFER setup;
  TW_IMAGEINFO info;
  if (twain->setupMemXfer(setup) != TWRC_SUCCESS || twain->imageInfo(info) != TWRC_SUCCESS) return false;
  size_t strip = setup.Preferred;
  if (strip == 0 || strip == TWON_DONTCARE32) strip = std::clamp<size_t>(65536, std::max<TW_UINT32>(setup.MinBufSize, 1), setup.MaxBufSize ? setup.MaxBufSize : 65536);
  TW_HANDLE buffer = twain->alloc(strip);
  // Collect in the shared memory when it exists, else in an ordinary buffer of 1 MiB.
  uint8_t* area = static_cast<uint8_t*>(view);
  size_t capacity = mapSize;
  uint8_t* own = nullptr;
  if (!area) {
    capacity = 1048576;
    own = static_cast<uint8_t*>(std::malloc(capacity));
    if (!own) {
      twain->release(buffer);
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
      rc = twain->memXfer(x);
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
        const auto* bytes = static_cast<const uint8_t*>(twain->lock(buffer));
        std::memcpy(area + length, bytes, n);
        twain->unlock(buffer);
        length += n;
      } else if (rc == TWRC_FAILURE || rc == TWRC_CANCEL) {
        length = 0;
      }
    } while (rc == TWRC_SUCCESS);
    if (own) {
      uint8_t* shared = ensureSharedMemory(capacity);
      std::memcpy(shared, own, length);
      std::free(own);
      own = nullptr;
    }
  } catch (...) {
    std::free(own);
    twain->release(buffer);
    throw;
  }
  twain->release(buffer);
  const auto* page = static_cast<const uint8_t*>(view);
  // Only a JPEG stream goes out as one.
  auto lParam = jpegLParam(length);
  if (length < 2 || page[0] != 0xFF || page[1] != 0xD8 || !lParam) return false;
  reportPage(*lParam);
  return true;
}

bool transferNativeDib() {
  TW_HANDLE dib = nullptr;
  TW_UINT16 rc = twain->nativeXfer(dib);
  if ((rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) || !dib) return false;
  const auto* bytes = static_cast<const uint8_t*>(twain->lock(dib));
  // The block's size is not known here: the DIB's own header measures it.
  auto length = packedDibSize(bytes, 40);
  bool sent = false;
  if (length) {
    try {
      // A mapping of exactly the page's size: the host measures the DIB against the mapping's
      // real size, so nothing of an earlier, larger page can pass for this one's rows.
      uint8_t* shared = ensureSharedMemory(*length, true);
      std::memcpy(shared, bytes, *length);
    } catch (...) {
      twain->unlock(dib);
      twain->release(dib);
      throw;
    }
    reportPage(0);
    sent = true;
  }
  twain->unlock(dib);
  twain->release(dib);
  return sent;
}

bool transferPending() {
  TW_UINT16 count = 0;
  twain->pendingGet(count);
  int delivered = 0;
  for (;;) {
    TW_UINT16 mech = twain->currentXferMech();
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
    if (!sent && !stopRequested) {
      refusePage(why);
      sent = true;
    }
    delivered += sent ? 1 : 0;
    TW_UINT16 rc = twain->endXfer(count);
    if (rc != TWRC_SUCCESS || count == 0 || stopRequested) break;
  }
  if (count == 0) twain->disable();
  return !(delivered == 0 && endReported);
}

// ---- Negotiation (configureSource) ------------------------------------------------------------

void applyLevel(TW_UINT16 cap, int value) {
  std::vector<TW_UINT32> items;
  TW_UINT32 current = 0;
  twain->queryFix32Enumeration(cap, items, current);
  size_t n = items.size();
  if (n == 0) return;
  auto index = static_cast<size_t>(static_cast<double>(value % 256) / 255.0 * static_cast<double>(n - 1));
  if (index < n && index != current) twain->setOne(cap, TWTY_FIX32, items[index]);
}

bool contains(const char* text, const char* word) {
  std::string s(text, strnlen(text, sizeof(TW_STR32)));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find(word) != std::string::npos;
}

void waitAndTransfer();

int configureSource() {
  if (stopRequested) return 1;
  const TW_IDENTITY& id = twain->source();
  bool canon = contains(id.Manufacturer, "canon");
  bool panasonic = contains(id.Manufacturer, "panasonic");
  bool fujitsu = contains(id.Manufacturer, "fujitsu");
  haveCurrentSource = true;
  negotiating = true;
  SendMessageW(hostWindow, WM_DRIVER_HWND, reinterpret_cast<WPARAM>(driverWindowHandle), 0);
  twain->resetAll();
  if (brightness >= 0) applyLevel(ICAP_BRIGHTNESS, brightness);
  if (contrast >= 0) applyLevel(ICAP_CONTRAST, contrast);

  auto fix = [](double v) { return twFix32ToItem(twFix32FromDouble(v)); };
  struct Step {
    bool when;
    TW_UINT16 cap, type;
    TW_UINT32 value;
  } steps[] = {
      {true, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE},
      {canon, 0x803B, TWTY_BOOL, FALSE},
      {canon, 0x8069, TWTY_UINT16, 0},
      {true, ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, FALSE},
      {true, ICAP_AUTOMATICDESKEW, TWTY_BOOL, FALSE},
      {true, CAP_DUPLEXENABLED, TWTY_BOOL, TRUE},
      {canon, 0x8040, TWTY_BOOL, TRUE},
      {true, CAP_INDICATORS, TWTY_BOOL, FALSE},
      {true, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB},
      {true, ICAP_XRESOLUTION, TWTY_FIX32, fix(200)},
      {true, ICAP_YRESOLUTION, TWTY_FIX32, fix(200)},
      {true, CAP_FEEDERENABLED, TWTY_BOOL, TRUE},
      {true, CAP_AUTOFEED, TWTY_BOOL, TRUE},
      {canon, 0x80B8, TWTY_BOOL, TRUE},
      {canon, 0x80A2, TWTY_BOOL, FALSE},
      {true, ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, static_cast<TW_UINT32>(TWBP_DISABLE)},
      {true, ICAP_AUTOSIZE, TWTY_UINT16, TWAS_AUTO},
      {fujitsu, 0x8031, TWTY_INT32, 2},
      {fujitsu, ICAP_AUTOMATICROTATE, TWTY_BOOL, FALSE},
      {fujitsu, ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A3},
      {canon, 0x8025, TWTY_INT32, 1},
      {panasonic, 0x812B, TWTY_BOOL, TRUE},
      {panasonic, 0x8138, TWTY_INT32, 1},
      {true, ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, TRUE},
      {true, ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, TRUE},
      {true, ICAP_AUTOMATICDESKEW, TWTY_BOOL, TRUE},
      {panasonic, ICAP_AUTOMATICDESKEW, TWTY_BOOL, TRUE},
      {panasonic, 0x8142, TWTY_INT32, 0},
      {panasonic, 0x8141, TWTY_BOOL, TRUE},
      {true, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY},
  };
  for (const Step& s : steps)
    if (s.when) twain->setOne(s.cap, s.type, s.value);
  if (twain->setOne(ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG) != TWRC_SUCCESS)
    twain->setOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);

  TW_UINT16 rc = twain->enable(driverWindowHandle);
  negotiating = false;
  if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
    notifyHostDone();
    debug("src.enable failed");
    return 1;
  }
  waitAndTransfer();
  return 0;
}

// ---- Wait for the source, then transfer ---------------------------------------------------------

void waitAndTransfer() {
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
    int state = twain->sourceState();
    if (state >= 5) {
      TW_UINT16 twMessage = MSG_NULL;
      TW_UINT16 rc = twain->processEvent(msg, twMessage);
      if (rc == TWRC_DSEVENT) {
        if (twMessage == MSG_XFERREADY) end = End::XferReady;
        else if (twMessage == MSG_CLOSEDSREQ || twMessage == MSG_CLOSEDSOK) end = End::Closed;
        else if (twMessage == MSG_DEVICEEVENT) end = End::DeviceEvent;
        else continue;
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
  twain->releaseSource();
  debug("scan exit");
}

// ---- Scan run --------------------------------------------------------------------------------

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

void runScanSession(TwainSession& session) {
  std::string folder = ownFolder();
  std::string ini = folder + "/scan.ini";
  brightness = readLevel(ini, "brightness");
  contrast = readLevel(ini, "contrast");
  try {
    if (!session.load(folder) || !session.open(driverWindowHandle)) {
      notifyHostError();
      return;
    }
    TW_IDENTITY def;
    if (session.defaultSource(def) && session.openSource(def)) {
      configureSource();
      return;
    }
    for (const TW_IDENTITY& id : session.allSources()) {
      if (session.openSource(id)) {
        session.setDefault();
        configureSource();
        return;
      }
    }
    notifyHostError();
  } catch (const std::exception& e) {
    negotiating = false;
    notifyHostError();
    debug("scan exception: ");
    debug(e.what());
    session.releaseSource();
  }
}

LRESULT CALLBACK hostWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kDriverHostTimerId && !IsWindow(hostWindow)) {
        debug("scan host=null");
        PostMessageW(hwnd, WM_STOP_ACQUIRE, 0, 0);
      }
      return 0;
    case WM_NEXT_ACQUIRE:
      endReported = false;
      if (haveCurrentSource && !stopRequested && twain) {
        // A source being negotiated is about to be enabled, and an enabled one is still
        // waiting or transferring: either signals by itself.
        if (negotiating || twain->sourceState() >= 5) return 0;
        if (twain->sourceState() == 4 && twain->enable(driverWindowHandle) == TWRC_SUCCESS) return 0;
      }
      notifyHostDone();
      return 0;
    case WM_STOP_ACQUIRE:
      if (stopRequested) return 0;
      debug("scan StopAcquire");
      stopRequested = true;
      if (haveCurrentSource && twain) {
        twain->disable();  // only an enabled source (state 5); transfers end by themselves
        PostQuitMessage(0);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], kDriverStartArg) != 0) return 1;
  auto host = parseHwndHex(argv[2]);
  hostWindow = host ? reinterpret_cast<HWND>(static_cast<uintptr_t>(*host)) : nullptr;
  if (!hostWindow || !IsWindow(hostWindow)) return 1;

  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = hostWindowProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kDriverWindowClassW;
  RegisterClassW(&wc);
  driverWindowHandle = CreateWindowExW(WS_EX_TOPMOST, kDriverWindowClassW, kDriverWindowTitleW, WS_OVERLAPPEDWINDOW,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                       nullptr, nullptr);
  if (!driverWindowHandle) return 1;
  SetTimer(driverWindowHandle, kDriverHostTimerId, kHostTimerPeriodMs, nullptr);
  {
    TwainSession session;
    twain = &session;
    runScanSession(session);
    releaseSharedMemory();
    mapSize = 0;
    session.closeManager();
    twain = nullptr;
    session.unload();
  }
  DestroyWindow(driverWindowHandle);
  UnregisterClassW(kDriverWindowClassW, nullptr);
  return 1;
}
