// Checking PDFs with poppler-utils (pdfinfo, pdftotext, pdftoppm), run with a fixed argument
// list through posix_spawn on files the tests made; no shell is involved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

// Absolute path of a poppler tool, or "" when it is not installed.
std::string toolPath(const std::string& name);

// Runs argv (argv[0] an absolute path) with standard output captured and standard error
// discarded; returns the exit status, or -1 when the program could not be run.
int runTool(const std::vector<std::string>& argv, std::string* out);

struct PdfInfo {
  bool ok = false;
  int pages = 0;
  double widthPt = 0;
  double heightPt = 0;
};
PdfInfo pdfInfo(const std::string& pdf);

// Text of page (from 1), or of all pages with page 0.
std::string pdfText(const std::string& pdf, int page = 0);

// A page rendered without anti-aliasing, RGB rows top first.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
  // Pure red ink pixels in the box [x0, x1) x [y0, y1), clipped to the raster.
  int redIn(int x0, int y0, int x1, int y1) const;
  int redTotal() const { return redIn(0, 0, width, height); }
  // Dark (black or grey) pixels in the box.
  int darkIn(int x0, int y0, int x1, int y1) const;
  // Pixels that are not white in the whole raster.
  int inkTotal() const;
};
// Renders page (from 1) at dpi into a PPM in workDir and reads it back; empty on failure.
Raster renderPage(const std::string& pdf, int page, int dpi, const std::string& workDir);

}  // namespace pwtest
