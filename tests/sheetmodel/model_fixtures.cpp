/*
 * Prepares input for the model tests: temporary folders, pages drawn as darkness values, picture
 * files, and run states for a paper key. Drawn pages are inverted to brightness on writing; PNGs
 * share one libpng routine, while JPEGs are encoded in memory and then saved as bytes. A run pairs
 * a picture folder with a layout under the same key, and a generated paper swaps in the layout
 * read back from disk. Apart from reading bytes, failures checked here throw std::runtime_error.
 */
#include "model_fixtures.h"

#include <png.h>
#include <qrencode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "codec.h"
#include "sheetgen.h"

namespace modeltest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pw-model-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(buf.data()) + "/";
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor,
  // which would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void Page::box(int x0, int y0, int x1, int y1, uint8_t v) {
  // Clipped to the page: on a 60 px wide page, columns 50 to 70 fill only 50 to 59. Inverted or
  // fully outside boxes draw nothing.
  for (int y = std::max(y0, 0); y <= std::min(y1, h - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, w - 1); ++x) at(x, y) = v;
}

namespace {

void writePng(const std::string& path, int w, int h, int colorType, int channels, const std::vector<uint8_t>& px) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this branch must release both the structs and
  // the file before throwing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng failed on " + path);
  }
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    png_write_row(png, const_cast<png_bytep>(px.data() + static_cast<size_t>(y) * w * channels));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace

void writePngPage(const std::string& path, const Page& p) {
  std::vector<uint8_t> rgb(static_cast<size_t>(p.w) * p.h * 3);
  // Darkness 64 becomes brightness 191 in all three channels.
  for (size_t i = 0; i < p.d.size(); ++i)
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(255 - p.d[i]);
  writePng(path, p.w, p.h, PNG_COLOR_TYPE_RGB, 3, rgb);
}

void writePngRgba(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  writePng(path, w, h, PNG_COLOR_TYPE_RGBA, 4, rgba);
}

void writeJpegPage(const std::string& path, const Page& p) {
  pw::RgbImage img;
  img.width = p.w;
  img.height = p.h;
  img.rgba.resize(static_cast<size_t>(p.w) * p.h * 4);
  for (size_t i = 0; i < p.d.size(); ++i) {
    const uint8_t v = static_cast<uint8_t>(255 - p.d[i]);
    img.rgba[4 * i] = img.rgba[4 * i + 1] = img.rgba[4 * i + 2] = v;
    img.rgba[4 * i + 3] = 255;
  }
  std::vector<uint8_t> out;
  // An empty string means success. JPEG is lossy, so decoded pixels near edges may differ slightly
  // from the page.
  if (std::string err = pw::encodeJpeg(img, 95, out); !err.empty()) throw std::runtime_error(err);
  writeBytes(path, out);
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers both opening
  // and writing.
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, not an exception.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

Page pageWithCode(int w, int h, int x, int y, int px, const std::string& code) {
  Page p(w, h);
  QRcode* qr = QRcode_encodeString(code.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (qr == nullptr) throw std::runtime_error("libqrencode failed");
  // Bit 0 of a module byte marks it dark. With x = 80 and px = 3, column 1 covers pixels 83 to 85.
  // No quiet zone is added, so the caller must leave white space around the code.
  for (int r = 0; r < qr->width; ++r)
    for (int c = 0; c < qr->width; ++c)
      if (qr->data[r * qr->width + c] & 1) p.box(x + c * px, y + r * px, x + (c + 1) * px - 1, y + (r + 1) * px - 1);
  QRcode_free(qr);
  return p;
}

std::string paperCodeFor(uint32_t seed) {
  std::string key = "4";
  // Unsigned wraparound keeps the sequence repeatable; digits come from the upper bits because the
  // low bits of such a generator repeat quickly. Seed 0 gives a key starting "46".
  uint32_t s = seed * 2654435761u + 12345u;
  while (key.size() < 19) {
    s = s * 1103515245u + 12345u;
    key += static_cast<char>('0' + (s >> 16) % 10);
  }
  return pw::sheetgen::paperCode(key);
}

Run makeRun(const std::string& key, const std::string& folder, int64_t pageNum, int64_t recogMode,
            std::vector<int64_t> pageRange, int64_t pictureDpi) {
  pw::ConfigurePara cfg;
  cfg.RecogMode = recogMode;
  pw::DefaultConfig(cfg);
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  pw::RecogInitResult init = pw::RecogInit(cfg, multiCaseNum);
  // The band count is read only after RecogInit has set it.
  Run r{std::move(init.para), std::move(init.constant), multiCaseNum.get()};
  pw::HwSaveInfo save;
  save.ModelDataPath = folder;
  r.para.HwSaveDB[key] = save;
  auto layout = std::make_shared<pw::HwAxisInfo>();
  layout->pageNum = pageNum;
  layout->pageRange = std::move(pageRange);
  layout->pictureDpi = pictureDpi;
  r.para.HwAxisDB[key] = layout;
  return r;
}

GeneratedPaper generatePaper(const std::string& outDir, int pages, int dpi, uint64_t seed, bool variant200) {
  pw::sheetgen::Options o;
  o.seed = seed;
  o.sheets = 0;
  o.pages = pages;
  o.modelDpi = dpi;
  o.variant200 = variant200;
  pw::sheetgen::Truth truth;
  if (std::string err = pw::sheetgen::generate(o, outDir, &truth); !err.empty()) throw std::runtime_error(err);
  GeneratedPaper g;
  g.key = truth.Sections.at(0).PaperKey;
  g.folder = truth.TemplateFolder;
  pw::ReadAxisResult axis = pw::ReadAxis(g.folder + "JSON.txt", g.folder + "JSON_PIC_CARD.txt");
  if (axis.status != 0 || axis.table.count(g.key) == 0) throw std::runtime_error("generated layout unreadable");
  // The zero page count is a placeholder; the next statement replaces the whole layout, while the
  // picture folder registered here stays.
  g.run = makeRun(g.key, g.folder, 0, 0);
  g.run.para.HwAxisDB[g.key] = std::make_shared<pw::HwAxisInfo>(axis.table.at(g.key));
  return g;
}

}  // namespace modeltest
