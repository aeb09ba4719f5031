/*
 * Prepares a sheet that gave no paper key as a sheet of one candidate paper and tries it. The
 * sides are turned by the paper's orientation counts and laid out as A4 pages, then each trial
 * page is resized by a median print scale and matched against model page 0. The winning trial
 * decides how pages and sides are turned and reordered, so the grey plane, red plane and size of a
 * page must move together. A missing side or page ends the sheet through failSheet.
 */
#include "qr_except.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry.h"
#include "log.h"
#include "model_tables.h"
#include "model_view.h"
#include "numeric.h"
#include "page_matching.h"

namespace pw {

namespace {

bool hasSide(const PageSet& s, int k) {
  auto g = s.gray.find(k);
  return g != s.gray.end() && !g->second.empty() && s.red.count(k) != 0 && s.size.count(k) != 0;
}

// Whole size of a page, refused when it is no picture size.
void wholeSize(PageSize size, int& w, int& h, const char* stage) {
  // Adding 0.5 before truncating rounds to the nearest pixel: 2480.6 gives 2481. The 32767 limit
  // keeps w times h below 2^30, inside an int.
  if (!truncToInt(size.W + 0.5f, w, 1, 32767) || !truncToInt(size.H + 0.5f, h, 1, 32767)) {
    failSheet(stage, sprintln("page size", size.W, size.H, "is no picture size"));
  }
}

// A buffer longer than w times h passes; a short one is refused before a rotation could read past
// its end.
void requireHolds(const std::vector<uint8_t>& m, int w, int h, const char* stage) {
  if (m.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) {
    failSheet(stage, sprintln("a", w, "x", h, "page holds only", m.size(), "bytes"));
  }
}

GrayMatrix turned180(const GrayMatrix& m, PageSize size, const char* stage, int bands) {
  int w = 0, h = 0;
  wholeSize(size, w, h, stage);
  requireHolds(m, w, h, stage);
  GrayMatrix out;
  if (rotate180(m, w, h, out, bands) != 0) failSheet(stage, "page could not be turned");
  return out;
}

// Does nothing unless both grey planes exist, so asking for pages 2 and 3 of a three-page sheet is
// harmless. Both no-colour marks are erased before either is set again; otherwise two marked pages
// could lose a mark.
void swapPages(PageSet& s, int a, int b) {
  if (s.gray.count(a) == 0 || s.gray.count(b) == 0) return;
  std::swap(s.gray[a], s.gray[b]);
  std::swap(s.red[a], s.red[b]);
  std::swap(s.size[a], s.size[b]);
  const bool aNone = s.noColour.erase(a) != 0, bNone = s.noColour.erase(b) != 0;
  if (aNone) s.noColour.insert(b);
  if (bNone) s.noColour.insert(a);
}

}  // namespace

// Both planes go through the same rotation so that their pixels stay aligned, and a quarter turn
// swaps the size: 3508 x 2480 becomes 2480 x 3508. Other turn values copy the planes and only
// round the size.
void qrExceptAngleCompMain(int turn, const GrayMatrix& gray, const RedMatrix& red, PageSize size, GrayMatrix& grayOut,
                           RedMatrix& redOut, PageSize& sizeOut, int bands) {
  const char* stage = "qrExceptPreOp";
  int W = 0, H = 0;
  wholeSize(size, W, H, stage);
  if (turn != 90 && turn != -90) {
    grayOut = gray;
    redOut = red;
    sizeOut = PageSize{static_cast<float>(W), static_cast<float>(H)};
    return;
  }
  requireHolds(gray, W, H, stage);
  requireHolds(red, W, H, stage);
  int sg = 0, sr = 0;
  if (turn == 90) {
    sg = rotate90(gray, W, H, grayOut, bands);
    sr = rotate90(red, W, H, redOut, bands);
  } else {
    sg = rotateR90(gray, W, H, grayOut, bands);
    sr = rotateR90(red, W, H, redOut, bands);
  }
  if (sg != 0 || sr != 0) failSheet(stage, "side could not be turned");
  sizeOut = PageSize{static_cast<float>(H), static_cast<float>(W)};
}

QrExceptPreOpResult qrExceptPreOp(const PageSet& sides, const std::vector<int64_t>& counts, int bands) {
  const char* stage = "qrExceptPreOp";
  if (counts.size() < 2) failSheet(stage, "the paper has no orientation counts");
  // A tie means no turn: counts {4, 4} leave the sides as they are, {4, 5} turn them. A third or
  // later side is never turned.
  const bool quarter = counts[1] > counts[0];
  QrExceptPreOpResult out;
  out.sides.noColour = sides.noColour;
  const int n = static_cast<int>(sides.gray.size());
  for (int i = 0; i < n; ++i) {
    if (!hasSide(sides, i)) failSheet(stage, "the sheet has no side " + std::to_string(i));
    int turn = 0;
    if (quarter && i == 0) turn = -90;
    if (quarter && i == 1) turn = 90;
    out.turns[i] = turn;
    qrExceptAngleCompMain(turn, sides.gray.at(i), sides.red.at(i), sides.size.at(i), out.sides.gray[i],
                          out.sides.red[i], out.sides.size[i], bands);
  }
  return out;
}

std::optional<float> qrExceptPrintRatio(const std::map<int64_t, std::vector<float>>& table, size_t index) {
  std::vector<double> values;
  values.reserve(table.size());
  for (const auto& [sheet, list] : table) {
    // A list without the element (a sheet that never reached the search) would leave a hole
    // in the count; it is left out.
    if (index < list.size()) values.push_back(static_cast<double>(list[index]));
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // Four values 0.98, 1.00, 1.01, 1.03 give position 2 and so 1.01, a scale some sheet really had
  // and not an average.
  return static_cast<float>(values[values.size() / 2]);
}

int qrExceptSearchReach(const std::map<int64_t, std::vector<float>>& table, size_t index, float centre,
                        int64_t atLeast) {
  constexpr int kStep = 5, kMost = 100;
  double farthest = 0;
  if (std::isfinite(centre) && centre > 0.0f) {
    for (const auto& [sheet, list] : table) {
      if (index >= list.size() || !std::isfinite(list[index]) || !(list[index] > 0.0f)) continue;
      farthest = std::max(farthest, std::fabs(static_cast<double>(list[index]) / centre - 1.0) * 1000.0);
    }
  }
  // Up to the next whole step at or past the farthest value.
  const int reach = farthest >= kMost ? kMost : static_cast<int>(std::ceil(farthest / kStep)) * kStep;
  // Centre 1.0 and a stored 1.012 lie 12 per mille apart, which rounds up to a reach of 15;
  // `atLeast` 20 would raise that to 20. Clamping comes before the cast, so a huge 64-bit value
  // cannot wrap.
  const int least = static_cast<int>(std::clamp<int64_t>(atLeast, 0, kMost));
  return std::clamp(std::max(reach, least), 0, kMost);
}

A4Pages qrExceptA4Order(PageSet sides, int pageNum, const HwModelInfo& model, float xScale, int bands) {
  const char* stage = "qrExceptA4Order";
  auto sidesAsPages = [&]() {
    A4Pages out;
    for (int i = 0; i < 2; ++i) {
      if (!hasSide(sides, i)) failSheet(stage, "the sheet has no side " + std::to_string(i));
      out.pages.gray[i] = std::move(sides.gray.at(i));
      out.pages.red[i] = std::move(sides.red.at(i));
      out.pages.size[i] = sides.size.at(i);
      appendPageOp(out.ops, i, kTranslationOp, {static_cast<float>(i), 0.0f, 0.0f});
    }
    return out;
  };
  if (pageNum == 1) return sidesAsPages();
  if (pageNum == 2) {
    if (!hasSide(sides, 0)) failSheet(stage, "the sheet has no side 0");
    const std::optional<FeatureSet> exact = mv::exactSet(model, 0, 0);
    if (!exact) failSheet(stage, "the model has no exact set of page 0");
    int w0 = 0;
    if (!truncToInt(sides.size.at(0).W + 0.5f, w0)) failSheet(stage, "side 0 has no width");
    const float wide = static_cast<float>(exact->range[1]) * xScale;
    int half = 0;
    if (!truncToInt(wide, half, 0, 1 << 29)) failSheet(stage, sprintln("no page width at x scale", xScale));
    // A model range of 800 at x scale 1.25 gives half = 1000: a side 2000 wide stays one page, one
    // of 2001 is cut.
    if (static_cast<int64_t>(w0) <= 2 * static_cast<int64_t>(half)) return sidesAsPages();
  }
  return cutToA4(sides, model, pageNum, xScale, bands);
}

FirstPageResult qrExceptFirstPageSearch(PageSet sides, A4Pages a4, const HwModelInfo& model, const SideTurns& turns,
                                        float xScale, float yScale, const std::string& paperKey,
                                        const SystemConstantInfo& constant, SystemParaInfo& para, int bands) {
  const char* stage = "qrExceptFirstPageSearch";
  PageSet& pages = a4.pages;
  const int n = static_cast<int>(pages.gray.size());
  for (int i = 0; i < n; ++i) {
    if (!hasSide(pages, i)) failSheet(stage, "the sheet has no page " + std::to_string(i));
  }

  // Only a strictly higher value replaces it, so equal trials keep the earlier key. If nothing
  // scores above 0, bestKey and both scales stay 0.
  float best = 0;
  int bestKey = 0;
  float fx = 0, fy = 0;
  std::map<int, MatchEntry> entries;
  std::map<int, float> values;
  std::map<int, GrayMatrix> turnedPages;
  bool stop = false;

  auto trial = [&](int key, const GrayMatrix& page, PageSize size) {
    GrayMatrix resized;
    PageSize rsize;
    int rw = 0, rh = 0;
    if (ResizeFloat(page, size, xScale, yScale, resized, rsize, rw, rh, bands) != 0) {
      failSheet(stage, sprintln("page cannot be resized by", xScale, yScale));
    }
    const PageMatch m = pageMatchingCase(resized, rsize, model, 0, paperKey, para, constant, bands);
    entries[key] = m.entry;
    values[key] = m.value;
    if (m.value > best) {
      best = m.value;
      bestKey = key;
      // The match factors are relative to the resized page; multiplying by the scale already
      // applied makes them relative to the page as given.
      fx = m.xFactor * xScale;
      fy = m.yFactor * yScale;
    }
    if (constant.QuickMatchMode == 1 && best > constant.QuickMatchTH) stop = true;
  };

  for (int i = 0; i < n && !stop; ++i) {
    // A two-side A3 sheet needs only four trials: its first page is the left half of a side
    // upright or the right half turned.
    const bool upright = n != 4 || i == 0 || i == 2;
    const bool turned = n != 4 || i == 1 || i == 3;
    if (upright) trial(2 * i, pages.gray.at(i), pages.size.at(i));
    if (turned && !stop) {
      turnedPages[2 * i + 1] = turned180(pages.gray.at(i), pages.size.at(i), stage, bands);
      trial(2 * i + 1, turnedPages[2 * i + 1], pages.size.at(i));
    }
  }
  Println("maxPageIdx:", bestKey);
  Println("matchValueCase:", values);
  Println("maxZoomX:", fx, "zoom_x:", xScale);

  int extra = 0;
  // An odd key means the sheet lies upside down, so all pages and sides follow. Pages never tried
  // turned, such as 0 and 2 of a four-page sheet, are rotated only here, as are the red planes,
  // which the trials do not use.
  if (bestKey % 2 == 1) {
    extra = 180;
    for (int i = 0; i < n; ++i) {
      auto t = turnedPages.find(2 * i + 1);
      pages.gray[i] =
          t != turnedPages.end() ? std::move(t->second) : turned180(pages.gray.at(i), pages.size.at(i), stage, bands);
      pages.red[i] = turned180(pages.red.at(i), pages.size.at(i), stage, bands);
    }
    for (auto& [k, gray] : sides.gray) {
      if (gray.empty()) continue;
      gray = turned180(gray, sides.size.at(k), stage, bands);
      sides.red[k] = turned180(sides.red.at(k), sides.size.at(k), stage, bands);
    }
  }

  FirstPageResult out;
  out.entry = entries.count(bestKey) ? entries.at(bestKey) : MatchEntry{0, 0, 0};
  const int f = bestKey / 2;
  Println("pageIdx:", f, "matchIdxOut:", out.entry);
  int first = 0;
  if (f == 1) {
    // With two pages, each page is a side, so the sides swap as well; with more, pages 0 and 1 are
    // halves of the same side and the sides stay put.
    swapPages(pages, 0, 1);
    if (n >= 3) swapPages(pages, 2, 3);
    if (n == 2) swapPages(sides, 0, 1);
    first = n < 3 ? 1 : 0;
  } else if (f == 2) {
    swapPages(pages, 0, 2);
    if (n >= 3) swapPages(pages, 1, 3);
    swapPages(sides, 0, 1);
    first = 1;
  } else if (f >= 3) {
    // Key 7 means that page 3, turned, is the first page, so the four pages end up in the order 3,
    // 2, 1, 0.
    swapPages(pages, 0, 3);
    swapPages(pages, 1, 2);
    swapPages(sides, 0, 1);
    first = 1;
  }
  auto t = turns.find(first);
  out.value = best;
  out.pages = std::move(pages);
  out.sides = std::move(sides);
  out.ops = std::move(a4.ops);
  out.firstSide = first;
  // The sum is not reduced to a range: side 1 turned by 90 plus the half turn gives 270. A side
  // absent from `turns` counts as 0.
  out.turn = (t != turns.end() ? t->second : 0) + extra;
  out.xScale = fx;
  out.yScale = fy;
  out.trialValues = std::move(values);
  return out;
}

}  // namespace pw
