/*
 * Looks up a component code and gives its install state and program path, from the list file or,
 * without one, from a search of PATH. MsiLocateComponentW checks the arguments, takes state and
 * path from lookup, then fits the path into the caller's buffer. Nothing is cached: the
 * environment and the list are read again at each lookup, so a change shows at the next call.
 */
#include "msi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <string>

#include "utf.h"

namespace {

constexpr const wchar_t* kWordComponent = L"{C0AC079D-A84B-4CBD-8DBA-F1BB44146899}";

bool equalNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Folders are tried from left to right and the first executable regular file wins; the result is
// empty when none fits.
std::string onPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t colon = all.find(':', start);
    if (colon == std::string::npos) colon = all.size();
    std::string dir = all.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir[0] != '/') continue;  // a relative PATH entry would depend on the current folder
    std::string cand = dir + "/" + name;
    struct stat st {};
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return {};
}

// State and path of a component; INSTALLSTATE_UNKNOWN when it is not listed.
INSTALLSTATE lookup(const std::wstring& code, std::wstring& path) {
  const char* list = std::getenv("PW_COMPONENTS");
  if (list == nullptr) {
    if (!equalNoCase(code, kWordComponent)) return INSTALLSTATE_UNKNOWN;
    // Each name gets a full search of PATH, so lowriter is preferred even when soffice sits in an
    // earlier folder.
    for (const char* name : {"lowriter", "soffice"}) {
      std::string found = onPath(name);
      if (!found.empty()) {
        path = pw::utf8ToWide(found);
        return INSTALLSTATE_LOCAL;
      }
    }
    return INSTALLSTATE_UNKNOWN;
  }
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    if (!equalNoCase(pw::utf8ToWide(line.substr(0, t1)), code)) continue;
    std::string stateText = line.substr(t1 + 1, t2 - t1 - 1);
    char* end = nullptr;
    long state = std::strtol(stateText.c_str(), &end, 10);
    // A state that is not wholly a number, such as "3x", makes the line count as absent, so a
    // later line for the same code can still match.
    if (stateText.empty() || *end != '\0') continue;
    path = pw::utf8ToWide(line.substr(t2 + 1));
    return static_cast<INSTALLSTATE>(state);
  }
  return INSTALLSTATE_UNKNOWN;
}

}  // namespace

INSTALLSTATE MsiLocateComponentW(LPCWSTR component, LPWSTR pathBuffer, LPDWORD pathChars) {
  if (component == nullptr || (pathBuffer != nullptr && pathChars == nullptr)) return INSTALLSTATE_INVALIDARG;
  std::wstring path;
  INSTALLSTATE state = lookup(component, path);
  if (state == INSTALLSTATE_UNKNOWN) return state;
  if (pathChars == nullptr) return state;
  DWORD room = *pathChars;
  *pathChars = static_cast<DWORD>(path.size());
  if (pathBuffer == nullptr) return state;
  // The terminator needs a place too: a path of 10 characters needs room for 11, so room 10 gives
  // INSTALLSTATE_MOREDATA, with *pathChars already set to 10.
  if (room <= path.size()) {
    if (room > 0) pathBuffer[0] = L'\0';
    return INSTALLSTATE_MOREDATA;
  }
  std::wmemcpy(pathBuffer, path.c_str(), path.size() + 1);
  return state;
}
