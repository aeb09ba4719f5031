/*
 * Keeps a page in the form it arrived in, converts it when a transfer asks for another, and fills
 * a source's capability table with starting values. A page enters as a JPEG stream, a BMP file or
 * RGB pixels. The getters hand out a stored form that already fits and otherwise go through
 * decode(), which fills one RGB picture they share. Capability values are kept as 32-bit items,
 * with fractional ones packed as FIX32.
 */
#include "source.h"

#include <algorithm>
#include <cstring>

namespace twdsm {

void setStr32(TW_STR32& dst, const std::string& text) {
  std::memset(dst, 0, sizeof(TW_STR32));
  // At most sizeof - 2 bytes are copied over the zeroed buffer, so the text always ends in at
  // least two zero bytes. TW_STR32 has 34 bytes, so a 40-character name keeps its first 32.
  std::memcpy(dst, text.data(), std::min(text.size(), sizeof(TW_STR32) - 2));
}

// ---- PageData ---------------------------------------------------------------------------------

std::shared_ptr<PageData> PageData::fromFile(Bytes file) {
  auto p = std::make_shared<PageData>();
  std::string err;
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) {
    // A JPEG stream goes out as it is; only a conversion needs to decode it. A header that
    // cannot be read leaves the size unknown (-1), as a source reports an undefined size.
    JpegHeader h;
    if (readJpegHeader(file, h, err)) {
      p->width_ = h.width;
      p->height_ = h.height;
      p->bpp_ = 8 * h.components;
      // One component gives 8 bits and gray; three give 24 bits and RGB.
      p->pixelType_ = h.components == 1 ? TWPT_GRAY : TWPT_RGB;
      // Both resolutions must be positive to count; otherwise both stay at the default of 200.
      if (h.xdpi > 0 && h.ydpi > 0) {
        p->xdpi_ = h.xdpi;
        p->ydpi_ = h.ydpi;
      }
    } else {
      p->width_ = p->height_ = -1;
    }
    p->jpeg_ = std::move(file);
  } else if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') {
    DibHeader h;
    if (!bmpToDib(file, p->dib_, h, err)) {
      // The error text makes ok() false, and the getters then return it instead of data. The page
      // object itself is never null.
      p->error_ = "BMP: " + err;
      p->dib_.clear();
      return p;
    }
    p->width_ = h.width;
    // A negative height marks a BMP stored top row first; the page reports the plain size, so -600
    // becomes 600.
    p->height_ = h.height < 0 ? -h.height : h.height;
    p->bpp_ = h.bitCount;
    p->pixelType_ = h.bitCount == 1 ? TWPT_BW : h.bitCount <= 8 ? TWPT_PALETTE : TWPT_RGB;
    if (h.xdpi > 0 && h.ydpi > 0) {
      p->xdpi_ = h.xdpi;
      p->ydpi_ = h.ydpi;
    }
  } else {
    p->error_ = "neither a JPEG stream nor a BMP file";
  }
  return p;
}

std::shared_ptr<PageData> PageData::fromRgb(RgbImage image, double dpi) {
  auto p = std::make_shared<PageData>();
  p->width_ = image.width;
  p->height_ = image.height;
  p->xdpi_ = p->ydpi_ = dpi >= 1 ? dpi : 200;  // a device that names no sensible resolution
  p->rgb_ = std::move(image);
  // Marks the pixels as present, so decode() returns at once and does not look for a stored file.
  p->haveRgb_ = true;
  return p;
}

// Fills rgb_ on first use and keeps it for later calls. A failure is not remembered, so the next
// call tries again.
bool PageData::decode(std::string& error) {
  if (haveRgb_) return true;
  bool ok = !jpeg_.empty() ? decodeJpeg(jpeg_, rgb_, error) : decodeDib(dib_, rgb_, error);
  haveRgb_ = ok;
  return ok;
}

bool PageData::jpeg(Bytes& out, std::string& error) {
  if (!ok()) {
    error = error_;
    return false;
  }
  if (!jpeg_.empty()) {
    out = jpeg_;
    return true;
  }
  if (!decode(error)) return false;
  return encodeJpeg(rgb_, kJpegQuality, out, error);
}

bool PageData::dib(Bytes& out, std::string& error) {
  if (!ok()) {
    error = error_;
    return false;
  }
  if (!dib_.empty()) {
    out = dib_;
    return true;
  }
  if (!decode(error)) return false;
  out = makeDib24(rgb_, xdpi_, ydpi_);
  return true;
}

bool PageData::rgb(const RgbImage*& out, std::string& error) {
  if (!ok()) {
    error = error_;
    return false;
  }
  if (!decode(error)) return false;
  // The pointer refers to this page's own picture, so the caller must keep the page alive while
  // using it.
  out = &rgb_;
  return true;
}

// ---- Capabilities -----------------------------------------------------------------------------

namespace {

TW_UINT32 fix(double v) { return twFix32ToItem(twFix32FromDouble(v)); }

}  // namespace

void applyAnswer(Capability& c, const LevelAnswer& a) {
  // Starting from a fresh entry drops earlier values, range limits and flags.
  c = Capability{};
  c.itemType = TWTY_FIX32;
  c.answerKind = a.kind;
  switch (a.kind) {
    case LevelAnswer::Enumeration:
      for (double v : a.items) c.values.push_back(fix(v));
      c.current = c.def = c.values.empty() ? 0 : c.values[a.current];
      break;
    case LevelAnswer::Range:
      c.isRange = true;
      c.min = fix(a.min);
      c.max = fix(a.max);
      c.step = fix(a.step);
      c.current = c.def = fix(a.value);
      break;
    case LevelAnswer::OneValue:
      c.values = {fix(a.value)};
      c.current = c.def = fix(a.value);
      break;
    case LevelAnswer::Refused:
      c.refused = true;
      break;
  }
}

void Source::addStandardCaps() {
  auto list = [&](TW_UINT16 cap, TW_UINT16 type, std::vector<TW_UINT32> values, TW_UINT32 def) {
    Capability c;
    c.itemType = type;
    c.values = std::move(values);
    c.current = c.def = def;
    caps[cap] = c;
  };
  auto boolean = [&](TW_UINT16 cap, bool def) { list(cap, TWTY_BOOL, {0, 1}, def ? 1 : 0); };
  // 0xFFFF is -1 as an INT16, which in TWAIN asks for all pages.
  list(CAP_XFERCOUNT, TWTY_INT16, {}, 0xFFFF);
  list(ICAP_COMPRESSION, TWTY_UINT16, {TWCP_NONE, TWCP_JPEG}, TWCP_NONE);
  list(ICAP_PIXELTYPE, TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, TWPT_RGB);
  list(ICAP_UNITS, TWTY_UINT16, {TWUN_INCHES}, TWUN_INCHES);
  list(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, TWSX_NATIVE);
  boolean(CAP_FEEDERENABLED, true);
  boolean(CAP_AUTOFEED, true);
  boolean(CAP_INDICATORS, true);
  boolean(CAP_DUPLEXENABLED, false);
  list(ICAP_SUPPORTEDSIZES, TWTY_UINT16, {}, TWSS_NONE);
  boolean(ICAP_UNDEFINEDIMAGESIZE, false);
  // The cast keeps the bit pattern of a negative constant in the unsigned item.
  list(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, {}, static_cast<TW_UINT32>(TWBP_DISABLE));
  boolean(ICAP_AUTOMATICBORDERDETECTION, false);
  boolean(ICAP_AUTOMATICDESKEW, false);
  boolean(ICAP_AUTOMATICROTATE, false);
  list(ICAP_AUTOSIZE, TWTY_UINT16, {TWAS_NONE, TWAS_AUTO, TWAS_CURRENT}, TWAS_NONE);
  for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
    Capability c;
    c.itemType = TWTY_FIX32;
    c.isRange = true;
    c.min = fix(1);
    c.max = fix(1200);
    c.step = fix(1);
    c.current = c.def = fix(200);
    caps[cap] = c;
  }
  // Brightness and contrast: the configured answer, else eleven steps over the standard scale.
  LevelAnswer standard;
  for (int i = 0; i <= 10; ++i) standard.items.push_back(-1000.0 + 200.0 * i);
  // Index 5 holds -1000 + 200 * 5 = 0, the middle of the scale.
  standard.current = 5;
  applyAnswer(caps[ICAP_BRIGHTNESS], cfg_.brightness ? *cfg_.brightness : standard);
  applyAnswer(caps[ICAP_CONTRAST], cfg_.contrast ? *cfg_.contrast : standard);
  Capability supported;
  supported.readOnly = true;
  caps[CAP_SUPPORTEDCAPS] = supported;
}

}  // namespace twdsm
