// The store is one JSON object: {"HKEY_CURRENT_USER": {"<key path>": {"<value>": {"type": n,
// "text"|"number"|"hex": ...}}}}. Key paths are kept as first written, joined by '\'.
#include "registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc_internal.h"
#include "utf.h"

using nlohmann::json;

namespace {

// The hive member is looked up by this exact spelling; only the key and value names below it are
// compared without regard to case.
constexpr const char* kHive = "HKEY_CURRENT_USER";
// 16 MiB. loadStore checks the limit after each chunk it reads and then reports the store as Bad,
// so a huge file is not read to its end.
constexpr size_t kMaxStoreBytes = 16u << 20;

// What a handle stands for. It holds a path and not a pointer into the JSON, because each call
// loads the store again; a handle therefore outlives the removal of its key from the file.
struct OpenKey {
  std::wstring path;  // below HKEY_CURRENT_USER, without leading or trailing '\'
  REGSAM access = 0;
};

// One mutex guards the handle table, the counter and the observer. It does not cover the store
// file, which changeStore protects with a file lock.
struct State {
  std::mutex mutex;
  std::map<uintptr_t, OpenKey> keys;
  // Handles count up by 4 and are not reused after closing, so a stale handle is reported as
  // unknown and does not reach some newer key.
  uintptr_t next = 0x4000;
  std::function<void(const std::wstring&, const std::wstring&)> observer;
};

// The open keys and the observer. Process-wide, as Windows keeps it for a process: the calls that
// reach it carry no context.
State& state() {
  // Never deleted, so calls made while static objects are being destroyed still find it.
  static State* s = new State;
  return *s;
}

// For comparing only. It maps one character at a time by the current C locale; the stored names
// keep their own spelling.
std::wstring lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// "a\\b\\" -> "a\b"; empty parts are dropped as the registry does with doubled separators.
std::wstring normalise(std::wstring_view path) {
  std::wstring out;
  size_t i = 0;
  // Each turn takes the part between i and the next separator. For "\a\\b" the parts are "", "a",
  // "" and "b"; the empty ones have j == i and add nothing, leaving "a\b".
  while (i < path.size()) {
    size_t j = path.find(L'\\', i);
    if (j == std::wstring_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out += L'\\';
      out.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

// The key path a handle names; nothing for an unknown handle.
std::optional<OpenKey> keyOf(HKEY key) {
  // The predefined handle has no entry in the table; its empty path stands for the hive itself
  // throughout this code.
  if (key == HKEY_CURRENT_USER) return OpenKey{L"", KEY_ALL_ACCESS};
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == s.keys.end()) return std::nullopt;
  // A copy, so the caller can go on using it after the lock is released even if another thread
  // closes the handle.
  return it->second;
}

// Does not look at the store: callers make sure first that the key exists. Opening one key twice
// gives two handles, each with its own access rights.
HKEY addKey(const std::wstring& path, REGSAM access) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  uintptr_t v = s.next;
  s.next += 4;
  s.keys[v] = OpenKey{path, access};
  return reinterpret_cast<HKEY>(v);
}

// A null or empty sub names the base key itself. A leading separator does not make sub absolute:
// "Software" with "\Acme" gives "Software\Acme".
std::wstring join(const std::wstring& base, LPCWSTR sub) {
  std::wstring rel = normalise(sub != nullptr ? std::wstring_view(sub) : std::wstring_view());
  if (base.empty()) return rel;
  if (rel.empty()) return base;
  return base + L"\\" + rel;
}

// Missing still yields a usable empty store, so reads find nothing in it and writes create the
// file. Bad stops both.
enum class Load { Ok, Missing, Bad };

Load loadStore(const std::string& path, json& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out = json::object();
    // Only an absent file or folder counts as Missing. Any other failure, such as denied
    // permission, is Bad, so that changeStore does not replace a store it could not read.
    return errno == ENOENT ? Load::Missing : Load::Bad;
  }
  std::string text;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxStoreBytes) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return Load::Bad;
  // An empty file is taken as an empty store; the parser would reject it as invalid JSON.
  if (text.empty()) {
    out = json::object();
    return Load::Ok;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests for.
  out = json::parse(text, nullptr, false);
  if (out.is_discarded() || !out.is_object()) return Load::Bad;
  auto hive = out.find(kHive);
  if (hive != out.end() && !hive->is_object()) return Load::Bad;
  return Load::Ok;
}

// The key's object in the store, matched without regard to case; null when absent.
json* findKey(json& store, const std::wstring& path) {
  // Keys are not nested: the whole path "A\B" is one member name of the hive, so a lookup is a
  // linear scan over all keys. The pointer leads into store and is good only while store lives and
  // that member stays.
  auto hive = store.find(kHive);
  if (hive == store.end()) return nullptr;
  std::wstring want = lower(path);
  for (auto it = hive->begin(); it != hive->end(); ++it)
    if (lower(pw::utf8ToWide(it.key())) == want) return it->is_object() ? &it.value() : nullptr;
  return nullptr;
}

// A null name means the key's default value, which is stored under the empty name.
json* findValue(json& keyObject, LPCWSTR name) {
  std::wstring want = lower(name != nullptr ? name : L"");
  for (auto it = keyObject.begin(); it != keyObject.end(); ++it)
    if (lower(pw::utf8ToWide(it.key())) == want) return it->is_object() ? &it.value() : nullptr;
  return nullptr;
}

// Works upwards until it meets a folder that exists, then creates on the way back. For "/a/b/c/f"
// with only "/a" present, it makes "/a/b" and then "/a/b/c".
bool makeParents(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = file.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!makeParents(dir)) return false;
  // EEXIST is a success, since another process may have made the folder after the stat above.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Read, change and write back under an exclusive lock beside the store. The change returns false
// to leave the store as it is.
LSTATUS changeStore(const std::function<bool(json&)>& change) {
  std::string path = pw::registryFilePath();
  if (!makeParents(path)) return ERROR_CANTWRITE;
  std::string lockPath = path + ".lock";
  // The lock is on a separate file because the rename below puts a new file in the store's place;
  // a lock on the store would stay with the old one. It is held from reading to renaming, so two
  // writers cannot lose each other's changes.
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return ERROR_CANTWRITE;
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Closing the descriptor releases the flock, so every return below unlocks, and the successful
  // one does so only after the rename.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lockFd};

  json store;
  if (loadStore(path, store) == Load::Bad) return ERROR_BADDB;
  if (!change(store)) return ERROR_SUCCESS;
  std::string text = store.dump(2) + "\n";
  // It lies in the store's folder, so the rename stays within one file system. A leftover of that
  // name is removed first, because O_EXCL would refuse it.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ERROR_CANTWRITE;
  // The data must be on disk before the rename, or a power cut could leave the store's name on an
  // incomplete file.
  bool ok = pw::detail::writeAllFd(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  // close comes first in the condition so that it runs even when writing failed; its own error
  // also counts as a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// Needs no lock: the rename swaps whole files, so a reader gets either the old or the new one.
LSTATUS readStore(json& store) {
  Load l = loadStore(pw::registryFilePath(), store);
  return l == Load::Bad ? ERROR_BADDB : ERROR_SUCCESS;
}

}  // namespace

namespace pw {

// Worked out again on each call, so a changed environment also moves the handles already open to
// the new file.
std::string registryFilePath() {
  const char* env = std::getenv("PW_REGISTRY_FILE");
  if (env != nullptr && *env != '\0') return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.config";
  }
  return base + "/pagewright/registry.json";
}

void setRegistryWriteObserver(std::function<void(const std::wstring&, const std::wstring&)> observer) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.observer = std::move(observer);
}

}  // namespace pw

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = keyOf(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::wstring path = join(base->path, subKey);
  // The hive itself can be opened even when there is no store file, so nothing is read for it.
  if (!path.empty()) {
    json store;
    if (LSTATUS rc = readStore(store); rc != ERROR_SUCCESS) return rc;
    if (findKey(store, path) == nullptr) return ERROR_FILE_NOT_FOUND;
  }
  *result = addKey(path, access);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = keyOf(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::wstring path = join(base->path, subKey);
  bool created = false;
  if (!path.empty()) {
    // The existence check runs inside the file lock, so of two processes creating the same key
    // only one sees it as created. Even for an existing key this path needs the lock file, and so
    // a writable folder.
    LSTATUS rc = changeStore([&](json& store) {
      if (findKey(store, path) != nullptr) return false;
      json& hive = store[kHive];
      if (!hive.is_object()) hive = json::object();
      // Each missing level becomes a key of its own, as on Windows.
      std::wstring prefix;
      // i goes up to path.size() itself so that the last level is handled too. "A\B\C" yields the
      // prefixes "A" at i = 1, "A\B" at 3 and "A\B\C" at 5.
      for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != L'\\') continue;
        prefix = path.substr(0, i);
        if (findKey(store, prefix) == nullptr) hive[pw::wideToUtf8(prefix)] = json::object();
      }
      created = true;
      return true;
    });
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = addKey(path, access);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  auto k = keyOf(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  json store;
  if (LSTATUS rc = readStore(store); rc != ERROR_SUCCESS) return rc;
  json* keyObject = k->path.empty() ? nullptr : findKey(store, k->path);
  if (keyObject == nullptr) return ERROR_FILE_NOT_FOUND;
  json* value = findValue(*keyObject, valueName);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;

  DWORD t = 0;
  std::vector<BYTE> bytes;
  // A value edited by hand into the wrong shape is a damaged store, never a crash.
  try {
    // A missing type reads as 0, which is REG_NONE and takes the hex branch; a type that is not a
    // number throws and ends as ERROR_BADDB.
    t = value->value("type", 0u);
    if (t == REG_SZ || t == REG_EXPAND_SZ) {
      std::wstring text = pw::utf8ToWide(value->value("text", std::string()));
      const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
      // The + 1 takes in the terminating zero that c_str() guarantees. "Hi" gives 3 *
      // sizeof(WCHAR) bytes, which is 12 where WCHAR has four.
      bytes.assign(p, p + (text.size() + 1) * sizeof(WCHAR));
    } else if (t == REG_DWORD) {
      DWORD d = value->value("number", 0u);
      const BYTE* p = reinterpret_cast<const BYTE*>(&d);
      bytes.assign(p, p + sizeof d);
    } else {
      std::string hex = value->value("hex", std::string());
      auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      // Two digits make a byte, the high one first: "1f" is 1 * 16 + 15 = 31.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return ERROR_BADDB;
        bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
      }
    }
  } catch (const json::exception&) {
    return ERROR_BADDB;
  }
  // Set before the size is checked, so the caller learns the type with ERROR_MORE_DATA as well.
  if (type != nullptr) *type = t;
  if (size == nullptr) return ERROR_SUCCESS;
  // size is both input and output, so the caller's room is saved before the needed size replaces
  // it. With room 4 for 12 bytes, the caller gets ERROR_MORE_DATA and 12, and data stays
  // untouched.
  DWORD room = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  auto k = keyOf(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if ((k->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (k->path.empty()) return ERROR_ACCESS_DENIED;  // no values on the hive itself
  if (size > 0 && data == nullptr) return ERROR_INVALID_PARAMETER;
  // The whole value is built before changeStore is called, so bad arguments are refused without
  // touching the file.
  json value{{"type", type}};
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // Up to the first zero or the end of the bytes given, whichever comes first.
    std::wstring text;
    const auto* w = reinterpret_cast<const WCHAR*>(data);
    // The division drops an incomplete last character. The length is tested before w[i], so null
    // data with size 0 gives an empty text and is not read.
    for (size_t i = 0; i < size / sizeof(WCHAR) && w[i] != L'\0'; ++i) text += w[i];
    value["text"] = pw::wideToUtf8(text);
  } else if (type == REG_DWORD) {
    if (size != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
    DWORD d;
    std::memcpy(&d, data, sizeof d);
    value["number"] = d;
  } else {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (DWORD i = 0; i < size; ++i) {
      hex += digits[data[i] >> 4];
      hex += digits[data[i] & 15];
    }
    value["hex"] = hex;
  }
  std::wstring name = valueName != nullptr ? valueName : L"";
  LSTATUS rc = changeStore([&](json& store) {
    // The key may have left the file since it was opened, as each call reads the store afresh; it
    // is then made again under the handle's path.
    json* keyObject = findKey(store, k->path);
    if (keyObject == nullptr) {
      json& hive = store[kHive];
      if (!hive.is_object()) hive = json::object();
      keyObject = &hive[pw::wideToUtf8(k->path)];
      *keyObject = json::object();
    }
    // A value keeps the spelling of its name from when it was first written.
    std::string stored = pw::wideToUtf8(name);
    std::wstring want = lower(name);
    for (auto it = keyObject->begin(); it != keyObject->end(); ++it)
      if (lower(pw::utf8ToWide(it.key())) == want) stored = it.key();
    (*keyObject)[stored] = value;
    return true;
  });
  if (rc != ERROR_SUCCESS) return rc;
  std::function<void(const std::wstring&, const std::wstring&)> observer;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copied under the lock but called outside it, so the observer may itself use these functions;
    // keyOf would otherwise wait for ever on the same mutex.
    observer = s.observer;
  }
  // Gets the name as the caller spelled it, which can differ in case from the one stored.
  if (observer) observer(k->path, name);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Closing a handle a second time, or closing null, finds no entry and gives
  // ERROR_INVALID_HANDLE.
  return s.keys.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
