// Our reader and zbar side by side on the same rendered pictures.
#include <gtest/gtest.h>

#include <cmath>

#include "qr_fixtures.h"
#include "qr_search.h"

// Renders 48 pages, six module sizes by eight turns, and gives the same pixel matrix to both
// readers. Each must report exactly one symbol carrying the text that was drawn, so a failure
// names the reader that missed.
TEST(QrVersusZbar, CleanRendersAtAnyTurn) {
  int pages = 0, ours = 0, zbar = 0;
  for (int module = 3; module <= 8; ++module) {
    for (int k = 0; k < 8; ++k) {
      // Module 3 with k 0 gives 21.3 degrees; module 8 with k 7 gives 371.3, so the angle may pass
      // a full circle.
      double angle = k * 45 + module * 7 + 0.3;  // a different turn in every octant
      int version = 1 + (module + k) % 7;
      auto level = static_cast<qrtest::Level>(k % 4);
      std::string text = "page " + std::to_string(module) + "/" + std::to_string(k) + ": " +
                         qrtest::makePaperCode(19 + k, static_cast<uint32_t>(module * 10 + k));
      qrtest::Placement p;
      p.sym = qrtest::encodeText(text, version, level);
      p.modulePx = module;
      p.angleDeg = angle;
      int side = static_cast<int>(std::ceil(6 * (p.sym.d - 7) * module)) + 40;
      // The fractions keep the centre off the pixel grid.
      p.cx = side / 2.0 + 0.3;
      p.cy = side / 2.0 + 0.6;
      qrtest::PageStyle st;
      st.width = side;
      st.height = side;
      pw::GrayMatrix g = qrtest::renderPage(st, {p});
      std::vector<pw::QrScanHit> hits = pw::QrScanAll(g, side, side, 2, false);
      std::vector<std::string> z = qrtest::zbarRead(g, side, side);
      std::string what =
          "module " + std::to_string(module) + " angle " + std::to_string(angle) + " v" + std::to_string(version);
      ++pages;
      // The size checks must abort, because hits[0] and z[0] are read next.
      ASSERT_EQ(hits.size(), 1u) << what;
      ASSERT_EQ(z.size(), 1u) << what;
      EXPECT_EQ(hits[0].text, text) << what;
      EXPECT_EQ(z[0], hits[0].text) << what;
      ours += hits[0].text == text;
      zbar += z[0] == text;
    }
  }
  EXPECT_EQ(ours, pages);
  EXPECT_EQ(zbar, pages);
}
