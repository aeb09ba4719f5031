// Reading INI files as the Windows private-profile functions do: section and key names are
// case-insensitive, lines starting with ';' are comments, names and values are trimmed and a
// value in matching quotes loses them; the first matching section and key count. A missing
// file, section or key gives the default. Files are UTF-8 (a byte-order mark is skipped).
#pragma once

#include "win32_types.h"

// Copies the value (or the default, trailing blanks removed) into buffer, at most size - 1
// characters and a terminating zero; returns the characters copied. Listing sections or keys
// (a null section or key) is not offered: the result is then the default.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName);
// The leading integer of the value (decimal, or hexadecimal after "0x"); a negative number or a
// value that is not a number reads 0; a missing key gives the default.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
