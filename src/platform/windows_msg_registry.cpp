// Windows and messages across processes: the window entries of the namespace folder, process
// liveness and the clean-up of what dead processes left.
// How the parts work together: windows_msg_internal.h.
#include "windows_msg_internal.h"

namespace pw::detail {

namespace {

std::string hex8(uint32_t v) {
  char b[9];
  snprintf(b, sizeof b, "%08x", v);
  return b;
}

bool readSmallFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxEntryBytes) break;
  }
  ::close(fd);
  return out.size() <= kMaxEntryBytes;
}

std::string entryPath(uint32_t id) { return nsDir() + "/w/" + hex8(id); }

std::string formatEntry(const Entry& e) {
  std::string s = "PWWIN1\n" + e.procKey + "\n" + std::to_string(e.threadSerial) + "\n" + std::to_string(e.cls.size()) +
                  " " + std::to_string(e.title.size()) + "\n";
  return s + e.cls + e.title;
}

bool parseEntry(const std::string& s, Entry& e) {
  size_t pos = 0;
  auto line = [&](std::string& out) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) return false;
    out = s.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string magic, serial, lens;
  if (!line(magic) || magic != "PWWIN1" || !line(e.procKey) || !isKeyText(e.procKey) || !line(serial) || !line(lens))
    return false;
  unsigned long long ser = 0, clsLen = 0, titleLen = 0;
  if (sscanf(serial.c_str(), "%llu", &ser) != 1) return false;
  if (sscanf(lens.c_str(), "%llu %llu", &clsLen, &titleLen) != 2) return false;
  if (clsLen > s.size() || titleLen > s.size() || pos + clsLen + titleLen != s.size()) return false;
  e.threadSerial = ser;
  e.cls = s.substr(pos, clsLen);
  e.title = s.substr(pos + clsLen, titleLen);
  return true;
}

// Names in one folder of the namespace.
std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

void removeOldTemp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
  if (age > kStaleTempAge) ::unlink(path.c_str());
}

}  // namespace

uint32_t toId(HWND hwnd) {
  uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
  return v > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(v);
}

HWND toHwnd(uint32_t id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

bool isKeyText(const std::string& key) {
  if (key.empty() || key.size() > 24) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

std::wstring lowerText(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

std::wstring wideOf(LPCWSTR s) { return s != nullptr ? std::wstring(s) : std::wstring(); }

std::wstring wideOf(LPCSTR s) { return s != nullptr ? pw::utf8ToWide(s) : std::wstring(); }

bool readEntry(uint32_t id, Entry& e) {
  if (id == 0 || nsDir().empty()) return false;
  std::string text;
  return readSmallFile(entryPath(id), text) && parseEntry(text, e);
}

// Written beside and renamed into place, so a reader sees the old entry or the new one.
bool writeEntry(uint32_t id, const Entry& e) {
  std::string tmp = nsDir() + "/w/.t-" + e.procKey + "-" + hex8(id);
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = formatEntry(e);
  bool ok = writeAllFd(fd, text.data(), text.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), entryPath(id).c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void removeEntry(uint32_t id) { ::unlink(entryPath(id).c_str()); }

// Unique within the namespace: a counter under a lock, never handing out 0 or a live handle.
uint32_t allocateHwnd() {
  std::string path = nsDir() + "/hwnd.counter";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return 0;
    }
  }
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  unsigned long v = 0;
  if (n <= 0 || sscanf(buf, "%lx", &v) != 1) v = 0x000A0000;  // first handle of a new namespace
  uint32_t id = static_cast<uint32_t>(v);
  struct stat st {};
  for (int tries = 0; tries < 1000; ++tries) {
    ++id;
    if (id == 0) id = 1;
    if (::lstat(entryPath(id).c_str(), &st) != 0) break;
  }
  std::string text = hex8(id) + "\n";
  bool ok = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  ::close(fd);  // releases the lock
  return ok ? id : 0;
}

bool processAlive(const std::string& key) {
  if (!isKeyText(key) || nsDir().empty()) return false;
  std::string path = nsDir() + "/p/" + key;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  if (rc != 0) return true;  // cannot tell: treat as alive rather than delete a live peer's files
  return fl.l_type != F_UNLCK;
}

void removeDeadProcessFiles(const std::string& key) {
  if (!isKeyText(key)) return;
  ::unlink((nsDir() + "/s/" + key).c_str());
  ::unlink((nsDir() + "/p/" + key).c_str());
}

// A process that was killed leaves its lock file, its socket and its window entries behind.
// The next process of the namespace removes them: a lock file that nobody holds is a dead
// process's, and so is every file named for it.
void removeStaleEntries() {
  const std::string dir = nsDir();
  if (dir.empty()) return;
  for (const std::string& n : folderNames(dir + "/p")) {
    if (n[0] == '.')
      removeOldTemp(dir + "/p/" + n);
    else if (isKeyText(n) && !processAlive(n))
      removeDeadProcessFiles(n);
  }
  // A socket is bound only after its lock file is in place.
  struct stat st {};
  for (const std::string& n : folderNames(dir + "/s"))
    if (isKeyText(n) && ::lstat((dir + "/p/" + n).c_str(), &st) != 0) ::unlink((dir + "/s/" + n).c_str());
  for (const std::string& n : folderNames(dir + "/w")) {
    if (n[0] == '.') {
      removeOldTemp(dir + "/w/" + n);
      continue;
    }
    unsigned long id = 0;
    char rest = 0;
    if (n.size() != 8 || sscanf(n.c_str(), "%8lx%c", &id, &rest) != 1) continue;
    Entry e;
    if (readEntry(static_cast<uint32_t>(id), e) && !processAlive(e.procKey)) removeEntry(static_cast<uint32_t>(id));
  }
}

}  // namespace pw::detail
