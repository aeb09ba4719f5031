/*
 * Maps the Win32 process calls onto posix_spawn, waitid and pidfds, and converts between Windows
 * command lines and argument lists. CreateProcessW splits the command line, finds the file, starts
 * it and returns handles to a ProcessObject and a ThreadObject that refers to it; waiting,
 * terminating and reading the exit code reach the process through processOf. A child's status can
 * be collected just once, so checkEnded keeps it in the object, under its mutex. A child still
 * running when its object goes moves to a process-wide list that the next CreateProcessW sweeps.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "ipc_internal.h"
#include "utf.h"

extern char** environ;

#ifndef P_PIDFD
// For system headers that lack the macro. It is a plain number then, hence the casts to idtype_t
// where it is used.
#define P_PIDFD 3
#endif

namespace pw::detail {
namespace {

// Gives -1 when the kernel refuses the call. That is no error for the callers: they test pidfd >=
// 0 and otherwise work with the pid.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Children whose handles were closed while they still ran: collected later so they do not stay
// behind as zombies.
struct Orphans {
  // Guards list, since handles may be closed on one thread while another starts a program. Each
  // entry is a pid and its pidfd (-1 without one), and the list owns that descriptor.
  std::mutex mutex;
  std::vector<std::pair<pid_t, int>> list;
};

// Process-wide: the children are the process's, whoever started them, and the calls that
// start and close them carry no context.
Orphans& orphans() {
  // Allocated once and not destroyed, so a ProcessObject that goes during program exit still finds
  // a live list and mutex.
  static Orphans* o = new Orphans;
  return *o;
}

// True when the child is gone, collected here or earlier, so its pid must not be used afterwards.
// The exit status is dropped.
bool reapNoHang(pid_t pid, int pidfd) {
  siginfo_t info{};
  int rc = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG)
                      : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  if (rc != 0) return errno == ECHILD;  // somebody else collected it
  // With WNOHANG, waitid also returns 0 when the child still runs; si_pid, zeroed beforehand, then
  // stays 0.
  return info.si_pid != 0;
}

void sweepOrphans() {
  Orphans& o = orphans();
  std::lock_guard<std::mutex> lock(o.mutex);
  auto& l = o.list;
  l.erase(std::remove_if(l.begin(), l.end(),
                         [](const std::pair<pid_t, int>& p) {
                           // Collecting comes before closing, because waitid still needs the
                           // pidfd. Entries that still run stay listed for the next sweep.
                           if (!reapNoHang(p.first, p.second)) return false;
                           if (p.second >= 0) ::close(p.second);
                           return true;
                         }),
          l.end());
}

std::wstring exePathWide() {
  char buf[4096];
  // readlink writes no terminator, so the returned length alone marks the end of the path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return pw::utf8ToWide(std::string_view(buf, static_cast<size_t>(n)));
}

// A fixed value that stands for the program's own module. It is compared in moduleFileName and not
// dereferenced.
HMODULE selfModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000)); }

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The Windows rules: the program name ends at the next quote when it starts with one, else at a
// blank; then 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n and
// a literal quote, other backslashes stay, and "" inside quotes is one literal quote.
std::vector<std::wstring> splitCommandLine(std::wstring_view s) {
  std::vector<std::wstring> out;
  size_t i = 0, n = s.size();
  std::wstring arg;
  if (n > 0 && s[0] == L'"') {
    // In the program name a backslash is an ordinary character, so "C:\dir\" in quotes ends at the
    // second quote and keeps both backslashes.
    for (i = 1; i < n && s[i] != L'"'; ++i) arg += s[i];
    if (i < n) ++i;
  } else {
    for (; i < n && !isBlank(s[i]); ++i) arg += s[i];
  }
  // Pushed even when empty, so the result has at least one element and callers may use front().
  out.push_back(arg);
  for (;;) {
    while (i < n && isBlank(s[i])) ++i;
    if (i >= n) break;
    arg.clear();
    bool quoted = false;
    while (i < n) {
      wchar_t c = s[i];
      if (isBlank(c) && !quoted) break;
      if (c == L'\\') {
        size_t slashes = 0;
        while (i < n && s[i] == L'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && s[i] == L'"') {
          // For an even count the quote is left in place, and the next round of the loop treats it
          // as a toggle. Two backslashes and a quote thus give one backslash and switch quoting;
          // three give one backslash and a literal quote.
          arg.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // The doubled quote leaves quoting switched on: "a""b" is the single argument a"b.
        if (quoted && i + 1 < n && s[i + 1] == L'"') {
          arg += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // An argument written as "" arrives here empty and is kept, so empty arguments survive the
    // splitting.
    out.push_back(arg);
  }
  return out;
}

// The inverse of the argument part of splitCommandLine. Text without blanks or quotes stays bare,
// backslashes included; an empty argument must become "" or it would vanish in the splitting.
std::wstring quoteArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < a.size() && a[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == a.size()) {
      r.append(slashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      // Doubling keeps the backslashes and the extra one escapes the quote: a\"b is written with
      // three backslashes before its quote.
      r.append(slashes * 2 + 1, L'\\');
      r += L'"';
    } else {
      r.append(slashes, L'\\');
      r += a[i];
    }
  }
  r += L'"';
  return r;
}

// The first argument is split by simpler rules without backslash escapes, so quoteArgument would
// alter it: its doubled backslashes would stay doubled.
std::wstring quoteProgramName(std::wstring a) {
  a.erase(std::remove(a.begin(), a.end(), L'"'), a.end());  // the name cannot hold a quote
  if (a.empty() || a.find_first_of(L" \t") != std::wstring::npos) return L"\"" + a + L"\"";
  return a;
}

// The kernel gives the arguments as strings that each end in a zero byte. They are cut there, so
// two zeros in a row yield an empty argument, which quoteArgument then writes as "".
std::wstring buildCommandLine() {
  std::string raw;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == '\0') {
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += L' ';
    std::wstring w = pw::utf8ToWide(args[i]);
    line += i == 0 ? quoteProgramName(w) : quoteArgument(w);
  }
  return line;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool hasExeSuffix(const std::string& p) { return p.size() > 4 && strcasecmp(p.c_str() + p.size() - 4, ".exe") == 0; }

// The program as this system names it (possibly "x.exe", possibly with '\') to a file to run.
std::string resolveProgram(const std::wstring& name) {
  std::string p = pw::wideToUtf8(name);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> candidates;
  if (hasExeSuffix(p)) candidates.push_back(p.substr(0, p.size() - 4));
  candidates.push_back(p);
  for (const std::string& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (isExecutableFile(c)) return c;
      continue;
    }
    std::string beside = executableDir() + "/" + c;
    if (isExecutableFile(beside)) return beside;
    if (isExecutableFile("./" + c)) return "./" + c;
  }
  return {};
}

}  // namespace

// Asks without blocking whether the child has ended and, the first time it has, records the exit
// code. The mutex keeps two threads from both collecting it: the loser would get ECHILD and lose
// the real status.
bool ProcessObject::checkEnded() {
  std::lock_guard<std::mutex> lock(mutex);
  if (ended) return true;
  siginfo_t info{};
  int rc = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG)
                      : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  if (rc != 0) {
    if (errno != ECHILD) return false;
    // Collected elsewhere; its status is lost.
    ended = true;
    exitCode = terminated ? terminateCode : 0;
    return true;
  }
  if (info.si_pid == 0) return false;
  ended = true;
  // A child that exits by itself keeps its own status even if TerminateProcess was called just
  // before. One ended by a signal gets terminateCode if terminated is set, else 128 plus the
  // signal: 139 for signal 11.
  if (info.si_code == CLD_EXITED)
    exitCode = static_cast<DWORD>(info.si_status);
  else
    exitCode = terminated ? terminateCode : static_cast<DWORD>(128 + info.si_status);
  return true;
}

// A child that still runs is not killed. Its pid and pidfd pass to the orphans list, hence the
// early return that leaves the descriptor open.
ProcessObject::~ProcessObject() {
  if (!ended && !reapNoHang(pid, pidfd)) {
    Orphans& o = orphans();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.list.emplace_back(pid, pidfd);
    return;
  }
  if (pidfd >= 0) ::close(pidfd);
}

// A thread handle leads to its process, so waiting on hThread waits for the whole process. Other
// handles give null.
std::shared_ptr<ProcessObject> processOf(HANDLE handle) {
  auto object = findHandle(handle);
  if (auto p = std::dynamic_pointer_cast<ProcessObject>(object)) return p;
  if (auto t = std::dynamic_pointer_cast<ThreadObject>(object)) return t->process;
  return nullptr;
}

}  // namespace pw::detail

using namespace pw::detail;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation) {
  // Ended orphans are collected here, so their number does not grow with each program started.
  sweepOrphans();
  if (processInformation == nullptr || (applicationName == nullptr && commandLine == nullptr)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (environment != nullptr) {
    setLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::wstring> args;
  if (commandLine != nullptr && *commandLine != L'\0') args = splitCommandLine(commandLine);
  if (applicationName == nullptr && (args.empty() || args.front().empty())) {
    setLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring program = applicationName != nullptr ? std::wstring(applicationName) : args.front();
  // With an application name and no command line, the program still gets its own name as argv[0].
  if (args.empty()) args.push_back(program);
  std::string path = resolveProgram(program);
  if (path.empty()) {
    setLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }

  std::vector<std::string> argStore;
  for (auto& a : args) argStore.push_back(pw::wideToUtf8(a));
  // The program runs from its file without ".exe"; the first argument, when it names the
  // program, names that file too, so that ps shows the program under its own name.
  if (args.front() == program && hasExeSuffix(argStore.front()) && !hasExeSuffix(path))
    argStore.front().resize(argStore.front().size() - 4);
  std::vector<char*> argv;
  // argv points into the strings of argStore, so argStore must not change from here until
  // posix_spawn returns.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir;
  if (currentDirectory != nullptr) {
    dir = pw::wideToUtf8(currentDirectory);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child starts with no signal blocked
  // Without this flag the signal mask set above would be ignored and the child would inherit the
  // calling thread's mask.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns the error number itself, so rc is tested here and not errno.
    setLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  // Opened before anything can collect the child: even if it has already exited, its pid stays
  // reserved until then.
  process->pidfd = pidfdOpen(pid);
  auto thread = std::make_shared<ThreadObject>();
  thread->process = process;
  processInformation->hProcess = addHandle(process);
  processInformation->hThread = addHandle(thread);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  // The first thread of a Linux process has the process's pid as its thread id.
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

// Looks at the process before the time, so ms 0 is a plain query and an end just at the deadline
// still counts. The result of poll is not used: a wake, a timeout or an interruption leads back to
// the same two checks.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
  auto process = processOf(handle);
  if (!process) {
    setLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  for (;;) {
    if (process->checkEnded()) return WAIT_OBJECT_0;
    int timeout = -1;
    if (ms != INFINITE) {
      // Rounded up, because 0.4 ms left would otherwise become 0 and be reported as a timeout too
      // early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      timeout = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
    }
    // A pidfd turns readable when the process ends. Without one, the loop sleeps at most 10 ms
    // between looks.
    if (process->pidfd >= 0) {
      pollfd p{process->pidfd, POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else {
      ::poll(nullptr, 0, timeout < 0 ? 10 : std::min(timeout, 10));
    }
  }
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
  auto process = processOf(handle);
  if (!process) {
    setLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Held until the signal is sent, so checkEnded cannot collect the child in between and free its
  // pid for reuse.
  std::lock_guard<std::mutex> lock(process->mutex);
  if (process->ended) {
    setLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Set before the signal, so that whoever collects the child next finds the code to report.
  process->terminated = true;
  process->terminateCode = exitCode;
  // Not yet collected, so the pid cannot have been given to another process.
  int rc = process->pidfd >= 0 ? pidfdSignal(process->pidfd, SIGKILL) : ::kill(process->pid, SIGKILL);
  if (rc != 0 && errno != ESRCH) {
    setLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  auto process = processOf(handle);
  if (!process || exitCode == nullptr) {
    setLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = process->checkEnded() ? process->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// Any name, even the program's own, fails with ERROR_FILE_NOT_FOUND.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) return selfModule();
  setLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr) return selfModule();
  setLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

namespace {

// GetModuleFileName for either text: the path, cut short with a terminator when it does not fit.
template <class Char>
DWORD moduleFileName(HMODULE module, Char* buffer, DWORD size) {
  if (module != nullptr && module != selfModule()) {
    setLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::basic_string<Char> path;
  if constexpr (std::is_same_v<Char, wchar_t>)
    path = exePathWide();
  else
    path = pw::wideToUtf8(exePathWide());
  if (buffer == nullptr || size == 0 || path.empty()) {
    setLastError(path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a place too: a path of 10 characters with size 10 does not fit, so 9 are
  // copied and 10 is returned. With size 11 it fits and the result is also 10, so the last error
  // is set in both cases to tell them apart.
  const bool fits = path.size() < size;
  const size_t copied = fits ? path.size() : size - 1;
  std::copy_n(path.data(), copied, buffer);
  buffer[copied] = Char{};
  setLastError(fits ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER);
  return fits ? static_cast<DWORD>(path.size()) : size;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) { return moduleFileName(module, buffer, size); }
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) { return moduleFileName(module, buffer, size); }

// Repeated calls return the same writable buffer, so a change made through the pointer is seen by
// later callers. It must not be passed to LocalFree.
LPWSTR GetCommandLineW() {
  // The process's command line, as Windows keeps it: made once, never destroyed.
  static std::wstring* line = new std::wstring(buildCommandLine());
  return line->data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc) {
  if (argc == nullptr) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  // An empty command line yields the path of the running executable as the single argument.
  if (commandLine == nullptr || *commandLine == L'\0')
    args.push_back(exePathWide());
  else
    args = splitCommandLine(commandLine);
  // One block holds the pointer table with its closing null, then the strings. For a and bc that
  // is 3 pointers and 2 + 3 characters, and a single free releases everything.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (auto& a : args) bytes += (a.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) {
    setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* table = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (size_t i = 0; i < args.size(); ++i) {
    table[i] = text;
    std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
    text += args[i].size() + 1;
  }
  table[args.size()] = nullptr;
  *argc = static_cast<int>(args.size());
  return table;
}

// Releases with free, so it must be given memory from malloc, such as the block of
// CommandLineToArgvW. Null is allowed.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

std::wstring pw::quoteCommandLineArgument(const std::wstring& arg) { return quoteArgument(arg); }

// PR_SET_NAME names the calling thread, so this must run on the main thread for ps to show the
// name for the process.
void pw::nameThisProcess(const char* name) { ::prctl(PR_SET_NAME, name, 0, 0, 0); }
