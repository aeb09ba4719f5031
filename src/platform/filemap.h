// Named file mappings on POSIX shared memory. Names live in this user's message namespace;
// a "Global\" or "Local\" prefix is accepted and ignored. The mapping's real size is what a
// whole view covers, and VirtualQuery reports it for any address inside a view.
#pragma once

#include "handles.h"
#include "win32_types.h"

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

#define MEM_COMMIT 0x00001000
#define MEM_MAPPED 0x00040000

// Only mappings backed by the paging file (hFile INVALID_HANDLE_VALUE) are offered. When a
// mapping of that name exists already it is returned (GetLastError gives ERROR_ALREADY_EXISTS);
// it grows to the requested size and never shrinks. The name goes away when the creator closes
// its handle; views that are still mapped stay valid.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
// Null when no mapping of that name exists.
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

// bytes 0 maps from the offset to the end of the mapping. Offsets are multiples of the page size.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

// Describes the view that holds address: RegionSize counts the bytes from the page of address
// to the exact end of the view. Returns 0 for memory that is not a view of a mapping.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);
