// Processes, the program's own path and its command line.
// Programs are started by path; a name without a folder is looked for beside the running
// executable, then in the current folder, and a ".exe" suffix is dropped when the program
// without it exists. Paths may be written with '\' or '/'.
#pragma once

#include <string>

#include "handles.h"
#include "win32_types.h"

using HLOCAL = void*;

#define CREATE_NO_WINDOW 0x08000000
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define STARTF_USESHOWWINDOW 0x00000001
#define STILL_ACTIVE 259

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The command line is split as CommandLineToArgvW splits it; the child receives those arguments
// as its argv. When applicationName is null the first argument names the program. A first
// argument that names the program as "x.exe" reaches it as "x" when the file run is x. The child
// inherits the environment (environment must be null), standard input, output and error, and no
// other descriptor. currentDirectory may be null.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// Ends the process at once; its exit code becomes exitCode.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// STILL_ACTIVE while it runs; its exit status once ended (128 + signal number when a signal
// other than TerminateProcess ended it).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
DWORD GetCurrentProcessId();

// Only the running program's own module is known (null, or what GetModuleHandle(null) returns).
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// Full path of the running executable. A short buffer gets size - 1 characters and a zero, and
// the result is size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// The program's arguments written as one Windows command line, quoted so that
// CommandLineToArgvW gives them back unchanged.
LPWSTR GetCommandLineW();
// Splits by the Windows rules; the result is one block to be released with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc);
HLOCAL LocalFree(HLOCAL memory);

namespace pw {
// Gives the running process the name that ps and top show (at most 15 bytes), whatever name it was
// started under: a program started through /proc/self/exe or a descriptor would show as "exe" or
// a number. Threads started afterwards carry it too.
void nameThisProcess(const char* name);

// One argument quoted so that CommandLineToArgvW gives it back unchanged (the inverse of the
// splitting, for programs that build command lines for CreateProcessW).
std::wstring quoteCommandLineArgument(const std::wstring& arg);
}  // namespace pw
