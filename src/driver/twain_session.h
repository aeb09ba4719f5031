// driver's way of issuing TWAIN triplets: the loaded manager, the application identity, the
// manager's memory functions (or heap blocks without them) and the open source, with the
// source's TWAIN state kept from every return code so that only legal triplets are sent.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "twain.h"
#include "windows.h"

namespace driver {

// A fault of the wrapper: a container or item type other than expected, missing data, memory
// that cannot be had. It ends the scan run with the error report.
struct TwainFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TwainSession {
 public:
  ~TwainSession();

  // Loads the manager by absolute path from folder: libTWAINDSM.so, else libTWAIN_32.so.
  bool load(const std::string& folder);
  bool open(HWND parent);  // MSG_OPENDSM, then DAT_ENTRYPOINT when offered
  void closeManager();     // closes the source first when one is open, then MSG_CLOSEDSM
  void unload();

  TW_UINT16 call(bool toSource, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);

  // Sources.
  bool defaultSource(TW_IDENTITY& out);
  std::vector<TW_IDENTITY> allSources();
  bool openSource(const TW_IDENTITY& id);
  void setDefault();
  bool sourceOpen() const { return sourceState_ >= 4; }
  int sourceState() const { return sourceState_; }
  const TW_IDENTITY& source() const { return source_; }
  // Leaves the source the legal way: ends or resets pending transfers, disables, closes.
  void releaseSource();
  void resetPending();  // state 6 or 7 -> 5
  void disable();       // state 5 -> 4

  // Memory: the manager's functions when it offers them, heap blocks otherwise.
  TW_HANDLE alloc(size_t size);
  void* lock(TW_HANDLE h);
  void unlock(TW_HANDLE h);
  void release(TW_HANDLE h);

  // Capabilities.
  TW_UINT16 resetAll();
  TW_UINT16 setOne(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item);
  // MSG_GET with a FIX32 range (-1000..1000) and the answer read as an enumeration of FIX32;
  // anything else is a fault. Returns the items and the current index.
  void queryFix32Enumeration(TW_UINT16 cap, std::vector<TW_UINT32>& items, TW_UINT32& current);
  // The current transfer mechanism (MSG_GETCURRENT; an enumeration or a one-value answer).
  TW_UINT16 currentXferMech();

  TW_UINT16 enable(HWND parent);  // MSG_ENABLEDS without the source's interface
  // MSG_PROCESSEVENT: the return code, and the source's message in twMessage.
  TW_UINT16 processEvent(MSG& msg, TW_UINT16& twMessage);
  TW_UINT16 pendingGet(TW_UINT16& count);
  TW_UINT16 endXfer(TW_UINT16& count);
  TW_UINT16 setupMemXfer(TW_SETUPMEMXFER& setup);
  TW_UINT16 imageInfo(TW_IMAGEINFO& info);
  TW_UINT16 memXfer(TW_IMAGEMEMXFER& xfer);
  TW_UINT16 nativeXfer(TW_HANDLE& dib);

 private:
  void* lib_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  TW_IDENTITY app_{};
  TW_ENTRYPOINT ep_{};
  bool memory_ = false;
  bool managerOpen_ = false;
  HWND parent_ = nullptr;
  TW_IDENTITY source_{};
  int sourceState_ = 3;
};

}  // namespace driver
