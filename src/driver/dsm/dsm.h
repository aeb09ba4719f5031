// The stand-in TWAIN data source manager (libTWAINDSM.so). Its one export is DSM_Entry; the
// window layer it posts through is the loading program's own (see src/platform).
#pragma once

#include "twain.h"

namespace twdsm {

// The private message with which an enabled source wakes its application's message loop;
// MSG_PROCESSEVENT turns it into the source's message. wParam is the source's Id, lParam the
// enable it belongs to. It lies apart from the system's own WM_APP messages.
constexpr unsigned kWakeMessage = 0x8000 + 0x3A00;

}  // namespace twdsm

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest,
                                                                      TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                                                      TW_MEMREF data);
