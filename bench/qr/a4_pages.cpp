/*
 * Renders the two search pages once, on first use, and keeps them for the whole run. Both use one
 * page style and seed and differ in the placed code; each is also stored inverted for zbar.
 */
#include "a4_pages.h"

#include "qr_fixtures.h"

namespace qrbench {

namespace {

// Turns darkness into brightness: paper at 12 becomes 243, ink at 235 becomes 20.
std::vector<uint8_t> toBrightness(const pw::GrayMatrix& g) {
  std::vector<uint8_t> b(g.size());
  for (size_t i = 0; i < g.size(); ++i) b[i] = static_cast<uint8_t>(255 - g[i]);
  return b;
}

}  // namespace

const A4Pages& a4Pages() {
  static const A4Pages p = [] {
    A4Pages a;
    a.code = qrtest::makePaperCode(20, 2024);
    qrtest::Placement qr;
    qr.sym = qrtest::encodeText(a.code, 0, qrtest::Level::M);
    qr.modulePx = 4;  // 0.5 mm modules at 200 dpi
    qr.angleDeg = 0.4;
    qr.cx = kW - 140;
    qr.cy = 130;
    qrtest::PageStyle st;
    st.width = kW;
    st.height = kH;
    st.textClutter = true;
    st.blurSigma = 0.6;
    st.noiseSigma = 6;
    st.paper = 12;
    st.ink = 235;
    st.seed = 5;
    a.withCode = qrtest::renderPage(st, {qr});
    a.noCode = qrtest::renderPage(st, {});
    a.withCodeY800 = toBrightness(a.withCode);
    a.noCodeY800 = toBrightness(a.noCode);
    return a;
  }();
  return p;
}

}  // namespace qrbench
