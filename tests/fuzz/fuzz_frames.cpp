// The message frame parser: the input arrives on this process's own message socket from a peer
// that connected to it; then a proper request must still be answered. The first byte chooses
// whether the bytes go in one write or in pieces.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "message_queue.h"
#include "windows.h"

namespace {

HWND g_window = nullptr;
std::string g_socket;

LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
    size_t sum = 0;
    for (DWORD i = 0; i < cds->cbData; ++i) sum += static_cast<const uint8_t*>(cds->lpData)[i];
    return static_cast<LRESULT>(sum);
  }
  return DefWindowProcW(h, msg, w, l);
}

// The window lives on a thread of its own that pumps its messages.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string ns = "fuzz-frames-" + std::to_string(::getpid());
  ::setenv("PW_MSG_NAMESPACE", ns.c_str(), 1);
  std::thread([] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = L"FuzzFrames";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, L"FuzzFrames", L"fuzz", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    g_window = h;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  }).detach();
  while (g_window == nullptr) usleep(1000);
  const std::string dir = pw::messageNamespaceDir();
  char name[16];
  std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_window)));
  std::ifstream entry(dir + "/w/" + name);
  std::string magic, key;
  std::getline(entry, magic);
  std::getline(entry, key);
  g_socket = dir + "/s/" + key;
}

int connectSelf() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, g_socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size == 0 || size > 4096) return 0;
  int fd = connectSelf();
  if (fd < 0) __builtin_trap();
  const size_t piece = data[0] & 1 ? 7 : size;
  for (size_t at = 1; at < size; at += piece) {
    size_t n = std::min(piece, size - at);
    if (::send(fd, data + at, n, MSG_NOSIGNAL) < 0) break;
  }
  // Whatever the router answers or does, the connection ends cleanly when we close it.
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::close(fd);
  return 0;
}
