// Messages and fixed values shared by the platform tests and their peer program.
#pragma once

#include "windows.h"

constexpr UINT kRequest = WM_APP + 1;       // wParam: reply slot, lParam: requester's window
constexpr UINT kLongRequest = WM_APP + 10;  // answered only after a nested wait
constexpr UINT kProgress = WM_APP + 11;     // posted, wParam: count
constexpr UINT kRecord = WM_APP + 12;       // sent while the receiver waits; answered 55
constexpr UINT kNestedReady = WM_APP + 14;  // the receiver has entered its nested wait
constexpr UINT kCallBack = WM_APP + 21;     // lParam: caller's window, sent back to meanwhile
constexpr UINT kSentDuringWait = WM_APP + 22;
constexpr UINT kPostedDuringWait = WM_APP + 23;
constexpr UINT kDieNow = WM_APP + 30;
constexpr UINT kDestroySelf = WM_APP + 31;  // the host destroys its window and lives on
constexpr UINT kPing = WM_APP + 40;         // answered wParam + 1
// The title a test window takes at the second tick of its timer 7 (post-quit waits for it).
inline constexpr const wchar_t* kTwoTicksTitle = L"PwTwoTicks";
constexpr UINT kStop = WM_APP + 99;
constexpr ULONG_PTR kReplyRecord = WM_APP + 901;

// What check-args must receive after its role, each argument as written here.
inline const char* const kExpectedArgs[] = {"with space", "tail\\", "quo\"te", "", "plain", "a\\\\b", "中文"};
