/*
 * Drives the application side of a TWAIN session through a manager library loaded at run time.
 * Requests go through call(), and sourceState_ follows the TWAIN states: 3 closed, 4 open, 5
 * enabled, 6 transfer ready, 7 transferring. The usual order is load(), open(), openSource(),
 * capability settings, enable(), processEvent() until a transfer is ready, then transfers each
 * finished by endXfer(). Closing walks the same states back down. Containers exchanged with the
 * source use the manager's memory functions where it offers them, otherwise the C heap.
 */
#include "twain_session.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace driver {

// The manager must be closed first, because closing it still calls into the library that unload()
// removes.
TwainSession::~TwainSession() {
  closeManager();
  unload();
}

bool TwainSession::load(const std::string& folder) {
  // Only the program's own folder: never the search path or the current folder.
  if (folder.empty() || folder[0] != '/') return false;
  for (const char* name : {"libTWAINDSM.so", "libTWAIN_32.so"}) {
    std::string path = folder + "/" + name;
    // RTLD_NOW resolves the library's functions here, so one with unmet dependencies fails now and
    // not in the middle of a scan.
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib_) break;
  }
  if (!lib_) return false;
  entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(lib_, "DSM_Entry"));
  if (!entry_) {
    dlclose(lib_);
    // Clearing the handle keeps unload() from closing the same library a second time.
    lib_ = nullptr;
    return false;
  }
  return true;
}

void TwainSession::unload() {
  if (lib_) dlclose(lib_);
  lib_ = nullptr;
  entry_ = nullptr;
}

// A null destination addresses the manager itself; otherwise the request goes to the open source.
// entry_ must be set, so load() has to succeed before anything here is called.
TW_UINT16 TwainSession::call(bool toSource, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  return entry_(&app_, toSource ? &source_ : nullptr, dg, dat, msg, data);
}

bool TwainSession::open(HWND parent) {
  app_ = TW_IDENTITY{};
  app_.Version.MajorNum = 1;
  app_.Version.MinorNum = 0;
  app_.Version.Language = TWLG_ENGLISH;
  app_.Version.Country = TWCY_UNITEDKINGDOM;
  std::strcpy(app_.Version.Info, "v1.0");
  app_.ProtocolMajor = 2;
  app_.ProtocolMinor = 3;
  // DF_APP2 declares a TWAIN 2 application, which is what lets the manager offer its memory
  // functions below.
  app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(app_.Manufacturer, "Ostrel Works");
  std::strcpy(app_.ProductFamily, "OW Scan");
  std::strcpy(app_.ProductName, "OW Soft Scan");
  parent_ = parent;
  HWND p = parent;
  if (call(false, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &p) != TWRC_SUCCESS) return false;
  managerOpen_ = true;
  ep_ = TW_ENTRYPOINT{};
  ep_.Size = sizeof ep_;
  // A manager without an entry point table does not fail the open. All four functions are needed,
  // since a handle from one allocator cannot be locked or freed by another; if one is missing,
  // alloc() and its companions use the C heap.
  memory_ = call(false, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &ep_) == TWRC_SUCCESS && ep_.DSM_MemAllocate &&
            ep_.DSM_MemFree && ep_.DSM_MemLock && ep_.DSM_MemUnlock;
  return true;
}

void TwainSession::closeManager() {
  if (!managerOpen_) return;
  // The source has to be closed while the manager is still open, as its close request goes through
  // the manager.
  releaseSource();
  HWND p = parent_;
  call(false, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &p);
  managerOpen_ = false;
}

bool TwainSession::defaultSource(TW_IDENTITY& out) {
  out = TW_IDENTITY{};
  return call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &out) == TWRC_SUCCESS;
}

std::vector<TW_IDENTITY> TwainSession::allSources() {
  std::vector<TW_IDENTITY> list;
  TW_IDENTITY id{};
  for (TW_UINT16 rc = call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
       rc == TWRC_SUCCESS && list.size() < 1000; rc = call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id))
    list.push_back(id);
  return list;
}

bool TwainSession::openSource(const TW_IDENTITY& id) {
  // The manager writes into a copy, so the caller's identity stays as it was and source_ changes
  // only once the open has succeeded.
  TW_IDENTITY src = id;
  if (call(false, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &src) != TWRC_SUCCESS) return false;
  source_ = src;
  sourceState_ = 4;
  return true;
}

void TwainSession::setDefault() {
  TW_IDENTITY src = source_;
  call(false, DG_CONTROL, DAT_IDENTITY, MSG_SET, &src);
}

// Brings a source in state 6 or 7 back to 5. With two more pages waiting in state 7, endXfer()
// gives count 2 and state 6, and the reset then drops both. With none waiting, endXfer() already
// leads to 5 and the reset is skipped.
void TwainSession::resetPending() {
  if (sourceState_ == 7) {
    TW_UINT16 count = 0;
    endXfer(count);
  }
  if (sourceState_ == 6) {
    TW_PENDINGXFERS px{};
    if (call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &px) == TWRC_SUCCESS) sourceState_ = 5;
  }
}

void TwainSession::disable() {
  if (sourceState_ != 5) return;
  TW_USERINTERFACE ui{FALSE, FALSE, parent_};
  if (call(true, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS) sourceState_ = 4;
}

// Steps down one state at a time, and each step moves sourceState_ only when the call succeeds. If
// the source refuses to be disabled it stays in 5, and the close is not attempted.
void TwainSession::releaseSource() {
  if (sourceState_ < 4) return;
  resetPending();
  disable();
  if (sourceState_ == 4) {
    TW_IDENTITY src = source_;
    if (call(false, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &src) == TWRC_SUCCESS) sourceState_ = 3;
  }
}

TW_HANDLE TwainSession::alloc(size_t size) {
  // calloc may return null for size 0, which would look like a failure, so at least one byte is
  // requested.
  TW_HANDLE h = memory_ ? ep_.DSM_MemAllocate(static_cast<TW_UINT32>(size)) : std::calloc(size ? size : 1, 1);
  if (!h) throw TwainFault("memory cannot be allocated");
  return h;
}

void* TwainSession::lock(TW_HANDLE h) {
  // Without the manager's functions the handle is the pointer itself, and unlock() has nothing to
  // do.
  void* p = memory_ ? ep_.DSM_MemLock(h) : h;
  if (!p) throw TwainFault("memory cannot be locked");
  return p;
}

void TwainSession::unlock(TW_HANDLE h) {
  if (memory_) ep_.DSM_MemUnlock(h);
}

void TwainSession::release(TW_HANDLE h) {
  // Null is accepted, so callers can pass back whatever container a call left behind.
  if (!h) return;
  if (memory_)
    ep_.DSM_MemFree(h);
  else
    std::free(h);
}

TW_UINT16 TwainSession::resetAll() {
  TW_CAPABILITY cap{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
  TW_UINT16 rc = call(true, DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &cap);
  release(cap.hContainer);  // a container that comes back is the source's
  return rc;
}

TW_UINT16 TwainSession::setOne(TW_UINT16 capNo, TW_UINT16 itemType, TW_UINT32 item) {
  TW_HANDLE mine = alloc(sizeof(TW_ONEVALUE));
  auto* one = static_cast<TW_ONEVALUE*>(lock(mine));
  one->ItemType = itemType;
  one->Item = item;
  unlock(mine);
  TW_CAPABILITY cap{capNo, TWON_ONEVALUE, mine};
  TW_UINT16 rc = call(true, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
  release(mine);
  // A source may answer with a container of its own. The comparison frees that one too, without
  // freeing ours twice.
  if (cap.hContainer != mine) release(cap.hContainer);
  return rc;
}

// Sends a range from -1000 to 1000 with the query and expects an enumeration back in a different
// container. items receives raw FIX32 bits, and current receives an index into them, not a value.
// Anything else throws TwainFault.
void TwainSession::queryFix32Enumeration(TW_UINT16 capNo, std::vector<TW_UINT32>& items, TW_UINT32& current) {
  TW_HANDLE mine = alloc(sizeof(TW_RANGE));
  auto* r = static_cast<TW_RANGE*>(lock(mine));
  r->ItemType = TWTY_FIX32;
  r->MinValue = twFix32ToItem(twFix32FromDouble(-1000));
  r->MaxValue = twFix32ToItem(twFix32FromDouble(1000));
  r->StepSize = twFix32ToItem(twFix32FromDouble(1));
  r->DefaultValue = r->CurrentValue = 0;
  unlock(mine);
  TW_CAPABILITY cap{capNo, TWON_RANGE, mine};
  call(true, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
  TW_HANDLE answer = cap.hContainer;
  // Faults are collected as text and thrown at the end, after both containers have been released.
  std::string fault;
  items.clear();
  current = 0;
  if (!answer || answer == mine) {
    fault = "the source gave no enumeration";
  } else if (cap.ConType != TWON_ENUMERATION) {
    fault = "an enumeration was expected, the source answered container type " + std::to_string(cap.ConType);
  } else {
    auto* e = static_cast<TW_ENUMERATION*>(lock(answer));
    if (e->ItemType != TWTY_FIX32) {
      fault = "FIX32 items were expected, the source answered item type " + std::to_string(e->ItemType);
    } else if (e->NumItems > 65536) {
      fault = "an enumeration of " + std::to_string(e->NumItems) + " items";
    } else {
      current = e->CurrentIndex;
      for (TW_UINT32 i = 0; i < e->NumItems; ++i) {
        TW_UINT32 v;
        // ItemList is a byte array, so each item is copied out by offset; item 3 starts at byte
        // 12.
        std::memcpy(&v, e->ItemList + 4 * i, 4);
        items.push_back(v);
      }
    }
    unlock(answer);
  }
  release(mine);
  if (answer != mine) release(answer);
  if (!fault.empty()) throw TwainFault(fault);
}

TW_UINT16 TwainSession::currentXferMech() {
  TW_CAPABILITY cap{ICAP_XFERMECH, TWON_DONTCARE16, nullptr};
  TW_UINT16 rc = call(true, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap);
  if (rc != TWRC_SUCCESS || !cap.hContainer) {
    release(cap.hContainer);
    throw TwainFault("the source gave no transfer mechanism");
  }
  TW_UINT16 value = 0;
  std::string fault;
  auto* p = static_cast<uint8_t*>(lock(cap.hContainer));
  TW_UINT16 itemType;
  // The item type is the first field of both container layouts read below, so it can be checked
  // before choosing between them.
  std::memcpy(&itemType, p, 2);
  if (itemType != TWTY_UINT16) {
    fault = "the transfer mechanism has item type " + std::to_string(itemType);
  } else if (cap.ConType == TWON_ONEVALUE) {
    value = static_cast<TW_UINT16>(reinterpret_cast<TW_ONEVALUE*>(p)->Item);
  } else if (cap.ConType == TWON_ENUMERATION) {
    auto* e = reinterpret_cast<TW_ENUMERATION*>(p);
    if (e->CurrentIndex >= e->NumItems)
      fault = "the enumeration's current index lies outside it";
    else
      std::memcpy(&value, e->ItemList + 2 * e->CurrentIndex, 2);
  } else {
    fault = "the transfer mechanism came in container type " + std::to_string(cap.ConType);
  }
  unlock(cap.hContainer);
  release(cap.hContainer);
  if (!fault.empty()) throw TwainFault(fault);
  return value;
}

TW_UINT16 TwainSession::enable(HWND parent) {
  TW_USERINTERFACE ui{FALSE, FALSE, parent};
  TW_UINT16 rc = call(true, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  // TWRC_CHECKSTATUS also means enabled: the source could not hide its own interface but is
  // running, so it must be disabled later.
  if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) sourceState_ = 5;
  return rc;
}

TW_UINT16 TwainSession::processEvent(MSG& msg, TW_UINT16& twMessage) {
  TW_EVENT ev{&msg, MSG_NULL};
  TW_UINT16 rc = call(true, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
  twMessage = ev.TWMessage;
  // Only the transfer-ready message changes the state; other messages, such as a close request,
  // are left to the caller through twMessage.
  if (rc == TWRC_DSEVENT && twMessage == MSG_XFERREADY) sourceState_ = 6;
  return rc;
}

TW_UINT16 TwainSession::pendingGet(TW_UINT16& count) {
  TW_PENDINGXFERS px{};
  TW_UINT16 rc = call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &px);
  count = px.Count;
  return rc;
}

TW_UINT16 TwainSession::endXfer(TW_UINT16& count) {
  TW_PENDINGXFERS px{};
  TW_UINT16 rc = call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &px);
  count = px.Count;
  // Any non-zero count means another page, including 0xFFFF for an unknown number, so the source
  // is ready again (6). Zero returns it to enabled (5).
  if (rc == TWRC_SUCCESS) sourceState_ = count ? 6 : 5;
  return rc;
}

TW_UINT16 TwainSession::setupMemXfer(TW_SETUPMEMXFER& setup) {
  setup = TW_SETUPMEMXFER{};
  return call(true, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
}

TW_UINT16 TwainSession::imageInfo(TW_IMAGEINFO& info) {
  info = TW_IMAGEINFO{};
  return call(true, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
}

// xfer is passed on as the caller filled it, because it describes the buffer that receives the
// strip.
TW_UINT16 TwainSession::memXfer(TW_IMAGEMEMXFER& xfer) {
  TW_UINT16 rc = call(true, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
  // A strip, a cancel or a failure after a strip leave the source transferring (state 7);
  // ending the transfer is legal from 6 and 7 alike.
  if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE || rc == TWRC_CANCEL) sourceState_ = 7;
  return rc;
}

TW_UINT16 TwainSession::nativeXfer(TW_HANDLE& dib) {
  dib = nullptr;
  TW_UINT16 rc = call(true, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
  // Even a finished or cancelled transfer stays in 7 until endXfer() is called. A returned DIB
  // belongs to the caller, who frees it with release().
  if (rc == TWRC_XFERDONE || rc == TWRC_SUCCESS || rc == TWRC_CANCEL) sourceState_ = 7;
  return rc;
}

}  // namespace driver
