/*
 * Runs command-line PDF tools and turns their output into values that tests can compare. The three
 * PDF functions find their program with toolPath and start it through runTool, which collects
 * standard output and the exit status. Page count, size and text are read from that output,
 * whereas a rendered page goes through a file in the caller's folder. Failure is reported in the
 * result, by ok, a marker text or an empty Raster, and not by an exception.
 */
#include "pdf_check.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace pwtest {

std::string toolPath(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string p = dir + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

int runTool(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return -1;
  int fds[2];
  // Both ends close on exec, so the child keeps only the copy placed on its descriptor 1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The pointers lead into argv, which outlives the spawn call; the list has to end with a null
  // pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  std::string text;
  char buf[65536];
  // End of file comes once no write end is left open, which is why the parent closed its own.
  // Reading has to finish before waitpid: a child with more output than the pipe holds would
  // otherwise never end.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = std::move(text);
  // A program ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PdfInfo pdfInfo(const std::string& pdf) {
  PdfInfo info;
  std::string text;
  if (runTool({toolPath("pdfinfo"), pdf}, &text) != 0) return info;
  std::istringstream in(text);
  std::string line;
  bool havePages = false, haveSize = false;
  while (std::getline(in, line)) {
    if (line.rfind("Pages:", 0) == 0) {
      info.pages = std::atoi(line.c_str() + 6);
      havePages = true;
    } else if (line.rfind("Page size:", 0) == 0) {
      // The offset 10 skips the label itself; "Page size: 576 x 720 pts" gives 576 and 720. Both
      // numbers must be read for the size to count.
      haveSize = std::sscanf(line.c_str() + 10, "%lf x %lf", &info.widthPt, &info.heightPt) == 2;
    }
  }
  info.ok = havePages && haveSize;
  return info;
}

std::string pdfText(const std::string& pdf, int page) {
  std::vector<std::string> argv{toolPath("pdftotext")};
  // Page 3 becomes "-f 3 -l 3", first and last page alike. The "-" added next sends the text to
  // standard output.
  if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  argv.insert(argv.end(), {pdf, "-"});
  std::string text;
  if (runTool(argv, &text) != 0) return "<pdftotext failed>";
  return text;
}

namespace {
// Red needs a first channel above 200 and dark one below 160, so no pixel counts as both.
bool isRed(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool isDark(const uint8_t* p) { return p[0] < 160 && p[1] < 160 && p[2] < 160; }
}  // namespace

int Raster::redIn(int x0, int y0, int x1, int y1) const {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += isRed(at(x, y)) ? 1 : 0;
  return n;
}

int Raster::darkIn(int x0, int y0, int x1, int y1) const {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += isDark(at(x, y)) ? 1 : 0;
  return n;
}

int Raster::inkTotal() const {
  int n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += (rgb[i] < 250 || rgb[i + 1] < 250 || rgb[i + 2] < 250) ? 1 : 0;
  return n;
}

Raster renderPage(const std::string& pdf, int page, int dpi, const std::string& workDir) {
  Raster r;
  const std::string prefix = workDir + "/render-" + std::to_string(page);
  const std::string file = prefix + ".ppm";
  ::unlink(file.c_str());
  // Without anti-aliasing the edges keep their full colours, which the pixel counts rely on. With
  // -singlefile the name is the prefix plus .ppm, without a page number.
  int rc = runTool({toolPath("pdftoppm"), "-r", std::to_string(dpi), "-aa", "no", "-aaVector", "no", "-f",
                    std::to_string(page), "-l", std::to_string(page), "-singlefile", pdf, prefix},
                   nullptr);
  if (rc != 0) return r;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  in >> magic >> w >> h >> maxv;
  // Exactly one blank byte separates the header from the pixels. Skipping white space in general
  // could swallow pixel bytes.
  in.get();
  if (!in || magic != "P6" || w <= 0 || h <= 0 || maxv != 255) return r;
  r.rgb.resize(static_cast<size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  // Width and height are set only after a full read, so a file cut short leaves an empty Raster.
  if (!in) {
    r.rgb.clear();
    return r;
  }
  r.width = w;
  r.height = h;
  return r;
}

}  // namespace pwtest
