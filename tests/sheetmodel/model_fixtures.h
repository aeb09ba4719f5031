// Fixtures of the model tests: temporary template folders, pictures written with libpng and
// libjpeg-turbo, small model pages drawn in memory, and papers from the sheet generator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "run_para.h"
#include "settings.h"
#include "types.h"

namespace modeltest {

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder path, ending with "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A darkness page (0 white) of w x h.
struct Page {
  int w = 0, h = 0;
  pw::GrayMatrix d;
  Page(int width, int height) : w(width), h(height), d(static_cast<size_t>(width) * height, 0) {}
  uint8_t& at(int x, int y) { return d[static_cast<size_t>(y) * w + x]; }
  // Fills [x0, x1] x [y0, y1] (inclusive) with darkness v.
  void box(int x0, int y0, int x1, int y1, uint8_t v = 255);
};

// Writes the page as an 8-bit RGB PNG (brightness 255 - darkness).
void writePngPage(const std::string& path, const Page& p);
// Writes RGBA pixels (4 bytes each) as a PNG with an alpha channel.
void writePngRgba(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba);
// Writes the page as a JPEG (quality 95).
void writeJpegPage(const std::string& path, const Page& p);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);

// A page of w x h with a readable paper code (module size px, top-left corner at x, y),
// returning the code's text in code.
Page pageWithCode(int w, int h, int x, int y, int px, const std::string& code);

// A paper code (20 digits) from a seed; its key is the code without the last digit.
std::string paperCodeFor(uint32_t seed);

// Run state and settings of one batch with a layout of pageNum pages for key whose model
// pictures lie in folder.
struct Run {
  pw::SystemParaInfo para;
  pw::SystemConstantInfo settings;
  int bands = 8;  // the band count RecogInit set, as a run context would hold it
};
Run makeRun(const std::string& key, const std::string& folder, int64_t pageNum, int64_t recogMode,
            std::vector<int64_t> pageRange = {}, int64_t pictureDpi = 100);

// A paper from the sheet generator (template folder only): its paper key, and a run whose
// HwAxisDB holds the generated layout.
struct GeneratedPaper {
  std::string key;
  std::string folder;
  Run run;
};
GeneratedPaper generatePaper(const std::string& outDir, int pages, int dpi, uint64_t seed, bool variant200 = false);

}  // namespace modeltest
