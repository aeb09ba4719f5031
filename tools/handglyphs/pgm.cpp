/*
 * Reads and writes grey pictures as binary PGM, reporting trouble as a text that is empty on
 * success. Reading loads the whole file, checks the header and the length, and sets the caller's
 * pixels and size only after the last check, so a failed read leaves them as they were.
 */
#include "pgm.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace pw::handglyphs {

namespace {

// The next header number, skipping blanks and comments; false when there is none.
bool headerNumber(const std::string& b, size_t& at, int64_t& v) {
  // Blanks may follow a comment and another comment may follow those, so skipping repeats until
  // neither is found.
  for (;;) {
    while (at < b.size() && std::isspace(static_cast<unsigned char>(b[at]))) ++at;
    if (at < b.size() && b[at] == '#') {
      while (at < b.size() && b[at] != '\n') ++at;
      continue;
    }
    break;
  }
  if (at >= b.size() || !std::isdigit(static_cast<unsigned char>(b[at]))) return false;
  v = 0;
  while (at < b.size() && std::isdigit(static_cast<unsigned char>(b[at]))) {
    v = v * 10 + (b[at] - '0');
    // Stopping here keeps a long run of digits from overflowing v.
    if (v > 1000000) return false;
    ++at;
  }
  return true;
}

}  // namespace

std::string readPgm(const std::string& path, std::vector<uint8_t>& pixels, int64_t& width, int64_t& height) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  const std::string b((std::istreambuf_iterator<char>(in)), {});
  if (b.size() < 2 || b[0] != 'P' || b[1] != '5') return path + " is not a binary PGM (P5)";
  size_t at = 2;
  int64_t w = 0, h = 0, maxval = 0;
  if (!headerNumber(b, at, w) || !headerNumber(b, at, h) || !headerNumber(b, at, maxval))
    return path + " has a broken header";
  if (maxval != 255) return path + ": maxval must be 255";
  if (w < 1 || h < 1 || w > 32767 || h > 32767) return path + ": size out of range";
  if (at >= b.size() || !std::isspace(static_cast<unsigned char>(b[at]))) return path + " has a broken header";
  // Just one blank is skipped, since a first pixel of 32 would look like another.
  ++at;
  // The side limits keep w * h small enough for int64_t; bytes beyond it are ignored.
  if (b.size() - at < static_cast<size_t>(w * h)) return path + " is shorter than its size";
  pixels.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + w * h));
  width = w;
  height = h;
  return "";
}

std::string writePgm(const std::string& path, const std::vector<uint8_t>& pixels, int64_t width, int64_t height) {
  if (width < 1 || height < 1 || pixels.size() != static_cast<size_t>(width * height))
    return "picture size does not match its bytes";
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << "P5\n" << width << ' ' << height << "\n255\n";
  f.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  // Closing flushes the buffer, so a write that fails late still shows in the test below.
  f.close();
  if (!f) return "cannot write " + path;
  return "";
}

}  // namespace pw::handglyphs
