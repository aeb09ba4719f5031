#include "launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "handles.h"
#include "process.h"
#include "utf.h"

namespace pw {

INT_PTR launchProgram(LPCWSTR verb, LPCWSTR program, const std::vector<std::wstring>& arguments, LPCWSTR directory,
                      INT) {
  if (verb != nullptr && *verb != L'\0' && std::wcscmp(verb, L"open") != 0) return SE_ERR_NOASSOC;
  if (program == nullptr || *program == L'\0') return SE_ERR_FNF;
  std::wstring path = program;
  std::replace(path.begin(), path.end(), L'\\', L'/');
  // Only a path names the program: a bare name is not looked up anywhere.
  if (path.find(L'/') == std::wstring::npos) return SE_ERR_FNF;
  std::string file = wideToUtf8(path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return SE_ERR_FNF;
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) return SE_ERR_ACCESSDENIED;

  // CreateProcessW splits the line by the Windows rules, which the quoting undoes exactly; no
  // shell ever sees it.
  std::wstring line = quoteCommandLineArgument(path);
  for (const std::wstring& a : arguments) line += L" " + quoteCommandLineArgument(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &si, &pi)) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return SE_ERR_FNF;
    if (err == ERROR_ACCESS_DENIED) return SE_ERR_ACCESSDENIED;
    return SE_ERR_OOM;
  }
  // The program lives on by itself; the platform collects it when it ends.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 42;
}

}  // namespace pw
