/*
 * Reads single values from INI files, as text or as a number. The four public calls share lookup,
 * which loads the whole file, converts it from UTF-8 and scans it for the section and key; they
 * differ in text type and in how they hand over the result. A file that cannot be read counts the
 * same as a missing key: the caller gets its default. Nothing is kept between calls, so edits to
 * the file show at the next read.
 */
#include "profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>

#include "ipc_internal.h"
#include "utf.h"

namespace {

// 16 MiB, that is 16777216 bytes; it bounds the memory one lookup can take for the file's bytes.
constexpr size_t kMaxIniBytes = 16u << 20;

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// A carriage return is dropped at the end as well, so files with CRLF line ends read like those
// with LF.
std::wstring_view trim(std::wstring_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == L'\r')) s.remove_suffix(1);
  return s;
}

bool equalNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Appends the file's bytes to out. On false, out may hold a part of the file and must not be used.
bool readFile(const std::string& path, std::string& out) {
  // Only a regular file is a settings file: opening a FIFO would block until it has a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since the stat. The fstat
  // that follows checks the file really opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxIniBytes) {
      ok = false;  // not a settings file; read as if missing
      break;
    }
  }
  ::close(fd);
  return ok;
}

std::string pathOf(std::wstring_view fileName) {
  std::string p = pw::wideToUtf8(fileName);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The value of key in the first section named section, or nothing.
std::optional<std::wstring> lookup(LPCWSTR section, LPCWSTR key, LPCWSTR fileName) {
  if (section == nullptr || key == nullptr || fileName == nullptr) return std::nullopt;
  std::string bytes;
  if (!readFile(pathOf(fileName), bytes)) return std::nullopt;
  // The byte order mark would otherwise stick to the first line and hide a section header there.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::wstring text = pw::utf8ToWide(bytes);
  std::wstring_view wantSection = trim(section), wantKey = trim(key);
  bool inSection = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find(L'\n', pos);
    if (nl == std::wstring::npos) nl = text.size();
    std::wstring_view line = trim(std::wstring_view(text).substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line.front() == L';') continue;
    if (line.front() == L'[') {
      // Any header ends the search once the wanted section was entered, so a key further down is
      // not found even under a second header of the same name.
      if (inSection) break;  // later sections of the same name do not count
      size_t close = line.find(L']');
      // A header without its closing bracket takes the rest of the line as its name.
      std::wstring_view name = trim(line.substr(1, close == std::wstring_view::npos ? line.npos : close - 1));
      inSection = equalNoCase(name, wantSection);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find(L'=');
    // Lines without '=' are skipped, and the first match of a repeated key wins.
    if (eq == std::wstring_view::npos || !equalNoCase(trim(line.substr(0, eq)), wantKey)) continue;
    std::wstring_view value = trim(line.substr(eq + 1));
    // One matching pair of quotes is removed after trimming, so blanks inside them survive. The
    // length test leaves a lone quote as it is.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // An empty value is still a found one: "key=" gives an empty string, not the default.
    return std::wstring(value);
  }
  return std::nullopt;
}

// Null becomes an empty string, and trailing spaces are dropped from the default but not tabs.
std::wstring fallback(LPCWSTR defaultValue) {
  std::wstring d = defaultValue != nullptr ? defaultValue : L"";
  while (!d.empty() && d.back() == L' ') d.pop_back();
  return d;
}

// Reads a leading number and ignores what follows: "12abc" gives 12, "0x1F" gives 31. Text without
// digits and negative numbers give 0.
UINT parseProfileInt(const std::wstring& s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'-' || s[i] == L'+')) negative = s[i++] == L'-';
  unsigned base = 10;
  if (i + 1 < s.size() && s[i] == L'0' && (s[i + 1] == L'x' || s[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  uint64_t v = 0;
  bool any = false;
  for (; i < s.size(); ++i) {
    wchar_t c = s[i];
    unsigned d;
    if (c >= L'0' && c <= L'9')
      d = static_cast<unsigned>(c - L'0');
    else if (base == 16 && c >= L'a' && c <= L'f')
      d = static_cast<unsigned>(c - L'a' + 10);
    else if (base == 16 && c >= L'A' && c <= L'F')
      d = static_cast<unsigned>(c - L'A' + 10);
    else
      break;
    any = true;
    // Capped at each step, so a long row of digits cannot overflow v: 4294967296 and anything
    // larger give 0xFFFFFFFF.
    v = std::min<uint64_t>(v * base + d, 0xFFFFFFFFull);
  }
  if (!any || negative) return 0;
  return static_cast<UINT>(v);
}

std::wstring wide(LPCSTR s) { return pw::utf8ToWide(s); }

}  // namespace

// Returns the characters copied, without the terminator: "hello" with size 4 stores "hel" and
// returns 3. A null section, key or file name gives the default.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::optional<std::wstring> found = lookup(section, key, fileName);
  std::wstring value = found ? *found : fallback(defaultValue);
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::wmemcpy(buffer, value.data(), n);
  buffer[n] = L'\0';
  return static_cast<DWORD>(n);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::wstring s, k, d, f;
  if (section != nullptr) s = wide(section);
  if (key != nullptr) k = wide(key);
  if (defaultValue != nullptr) d = wide(defaultValue);
  if (fileName != nullptr) f = wide(fileName);
  // Null pointers are passed on as null, not as empty strings, so lookup refuses them as it does
  // for the wide call.
  std::optional<std::wstring> found =
      lookup(section != nullptr ? s.c_str() : nullptr, key != nullptr ? k.c_str() : nullptr,
             fileName != nullptr ? f.c_str() : nullptr);
  std::string value = pw::wideToUtf8(found ? *found : fallback(d.c_str()));
  // The cut moves back to the start of a UTF-8 character. For "aé" (61 C3 A9) and size 3, n starts
  // at 2, the byte there continues a character, so n becomes 1 and just "a" is stored.
  size_t n = std::min<size_t>(value.size(), size - 1);
  while (n > 0 && n < value.size() && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// The default serves only a key that is not found; one whose value is no number gives 0. A
// negative default comes back converted to UINT, -1 as 0xFFFFFFFF.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  std::optional<std::wstring> found = lookup(section, key, fileName);
  return found ? parseProfileInt(*found) : static_cast<UINT>(defaultValue);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  // Null is handled before the conversion to wide text; the result is the default, as in the wide
  // call.
  if (section == nullptr || key == nullptr || fileName == nullptr) return static_cast<UINT>(defaultValue);
  std::wstring s = wide(section), k = wide(key), f = wide(fileName);
  return GetPrivateProfileIntW(s.c_str(), k.c_str(), defaultValue, f.c_str());
}
