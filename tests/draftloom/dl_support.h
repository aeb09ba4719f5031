// Small helpers of the Draftloom tests: private folders, environment settings that are undone,
// whole files, and waiting for a file that another process writes.
#pragma once

#include <string>
#include <vector>

namespace dltest {

// A fresh folder under PW_TEST_TMP (or TMPDIR, /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with a null value, removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

bool readFile(const std::string& path, std::string& out);
void writeFile(const std::string& path, const std::string& text, int mode = 0644);
bool exists(const std::string& path);
// Lines of a file once it has at least `lines` of them; what there is after ms otherwise.
std::vector<std::string> waitForLines(const std::string& path, size_t lines, int ms = 20000);
// Folder of the running test program.
std::string programDir();

}  // namespace dltest
