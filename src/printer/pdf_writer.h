// A small PDF document writer over libharu, laid out the way the printing code thinks:
// millimetres from the top-left corner of the page, y growing downwards.
//
// The first error (libharu's or our own checks') is kept; after it nothing more is drawn
// and writeFile writes nothing, so an older file at the target path stays as it was.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pw {

class PdfWriter {
 public:
  // The first installed CJK TrueType font that can be embedded, or "".
  static std::string defaultCjkFontPath();

  // A document whose pages all measure widthMm x heightMm (portrait as given). Texts with
  // characters outside ASCII are drawn with the TrueType font at cjkFontPath (embedded as a
  // subset); with no usable font those characters are drawn as "?".
  PdfWriter(double widthMm, double heightMm, std::string cjkFontPath = defaultCjkFontPath());
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  double pageWidthMm() const { return widthMm_; }
  double pageHeightMm() const { return heightMm_; }
  int pageCount() const { return pages_; }

  void addPage();

  // Places a PNG or JPEG file (told apart by content) with its top-left corner at (x, y).
  void image(const std::string& path, double x, double y, double w, double h);

  // The core bold sans-serif font at sizePt points; used by every later text.
  void setBoldFont(double sizePt);
  void setTextColor(int r, int g, int b);
  void setDrawColor(int r, int g, int b);
  void setLineWidth(double mm);

  // Path building: moveTo starts a (sub)path, strokePath strokes and ends it.
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void strokePath();

  // UTF-8 text whose baseline starts at (x, y).
  void text(double x, double y, std::string_view utf8);

  // A transformation lasts from transformBegin to its transformEnd; rotate turns what is
  // drawn inside it about (cx, cy) by angleDeg degrees, clockwise on the page.
  void transformBegin();
  void rotate(double angleDeg, double cx, double cy);
  void transformEnd();

  // Writes the document to path and closes it. The file appears whole under a temporary
  // name in the same folder and is then renamed over path. False when an error happened
  // before or during writing; nothing at path is touched then.
  bool writeFile(const std::string& path);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  struct Doc;
  static void libErrorHandler(unsigned long code, unsigned long detail, void* self);

  void fail(std::string msg);
  bool ready(const char* op);  // false (and failing when needed) when op cannot run now
  bool finite(double a, double b);
  void onLibError(unsigned long code, unsigned long detail);
  void applyStrokeStyle();
  bool loadCjkFont();

  std::unique_ptr<Doc> doc_;
  double widthMm_ = 0;
  double heightMm_ = 0;
  int pages_ = 0;
  std::string error_;
  bool closed_ = false;
  bool inPath_ = false;
  int transformDepth_ = 0;
  double fontSize_ = 12;
  double textRgb_[3] = {0, 0, 0};
  double drawRgb_[3] = {0, 0, 0};
  double lineWidthMm_ = 0.2;
  std::string cjkFontPath_;
  enum class Cjk { Untried, Loaded, Unavailable } cjk_ = Cjk::Untried;
  bool probing_ = false;  // libharu errors while probing the CJK font are not fatal
  std::string probeError_;
};

}  // namespace pw
