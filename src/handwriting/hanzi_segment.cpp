#include "hanzi_segment.h"
#include "hanzi_segment_detail.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "log.h"

namespace pw {
namespace {

// Geometry beyond this many pixels is not a row of character boxes on a 200-dpi page.
constexpr int64_t kMaxExtent = 1 << 15;

// trunc(v) of a float, or `bad` when it does not fit a sensible pixel range.
int64_t truncOr(double v, int64_t bad) {
  if (!std::isfinite(v) || std::fabs(v) > 4.0e15) return bad;
  return static_cast<int64_t>(v);
}

// A page read with blank outside its matrix.
struct PageView {
  const HanziBytes* bytes = nullptr;
  int64_t W = 0;
  int64_t H = 0;
  uint8_t at(int64_t x, int64_t y) const {
    if (!bytes || x < 0 || y < 0 || x >= W || y >= H) return 0;
    return (*bytes)[static_cast<size_t>(y * W + x)];
  }
};

// A working crop: Wc x Hc bytes, reads outside give 0.
struct Crop {
  int64_t W = 0;
  int64_t H = 0;
  HanziBytes px;
  bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < W && y < H; }
  uint8_t at(int64_t x, int64_t y) const { return inside(x, y) ? px[static_cast<size_t>(y * W + x)] : 0; }
  void clear(int64_t x, int64_t y) {
    if (inside(x, y)) px[static_cast<size_t>(y * W + x)] = 0;
  }
};

struct Row {
  int page = 0;
  std::vector<std::array<int64_t, 5>> boxes;
};

void appendBlank(HanziCut& out, int64_t n, int64_t w, int64_t h) {
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  for (int64_t c = 0; c < n; ++c) {
    const auto k = static_cast<int64_t>(out.pictures.size());
    out.pictures[k] = HanziBytes(static_cast<size_t>(w * h), 0);
    out.masks[k] = HanziBytes(static_cast<size_t>(w * h), 0);
    out.sizes[k] = {w, h};
  }
}

// Product of the x and of the y ratios of the page's resize steps.
void resizeRatios(const HanziPages& pages, int page, float& fx, float& fy) {
  fx = 1.0f;
  fy = 1.0f;
  auto modes = pages.opsMode.find(page);
  if (modes == pages.opsMode.end()) return;
  auto paras = pages.opsPara.find(page);
  for (const auto& [step, op] : modes->second) {
    if (op != 3) continue;
    if (paras == pages.opsPara.end()) continue;
    auto p = paras->second.find(step);
    if (p == paras->second.end() || p->second.size() < 3) continue;
    fx *= p->second[1];
    fy *= p->second[2];
  }
}

// Grid position search (the corner scored best by its top and bottom rules and separators).
// Reads through a clipped window of the page, with ink counts kept per column and the first ink
// column per row, so that a candidate costs (n + 1) per row instead of a rescan.
void searchGrid(const PageView& page, int64_t X0, int64_t Y0, int64_t Wd, int64_t H, int64_t n, float pitchF,
                int64_t& ox, int64_t& oy) {
  const int64_t Wp = Wd + 9;
  // Columns X0 - 10 .. X0 + 10 + Wp + ... and rows Y0 - 10 .. Y0 + 20 + H + 1 are read.
  // Boundary reaches trunc(pos + 0.5) + 4 of the n + 1 separators, pos accumulated in floats.
  std::vector<int64_t> reach(static_cast<size_t>(n + 1));
  int64_t maxReach = 0;
  float pos = 0.0f;
  for (int64_t c = 0; c <= n; ++c) {
    reach[static_cast<size_t>(c)] = std::clamp<int64_t>(truncOr(pos + 0.5f, 0) + 4, 0, 4 * kMaxExtent);
    maxReach = std::max(maxReach, reach[static_cast<size_t>(c)]);
    pos += pitchF;
  }
  const int64_t wx0 = X0 - 10, wy0 = Y0 - 10;
  const int64_t ww = std::max(Wp, maxReach) + 24, wh = H + 34;
  std::vector<uint8_t> ink(static_cast<size_t>(ww * wh), 0);
  for (int64_t y = 0; y < wh; ++y)
    for (int64_t x = 0; x < ww; ++x) ink[static_cast<size_t>(y * ww + x)] = page.at(wx0 + x, wy0 + y) > 0;
  // nextInk[y][x]: first ink column >= x of window row y (ww when none).
  std::vector<int64_t> nextInk(static_cast<size_t>(ww * wh));
  for (int64_t y = 0; y < wh; ++y) {
    int64_t next = ww;
    for (int64_t x = ww - 1; x >= 0; --x) {
      if (ink[static_cast<size_t>(y * ww + x)]) next = x;
      nextInk[static_cast<size_t>(y * ww + x)] = next;
    }
  }
  // Rule band counts: for a top row t, prefix sums over columns that hold ink in rows t..t+3.
  auto bandPrefix = [&](int64_t top) {
    std::vector<int64_t> pre(static_cast<size_t>(ww + 1), 0);
    for (int64_t x = 0; x < ww; ++x) {
      bool any = false;
      for (int64_t y = top; y < top + 4; ++y)
        if (y >= 0 && y < wh && ink[static_cast<size_t>(y * ww + x)]) any = true;
      pre[static_cast<size_t>(x + 1)] = pre[static_cast<size_t>(x)] + (any ? 1 : 0);
    }
    return pre;
  };
  auto span = [&](const std::vector<int64_t>& pre, int64_t a, int64_t b) {  // columns [a, b)
    a = std::clamp<int64_t>(a, 0, ww);
    b = std::clamp<int64_t>(b, 0, ww);
    return b > a ? pre[static_cast<size_t>(b)] - pre[static_cast<size_t>(a)] : 0;
  };
  int64_t best = 0;
  bool found = false;
  for (int64_t ty = Y0 - 10; ty <= Y0 + 20; ty += 2) {
    const auto top = bandPrefix(ty - wy0);
    const auto bottom = bandPrefix(ty + H - 2 - wy0);
    for (int64_t tx = X0 - 10; tx <= X0 + 10; tx += 2) {
      const int64_t lx = tx - wx0;
      int64_t score = span(top, lx, lx + Wp) + span(bottom, lx, lx + Wp);
      for (int64_t y = ty + 2; y <= ty + H - 4; ++y) {
        const int64_t ly = y - wy0;
        if (ly < 0 || ly >= wh) continue;
        const int64_t first = nextInk[static_cast<size_t>(ly * ww + lx)];
        for (int64_t c = 0; c <= n; ++c)
          if (first < ww && first < lx + reach[static_cast<size_t>(c)]) ++score;
      }
      if (score > best) {
        best = score;
        found = true;
        ox = tx - 3;
        oy = ty - 5;
      }
    }
  }
  if (!found) {
    ox = X0;
    oy = Y0;
  }
}

struct RuleAt {
  int64_t y;
  size_t k;
};

// Where a rule lies: rows first, first + step, ... (count of them), each with every shape in
// index order; the first place whose score passes thr, else the first with the best score
// (row first and shape 0 when no place scores at all).
template <class Score>
RuleAt findRule(int64_t first, int64_t step, int64_t count, size_t shapes, int64_t thr, Score score) {
  RuleAt at{first, 0};
  int64_t bestScore = -1;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t y = first + step * i;
    for (size_t k = 0; k < shapes; ++k) {
      const int64_t s = score(y, k);
      if (s > thr) return {y, k};
      if (s > bestScore) {
        bestScore = s;
        at = {y, k};
      }
    }
  }
  return at;
}

// Bottom rule: wipe the rule and all below it in both crops.
void wipeBottom(Crop& gray, Crop& red, const std::vector<std::vector<int64_t>>& shapes, int64_t H, int64_t thr) {
  const int64_t Wc = gray.W, Hc = gray.H;
  // Rows H to H + 8, downwards: the rule is a paper row above ink.
  const RuleAt at = findRule(H, 1, 9, shapes.size(), thr, [&](int64_t y, size_t k) {
    int64_t score = 0;
    for (int64_t x = 0; x < Wc; ++x) {
      const int64_t r = y + shapes[k][static_cast<size_t>(x)];
      if (r > H + 9) continue;
      if (gray.inside(x, r) && gray.at(x, r) == 0) ++score;
      if (gray.inside(x, r + 1) && gray.at(x, r + 1) > 0) ++score;
    }
    return score;
  });
  for (int64_t x = 0; x < Wc; ++x) {
    const int64_t r = at.y + shapes[at.k][static_cast<size_t>(x)];
    if (r >= Hc) continue;
    if (gray.at(x, r) > 0) {
      gray.clear(x, r - 1);
      red.clear(x, r - 1);
    }
    for (int64_t y = std::max<int64_t>(r, 0); y < Hc; ++y) {
      gray.clear(x, y);
      red.clear(x, y);
    }
  }
}

// Top rule: wipe the rule and all above it in both crops. Shapes are tried in index order.
void wipeTop(Crop& gray, Crop& red, const std::vector<std::vector<int64_t>>& shapes, int64_t thr) {
  const int64_t Wc = gray.W, Hc = gray.H;
  // Rows 10 to 0, upwards: the rule is an ink row above paper.
  const RuleAt at = findRule(10, -1, 11, shapes.size(), thr, [&](int64_t y, size_t k) {
    int64_t score = 0;
    for (int64_t x = 0; x < Wc; ++x) {
      const int64_t r = y + shapes[k][static_cast<size_t>(x)];
      if (gray.inside(x, r) && gray.at(x, r) > 0) ++score;
      if (gray.inside(x, r + 1) && gray.at(x, r + 1) == 0) ++score;
    }
    return score;
  });
  for (int64_t x = 0; x < Wc; ++x) {
    const int64_t last = std::min<int64_t>(at.y + shapes[at.k][static_cast<size_t>(x)] + 2, Hc - 1);
    for (int64_t y = 0; y <= last; ++y) {
      gray.clear(x, y);
      red.clear(x, y);
    }
  }
}

// Separator search over pitch, start column and line width, on ink counts per crop column.
void searchSeparators(const Crop& gray, int64_t n, int64_t cw, int64_t& S, int64_t& O, int64_t& L) {
  const int64_t Wc = gray.W, Hc = gray.H;
  std::vector<int64_t> inkCount(static_cast<size_t>(Wc), 0);
  for (int64_t y = 0; y < Hc; ++y)
    for (int64_t x = 0; x < Wc; ++x)
      if (gray.at(x, y) > 0) ++inkCount[static_cast<size_t>(x)];
  auto inkAt = [&](int64_t x) { return x >= 0 && x < Wc ? inkCount[static_cast<size_t>(x)] : 0; };
  auto blankAt = [&](int64_t x) { return x >= 0 && x < Wc ? Hc - inkCount[static_cast<size_t>(x)] : 0; };
  S = std::max<int64_t>(cw, 1);
  O = 0;
  L = 2;
  int64_t best = -1;
  for (int64_t s = std::max<int64_t>(cw - 5, 1); s <= cw + 4; ++s) {
    for (int64_t off = -10; off <= (3 * cw) / 2 - 1; ++off) {
      int64_t left = 0;
      for (int64_t c = 0; c <= n; ++c) {
        const int64_t g = off + c * s;
        left += blankAt(g) + inkAt(g + 1);
      }
      for (int64_t w = 1; w <= 9; ++w) {
        int64_t right = 0;
        for (int64_t c = 0; c <= n; ++c) {
          const int64_t g = off + c * s;
          right += inkAt(g + w) + blankAt(g + w + 1);
        }
        if (left + right > best) {
          best = left + right;
          S = s;
          O = off;
          L = w + 1;
        }
      }
    }
  }
  if (O > S / 2) O -= S;
}

void wipeSeparators(Crop& gray, Crop& red, int64_t n, int64_t S, int64_t O, int64_t L) {
  const int64_t Wc = gray.W, Hc = gray.H;
  auto walk = [&](int64_t y, int64_t a, int64_t b) {
    for (int64_t x : {a, b}) {
      if (x < 0 || x >= Wc) continue;
      if (gray.at(x, y) == 0) break;
      gray.clear(x, y);
      red.clear(x, y);
    }
  };
  for (int64_t y = 0; y < Hc; ++y) {
    for (int64_t c = 0; c <= n; ++c) {
      const int64_t N = O + c * S;
      walk(y, N - 4, N - 5);
      walk(y, N + L + 4, N + L + 5);
      for (int64_t x = std::max<int64_t>(N - 3, 0); x <= std::min<int64_t>(N + L + 3, Wc - 1); ++x) {
        gray.clear(x, y);
        red.clear(x, y);
      }
    }
  }
}

void cutRow(const std::string& questionNo, const HanziPages& pages, const Row& row, HanziCut& out) {
  const auto n = static_cast<int64_t>(row.boxes.size());
  const int p = row.page;
  const auto& first = row.boxes.front();
  const auto& lastBox = row.boxes.back();

  float fx = 1.0f, fy = 1.0f;
  resizeRatios(pages, p, fx, fy);
  const float sx = 1.0f / fx, sy = 1.0f / fy;

  auto grayIt = pages.gray.find(p);
  auto widthIt = pages.width.find(p);
  auto startIt = pages.start.find(p);
  auto modelIt = pages.modelStart.find(p);
  if (grayIt == pages.gray.end() || widthIt == pages.width.end() || startIt == pages.start.end() ||
      modelIt == pages.modelStart.end()) {
    Println("findHanzi: question", questionNo, "has boxes on page", p, "which the sheet lacks");
    appendBlank(out, n, 1, 1);
    return;
  }
  const int64_t dx = modelIt->second[0] - startIt->second[0];
  const int64_t dy = modelIt->second[1] - startIt->second[1];
  const int64_t x0 = first[1] - dx, y0 = first[2] - dy;
  const int64_t xE = lastBox[1] + lastBox[3] - 1 - dx, yE = lastBox[2] + lastBox[4] - 1 - dy;
  const int64_t X0 = truncOr(static_cast<float>(x0) * sx + 0.5f, kMaxExtent * 4);
  const int64_t Y0 = truncOr(static_cast<float>(y0) * sy + 0.5f, kMaxExtent * 4);
  const int64_t XE = truncOr(static_cast<float>(xE) * sx + 0.5f, kMaxExtent * 4);
  const int64_t YE = truncOr(static_cast<float>(yE) * sy + 0.5f, kMaxExtent * 4);
  const float pitchF = static_cast<float>(xE - x0 - 1) * sx / static_cast<float>(n);
  const int64_t Wd = XE - X0;
  const int64_t H = YE - Y0 + 1 - truncOr(static_cast<float>(lastBox[4] - lastBox[3]) * sy, kMaxExtent * 4);
  const int64_t cw = truncOr((static_cast<float>(Wd) + 1.0f) / static_cast<float>(n) + 0.5f, 0);
  const float pageW = widthIt->second + 0.5f;
  const int64_t W = truncOr(pageW, 0);
  if (std::abs(X0) > kMaxExtent || std::abs(Y0) > kMaxExtent || Wd < 0 || Wd > kMaxExtent || H < 1 || H > kMaxExtent ||
      !std::isfinite(pitchF) || W <= 0) {
    Println("findHanzi: question", questionNo, "has a box row on page", p, "that does not fit a page");
    appendBlank(out, n, 1, 1);
    return;
  }
  PageView gray{&grayIt->second, W, static_cast<int64_t>(grayIt->second.size()) / W};
  if (Wd > W + 100 || H > gray.H + 100) {
    Println("findHanzi: question", questionNo, "has a box row larger than page", p);
    appendBlank(out, n, 1, 1);
    return;
  }
  PageView red;
  auto redIt = pages.red.find(p);
  if (redIt != pages.red.end() && redIt->second.size() == grayIt->second.size()) red = {&redIt->second, W, gray.H};

  int64_t ox = X0, oy = Y0;
  searchGrid(gray, X0, Y0, Wd, H, n, pitchF, ox, oy);

  const int64_t Wc = Wd + 15, Hc = H + 10;
  Crop g{Wc, Hc, HanziBytes(static_cast<size_t>(Wc * Hc), 0)};
  Crop r{Wc, Hc, HanziBytes(static_cast<size_t>(Wc * Hc), 0)};
  for (int64_t y = 0; y < Hc; ++y)
    for (int64_t x = 0; x < Wc; ++x) {
      g.px[static_cast<size_t>(y * Wc + x)] = gray.at(ox + x, oy + y);
      r.px[static_cast<size_t>(y * Wc + x)] = red.at(ox + x, oy + y);
    }

  const auto shapes = lineDBGen(Wc);
  const auto thr = truncOr(static_cast<float>(Wc) * 0.8f * 2.0f, 0);
  wipeBottom(g, r, shapes, H, thr);
  wipeTop(g, r, shapes, thr);
  int64_t S = 1, O = 0, L = 2;
  searchSeparators(g, n, cw, S, O, L);
  wipeSeparators(g, r, n, S, O, L);

  // Cells: columns outside the crop are blank rather than a wrap into the neighbouring row.
  for (int64_t c = 0; c < n; ++c) {
    HanziBytes pic(static_cast<size_t>(S * Hc), 0), mask(static_cast<size_t>(S * Hc), 0);
    for (int64_t y = 0; y < Hc; ++y)
      for (int64_t x = 0; x < S; ++x) {
        const int64_t col = O + c * S + x;
        if (col < 0 || col >= Wc) continue;
        pic[static_cast<size_t>(y * S + x)] = g.at(col, y);
        mask[static_cast<size_t>(y * S + x)] = r.at(col, y);
      }
    const auto k = static_cast<int64_t>(out.pictures.size());
    out.pictures[k] = std::move(pic);
    out.masks[k] = std::move(mask);
    out.sizes[k] = {S, Hc};
  }
}

}  // namespace

std::vector<std::vector<int64_t>> lineDBGen(int64_t columns) {
  std::vector<std::vector<int64_t>> shapes;
  shapes.reserve(101);
  const double pi = 3.14159265358979323846;
  for (int k = 0; k <= 100; ++k) {
    const int a = k == 0 ? 0 : (k % 2 == 1 ? (k + 1) / 2 : -(k / 2));
    const double t = std::tan(a * 0.01 * pi / 180.0);
    std::vector<int64_t> offsets(static_cast<size_t>(std::max<int64_t>(columns, 0)));
    double acc = 0.0;
    for (auto& o : offsets) {
      o = static_cast<int64_t>(acc + 0.5);
      acc += t;
    }
    shapes.push_back(std::move(offsets));
  }
  return shapes;
}

namespace hanzi_detail {

void gridSearch(const HanziBytes& page, int64_t W, int64_t X0, int64_t Y0, int64_t Wd, int64_t H, int64_t n,
                float pitchF, int64_t& ox, int64_t& oy) {
  const PageView view{&page, W, W > 0 ? static_cast<int64_t>(page.size()) / W : 0};
  searchGrid(view, X0, Y0, Wd, H, n, pitchF, ox, oy);
}

void separatorSearch(const HanziBytes& crop, int64_t Wc, int64_t n, int64_t cw, int64_t& S, int64_t& O, int64_t& L) {
  const int64_t Hc = Wc > 0 ? static_cast<int64_t>(crop.size()) / Wc : 0;
  Crop c{Wc, Hc, HanziBytes(crop.begin(), crop.begin() + static_cast<std::ptrdiff_t>(Wc * Hc))};
  searchSeparators(c, n, cw, S, O, L);
}

}  // namespace hanzi_detail

HanziCut findHanzi(const std::string& questionNo, const HanziPages& pages, const std::vector<int64_t>& boxes) {
  std::vector<Row> rows;
  for (size_t i = 0; i + 5 <= boxes.size(); i += 5) {
    const std::array<int64_t, 5> box{boxes[i], boxes[i + 1], boxes[i + 2], boxes[i + 3], boxes[i + 4]};
    const int page = box[0] >= 0 && box[0] <= std::numeric_limits<int>::max() ? static_cast<int>(box[0]) : -1;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.page == page; });
    if (it == rows.end()) {
      rows.push_back(Row{page, {}});
      it = rows.end() - 1;
    }
    it->boxes.push_back(box);
  }
  HanziCut out;
  for (const auto& row : rows) cutRow(questionNo, pages, row, out);
  return out;
}

}  // namespace pw
