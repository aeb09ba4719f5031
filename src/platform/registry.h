// The current user's registry as a typed key/value store in one file.
//
// Only HKEY_CURRENT_USER is there. The store is the file named by PW_REGISTRY_FILE, else
// registry.json in the per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config, then
// "pagewright/"). Every call reads the file afresh, so processes share it; a change is written
// whole beside it (mode 0600) and renamed into place under a lock, so a reader sees the old store
// or the new one. A store that cannot be read as one is never overwritten: writes then fail.
//
// Key and value names compare without regard to case. Text values are wide text: their byte
// counts are counted in WCHAR of this platform, terminating zero included, as on Windows.
#pragma once

#include <functional>
#include <string>

#include "handles.h"
#include "win32_types.h"

struct HKEY__ {
  int unused;
};
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define ERROR_MORE_DATA 234L
#define ERROR_BADDB 1009L
#define ERROR_CANTWRITE 1013L

// ERROR_FILE_NOT_FOUND when the key does not exist, ERROR_BADDB when the store cannot be read.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens the key, creating it and its missing parents; ERROR_CANTWRITE when the store cannot be
// written. Class, options and security are accepted and not used.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
// As on Windows: with data null only the type and size are given; a buffer too small gives
// ERROR_MORE_DATA and the size needed. A missing value is ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// ERROR_ACCESS_DENIED for a key opened without KEY_SET_VALUE; ERROR_CANTWRITE when the store
// cannot be written. REG_DWORD needs 4 bytes.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegCloseKey(HKEY key);

namespace pw {

// The store's file as the calls above use it.
std::string registryFilePath();

// Called after every value the store has written (key path as opened, value name), in order.
// For tests that check what was written and in which order; an empty function removes it.
void setRegistryWriteObserver(std::function<void(const std::wstring& key, const std::wstring& value)> observer);

}  // namespace pw
