// cadrel: loads the shell library from its own folder and hands it the main thread.
// Exit value: StartCadrel's result, or 3 when the library or its entry point is missing.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The folder of this program with symbolic links resolved, as Qt's applicationDirPath sees
// it, so the library and the application folder are the same for both.
std::string ownFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int main() {
  const std::string folder = ownFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "cadrel: cannot find the program's own folder\n");
    return 3;
  }
  const std::string library = folder + "/libCadrel.so";
  // Loaded by absolute path only, never from the library search path; never unloaded, since
  // Qt's exit handlers still run code of it.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "cadrel: cannot load %s: %s\n", library.c_str(), ::dlerror());
    return 3;
  }
  using Start = int (*)();
  auto start = reinterpret_cast<Start>(::dlsym(handle, "StartCadrel"));
  if (!start) {
    std::fprintf(stderr, "cadrel: %s has no StartCadrel\n", library.c_str());
    return 3;
  }
  return start();
}
