#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace pw {

namespace {

template <class Buffer>
std::string readInto(const std::string& path, Buffer& out, size_t maxBytes, bool* opened) {
  out.clear();
  if (opened != nullptr) *opened = false;
  // Opening a FIFO or a device can block for ever (a FIFO waits for its writer), so the path
  // is checked first and opened without blocking; the check is made again on what was opened,
  // in case the path was replaced in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "open " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return path + " is not a regular file";
  }
  if (opened != nullptr) *opened = true;
  // A file that is larger already is refused from its size, before a byte of it is read; the
  // read below still stops at the limit for a file that grows meanwhile.
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    return path + " is larger than " + std::to_string(maxBytes) + " bytes";
  }
  std::string err;
  try {
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        err = "read " + path + ": " + std::strerror(errno);
        break;
      }
      if (r == 0) break;
      if (static_cast<size_t>(r) > maxBytes - out.size()) {
        err = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        break;
      }
      out.insert(out.end(), buf, buf + r);
    }
  } catch (const std::exception& e) {
    err = "read " + path + ": " + e.what();
  }
  ::close(fd);
  if (!err.empty()) {
    out.clear();
    out.shrink_to_fit();
  }
  return err;
}

}  // namespace

std::string readWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes, bool* opened) {
  return readInto(path, out, maxBytes, opened);
}

std::string readWholeFile(const std::string& path, std::string& out, size_t maxBytes, bool* opened) {
  return readInto(path, out, maxBytes, opened);
}

bool writeAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace pw
