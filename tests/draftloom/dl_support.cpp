/*
 * Gives a test its own folder and environment, and reads back what other processes leave in files.
 * TempDir and ScopedEnv undo their changes in their destructors, so a setting that points into a
 * folder is declared after it and restored before it goes. waitForLines polls with readFile until
 * a writer has finished enough lines.
 */
#include "dl_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace dltest {

TempDir::TempDir() {
  const char* base = std::getenv("PW_TEST_TMP");
  if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string tmpl = std::string(base) + "/draftloom-test.XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable copy that ends in a zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // An empty path_ marks a failed creation; the destructor then removes nothing.
  if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Folders a test made unwritable are opened up again so that they can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // had_ keeps an unset variable apart from an empty one, so that the destructor puts back the
  // right state.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

void writeFile(const std::string& path, const std::string& text, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link exists too.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> waitForLines(const std::string& path, size_t lines, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<std::string> out;
  for (;;) {
    out.clear();
    std::string text;
    if (readFile(path, text)) {
      std::istringstream in(text);
      std::string line;
      // Only whole lines count: a writer may be in the middle of one.
      while (std::getline(in, line))
        if (!in.eof()) out.push_back(line);
    }
    // The file is read at least once, even when ms is 0.
    if (out.size() >= lines || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string programDir() {
  char buf[4096];
  // readlink adds no zero, so the length comes from n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

}  // namespace dltest
