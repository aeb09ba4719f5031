// DSM_Entry: the TWAIN state machine (states 2 to 7) over the configured sources.
#include "dsm.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "calllog.h"
#include "config.h"
#include "memory.h"
#include "source.h"
#include "windows_msg.h"

namespace twdsm {
namespace {

using nlohmann::json;

// ---- Names for the call log. ------------------------------------------------------------------

const char* datName(TW_UINT16 dat) {
  // A number outside the list gives null, and nameOr then logs the number itself; msgName, conName
  // and typeName keep the same convention.
  switch (dat) {
    case DAT_CAPABILITY:
      return "DAT_CAPABILITY";
    case DAT_EVENT:
      return "DAT_EVENT";
    case DAT_IDENTITY:
      return "DAT_IDENTITY";
    case DAT_PARENT:
      return "DAT_PARENT";
    case DAT_PENDINGXFERS:
      return "DAT_PENDINGXFERS";
    case DAT_SETUPMEMXFER:
      return "DAT_SETUPMEMXFER";
    case DAT_STATUS:
      return "DAT_STATUS";
    case DAT_USERINTERFACE:
      return "DAT_USERINTERFACE";
    case DAT_IMAGEINFO:
      return "DAT_IMAGEINFO";
    case DAT_IMAGEMEMXFER:
      return "DAT_IMAGEMEMXFER";
    case DAT_IMAGENATIVEXFER:
      return "DAT_IMAGENATIVEXFER";
    case DAT_ENTRYPOINT:
      return "DAT_ENTRYPOINT";
    default:
      return nullptr;
  }
}

const char* msgName(TW_UINT16 msg) {
  switch (msg) {
    case MSG_GET:
      return "MSG_GET";
    case MSG_GETCURRENT:
      return "MSG_GETCURRENT";
    case MSG_GETDEFAULT:
      return "MSG_GETDEFAULT";
    case MSG_GETFIRST:
      return "MSG_GETFIRST";
    case MSG_GETNEXT:
      return "MSG_GETNEXT";
    case MSG_SET:
      return "MSG_SET";
    case MSG_RESET:
      return "MSG_RESET";
    case MSG_RESETALL:
      return "MSG_RESETALL";
    case MSG_QUERYSUPPORT:
      return "MSG_QUERYSUPPORT";
    case MSG_OPENDSM:
      return "MSG_OPENDSM";
    case MSG_CLOSEDSM:
      return "MSG_CLOSEDSM";
    case MSG_OPENDS:
      return "MSG_OPENDS";
    case MSG_CLOSEDS:
      return "MSG_CLOSEDS";
    case MSG_USERSELECT:
      return "MSG_USERSELECT";
    case MSG_ENABLEDS:
      return "MSG_ENABLEDS";
    case MSG_DISABLEDS:
      return "MSG_DISABLEDS";
    case MSG_PROCESSEVENT:
      return "MSG_PROCESSEVENT";
    case MSG_ENDXFER:
      return "MSG_ENDXFER";
    case MSG_XFERREADY:
      return "MSG_XFERREADY";
    case MSG_CLOSEDSREQ:
      return "MSG_CLOSEDSREQ";
    case MSG_CLOSEDSOK:
      return "MSG_CLOSEDSOK";
    case MSG_DEVICEEVENT:
      return "MSG_DEVICEEVENT";
    case MSG_NULL:
      return "MSG_NULL";
    default:
      return nullptr;
  }
}

// A known code is logged as a JSON string and an unknown one as a JSON number, so nothing is lost:
// nameOr(nullptr, 7) yields 7.
json nameOr(const char* name, unsigned value) { return name ? json(name) : json(value); }

const char* conName(TW_UINT16 con) {
  switch (con) {
    case TWON_ARRAY:
      return "TWON_ARRAY";
    case TWON_ENUMERATION:
      return "TWON_ENUMERATION";
    case TWON_ONEVALUE:
      return "TWON_ONEVALUE";
    case TWON_RANGE:
      return "TWON_RANGE";
    case TWON_DONTCARE16:
      return "TWON_DONTCARE16";
    default:
      return nullptr;
  }
}

const char* typeName(TW_UINT16 type) {
  // The position in this array is the type number, so the names must stay in the numeric order of
  // the TWTY_ constants. TWTY_HANDLE lies beyond the run and is tested separately.
  static const char* names[] = {"TWTY_INT8",   "TWTY_INT16",  "TWTY_INT32", "TWTY_UINT8", "TWTY_UINT16",
                                "TWTY_UINT32", "TWTY_BOOL",   "TWTY_FIX32", "TWTY_FRAME", "TWTY_STR32",
                                "TWTY_STR64",  "TWTY_STR128", "TWTY_STR255"};
  if (type < sizeof names / sizeof names[0]) return names[type];
  return type == TWTY_HANDLE ? "TWTY_HANDLE" : nullptr;
}

// ---- Container items. -------------------------------------------------------------------------

TW_UINT32 maskToType(TW_UINT16 type, TW_UINT32 v) {
  // A container item travels in 32 bits even when its type is narrower, and the upper bits may
  // hold leftovers. For a two-byte type 0x00050001 becomes 0x0001; sizes other than one and two
  // pass through unchanged.
  switch (twItemSize(type)) {
    case 1:
      return v & 0xFF;
    case 2:
      return v & 0xFFFF;
    default:
      return v;
  }
}

// The same bits mean different numbers by type: 0xFFFF is -1 as TWTY_INT16 but 65535 as
// TWTY_UINT16. The casts restore the sign that the unsigned item lost.
json itemValue(TW_UINT16 type, TW_UINT32 v) {
  switch (type) {
    case TWTY_INT8:
      return static_cast<int8_t>(v);
    case TWTY_INT16:
      return static_cast<int16_t>(v);
    case TWTY_INT32:
      return static_cast<int32_t>(v);
    case TWTY_FIX32:
      return twFix32ToDouble(twFix32FromItem(v));
    default:
      return maskToType(type, v);
  }
}

// Range and refusal checks compare through this double, since raw bits do not sort by value: a
// negative TWTY_INT16 would look larger than any positive one.
double itemNumber(TW_UINT16 type, TW_UINT32 v) {
  json j = itemValue(type, v);
  return j.get<double>();
}

// Writes the low byte first, one byte at a time, so p needs no alignment: TWTY_UINT16 0x1234 is
// stored as 34 12. At most four bytes are written, whatever the type's size.
void putItem(uint8_t* p, TW_UINT16 type, TW_UINT32 v) {
  uint32_t n = twItemSize(type);
  for (uint32_t i = 0; i < n && i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The inverse of putItem. The result is zero-extended, so a signed type needs itemValue to get its
// sign back.
TW_UINT32 getItem(const uint8_t* p, TW_UINT16 type) {
  uint32_t n = std::min<uint32_t>(twItemSize(type), 4);
  TW_UINT32 v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= static_cast<TW_UINT32>(p[i]) << (8 * i);
  return v;
}

// A container the manager allocates for an answer, filled by the caller through its pointer.
TW_HANDLE allocContainer(size_t size, uint8_t*& p) {
  // The block comes back locked, because p is valid only while it is; the caller unlocks it once
  // filled. A null handle and a null p both mean failure.
  TW_HANDLE h = memAllocate(static_cast<TW_UINT32>(size));
  p = h ? static_cast<uint8_t*>(memLock(h)) : nullptr;
  return p ? h : nullptr;
}

// Writes what a container holds into a log line; false when it is too short for its items.
bool describeContainer(TW_UINT16 con, const MemBlock& b, json& line) {
  // Lengths can be checked only against a block whose size is known; for other blocks this passes
  // and the container's own fields decide.
  auto fits = [&](size_t n) { return !b.sizeKnown || n <= b.size; };
  line["con"] = nameOr(conName(con), con);
  if (!fits(2)) return false;
  // The item type is the first field of all four container layouts, so it can be read before the
  // kind of container is considered.
  TW_UINT16 type = static_cast<TW_UINT16>(getItem(b.data, TWTY_UINT16));
  line["type"] = nameOr(typeName(type), type);
  uint32_t size = twItemSize(type);
  if (size == 0 || size > 4) return true;  // strings and frames: type only
  switch (con) {
    case TWON_ONEVALUE: {
      if (!fits(sizeof(TW_ONEVALUE))) return false;
      auto* c = reinterpret_cast<TW_ONEVALUE*>(b.data);
      line["values"] = json::array({itemValue(type, c->Item)});
      return true;
    }
    case TWON_RANGE: {
      if (!fits(sizeof(TW_RANGE))) return false;
      auto* c = reinterpret_cast<TW_RANGE*>(b.data);
      line["min"] = itemValue(type, c->MinValue);
      line["max"] = itemValue(type, c->MaxValue);
      line["step"] = itemValue(type, c->StepSize);
      line["default"] = itemValue(type, c->DefaultValue);
      line["current"] = itemValue(type, c->CurrentValue);
      return true;
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
      // An enumeration carries its current and default index ahead of the items, an array does
      // not, so their lists start at different offsets.
      size_t head = con == TWON_ENUMERATION ? offsetof(TW_ENUMERATION, ItemList) : offsetof(TW_ARRAY, ItemList);
      if (!fits(head)) return false;
      TW_UINT32 n = con == TWON_ENUMERATION ? reinterpret_cast<TW_ENUMERATION*>(b.data)->NumItems
                                            : reinterpret_cast<TW_ARRAY*>(b.data)->NumItems;
      // The product is taken in 64 bits: 0x80000001 items of 2 bytes would wrap to 2 in 32 bits
      // and appear to fit. The limit of 16,777,216 items also bounds the work when the block's
      // size is unknown.
      if (!fits(head + static_cast<uint64_t>(n) * size) || n > (1u << 24)) return false;
      json values = json::array();
      for (TW_UINT32 i = 0; i < n; ++i) values.push_back(itemValue(type, getItem(b.data + head + i * size, type)));
      line["values"] = values;
      if (con == TWON_ENUMERATION) {
        line["current"] = reinterpret_cast<TW_ENUMERATION*>(b.data)->CurrentIndex;
        line["default"] = reinterpret_cast<TW_ENUMERATION*>(b.data)->DefaultIndex;
      }
      return true;
    }
    default:
      return true;
  }
}

// ---- Sessions. --------------------------------------------------------------------------------

struct OpenSource {
  // The waiter thread uses this object through plain pointers, so stopWaiter must run before the
  // source is closed or destroyed.
  std::unique_ptr<Source> src;
  TW_UINT32 id = 0;
  // Runs from 4 to 7: 4 open, 5 enabled, 6 a page is ready, 7 a transfer has begun or ended and
  // awaits MSG_ENDXFER.
  int state = 4;
  // The condition code DAT_STATUS reports when the application names this source. Each call sent
  // to the source replaces it, except DAT_STATUS itself.
  TW_UINT16 lastCc = TWCC_SUCCESS;
  // The wait after an enable.
  std::thread waiter;
  // Guards cancel, outcome and outcomeReady while the waiter runs. Once the waiter is joined, the
  // calling thread uses them without the lock.
  std::mutex mu;
  std::condition_variable cv;
  bool cancel = false;
  WaitOutcome outcome = WaitOutcome::Never;
  bool outcomeReady = false;
  // Counts the enables. The wake message carries the number, so one left in the queue from an
  // earlier enable can be told apart from the current one.
  LPARAM generation = 0;
  // The transfer of the current page.
  bool xferStarted = false, xferDone = false;
  // Strips delivered so far for this page. A configured fault uses it to strike after the first
  // strip when the page needs several.
  int strips = 0;
  // The encoded JPEG of the page, handed out piece by piece from outPos on.
  Bytes out;
  size_t outPos = 0;
  // Set only for an uncompressed memory transfer. rawPage holds a reference to the page for as
  // long as raw is read, across several calls.
  const RgbImage* raw = nullptr;
  std::shared_ptr<PageData> rawPage;
  // The next row to deliver, which is also the YOffset of the next strip.
  int rawRow = 0;

  // Returns only when the thread has ended. If it is still inside beginBatch, the join waits for
  // that to finish; the thread then finds cancel set and leaves without posting. Calling this
  // while holding mu would deadlock, since the thread needs mu to finish. With no thread running
  // it just clears the flag.
  void stopWaiter() {
    {
      std::lock_guard<std::mutex> lock(mu);
      // Set under the lock, so the waiter cannot test the flag, miss the notification and then
      // sleep through its whole delay.
      cancel = true;
    }
    cv.notify_all();
    if (waiter.joinable()) waiter.join();
    // Cleared after the join; otherwise the waiter of the next enable would quit at once.
    cancel = false;
  }
  // Forgets all progress on the page, so the next transfer converts and delivers from the top. It
  // runs when a page becomes ready, ends or is dropped, and on disable.
  void resetTransfer() {
    xferStarted = xferDone = false;
    strips = 0;
    out.clear();
    // clear() alone keeps the capacity, which would hold on to a whole encoded page between
    // transfers.
    out.shrink_to_fit();
    outPos = 0;
    raw = nullptr;
    rawPage.reset();
    rawRow = 0;
  }
};

struct Dsm {
  // Holds only 2 or 3, the manager's own states. States 4 to 7 belong to each open source, and
  // sessionState combines them.
  int state = 2;
  DsmConfig cfg;
  HWND parent = nullptr;
  TW_UINT32 appId = 0;
  std::vector<SourceConfig> sources;
  // Parallel to sources: entry i describes sources[i] and has the Id kFirstSourceId + i. One index
  // serves both lists, so they must change together.
  std::vector<TW_IDENTITY> identities;
  size_t enumPos = 0;
  size_t defaultIndex = 0;
  // Keyed by the identity's Id, which the application passes back as the destination. The
  // unique_ptr keeps each OpenSource at a fixed address, which the waiter thread relies on.
  std::map<TW_UINT32, std::unique_ptr<OpenSource>> open;
  // The condition code of the latest call, reported by DAT_STATUS when no source is named.
  TW_UINT16 lastCc = TWCC_SUCCESS;
  // True while a successful saneStart still has to be matched by saneStop.
  bool sane = false;

  // The highest state in the session: a manager in 3 with sources in 4 and 6 gives 6.
  int sessionState() const {
    int s = state;
    for (auto& [id, os] : open) s = std::max(s, os->state);
    return s;
  }

  // The order matters: each waiter ends before its source is closed, and SANE stops only after the
  // sources are gone. A second run finds nothing open and sane false, so the destructor can follow
  // a normal MSG_CLOSEDSM.
  void shutdown() {
    for (auto& [id, os] : open) {
      os->stopWaiter();
      os->src->close();
    }
    open.clear();
    if (sane) saneStop();
    sane = false;
    state = 2;
  }

  ~Dsm() {
    // Unloaded without MSG_CLOSEDSM: no thread may outlive the library's code.
    shutdown();
    logClose();
  }
};

// Process-wide: the manager's plain C entry points have a fixed signature that no caller can
// hand a context through.
Dsm& dsm() {
  static Dsm d;
  return d;
}

// Starts above zero because an Id of 0 means "not given" in findListed and MSG_OPENDS. The third
// source in the list gets 103.
constexpr TW_UINT32 kFirstSourceId = 101;

// The outcome of one call: entry returns rc to the application and keeps cc for a later
// DAT_STATUS.
struct Result {
  TW_UINT16 rc = TWRC_SUCCESS;
  TW_UINT16 cc = TWCC_SUCCESS;
};
Result fail(TW_UINT16 cc) { return {TWRC_FAILURE, cc}; }
// Used for every return code that is not a failure, such as TWRC_CANCEL or TWRC_ENDOFLIST, with
// the condition code set to success.
Result ok(TW_UINT16 rc = TWRC_SUCCESS) { return {rc, TWCC_SUCCESS}; }

TW_UINT16 mapOutcome(WaitOutcome o) {
  // The result goes into TW_EVENT, where MSG_NULL tells the application there is nothing to act
  // on.
  switch (o) {
    case WaitOutcome::XferReady:
      return MSG_XFERREADY;
    case WaitOutcome::CloseDsReq:
      return MSG_CLOSEDSREQ;
    case WaitOutcome::CloseDsOk:
      return MSG_CLOSEDSOK;
    case WaitOutcome::DeviceEvent:
      return MSG_DEVICEEVENT;
    default:
      return MSG_NULL;
  }
}

// ---- DSM triplets. ----------------------------------------------------------------------------

Result openDsm(TW_IDENTITY* origin, TW_MEMREF data) {
  Dsm& d = dsm();
  // The state moves to 3 only at the very end, and all the failure returns come before saneStart.
  // A refused open therefore leaves no SANE session behind and can be tried again.
  if (d.state != 2) return fail(TWCC_SEQERROR);
  if (!data) return fail(TWCC_BADVALUE);
  // The argument points to the window handle rather than being it. The window is checked now
  // because the waiter threads later post their wake messages to it.
  HWND parent = *static_cast<HWND*>(data);
  if (!parent || !IsWindow(parent)) return fail(TWCC_BADVALUE);
  std::string error;
  DsmConfig cfg;
  if (!loadConfig(cfg, error)) {
    std::fprintf(stderr, "TWAIN manager: %s\n", error.c_str());
    return fail(TWCC_BUMMER);
  }
  d.cfg = cfg;
  // Opened before the configured failure is tested, so that entry can log the refused call as
  // well.
  logOpen(cfg.logPath);
  if (cfg.openDsmFails) return fail(TWCC_OPERATIONERROR);
  // The same setting decides whether entryPoint() answers, so the memory mode always agrees with
  // whether the application can get the manager's memory functions.
  memSetHeapMode(!cfg.entryPoint);
  d.sources = cfg.sources;
  // SANE is started only when devices are to be discovered or a configured source needs it; a
  // folder-only setup does not touch it.
  bool needSane = cfg.saneDevices || std::any_of(cfg.sources.begin(), cfg.sources.end(),
                                                 [](const SourceConfig& s) { return s.kind == "sane"; });
  d.sane = needSane && saneStart();
  // Discovered devices go after the configured sources, which keep their positions and so their
  // Ids.
  if (d.sane && cfg.saneDevices) {
    auto devices = saneDeviceConfigs();
    d.sources.insert(d.sources.end(), devices.begin(), devices.end());
  }
  if (needSane && !d.sane) {
    // Without SANE its sources cannot open; the folder sources still work.
    d.sources.erase(
        std::remove_if(d.sources.begin(), d.sources.end(), [](const SourceConfig& s) { return s.kind == "sane"; }),
        d.sources.end());
  }
  // Built only after the list is final, since the Id comes from the position. Removing a source
  // later would shift every index behind it.
  d.identities.clear();
  d.defaultIndex = 0;
  for (size_t i = 0; i < d.sources.size(); ++i) {
    const SourceConfig& s = d.sources[i];
    TW_IDENTITY id{};
    id.Id = kFirstSourceId + static_cast<TW_UINT32>(i);
    id.Version.MajorNum = 1;
    id.Version.Language = TWLG_ENGLISH;
    id.Version.Country = TWCY_UNITEDKINGDOM;
    setStr32(id.Version.Info, "1.0");
    id.ProtocolMajor = TWON_PROTOCOLMAJOR;
    id.ProtocolMinor = TWON_PROTOCOLMINOR;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    setStr32(id.Manufacturer, s.manufacturer);
    setStr32(id.ProductFamily, s.productFamily);
    setStr32(id.ProductName, s.productName);
    d.identities.push_back(id);
  }
  // The first source marked as default wins; with none marked, index 0 set above stands.
  for (size_t i = 0; i < d.sources.size(); ++i)
    if (d.sources[i].isDefault) {
      d.defaultIndex = i;
      break;
    }
  d.parent = parent;
  d.appId = 1;
  if (origin) origin->Id = d.appId;
  d.enumPos = 0;
  d.state = 3;
  return ok();
}

Result closeDsm() {
  Dsm& d = dsm();
  // Every source must have been closed with MSG_CLOSEDS first. The log stays open here so that
  // entry can still record this call.
  if (d.state != 3 || !d.open.empty()) return fail(TWCC_SEQERROR);
  d.shutdown();
  d.parent = nullptr;
  return ok();
}

// The listed source an identity names: by Id, else by product name; null when none.
const TW_IDENTITY* findListed(const TW_IDENTITY& want, size_t* index = nullptr) {
  // A nonzero Id decides alone, even if a name is also given. The name comparison stops at the
  // field's size, so an unterminated name is not read past its end, and the first of two equal
  // names wins. The pointer leads into identities and holds until the next openDsm rebuilds them.
  Dsm& d = dsm();
  for (size_t i = 0; i < d.identities.size(); ++i) {
    bool match = want.Id != 0 ? d.identities[i].Id == want.Id
                              : std::strncmp(want.ProductName, d.identities[i].ProductName, sizeof(TW_STR32)) == 0;
    if (match) {
      if (index) *index = i;
      return &d.identities[i];
    }
  }
  return nullptr;
}

Result identity(TW_UINT16 msg, TW_MEMREF data, json& line) {
  Dsm& d = dsm();
  auto* id = static_cast<TW_IDENTITY*>(data);
  if (d.state < 3) return fail(TWCC_SEQERROR);
  if (!id) return fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETDEFAULT:
      if (d.cfg.getDefaultFails || d.identities.empty()) return fail(TWCC_NODS);
      *id = d.identities[d.defaultIndex];
      line["source"] = id->ProductName;
      return ok();
    case MSG_GETFIRST:
      if (d.identities.empty()) return fail(TWCC_NODS);
      // Restarting and then falling through makes MSG_GETFIRST a MSG_GETNEXT from the top. With
      // two sources the calls give 101, 102 and then TWRC_ENDOFLIST.
      d.enumPos = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      // The position stays at the end, so further MSG_GETNEXT calls keep answering TWRC_ENDOFLIST
      // until MSG_GETFIRST.
      if (d.enumPos >= d.identities.size()) return ok(TWRC_ENDOFLIST);
      *id = d.identities[d.enumPos++];
      line["source"] = id->ProductName;
      return ok();
    case MSG_SET: {
      size_t index = 0;
      if (!findListed(*id, &index)) return fail(TWCC_NODS);
      // Lasts until the next openDsm, which works out the default from the configuration again.
      d.defaultIndex = index;
      return ok();
    }
    case MSG_OPENDS: {
      size_t index = d.defaultIndex;
      // An identity with neither Id nor name asks for the default source.
      bool named = id->Id != 0 || id->ProductName[0] != 0;
      if (named && !findListed(*id, &index)) return fail(TWCC_NODS);
      // Needed for the unnamed case, where nothing has yet shown that index refers to an existing
      // entry.
      if (d.identities.empty()) return fail(TWCC_NODS);
      const TW_IDENTITY& listed = d.identities[index];
      line["source"] = listed.ProductName;
      if (d.open.count(listed.Id)) return fail(TWCC_SEQERROR);
      const SourceConfig& sc = d.sources[index];
      if (sc.openFails) return fail(TWCC_OPERATIONERROR);
      auto os = std::make_unique<OpenSource>();
      os->src = sc.kind == "sane" ? makeSaneSource(sc) : makeFolderSource(sc);
      // Set before anything can run on the source: the waiter puts this Id into its wake message
      // and the log takes the name from here.
      os->src->identity = listed;
      std::string error;
      // The source joins the open map only after this succeeds; on failure the unique_ptr destroys
      // it and the application can retry.
      if (!os->src->open(error)) {
        line["error"] = error;
        return fail(TWCC_OPERATIONERROR);
      }
      // The full identity is also copied back to the caller, who may have named the source only by
      // product name and needs its Id to address later calls.
      os->id = listed.Id;
      *id = listed;
      d.open[listed.Id] = std::move(os);
      return ok();
    }
    case MSG_CLOSEDS: {
      if (!findListed(*id)) return fail(TWCC_BADVALUE);
      TW_UINT32 key = findListed(*id)->Id;
      auto it = d.open.find(key);
      // An enabled source has to be brought back to state 4 with MSG_DISABLEDS before it can be
      // closed.
      if (it == d.open.end() || it->second->state != 4) return fail(TWCC_SEQERROR);
      line["source"] = it->second->src->identity.ProductName;
      // Must come before the erase: destroying a std::thread that is still joinable ends the
      // process.
      it->second->stopWaiter();
      it->second->src->close();
      d.open.erase(it);
      return ok();
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

Result entryPoint(TW_MEMREF data) {
  Dsm& d = dsm();
  if (d.state < 3) return fail(TWCC_SEQERROR);
  if (!d.cfg.entryPoint) return fail(TWCC_BADPROTOCOL);
  auto* ep = static_cast<TW_ENTRYPOINT*>(data);
  // The caller fills in Size beforehand. A smaller structure is refused because the five pointers
  // below would be written past its end; a larger one is accepted.
  if (!ep || ep->Size < sizeof(TW_ENTRYPOINT)) return fail(TWCC_BADVALUE);
  ep->DSM_Entry = &DSM_Entry;
  ep->DSM_MemAllocate = &memAllocate;
  ep->DSM_MemFree = &memFree;
  ep->DSM_MemLock = &memLock;
  ep->DSM_MemUnlock = &memUnlock;
  return ok();
}

// ---- Capabilities. ----------------------------------------------------------------------------

bool refusedByKnob(const SourceConfig& cfg, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
  // An entry without a value refuses every value of that capability. Otherwise values are compared
  // as numbers, so a configured 200 matches a TWTY_FIX32 item of 200.0.
  for (const RefusedValue& r : cfg.refused)
    if (r.cap == cap && (!r.value || *r.value == itemNumber(type, item))) return true;
  return false;
}

// Picks the container by capability first and message second, so CAP_SUPPORTEDCAPS answers with an
// array for every query. Every branch leaves a locked block for the common unlock at the end, and
// cap is written only on success.
Result answerContainer(OpenSource& os, TW_UINT16 capNo, const Capability& c, TW_UINT16 msg, TW_CAPABILITY* cap) {
  uint8_t* p = nullptr;
  TW_HANDLE h = nullptr;
  TW_UINT16 con = TWON_ONEVALUE;
  if (capNo == CAP_SUPPORTEDCAPS) {
    std::vector<TW_UINT16> list;
    for (auto& [n, k] : os.src->caps)
      if (!k.refused) list.push_back(n);
    con = TWON_ARRAY;
    h = allocContainer(offsetof(TW_ARRAY, ItemList) + 2 * list.size(), p);
    if (!h) return fail(TWCC_LOWMEMORY);
    auto* a = reinterpret_cast<TW_ARRAY*>(p);
    a->ItemType = TWTY_UINT16;
    a->NumItems = static_cast<TW_UINT32>(list.size());
    for (size_t i = 0; i < list.size(); ++i) putItem(p + offsetof(TW_ARRAY, ItemList) + 2 * i, TWTY_UINT16, list[i]);
  } else if (msg == MSG_QUERYSUPPORT) {
    h = allocContainer(sizeof(TW_ONEVALUE), p);
    if (!h) return fail(TWCC_LOWMEMORY);
    auto* o = reinterpret_cast<TW_ONEVALUE*>(p);
    o->ItemType = TWTY_INT32;
    // The bits are 1 get, 2 set, 4 get default, 8 get current and 16 reset. Read-only drops 2 and
    // 16, so 0x1F becomes 0x0D.
    o->Item = c.readOnly ? 0x0D : 0x1F;  // get, set, get default, get current, reset
  } else if (msg == MSG_GET && c.isRange) {
    con = TWON_RANGE;
    h = allocContainer(sizeof(TW_RANGE), p);
    if (!h) return fail(TWCC_LOWMEMORY);
    auto* r = reinterpret_cast<TW_RANGE*>(p);
    r->ItemType = c.itemType;
    r->MinValue = c.min;
    r->MaxValue = c.max;
    r->StepSize = c.step;
    r->DefaultValue = c.def;
    r->CurrentValue = c.current;
  } else if (msg == MSG_GET && !c.values.empty() && c.answerKind != LevelAnswer::OneValue) {
    con = TWON_ENUMERATION;
    uint32_t size = twItemSize(c.itemType);
    h = allocContainer(offsetof(TW_ENUMERATION, ItemList) + size * c.values.size(), p);
    if (!h) return fail(TWCC_LOWMEMORY);
    auto* e = reinterpret_cast<TW_ENUMERATION*>(p);
    e->ItemType = c.itemType;
    e->NumItems = static_cast<TW_UINT32>(c.values.size());
    auto cur = std::find(c.values.begin(), c.values.end(), c.current);
    auto def = std::find(c.values.begin(), c.values.end(), c.def);
    // An enumeration names its current and default by position: with values 100, 200, 300 and
    // current 200 the index is 1. A value that is not listed gives index 0.
    e->CurrentIndex = cur == c.values.end() ? 0 : static_cast<TW_UINT32>(cur - c.values.begin());
    e->DefaultIndex = def == c.values.end() ? 0 : static_cast<TW_UINT32>(def - c.values.begin());
    for (size_t i = 0; i < c.values.size(); ++i)
      putItem(p + offsetof(TW_ENUMERATION, ItemList) + size * i, c.itemType, c.values[i]);
  } else {
    h = allocContainer(sizeof(TW_ONEVALUE), p);
    if (!h) return fail(TWCC_LOWMEMORY);
    auto* o = reinterpret_cast<TW_ONEVALUE*>(p);
    o->ItemType = c.itemType;
    // Apart from MSG_GETDEFAULT, the messages that arrive here all get the current value.
    o->Item = msg == MSG_GETDEFAULT ? c.def : c.current;
  }
  memUnlock(h);
  cap->ConType = con;
  cap->hContainer = h;
  return ok();
}

Result capability(OpenSource& os, TW_UINT16 msg, TW_MEMREF data, json& line) {
  auto* cap = static_cast<TW_CAPABILITY*>(data);
  // Queries work in every state of an open source, while changes are limited to state 4, so
  // settings cannot move under an enabled scan.
  bool query = msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT || msg == MSG_QUERYSUPPORT;
  bool change = msg == MSG_SET || msg == MSG_RESET || msg == MSG_RESETALL;
  if (!query && !change) return fail(TWCC_BADPROTOCOL);
  if (query && os.state < 4) return fail(TWCC_SEQERROR);
  if (change && os.state != 4) return fail(TWCC_SEQERROR);
  if (!cap) return fail(TWCC_BADVALUE);
  line["cap"] = cap->Cap;
  // The log shows what was asked for, also when it is refused.
  std::optional<MemBlock> block;
  bool wellFormed = false;
  if (msg == MSG_SET) {
    block = memResolve(cap->hContainer);
    if (block) wellFormed = describeContainer(cap->ConType, *block, line);
  }
  if (msg == MSG_RESETALL) {
    // Handled before the lookup because cap->Cap plays no part here. A source that refuses one
    // default keeps that capability's current value, and the rest are still reset; no container is
    // returned.
    for (auto& [n, c] : os.src->caps) {
      if (c.readOnly || c.refused) continue;
      TW_UINT32 item = c.def;
      TW_UINT16 cc = 0;
      if (os.src->applySet(n, item, cc) != TWRC_FAILURE) c.current = item;
    }
    return ok();
  }
  auto it = os.src->caps.find(cap->Cap);
  // Custom numbers, capabilities the source does not have and those configured as refused all look
  // the same to the application.
  if (cap->Cap >= CAP_CUSTOMBASE || it == os.src->caps.end() || it->second.refused) return fail(TWCC_CAPUNSUPPORTED);
  Capability& c = it->second;
  if (query) {
    Result r = answerContainer(os, cap->Cap, c, msg, cap);
    // The finished answer is read back through its handle, so the log shows what the application
    // will find in the container.
    if (r.rc == TWRC_SUCCESS) {
      auto b = memResolve(cap->hContainer);
      if (b) describeContainer(cap->ConType, *b, line);
    }
    return r;
  }
  if (c.readOnly) return fail(TWCC_CAPBADOPERATION);
  if (msg == MSG_RESET) {
    TW_UINT32 item = c.def;
    TW_UINT16 cc = 0;
    // If the source refuses the default, the old value stays, and the answer below shows whichever
    // value is now in force.
    if (os.src->applySet(cap->Cap, item, cc) != TWRC_FAILURE) c.current = item;
    Result r = answerContainer(os, cap->Cap, c, MSG_GETCURRENT, cap);
    if (r.rc == TWRC_SUCCESS) {
      auto b = memResolve(cap->hContainer);
      if (b) describeContainer(cap->ConType, *b, line);
    }
    return r;
  }
  // MSG_SET with a one-value container.
  if (!block || !wellFormed) return fail(TWCC_BADVALUE);
  if (cap->ConType != TWON_ONEVALUE) return fail(TWCC_BADVALUE);
  auto* one = reinterpret_cast<TW_ONEVALUE*>(block->data);
  // The type must match exactly; a TWTY_INT16 item is not converted for a TWTY_UINT16 capability.
  if (one->ItemType != c.itemType) return fail(TWCC_BADVALUE);
  // Masked before the comparisons, since leftovers above a narrow type would keep a listed value
  // from being found.
  TW_UINT32 item = maskToType(c.itemType, one->Item);
  if (refusedByKnob(os.src->config(), cap->Cap, c.itemType, item)) return fail(TWCC_BADVALUE);
  // An empty list means there is no list to keep to, not that every value is refused.
  if (!c.values.empty() && std::find(c.values.begin(), c.values.end(), item) == c.values.end())
    return fail(TWCC_BADVALUE);
  if (c.isRange) {
    // Compared as numbers with both ends allowed. For a range of -100 to 100 in TWTY_INT16, -50 is
    // stored as 65486 and would fail a comparison of raw bits.
    double v = itemNumber(c.itemType, item);
    if (v < itemNumber(c.itemType, c.min) || v > itemNumber(c.itemType, c.max)) return fail(TWCC_BADVALUE);
  }
  TW_UINT16 cc = TWCC_SUCCESS;
  // The source is asked last, after all the checks above. Its non-failure code, such as
  // TWRC_CHECKSTATUS, is passed on, and a failure without a condition code becomes TWCC_BADVALUE.
  TW_UINT16 rc = os.src->applySet(cap->Cap, item, cc);
  if (rc == TWRC_FAILURE) return fail(cc ? cc : TWCC_BADVALUE);
  c.current = item;
  return ok(rc);
}

// ---- Enable, wait, transfers. -----------------------------------------------------------------

Result enable(OpenSource& os, TW_MEMREF data) {
  if (os.state != 4) return fail(TWCC_SEQERROR);
  if (!data) return fail(TWCC_BADVALUE);
  const SourceConfig& cfg = os.src->config();
  if (cfg.enable == "failure") return fail(TWCC_OPERATIONERROR);
  // Assigning to a std::thread that is still joinable ends the process, so any earlier waiter is
  // joined first. From here to the start of the new thread the fields below need no lock.
  os.stopWaiter();
  os.state = 5;
  os.outcomeReady = false;
  ++os.generation;
  // The window, source, generation and settings are captured up front, so the thread does not read
  // the manager's shared state.
  HWND parent = dsm().parent;
  Source* src = os.src.get();
  OpenSource* self = &os;
  LPARAM gen = os.generation;
  std::string wait = cfg.wait;
  int delayMs = cfg.waitDelayMs;
  // The batch starts on this thread, outside the lock, so MSG_ENABLEDS returns at once and the
  // result arrives later as a window message. The delay comes after beginBatch, so the application
  // waits for both.
  os.waiter = std::thread([self, src, parent, gen, wait, delayMs] {
    if (wait == "never") return;
    WaitOutcome outcome = wait == "closedsreq"    ? WaitOutcome::CloseDsReq
                          : wait == "closedsok"   ? WaitOutcome::CloseDsOk
                          : wait == "deviceevent" ? WaitOutcome::DeviceEvent
                                                  : src->beginBatch();
    std::unique_lock<std::mutex> lock(self->mu);
    // True means stopWaiter asked for an end, either before or during the delay; nothing is then
    // stored or posted.
    if (self->cv.wait_for(lock, std::chrono::milliseconds(delayMs), [self] { return self->cancel; })) return;
    self->outcome = outcome;
    self->outcomeReady = true;
    // Posted after the outcome is stored and under the same lock, so processEvent sees the outcome
    // when the message arrives. PostMessageW only queues the message and does not wait for the
    // receiver, so holding the lock is no deadlock.
    PostMessageW(parent, kWakeMessage, static_cast<WPARAM>(src->identity.Id), gen);
  });
  // TWRC_CHECKSTATUS is not a refusal: the source is enabled and its waiter runs just the same.
  return ok(cfg.enable == "checkstatus" ? TWRC_CHECKSTATUS : TWRC_SUCCESS);
}

Result disable(OpenSource& os, TW_MEMREF data) {
  if (os.state != 5) return fail(TWCC_SEQERROR);
  if (!data) return fail(TWCC_BADVALUE);
  // Must come before endBatch, because the waiter may still be inside beginBatch on the same
  // source.
  os.stopWaiter();
  os.src->endBatch();
  os.resetTransfer();
  os.state = 4;
  return ok();
}

Result processEvent(OpenSource& os, TW_MEMREF data, json& line) {
  if (os.state < 5) return fail(TWCC_SEQERROR);
  auto* ev = static_cast<TW_EVENT*>(data);
  if (!ev || !ev->pEvent) return fail(TWCC_BADVALUE);
  const MSG* m = static_cast<const MSG*>(ev->pEvent);
  // Set before the message is examined, so an event that is not the source's never leaves an old
  // value for the application to act on.
  ev->TWMessage = MSG_NULL;
  // The Id in wParam separates several open sources that share one parent window. TWRC_NOTDSEVENT
  // tells the application to handle the message itself.
  if (m->message != kWakeMessage || m->wParam != static_cast<WPARAM>(os.id)) return ok(TWRC_NOTDSEVENT);
  bool ready;
  {
    std::lock_guard<std::mutex> lock(os.mu);
    // A wake message counts only for the current enable: after a disable and a second enable the
    // generation is 2, and a late message with 1 is swallowed as TWRC_DSEVENT with MSG_NULL.
    // Clearing the flag makes a repeated message harmless in the same way.
    ready = os.outcomeReady && m->lParam == os.generation && os.state == 5;
    if (ready) os.outcomeReady = false;
  }
  if (ready) {
    // The thread has already posted its message, so this join is short. After it, outcome can be
    // read without the lock.
    if (os.waiter.joinable()) os.waiter.join();
    ev->TWMessage = mapOutcome(os.outcome);
    // Only a ready page moves the source to 6. After the other outcomes it stays in 5, from where
    // the application can disable it.
    if (os.outcome == WaitOutcome::XferReady) {
      os.state = 6;
      os.resetTransfer();
    }
  }
  line["event"] = nameOr(msgName(ev->TWMessage), ev->TWMessage);
  return ok(TWRC_DSEVENT);
}

Result pendingXfers(OpenSource& os, TW_UINT16 msg, TW_MEMREF data, json& line) {
  auto* p = static_cast<TW_PENDINGXFERS*>(data);
  switch (msg) {
    case MSG_GET:
      if (os.state < 4) return fail(TWCC_SEQERROR);
      if (!p) return fail(TWCC_BADVALUE);
      // Before a page is ready there is nothing to transfer, so the count is 0 in states 4 and 5.
      p->Count = os.state >= 6 ? os.src->pending() : 0;
      p->EOJ = 0;
      break;
    case MSG_ENDXFER:
      if (os.state != 6 && os.state != 7) return fail(TWCC_SEQERROR);
      if (!p) return fail(TWCC_BADVALUE);
      // Drops the old page's buffers before the source moves on. State 6 is allowed too, so a page
      // can be skipped without being transferred.
      os.resetTransfer();
      p->Count = os.src->advance();
      p->EOJ = 0;
      // If advance reports 2, 1 and then 0 pages left, the source goes to 6, 6 and finally 5, and
      // the batch ends with the last one.
      os.state = p->Count ? 6 : 5;
      if (!p->Count) os.src->endBatch();
      break;
    case MSG_RESET:
      // Throws away all remaining pages, but only between transfers; in state 7 the current one
      // must first be finished with MSG_ENDXFER.
      if (os.state != 6) return fail(TWCC_SEQERROR);
      if (!p) return fail(TWCC_BADVALUE);
      os.resetTransfer();
      os.src->endBatch();
      p->Count = 0;
      p->EOJ = 0;
      os.state = 5;
      break;
    default:
      return fail(TWCC_BADPROTOCOL);
  }
  line["count"] = p->Count;
  return ok();
}

TW_UINT32 capCurrent(OpenSource& os, TW_UINT16 cap) {
  // A missing capability counts as 0, which is TWSX_NATIVE for the transfer mechanism and
  // TWCP_NONE for compression.
  auto it = os.src->caps.find(cap);
  return it == os.src->caps.end() ? 0 : it->second.current;
}

// The page's fault (a knob) for this transfer: 0 none, else TWRC_FAILURE or TWRC_CANCEL.
TW_UINT16 knobFault(OpenSource& os) {
  const SourceConfig& cfg = os.src->config();
  int n = os.src->pageNumber();
  // Tested first, so failure wins when both settings name the same page.
  if (cfg.failAtPage == n) return TWRC_FAILURE;
  if (cfg.cancelAtPage == n) return TWRC_CANCEL;
  return 0;
}

Result imageInfo(OpenSource& os, TW_MEMREF data) {
  if (os.state != 6 && os.state != 7) return fail(TWCC_SEQERROR);
  auto* info = static_cast<TW_IMAGEINFO*>(data);
  if (!info) return fail(TWCC_BADVALUE);
  auto page = os.src->currentPage();
  if (!page || !page->ok()) return fail(TWCC_OPERATIONERROR);
  bool memory = capCurrent(os, ICAP_XFERMECH) == TWSX_MEMORY;
  bool jpeg = memory && capCurrent(os, ICAP_COMPRESSION) == TWCP_JPEG;
  // The description has to match what the transfer will deliver. The page's own depth and pixel
  // type are reported only when its stored form is used; otherwise it is described as 24-bit RGB,
  // which is what raw memory strips contain.
  bool exact = memory ? (jpeg && page->hasJpeg()) : page->hasDib();
  std::memset(info, 0, sizeof *info);
  info->XResolution = twFix32FromDouble(page->xdpi());
  info->YResolution = twFix32FromDouble(page->ydpi());
  info->ImageWidth = page->width();
  info->ImageLength = page->height();
  int bpp = exact ? page->bitsPerPixel() : 24;
  info->BitsPerPixel = static_cast<TW_INT16>(bpp);
  info->SamplesPerPixel = static_cast<TW_INT16>(bpp >= 24 ? 3 : 1);
  // A 24-bit page has three samples of 8 bits, an 8-bit page one of 8 and a 1-bit page one of 1.
  for (int i = 0; i < info->SamplesPerPixel; ++i) info->BitsPerSample[i] = static_cast<TW_INT16>(bpp >= 24 ? 8 : bpp);
  info->PixelType = static_cast<TW_INT16>(exact ? page->pixelType() : TWPT_RGB);
  info->Compression = jpeg ? TWCP_JPEG : TWCP_NONE;
  return ok();
}

Result memoryXfer(OpenSource& os, TW_MEMREF data, json& line) {
  if (os.state != 6 && os.state != 7) return fail(TWCC_SEQERROR);
  if (capCurrent(os, ICAP_XFERMECH) != TWSX_MEMORY) return fail(TWCC_SEQERROR);
  auto* x = static_cast<TW_IMAGEMEMXFER*>(data);
  if (!x) return fail(TWCC_BADVALUE);
  // Set by the last strip or by a fault. MSG_ENDXFER or MSG_RESET has to clear it before memory
  // can be transferred again.
  if (os.xferDone) return fail(TWCC_SEQERROR);
  // The application's buffer.
  uint8_t* buf = nullptr;
  // With this flag TheMem is a handle that must be resolved, and the stated length can be checked
  // if the block's size is known. Without it TheMem is the buffer's address.
  if (x->Memory.Flags & TWMF_HANDLE) {
    auto b = memResolve(x->Memory.TheMem);
    if (!b || (b->sizeKnown && x->Memory.Length > b->size)) return fail(TWCC_BADVALUE);
    buf = b->data;
  } else {
    buf = static_cast<uint8_t*>(x->Memory.TheMem);
  }
  if (!buf || x->Memory.Length == 0) return fail(TWCC_BADVALUE);
  bool jpeg = capCurrent(os, ICAP_COMPRESSION) == TWCP_JPEG;
  auto page = os.src->currentPage();
  // The page is converted once, on the first strip; later calls continue in os.out or os.raw from
  // the saved position.
  if (!os.xferStarted) {
    if (!page || !page->ok()) return fail(TWCC_OPERATIONERROR);
    std::string error;
    if (jpeg) {
      if (!page->jpeg(os.out, error)) {
        line["error"] = error;
        return fail(TWCC_OPERATIONERROR);
      }
    } else {
      if (!page->rgb(os.raw, error)) {
        line["error"] = error;
        return fail(TWCC_OPERATIONERROR);
      }
      os.rawPage = page;
    }
    os.xferStarted = true;
  }
  size_t remaining =
      jpeg ? os.out.size() - os.outPos : static_cast<size_t>(os.raw->height - os.rawRow) * os.raw->width * 3;
  // A fault strikes on the second strip, or at once if the buffer could take the whole page. With
  // 15,000 bytes left and a 6,000-byte buffer, the first call delivers and the second fails; a
  // 20,000-byte buffer makes the first call fail.
  if (TW_UINT16 fault = knobFault(os); fault && (os.strips > 0 || remaining <= x->Memory.Length)) {
    os.xferDone = true;
    // A cancel, or a failure after some data, leaves the source in 7; a failure before any data
    // leaves it in 6. MSG_ENDXFER is accepted from both.
    os.state = fault == TWRC_CANCEL || os.strips > 0 ? 7 : 6;
    if (fault == TWRC_CANCEL) return ok(TWRC_CANCEL);
    return fail(TWCC_OPERATIONERROR);
  }
  if (jpeg) {
    size_t n = std::min<size_t>(remaining, x->Memory.Length);
    std::memcpy(buf, os.out.data() + os.outPos, n);
    os.outPos += n;
    x->Compression = TWCP_JPEG;
    // A piece of a JPEG stream does not fall on row boundaries, so the row size is 0 and each
    // piece reports the size of the whole page.
    x->BytesPerRow = 0;
    x->Columns = static_cast<TW_UINT32>(page->width());
    x->Rows = static_cast<TW_UINT32>(page->height());
    x->XOffset = x->YOffset = 0;
    x->BytesWritten = static_cast<TW_UINT32>(n);
  } else {
    size_t bpr = static_cast<size_t>(os.raw->width) * 3;
    // Only whole rows are delivered. At 100 pixels a row takes 300 bytes, so a 1,000-byte buffer
    // gets 3 rows and 900 bytes; a buffer smaller than one row is refused.
    size_t rows = std::min<size_t>(os.raw->height - os.rawRow, x->Memory.Length / bpr);
    if (rows == 0) return fail(TWCC_BADVALUE);
    std::memcpy(buf, os.raw->rgb.data() + static_cast<size_t>(os.rawRow) * bpr, rows * bpr);
    x->Compression = TWCP_NONE;
    x->BytesPerRow = static_cast<TW_UINT32>(bpr);
    x->Columns = static_cast<TW_UINT32>(os.raw->width);
    x->Rows = static_cast<TW_UINT32>(rows);
    x->XOffset = 0;
    x->YOffset = static_cast<TW_UINT32>(os.rawRow);
    x->BytesWritten = static_cast<TW_UINT32>(rows * bpr);
    os.rawRow += static_cast<int>(rows);
    os.outPos += rows * bpr;
  }
  ++os.strips;
  os.state = 7;
  line["bytes"] = x->BytesWritten;
  // The strip that completes the page returns TWRC_XFERDONE itself: 50 rows in strips of 20 arrive
  // as 20, 20 and 10, and the third call reports the end.
  bool done = jpeg ? os.outPos == os.out.size() : os.rawRow == os.raw->height;
  if (done) {
    os.xferDone = true;
    return ok(TWRC_XFERDONE);
  }
  return ok();
}

Result nativeXfer(OpenSource& os, TW_MEMREF data, json& line) {
  // A native transfer hands over the whole page in one call, so unlike memoryXfer it cannot
  // continue from state 7.
  if (os.state != 6) return fail(TWCC_SEQERROR);
  if (capCurrent(os, ICAP_XFERMECH) != TWSX_NATIVE) return fail(TWCC_SEQERROR);
  auto* out = static_cast<TW_HANDLE*>(data);
  if (!out) return fail(TWCC_BADVALUE);
  auto page = os.src->currentPage();
  if (!page || !page->ok()) {
    if (page) line["error"] = page->error();
    return fail(TWCC_OPERATIONERROR);
  }
  // A cancel moves on to 7, while a failure leaves the source in 6.
  if (TW_UINT16 fault = knobFault(os)) {
    os.xferDone = true;
    if (fault == TWRC_CANCEL) {
      os.state = 7;
      return ok(TWRC_CANCEL);
    }
    return fail(TWCC_OPERATIONERROR);
  }
  Bytes dib;
  std::string error;
  if (!page->dib(dib, error)) {
    line["error"] = error;
    return fail(TWCC_OPERATIONERROR);
  }
  // The bitmap is copied into a handle because dib ends with this call. The handle is unlocked
  // before it is passed on, and the application then owns it and frees it, as TWAIN lays down.
  TW_HANDLE h = memAllocate(static_cast<TW_UINT32>(dib.size()));
  auto* p = h ? static_cast<uint8_t*>(memLock(h)) : nullptr;
  if (!p) return fail(TWCC_LOWMEMORY);
  std::memcpy(p, dib.data(), dib.size());
  memUnlock(h);
  *out = h;
  os.xferDone = true;
  os.state = 7;
  line["bytes"] = dib.size();
  return ok(TWRC_XFERDONE);
}

Result setupMemXfer(OpenSource& os, TW_MEMREF data) {
  if (os.state < 4 || os.state > 6) return fail(TWCC_SEQERROR);
  auto* s = static_cast<TW_SETUPMEMXFER*>(data);
  if (!s) return fail(TWCC_BADVALUE);
  s->MinBufSize = 1;
  // States no upper limit; memoryXfer works with whatever length the application gives it. The
  // preferred size comes from the source's configuration.
  s->MaxBufSize = TWON_DONTCARE32;
  s->Preferred = os.src->config().preferredSize;
  return ok();
}

// ---- Dispatch. --------------------------------------------------------------------------------

Result sourceCall(OpenSource& os, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, json& line) {
  // Only picks the handler; each handler checks the state and the data pointer itself. A
  // combination not listed here ends as TWCC_BADPROTOCOL.
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY:
        return capability(os, msg, data, line);
      case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) return enable(os, data);
        if (msg == MSG_DISABLEDS) return disable(os, data);
        return fail(TWCC_BADPROTOCOL);
      case DAT_EVENT:
        if (msg == MSG_PROCESSEVENT) return processEvent(os, data, line);
        return fail(TWCC_BADPROTOCOL);
      case DAT_PENDINGXFERS:
        return pendingXfers(os, msg, data, line);
      case DAT_SETUPMEMXFER:
        if (msg == MSG_GET) return setupMemXfer(os, data);
        return fail(TWCC_BADPROTOCOL);
      default:
        return fail(TWCC_BADPROTOCOL);
    }
  }
  if (dg == DG_IMAGE && msg == MSG_GET) {
    switch (dat) {
      case DAT_IMAGEINFO:
        return imageInfo(os, data);
      case DAT_IMAGEMEMXFER:
        return memoryXfer(os, data, line);
      case DAT_IMAGENATIVEXFER:
        return nativeXfer(os, data, line);
      default:
        break;
    }
  }
  return fail(TWCC_BADPROTOCOL);
}

TW_UINT16 entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  Dsm& d = dsm();
  json line;
  line["dg"] = dg == DG_CONTROL ? json("DG_CONTROL") : dg == DG_IMAGE ? json("DG_IMAGE") : json(dg);
  line["dat"] = nameOr(datName(dat), dat);
  line["msg"] = nameOr(msgName(msg), msg);
  // DAT_STATUS reports, it does not change the codes it reports.
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    // This branch comes before the check of origin, so a status query is answered without one.
    int before = d.sessionState();
    auto* st = static_cast<TW_STATUS*>(data);
    Result r;
    OpenSource* os = nullptr;
    if (dest) {
      auto it = d.open.find(dest->Id);
      os = it == d.open.end() ? nullptr : it->second.get();
    }
    if (!st)
      r = fail(TWCC_BADVALUE);
    else if (dest && !os)
      r = fail(TWCC_BADDEST);
    else {
      st->ConditionCode = os ? os->lastCc : d.lastCc;
      st->Data = 0;
      line["status"] = st->ConditionCode;
    }
    // A failed query is noted in the manager's code only, and a successful one changes neither
    // code, so asking twice gives the same answer.
    if (r.rc != TWRC_SUCCESS) d.lastCc = r.cc;
    line["rc"] = r.rc;
    line["cc"] = r.cc;
    line["states"] = {before, d.sessionState()};
    logLine(line);
    return r.rc;
  }
  Result r;
  int before = d.sessionState(), after = before;
  if (!origin) {
    r = fail(TWCC_BADVALUE);
  } else if (dest) {
    auto it = d.open.find(dest->Id);
    if (it == d.open.end()) {
      // Below state 3 no source can be open, so the order of calls is at fault; otherwise the Id
      // names a source that is not open.
      r = fail(d.state < 3 ? TWCC_SEQERROR : TWCC_BADDEST);
    } else {
      // This reference stays valid during the call because MSG_CLOSEDS, which destroys the object,
      // is reached only without a destination.
      OpenSource& os = *it->second;
      line["source"] = os.src->identity.ProductName;
      before = os.state;
      r = sourceCall(os, dg, dat, msg, data, line);
      after = os.state;
      // The source keeps its own copy, so calls to other sources do not overwrite it. The
      // manager's copy below follows every call.
      os.lastCc = r.cc;
    }
  } else if (dg != DG_CONTROL) {
    r = fail(TWCC_BADPROTOCOL);
  } else if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
    r = openDsm(origin, data);
  } else if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
    r = closeDsm();
  } else if (dat == DAT_IDENTITY) {
    r = identity(msg, data, line);
  } else if (dat == DAT_ENTRYPOINT && msg == MSG_GET) {
    r = entryPoint(data);
  } else if (datName(dat) && (dat == DAT_CAPABILITY || dat == DAT_USERINTERFACE || dat == DAT_EVENT ||
                              dat == DAT_PENDINGXFERS || dat == DAT_SETUPMEMXFER)) {
    r = fail(d.state < 3 ? TWCC_SEQERROR : TWCC_BADDEST);  // a source triplet without a source
  } else {
    r = fail(TWCC_BADPROTOCOL);
  }
  // For a named source the log shows that source's own states. Without one the session state is
  // worked out again, since the call may have opened or closed a source.
  if (!dest) after = d.sessionState();
  d.lastCc = r.cc;
  line["rc"] = r.rc;
  line["cc"] = r.cc;
  line["states"] = {before, after};
  logLine(line);
  // Closed only after the line for this call is written. A refused MSG_CLOSEDSM keeps the log open
  // for the calls that follow.
  if (dat == DAT_PARENT && msg == MSG_CLOSEDSM && r.rc == TWRC_SUCCESS) logClose();
  return r.rc;
}

}  // namespace
}  // namespace twdsm

extern "C" TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data) {
  // The caller uses a plain C interface, so no exception may cross it. One that escapes, such as
  // std::bad_alloc, becomes TWRC_FAILURE, and TWCC_BUMMER can then be read with DAT_STATUS when no
  // source is named.
  try {
    return twdsm::entry(origin, dest, dg, dat, msg, data);
  } catch (...) {
    twdsm::dsm().lastCc = TWCC_BUMMER;
    return TWRC_FAILURE;
  }
}
