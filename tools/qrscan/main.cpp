// qrscan FILE...: prints every distinct QR text the reader finds in each picture, one line
// per text as FILE<TAB>TEXT, with no payload test. Exit status 0 when anything was read,
// 1 when nothing was, 2 when a file could not be read.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "codec.h"
#include "qr_search.h"

namespace {

// Backslash, newline, carriage return and tab as \\ \n \r \t, other control bytes as \xHH.
std::string escapeText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

pw::GrayMatrix darknessOf(const pw::RgbImage& img) {
  pw::GrayMatrix g(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  for (size_t i = 0; i < g.size(); ++i) {
    const uint8_t* p = img.rgba.data() + 4 * i;
    g[i] = static_cast<uint8_t>(255 - (p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qrscan FILE...\n");
    return 2;
  }
  bool anyRead = false, anyBad = false;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    pw::RgbImage img;
    std::string err = pw::loadPicture(path, img);
    if (err.empty() && img.empty()) err = "empty picture";
    if (!err.empty()) {
      std::fprintf(stderr, "qrscan: %s: %s\n", path.c_str(), err.c_str());
      anyBad = true;
      continue;
    }
    try {
      pw::GrayMatrix gray = darknessOf(img);
      for (const pw::QrScanHit& hit : pw::QrScanAll(gray, img.width, img.height, 1, false)) {
        std::string line = path + "\t" + escapeText(hit.text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        anyRead = true;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qrscan: %s: %s\n", path.c_str(), e.what());
      anyBad = true;
    }
  }
  std::fflush(stdout);
  if (anyBad) return 2;
  return anyRead ? 0 : 1;
}
