/*
 * Paints synthetic grey pages and measures the ink in pictures. blankPage sizes both planes of a
 * page, and drawBoxRow and drawBlob then write through DrawnPage::fill, which clips each rectangle
 * to the page. Sheet copies finished planes into maps keyed by page number, so drawing has to be
 * done before addPage. The two measuring functions count a pixel as ink when its byte is above
 * zero.
 */
#include "box_rows.h"

#include <algorithm>

namespace pw::fillin {

void DrawnPage::fill(int64_t x, int64_t y, int64_t w, int64_t h, uint8_t v, bool redInk) {
  for (int64_t yy = std::max<int64_t>(y, 0); yy < std::min(y + h, H); ++yy)
    for (int64_t xx = std::max<int64_t>(x, 0); xx < std::min(x + w, W); ++xx) {
      gray[static_cast<size_t>(yy * W + xx)] = v;
      // Red is set here and never cleared, so a later plain fill over the same spot leaves the
      // mask as it was.
      if (redInk) red[static_cast<size_t>(yy * W + xx)] = 255;
    }
}

DrawnPage blankPage(int64_t W, int64_t H) {
  DrawnPage p;
  p.W = W;
  p.H = H;
  p.gray.assign(static_cast<size_t>(W * H), 0);
  p.red.assign(static_cast<size_t>(W * H), 0);
  return p;
}

void drawBoxRow(DrawnPage& page, int64_t x, int64_t y, int64_t n, int64_t cell, int64_t rule, int64_t slant) {
  const int64_t len = n * cell + rule;
  // Horizontal rules, drawn column by column so that they can slant.
  for (int64_t c = 0; c < len; ++c) {
    // Integer division puts the last column exactly slant pixels down: with 3 boxes of 50 and rule
    // 2, len is 152 and column 151 gets slant * 151 / 151.
    const int64_t dy = len > 1 ? slant * c / (len - 1) : 0;
    page.fill(x + c, y + dy, 1, rule, 230);
    page.fill(x + c, y + cell + dy, 1, rule, 230);
  }
  for (int64_t k = 0; k <= n; ++k) {
    const int64_t cx = x + k * cell;
    const int64_t dy = len > 1 ? slant * (k * cell) / (len - 1) : 0;
    page.fill(cx, y + dy, rule, cell + rule, 230);
  }
}

int64_t drawBlob(DrawnPage& page, int64_t boxX, int64_t boxY, int64_t cell, int64_t k, bool redInk) {
  const int64_t side = 8 + 4 * k;
  page.fill(boxX + (cell - side) / 2, boxY + (cell - side) / 2, side, side, 200, redInk);
  return side * side;
}

void Sheet::addPage(int p, const DrawnPage& page, std::array<int64_t, 2> startPt, std::array<int64_t, 2> modelPt) {
  gray[p] = page.gray;
  red[p] = page.red;
  width[p] = static_cast<float>(page.W);
  start[p] = startPt;
  modelStart[p] = modelPt;
}

void Sheet::addResize(int p, float fx, float fy) {
  auto& modes = opsMode[p];
  // Steps count up from 0, so the map's size is the next free key as long as no key is skipped.
  const int step = static_cast<int>(modes.size());
  modes[step] = 3;
  opsPara[p][step] = {0.0f, fx, fy};
}

int64_t inkCount(const HanziBytes& pic) {
  return std::count_if(pic.begin(), pic.end(), [](uint8_t v) { return v > 0; });
}

int64_t longestRun(const HanziBytes& pic, int64_t w, int64_t h) {
  int64_t best = 0;
  for (int64_t y = 0; y < h; ++y) {
    int64_t run = 0;
    for (int64_t x = 0; x < w; ++x) {
      run = pic[static_cast<size_t>(y * w + x)] > 0 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  for (int64_t x = 0; x < w; ++x) {
    int64_t run = 0;
    for (int64_t y = 0; y < h; ++y) {
      run = pic[static_cast<size_t>(y * w + x)] > 0 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

}  // namespace pw::fillin
