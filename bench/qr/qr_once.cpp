// qr_once [--threads N] [--all] PAGE...: runs the reader once per page and prints what it returned, for
// profiling one search under callgrind and for comparing two builds' results. PAGE is a
// picture file or @code / @nocode, the benchmark's A4 pages. Without --all: one
// QrSearch(start 0, mode 1, row step 2), as the worker searches a side for its paper code.
// With --all also mode 2, the exhaustive search and QrScanAll at row steps 1 and 2.
// --threads 1 keeps all band tasks on the calling thread, so that a profile charges the
// whole search to QrSearch.
#include <tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <exception>
#include <string>
#include <vector>

#include "a4_pages.h"
#include "codec.h"
#include "qr_search.h"

namespace {

struct Page {
  pw::GrayMatrix gray;
  int w = 0, h = 0;
};

bool load(const std::string& name, Page& page) {
  if (name == "@code" || name == "@nocode") {
    page.gray = name == "@code" ? qrbench::a4Pages().withCode : qrbench::a4Pages().noCode;
    page.w = qrbench::kW;
    page.h = qrbench::kH;
    return true;
  }
  pw::RgbImage img;
  std::string err = pw::loadPicture(name, img);
  if (!err.empty() || img.empty()) {
    std::fprintf(stderr, "qr_once: %s: %s\n", name.c_str(), err.empty() ? "empty picture" : err.c_str());
    return false;
  }
  page.w = img.width;
  page.h = img.height;
  page.gray.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  for (size_t i = 0; i < page.gray.size(); ++i) {
    const uint8_t* p = img.rgba.data() + 4 * i;
    page.gray[i] = static_cast<uint8_t>(255 - (p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return true;
}

void printResult(const std::string& name, const char* what, const pw::QrSearchResult& r) {
  std::printf("%s\t%s\tth=%d\tpaper=[%s]\tstudent=[%s]", name.c_str(), what, r.thresholdIdx, r.paperKey.c_str(),
              r.studentNo.c_str());
  for (float v : r.paperPoints) std::printf(" %.9g", v);
  std::printf(" |");
  for (float v : r.studentPoints) std::printf(" %.9g", v);
  std::printf("\n");
}

void printHits(const std::string& name, const char* what, const std::vector<pw::QrScanHit>& hits) {
  for (const pw::QrScanHit& h : hits) {
    std::printf("%s\t%s\tth=%d\t%zu bytes\t", name.c_str(), what, h.thresholdIdx, h.text.size());
    for (unsigned char c : h.text) std::printf("%02x", c);
    for (double v : h.points) std::printf(" %.17g", v);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  int status = 0;
  std::unique_ptr<tbb::global_control> threads;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--all") {
      all = true;
      continue;
    }
    if (arg == "--threads" && i + 1 < argc) {
      const int n = std::atoi(argv[++i]);
      if (n > 0) {
        threads =
            std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(n));
      }
      continue;
    }
    Page p;
    if (!load(arg, p)) {
      status = 2;
      continue;
    }
    try {
      printResult(arg, "mode1", pw::QrSearch(p.gray, p.w, p.h, 0, 1, 2, false));
      if (!all) continue;
      printResult(arg, "mode2", pw::QrSearch(p.gray, p.w, p.h, 0, 2, 2, false));
      printResult(arg, "exhaustive", pw::QrSearch(p.gray, p.w, p.h, 0, 1, 1, true));
      printHits(arg, "scan1", pw::QrScanAll(p.gray, p.w, p.h, 1, false));
      printHits(arg, "scan2", pw::QrScanAll(p.gray, p.w, p.h, 2, false));
    } catch (const std::exception& e) {
      std::printf("%s\tfault\t%s\n", arg.c_str(), e.what());
    }
  }
  return status;
}
