#include "pdf_writer.h"

#include <fcntl.h>
#include <hpdf.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "codec.h"
#include "file_io.h"
#include "log.h"
#include "utf.h"

namespace pw {

namespace {

constexpr double kPtPerMm = 72.0 / 25.4;

// TrueType fonts of the Debian CJK font packages that this libharu embeds correctly. The
// WenQuanYi and Droid fonts are left out: their composite glyphs refer to glyph numbers above
// 32767, which libharu 2.3 drops from the embedded subset, so most characters print blank.
constexpr const char* kCjkCandidates[] = {
    "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf",
};

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// libharu trusts a font file completely and crashes on garbage, so a font is only handed to
// it when its table directory is whole and names the tables a TrueType font needs.
bool plausibleTrueType(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> head(12);
  bool ok =
      std::fread(head.data(), 1, 12, f) == 12 && (be32(head.data()) == 0x00010000u || be32(head.data()) == 0x74727565u);
  const size_t tables = ok ? (size_t{head[4]} << 8 | head[5]) : 0;
  ok = ok && tables >= 7 && tables <= 64;
  std::vector<unsigned char> dir(tables * 16);
  ok = ok && std::fread(dir.data(), 1, dir.size(), f) == dir.size();
  long long fileSize = -1;
  if (ok && std::fseek(f, 0, SEEK_END) == 0) fileSize = std::ftell(f);
  std::fclose(f);
  if (!ok || fileSize <= 0) return false;
  int required = 0;
  for (size_t i = 0; i < tables; ++i) {
    const unsigned char* e = dir.data() + 16 * i;
    const std::string tag(reinterpret_cast<const char*>(e), 4);
    if (static_cast<long long>(be32(e + 8)) + be32(e + 12) > fileSize) return false;
    for (const char* t : {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp"})
      if (tag == t) ++required;
  }
  return required == 7;
}

bool printableAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// Control characters never reach libharu: a zero byte would cut the C text it takes.
std::string asciiFallback(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = decodeUtf8(s, i);
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

// Well-formed UTF-8 of the basic plane (what libharu's UTF-8 encoder takes); anything else
// becomes "?".
std::string cleanUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = decodeUtf8(s, i);
    if (c < 0x20 || c == 0x7f || c == 0xFFFD || c > 0xFFFF)
      out += '?';
    else
      appendUtf8(out, c);
  }
  return out;
}

// Largest picture file taken; page pictures are a few megabytes.
constexpr long long kMaxPictureBytes = 256LL << 20;

std::string readPicture(const std::string& path, std::vector<uint8_t>& out) {
  std::string err = readWholeFile(path, out, static_cast<size_t>(kMaxPictureBytes));
  return err.empty() ? err : "pdf: picture: " + err;
}

// A PNG that libharu may read itself when the document is written: a palette (the result
// pictures), or 8-bit gray or RGB; not interlaced and without a transparency chunk (its reader
// mishandles those).
// Its pixels are still decoded by our checked decoder first.
bool lateLoadablePng(const std::vector<uint8_t>& png) {
  size_t pos = 8;
  bool header = false;
  while (pos + 12 <= png.size()) {
    const uint32_t len = be32(&png[pos]);
    const uint8_t* type = &png[pos + 4];
    if (len > png.size() - pos - 12) return false;
    if (!header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || len != 13) return false;
      const uint8_t* h = &png[pos + 8];
      const uint8_t depth = h[8], colour = h[9], interlace = h[12];
      const bool palette = colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8);
      const bool plain = (colour == 0 || colour == 2) && depth == 8;
      if (!(palette || plain) || interlace != 0) return false;
      header = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      return false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      return true;
    }
    pos += 12 + static_cast<size_t>(len);
  }
  return false;
}

double unit(int v) { return (v < 0 ? 0 : (v > 255 ? 255 : v)) / 255.0; }

}  // namespace

struct PdfWriter::Doc {
  HPDF_Doc pdf = nullptr;
  HPDF_Page page = nullptr;
  HPDF_Font bold = nullptr;
  HPDF_Font cjk = nullptr;
  ~Doc() {
    if (pdf) HPDF_Free(pdf);
  }
};

std::string PdfWriter::defaultCjkFontPath() {
  for (const char* p : kCjkCandidates)
    if (access(p, R_OK) == 0) return p;
  return "";
}

void PdfWriter::libErrorHandler(unsigned long code, unsigned long detail, void* self) {
  static_cast<PdfWriter*>(self)->onLibError(code, detail);
}

void PdfWriter::onLibError(unsigned long code, unsigned long detail) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "pdf: libharu error 0x%04lX (detail %lu)", code, detail);
  if (probing_) {
    if (probeError_.empty()) probeError_ = buf;
    return;
  }
  fail(buf);
}

PdfWriter::PdfWriter(double widthMm, double heightMm, std::string cjkFontPath)
    : doc_(std::make_unique<Doc>()), widthMm_(widthMm), heightMm_(heightMm), cjkFontPath_(std::move(cjkFontPath)) {
  if (!(std::isfinite(widthMm) && std::isfinite(heightMm) && widthMm > 0 && heightMm > 0)) {
    fail(sprintln("pdf: invalid page size", widthMm, "x", heightMm, "mm"));
    return;
  }
  doc_->pdf = HPDF_New(&PdfWriter::libErrorHandler, this);
  if (!doc_->pdf) {
    fail("pdf: cannot create a document");
    return;
  }
  HPDF_SetCompressionMode(doc_->pdf, HPDF_COMP_ALL);
  doc_->bold = HPDF_GetFont(doc_->pdf, "Helvetica-Bold", "WinAnsiEncoding");
  if (ok() && !doc_->bold) fail("pdf: no core bold font");
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::fail(std::string msg) {
  if (error_.empty()) error_ = msg.empty() ? "pdf: error" : std::move(msg);
}

bool PdfWriter::ready(const char* op) {
  if (!ok()) return false;
  if (closed_) {
    fail(std::string("pdf: ") + op + " after the document was written");
    return false;
  }
  if (!doc_->page) {
    fail(std::string("pdf: ") + op + " before the first page");
    return false;
  }
  return true;
}

bool PdfWriter::finite(double a, double b) {
  if (std::isfinite(a) && std::isfinite(b)) return true;
  fail("pdf: coordinate is not a finite number");
  return false;
}

void PdfWriter::addPage() {
  if (!ok()) return;
  if (closed_) {
    fail("pdf: addPage after the document was written");
    return;
  }
  if (inPath_ || transformDepth_ > 0) {
    fail("pdf: addPage inside an open path or transformation");
    return;
  }
  HPDF_Page page = HPDF_AddPage(doc_->pdf);
  if (!ok()) return;
  if (!page) {
    fail("pdf: cannot add a page");
    return;
  }
  doc_->page = page;
  HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(widthMm_ * kPtPerMm));
  HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(heightMm_ * kPtPerMm));
  ++pages_;
}

void PdfWriter::image(const std::string& path, double x, double y, double w, double h) {
  if (!ready("image") || !finite(x, y) || !finite(w, h)) return;
  if (inPath_) {
    fail("pdf: image inside an open path");
    return;
  }
  if (path.empty() || path.find('\0') != std::string::npos) {
    fail("pdf: picture path is empty or holds a zero byte");
    return;
  }
  std::vector<uint8_t> bytes;
  if (std::string err = readPicture(path, bytes); !err.empty()) {
    fail(err);
    return;
  }
  // libharu's own PNG and JPEG readers trust the file (its PNG reader crashes on a picture with
  // a transparency chunk and ends the process on a libpng error). So every picture is decoded
  // by our checked decoders first; libharu gets the pixels, as raw 8-bit RGB, or reads a plain
  // PNG that passed them itself.
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0;
  const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  if (!png && !jpeg) {
    fail("pdf: picture is neither PNG nor JPEG: " + path);
    return;
  }
  HPDF_Image img = nullptr;
  {
    RgbImage picture;
    std::string err =
        png ? decodePng(bytes.data(), bytes.size(), picture) : decodeJpeg(bytes.data(), bytes.size(), picture);
    const bool late = png && err.empty() && lateLoadablePng(bytes);
    std::vector<uint8_t>().swap(bytes);
    if (!err.empty()) {
      fail("pdf: cannot place picture " + path + ": " + err);
      return;
    }
    if (late) {
      // libharu reads such a file, already checked whole by our decoder, only while the
      // document is written, one picture at a time: a job of thousands of pages holds none of
      // their pixels before that.
      std::vector<uint8_t>().swap(picture.rgba);
      img = HPDF_LoadPngImageFromFile2(doc_->pdf, path.c_str());
    } else {
      const int pw = picture.width, ph = picture.height;
      const size_t n = static_cast<size_t>(pw) * static_cast<size_t>(ph);
      std::vector<uint8_t> rgb;
      try {
        rgb.resize(n * 3);
      } catch (const std::bad_alloc&) {
        fail("pdf: out of memory for picture " + path);
        return;
      }
      for (size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], &picture.rgba[i * 4], 3);
      std::vector<uint8_t>().swap(picture.rgba);
      img = HPDF_LoadRawImageFromMem(doc_->pdf, rgb.data(), static_cast<HPDF_UINT>(pw), static_cast<HPDF_UINT>(ph),
                                     HPDF_CS_DEVICE_RGB, 8);
    }
  }
  if (!ok()) {
    error_ += ", picture " + path;
    return;
  }
  if (!img) {
    fail("pdf: cannot load picture " + path);
    return;
  }
  const double hpt = heightMm_ * kPtPerMm;
  HPDF_Page_DrawImage(doc_->page, img, static_cast<HPDF_REAL>(x * kPtPerMm),
                      static_cast<HPDF_REAL>(hpt - (y + h) * kPtPerMm), static_cast<HPDF_REAL>(w * kPtPerMm),
                      static_cast<HPDF_REAL>(h * kPtPerMm));
}

void PdfWriter::setBoldFont(double sizePt) {
  if (!ok()) return;
  if (!(std::isfinite(sizePt) && sizePt > 0)) {
    fail(sprintln("pdf: invalid font size", sizePt));
    return;
  }
  fontSize_ = sizePt;
}

void PdfWriter::setTextColor(int r, int g, int b) {
  textRgb_[0] = unit(r);
  textRgb_[1] = unit(g);
  textRgb_[2] = unit(b);
}

void PdfWriter::setDrawColor(int r, int g, int b) {
  drawRgb_[0] = unit(r);
  drawRgb_[1] = unit(g);
  drawRgb_[2] = unit(b);
}

void PdfWriter::setLineWidth(double mm) {
  if (!ok()) return;
  if (!(std::isfinite(mm) && mm >= 0)) {
    fail(sprintln("pdf: invalid line width", mm));
    return;
  }
  lineWidthMm_ = mm;
}

void PdfWriter::applyStrokeStyle() {
  HPDF_Page_SetRGBStroke(doc_->page, static_cast<HPDF_REAL>(drawRgb_[0]), static_cast<HPDF_REAL>(drawRgb_[1]),
                         static_cast<HPDF_REAL>(drawRgb_[2]));
  HPDF_Page_SetLineWidth(doc_->page, static_cast<HPDF_REAL>(lineWidthMm_ * kPtPerMm));
}

void PdfWriter::moveTo(double x, double y) {
  if (!ready("moveTo") || !finite(x, y)) return;
  // Colour and width can only be set outside a path, so they go out when one starts.
  if (!inPath_) {
    applyStrokeStyle();
    inPath_ = true;
  }
  HPDF_Page_MoveTo(doc_->page, static_cast<HPDF_REAL>(x * kPtPerMm),
                   static_cast<HPDF_REAL>((heightMm_ - y) * kPtPerMm));
}

void PdfWriter::lineTo(double x, double y) {
  if (!ready("lineTo") || !finite(x, y)) return;
  if (!inPath_) {
    fail("pdf: lineTo without moveTo");
    return;
  }
  HPDF_Page_LineTo(doc_->page, static_cast<HPDF_REAL>(x * kPtPerMm),
                   static_cast<HPDF_REAL>((heightMm_ - y) * kPtPerMm));
}

void PdfWriter::strokePath() {
  if (!ready("strokePath") || !inPath_) return;
  HPDF_Page_Stroke(doc_->page);
  inPath_ = false;
}

bool PdfWriter::loadCjkFont() {
  if (cjk_ == Cjk::Loaded) return true;
  if (cjk_ == Cjk::Unavailable) return false;
  cjk_ = Cjk::Unavailable;
  if (cjkFontPath_.empty() || cjkFontPath_.find('\0') != std::string::npos) return false;
  if (!plausibleTrueType(cjkFontPath_)) {
    Println("pdf: CJK font", cjkFontPath_, "is no TrueType font, its characters print as ?");
    return false;
  }
  probing_ = true;
  probeError_.clear();
  HPDF_UseUTFEncodings(doc_->pdf);
  const char* name = HPDF_LoadTTFontFromFile(doc_->pdf, cjkFontPath_.c_str(), HPDF_TRUE);
  HPDF_Font font = (name && probeError_.empty()) ? HPDF_GetFont(doc_->pdf, name, "UTF-8") : nullptr;
  probing_ = false;
  if (!font || !probeError_.empty()) {
    HPDF_ResetError(doc_->pdf);
    Println("pdf: CJK font", cjkFontPath_, "not usable, its characters print as ?:", probeError_);
    return false;
  }
  doc_->cjk = font;
  cjk_ = Cjk::Loaded;
  return true;
}

void PdfWriter::text(double x, double y, std::string_view utf8) {
  if (!ready("text") || !finite(x, y)) return;
  if (inPath_) {
    fail("pdf: text inside an open path");
    return;
  }
  if (utf8.empty()) return;
  HPDF_Font font = doc_->bold;
  std::string out;
  if (printableAscii(utf8)) {
    out.assign(utf8);
  } else if (loadCjkFont()) {
    font = doc_->cjk;
    out = cleanUtf8(utf8);
  } else {
    out = asciiFallback(utf8);
  }
  HPDF_Page page = doc_->page;
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(fontSize_));
  HPDF_Page_SetRGBFill(page, static_cast<HPDF_REAL>(textRgb_[0]), static_cast<HPDF_REAL>(textRgb_[1]),
                       static_cast<HPDF_REAL>(textRgb_[2]));
  HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x * kPtPerMm), static_cast<HPDF_REAL>((heightMm_ - y) * kPtPerMm),
                    out.c_str());
  HPDF_Page_EndText(page);
}

void PdfWriter::transformBegin() {
  if (!ready("transformBegin")) return;
  if (inPath_) {
    fail("pdf: transformBegin inside an open path");
    return;
  }
  HPDF_Page_GSave(doc_->page);
  ++transformDepth_;
}

void PdfWriter::rotate(double angleDeg, double cx, double cy) {
  if (!ready("rotate") || !finite(angleDeg, 0) || !finite(cx, cy)) return;
  if (transformDepth_ == 0 || inPath_) {
    fail("pdf: rotate outside a transformation or inside an open path");
    return;
  }
  // Clockwise on the page is counter-clockwise in PDF space, whose y axis points up.
  const double a = -angleDeg * M_PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double px = cx * kPtPerMm, py = (heightMm_ - cy) * kPtPerMm;
  HPDF_Page_Concat(doc_->page, static_cast<HPDF_REAL>(c), static_cast<HPDF_REAL>(s), static_cast<HPDF_REAL>(-s),
                   static_cast<HPDF_REAL>(c), static_cast<HPDF_REAL>(px - c * px + s * py),
                   static_cast<HPDF_REAL>(py - s * px - c * py));
}

void PdfWriter::transformEnd() {
  if (!ready("transformEnd")) return;
  if (transformDepth_ == 0 || inPath_) {
    fail("pdf: transformEnd without transformBegin or inside an open path");
    return;
  }
  HPDF_Page_GRestore(doc_->page);
  --transformDepth_;
}

bool PdfWriter::writeFile(const std::string& path) {
  if (!ok()) return false;
  if (closed_) {
    fail("pdf: document written twice");
    return false;
  }
  if (inPath_ || transformDepth_ > 0) {
    fail("pdf: document written with an open path or transformation");
    return false;
  }
  if (path.empty() || path.find('\0') != std::string::npos) {
    fail("pdf: output path is empty or holds a zero byte");
    return false;
  }
  closed_ = true;

  // A fresh name beside the target, made by us (O_EXCL), so the rename stays in one folder.
  std::string tmp;
  std::random_device rd;
  for (int attempt = 0; attempt < 100 && tmp.empty(); ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d-%08x.part", static_cast<int>(getpid()), static_cast<unsigned>(rd()));
    std::string cand = path + suffix;
    int fd = ::open(cand.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      tmp = std::move(cand);
    } else if (errno != EEXIST) {
      fail("pdf: cannot create " + cand + ": " + std::strerror(errno));
      return false;
    }
  }
  if (tmp.empty()) {
    fail("pdf: cannot find a free temporary name beside " + path);
    return false;
  }

  HPDF_SaveToFile(doc_->pdf, tmp.c_str());
  if (ok()) {
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) fail("pdf: cannot flush " + tmp + ": " + std::strerror(errno));
    if (fd >= 0) ::close(fd);
  }
  if (ok() && ::rename(tmp.c_str(), path.c_str()) != 0)
    fail("pdf: cannot rename " + tmp + " to " + path + ": " + std::strerror(errno));
  if (!ok()) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The document is closed: its memory (pictures included) goes now.
  HPDF_Free(doc_->pdf);
  doc_->pdf = nullptr;
  doc_->page = nullptr;
  return true;
}

}  // namespace pw
