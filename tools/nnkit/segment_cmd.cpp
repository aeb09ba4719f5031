/*
 * Runs the box cutter on one page image from the command line. The options are read first, then
 * the page and the optional red mask are loaded and wrapped as single-entry maps under page number
 * 0, the form findHanzi takes. Each picture it returns is written with its mask and reported on
 * standard output. Any failure detected on the way ends the command through fail.
 */
#include "segment_cmd.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hanzi_segment.h"
#include "pgm.h"

namespace pw::nnkit {

namespace {

// Returns the exit code, so callers can report and leave in one statement.
int fail(const std::string& why) {
  std::fprintf(stderr, "nnkit segment: %s\n", why.c_str());
  return 3;
}

// "x,y,w,h;..." as page-0 boxes of five numbers.
bool parseBoxes(const std::string& text, std::vector<int64_t>& out) {
  std::stringstream rows(text);
  std::string row;
  while (std::getline(rows, row, ';')) {
    // Lets a trailing or doubled semicolon pass.
    if (row.empty()) continue;
    std::stringstream fields(row);
    std::string f;
    std::vector<int64_t> v;
    while (std::getline(fields, f, ',')) {
      try {
        size_t used = 0;
        v.push_back(std::stoll(f, &used));
        // stoll stops at the first character that is not a digit, so "12a" would otherwise count
        // as 12. Text without a number, or one out of range, throws and is refused below.
        if (used != f.size()) return false;
      } catch (...) {
        return false;
      }
    }
    if (v.size() != 4) return false;
    // "10,20,30,40" is stored as 0, 10, 20, 30, 40, the leading 0 being the page number.
    out.insert(out.end(), {0, v[0], v[1], v[2], v[3]});
  }
  return !out.empty();
}

}  // namespace

int segmentCommand(int argc, char** argv) {
  std::string page, red, boxesText, out;
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    // Each option takes a value, so this test comes before the name is looked at: an unknown
    // option in last place is reported as missing its value.
    if (i + 1 >= argc) return fail("missing value after " + k);
    const std::string v = argv[++i];
    if (k == "--page")
      page = v;
    else if (k == "--red")
      red = v;
    else if (k == "--boxes")
      boxesText = v;
    else if (k == "--out")
      out = v;
    else
      return fail("unknown option " + k);
  }
  if (page.empty() || boxesText.empty() || out.empty()) return fail("--page, --boxes and --out are required");
  std::vector<int64_t> boxes;
  if (!parseBoxes(boxesText, boxes)) return fail("--boxes takes \"x,y,w,h;...\"");
  std::vector<uint8_t> gray, redPx;
  int64_t w = 0, h = 0;
  if (std::string err = handglyphs::readPgm(page, gray, w, h); !err.empty()) return fail(err);
  if (!red.empty()) {
    int64_t rw = 0, rh = 0;
    if (std::string err = handglyphs::readPgm(red, redPx, rw, rh); !err.empty()) return fail(err);
    // Only the page's width is handed on, so the mask must share its size.
    if (rw != w || rh != h) return fail("the red mask's size differs from the page's");
  } else {
    // Without a mask file, an all-zero one of the page's size stands in.
    redPx.assign(gray.size(), 0);
  }
  const std::map<int, HanziBytes> grayPages{{0, gray}}, redPages{{0, redPx}};
  const std::map<int, float> width{{0, static_cast<float>(w)}};
  const std::map<int, std::array<int64_t, 2>> origin{{0, {0, 0}}};
  const std::map<int, std::map<int, int64_t>> modes;
  const std::map<int, std::map<int, std::vector<float>>> paras;
  const HanziCut cut = findHanzi("nnkit", HanziPages{grayPages, redPages, width, origin, origin, modes, paras}, boxes);
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  // A folder that already exists sets no error, so a rerun overwrites pictures of the same number.
  if (ec) return fail("cannot create " + out);
  for (const auto& [k, pic] : cut.pictures) {
    // Pictures, sizes and masks share the key k; at() throws if an entry is absent.
    const auto& size = cut.sizes.at(k);
    const std::string base = out + "/" + std::to_string(k);
    if (std::string err = handglyphs::writePgm(base + ".pgm", pic, size[0], size[1]); !err.empty()) return fail(err);
    if (std::string err = handglyphs::writePgm(base + ".mask.pgm", cut.masks.at(k), size[0], size[1]); !err.empty())
      return fail(err);
    // Printed only once both files are written, so a listed picture is complete on disk.
    std::printf("%lld %lld %lld\n", static_cast<long long>(k), static_cast<long long>(size[0]),
                static_cast<long long>(size[1]));
  }
  return 0;
}

}  // namespace pw::nnkit
