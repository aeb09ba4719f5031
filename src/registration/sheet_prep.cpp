/*
 * Prepares the two scanned sides of a sheet as model pages in two calls: hwPreOp filters and turns
 * each side, and hwA4Order takes its pages and finder points and passes the pages through or hands
 * them to cutToA4. The print scale comes from comparing the finder centres found on the sheet with
 * the model's, so the points must be in the same turned frame as the pages. Every page leaves with
 * a translation op naming its side and its left edge there. Failures go through failSheet, except
 * that a broken side without the code travels on as an empty page.
 */
#include "sheet_prep.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "bands.h"
#include "geometry.h"
#include "layout.h"
#include "log.h"
#include "model_view.h"
#include "page_filter.h"
#include "run_state.h"

namespace pw {

namespace {

// Turns a side's matrices by a quarter turn e (90, 180, 270); any other e leaves them.
void quarterTurn(int e, GrayMatrix& gray, RedMatrix& red, PageSize& size, int bands) {
  if (e != 90 && e != 180 && e != 270) return;
  const int w = static_cast<int>(size.W), h = static_cast<int>(size.H);
  GrayMatrix g, r;
  int sg = 0, sr = 0;
  switch (e) {
    case 90:
      sg = rotateR90(gray, w, h, g, bands);
      sr = rotateR90(red, w, h, r, bands);
      break;
    case 180:
      sg = rotate180(gray, w, h, g, bands);
      sr = rotate180(red, w, h, r, bands);
      break;
    default:
      sg = rotate90(gray, w, h, g, bands);
      sr = rotate90(red, w, h, r, bands);
      break;
  }
  // Checked before the moves, so a failed turn leaves the caller's matrices and size as they were.
  if (sg != 0 || sr != 0) failSheet("hwPreOp", "side could not be turned");
  gray = std::move(g);
  red = std::move(r);
  if (e != 180) size = PageSize{size.H, size.W};
}

bool usableDistance(float d) { return std::isfinite(d) && d > 0.0f; }

}  // namespace

PreOpResult hwPreOp(const std::vector<SrcMatrixInfo>& sides, const QrCodeInfo& paperCode, const std::string& paperKey,
                    const SystemParaInfo& para, int bands) {
  PreOpResult out;
  out.finderPoints.assign(6, 0.0f);
  const int64_t alpha3 = paperCode.Alpha3;
  // Each side is built and turned on its own task; a later side with the same key replaces
  // an earlier one, as when they are done in order.
  struct Built {
    int key = 0;
    bool codeSide = false;
    bool ok = false;
    bool noColour = false;
    GrayMatrix gray;
    RedMatrix red;
    PageSize size;
    std::vector<float> finder;
  };
  // Sized before the tasks start, so each task's reference to its own slot stays valid and no two
  // tasks write the same one.
  std::vector<Built> built(sides.size());
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < sides.size(); ++i) {
    jobs.emplace_back([&, i] {
      Built& b = built[i];
      b.codeSide = static_cast<int64_t>(i) == paperCode.QrAtIdx;
      b.key = b.codeSide ? 0 : 1;
      b.noColour = sides[i].NoColour;
      // The two sides turn in opposite directions: with Alpha3 = 90 the code side turns by 270 and
      // the other by 90. With Alpha3 = 0 both give 0, which quarterTurn leaves alone.
      const int e = static_cast<int>(b.codeSide ? (360 - alpha3) % 360 : (alpha3 + 360) % 360);
      // An early return leaves ok false; key and codeSide are already set, so the merge loop still
      // knows which side failed.
      if (sides[i].empty() || imageBuildAndFilter(sides[i], b.gray, b.red, b.size, bands) != 0) return;
      if (b.codeSide) {
        std::vector<float> pts(paperCode.PointsOut.begin(), paperCode.PointsOut.end());
        pts.resize(std::max<size_t>(pts.size(), 6), 0.0f);
        pts.resize(6);
        // Must run before quarterTurn, which swaps b.size for 90 and 270; the points are rotated
        // within the size they were found in.
        b.finder = rotatePointsFloat(static_cast<float>(e), b.size.W, b.size.H, pts);
      }
      quarterTurn(e, b.gray, b.red, b.size, bands);
      b.ok = true;
    });
  }
  runParallel(jobs);
  // Merging in side order after the tasks makes the last side win a shared key, whichever task
  // ended first.
  for (Built& b : built) {
    if (!b.ok) {
      if (b.codeSide) failSheet("hwPreOp", "the side with the paper code is no usable picture");
      // The other side may not be needed (a one-page paper); hwA4Order refuses it if it is.
      b.gray.clear();
      b.red.clear();
      b.size = PageSize{};
    }
    if (b.codeSide && b.ok) out.finderPoints = std::move(b.finder);
    if (b.ok && b.noColour) {
      out.pages.noColour.insert(b.key);
    } else {
      // Clears a flag left by an earlier side with the same key, so the flag belongs to the page
      // that is kept.
      out.pages.noColour.erase(b.key);
    }
    out.pages.gray[b.key] = std::move(b.gray);
    out.pages.red[b.key] = std::move(b.red);
    out.pages.size[b.key] = b.size;
  }
  return out;
}

namespace {

// An empty gray matrix counts as missing, which is how a side that hwPreOp could not build is
// recognised here.
bool hasPage(const PageSet& s, int key) {
  auto g = s.gray.find(key);
  return g != s.gray.end() && !g->second.empty() && s.red.count(key) != 0 && s.size.count(key) != 0;
}

// The source page must exist, since at() throws otherwise; its matrices are given up and only its
// size is copied.
void movePage(PageSet& from, int fromKey, PageSet& to, int toKey) {
  to.gray[toKey] = std::move(from.gray.at(fromKey));
  to.red[toKey] = std::move(from.red.at(fromKey));
  to.size[toKey] = from.size.at(fromKey);
}

}  // namespace

A4Pages hwA4Order(PageSet sides, const std::vector<float>& finderPoints, const std::string& paperKey,
                  const SystemParaInfo& para, int bands) {
  const int n = regstate::pageNumOf(para, paperKey, "hwA4Order");
  if (!hasPage(sides, 0)) failSheet("hwA4Order", "the sheet has no side with the paper code");
  A4Pages out;
  if (n == 1) {
    movePage(sides, 0, out.pages, 0);
    appendPageOp(out.ops, 0, kTranslationOp, {0.0f, 0.0f, 0.0f});
    return out;
  }
  const HwModelInfo& model = regstate::modelOf(para, paperKey, "hwA4Order");
  const std::optional<FinderCentres> m = mv::fpPoints(model, 0);
  if (!m) failSheet("hwA4Order", "the model has no finder centres");
  if (finderPoints.size() < 6) failSheet("hwA4Order", "the sheet has no finder centres");
  const std::vector<float>& q = finderPoints;
  const float B = distance((*m)[0], (*m)[1], (*m)[2], (*m)[3]);
  const float F = distance((*m)[2], (*m)[3], (*m)[4], (*m)[5]);
  const float K = distance(q[0], q[1], q[2], q[3]);
  const float O = distance(q[2], q[3], q[4], q[5]);
  // Mean of two sheet-to-model ratios: model distances 100 and 100 against 200 and 210 on the
  // sheet give (2.1 + 2.0) / 2 = 2.05. A zero model distance is refused by the check that follows.
  const float s = (O / F + K / B) / 2.0f;
  if (!usableDistance(B) || !usableDistance(F) || !usableDistance(K) || !usableDistance(O) || !std::isfinite(s) ||
      s <= 0.0f) {
    failSheet("hwA4Order", sprintln("finder distances give no print scale:", B, F, K, O));
  }
  if (n == 2) {
    auto r = mv::coarseSet(model, 0, 0, 0);
    if (!r) failSheet("hwA4Order", "the model has no coarse set of page 0");
    const float R = static_cast<float>(r->range[1]);
    // A side wider than two scaled model widths is cut even for a two-page paper: with R = 1000
    // and s = 2 the limit is 4000, so 4960 is cut and 2480 is kept whole.
    const bool a3 = sides.size.at(0).W > 2.0f * R * s;
    if (!a3) {
      if (!hasPage(sides, 1)) failSheet("hwA4Order", "the sheet has no second side");
      movePage(sides, 0, out.pages, 0);
      movePage(sides, 1, out.pages, 1);
      appendPageOp(out.ops, 0, kTranslationOp, {0.0f, 0.0f, 0.0f});
      appendPageOp(out.ops, 1, kTranslationOp, {1.0f, 0.0f, 0.0f});
      return out;
    }
  }
  return cutToA4(sides, model, n, s, bands);
}

A4Pages cutToA4(const PageSet& sides, const HwModelInfo& model, int pageNum, float scale, int bands) {
  int J = std::numeric_limits<int>::max();
  const int last = pageNum < 2 ? 0 : pageNum - 1;
  for (int p = 0; p <= last; ++p) {
    auto e = mv::exactSet(model, p, 0);
    if (!e) failSheet("cutToA4", "the model has no page " + std::to_string(p));
    // The narrowest model page sets the cut, so one width serves all pages.
    J = std::min(J, static_cast<int>(e->range[1]));
  }
  // The added half makes the later floor round to nearest: 1.25 * 1001 + 0.5 = 1251.75 gives 1251.
  // The range check comes before the cast to int and also catches NaN and infinity.
  const float nf = scale * static_cast<float>(J) + 0.5f;
  if (!std::isfinite(nf) || nf < 1.0f || nf > 65536.0f) {
    failSheet("cutToA4", sprintln("no A4 width from scale", scale, "and model width", J));
  }
  const int N = static_cast<int>(std::floor(nf));
  A4Pages out;
  for (int side = 0; side < 2; ++side) {
    if (!hasPage(sides, side)) failSheet("cutToA4", "the sheet has no side " + std::to_string(side));
    const PageSize sz = sides.size.at(side);
    const int M = static_cast<int>(std::floor(sz.W + 0.5f));
    const int H = static_cast<int>(std::floor(sz.H + 0.5f));
    // Both halves are M - N wide, so N must stay below M or nothing would be left.
    if (N >= M) {
      failSheet("cutToA4", sprintln("A4 width", N, "does not fit side", side, "of width", M));
    }
    const int left = 2 * side, right = 2 * side + 1;
    GrayMatrix g0, g1;
    RedMatrix r0, r1;
    const GrayMatrix& gray = sides.gray.at(side);
    const RedMatrix& red = sides.red.at(side);
    // The left page takes columns from 0 up to M - N, the right from N up to M. With M = 5000 and
    // N = 2480 each is 2520 wide, and columns 2480 to 2519 appear in both.
    if (matrixCutMain(gray, red, M, H, 0, M - N, g0, r0, bands) != 0 ||
        matrixCutMain(gray, red, M, H, N, M, g1, r1, bands) != 0) {
      failSheet("cutToA4", "side " + std::to_string(side) + " does not hold its stated size");
    }
    const PageSize half{static_cast<float>(M - N), static_cast<float>(H)};
    out.pages.gray[left] = std::move(g0);
    out.pages.red[left] = std::move(r0);
    out.pages.size[left] = half;
    out.pages.gray[right] = std::move(g1);
    out.pages.red[right] = std::move(r1);
    out.pages.size[right] = half;
    appendPageOp(out.ops, left, kTranslationOp, {static_cast<float>(side), 0.0f, 0.0f});
    // The right page's translation carries N, the column where its cut began, so its positions can
    // be placed back in the side.
    appendPageOp(out.ops, right, kTranslationOp, {static_cast<float>(side), static_cast<float>(N), 0.0f});
  }
  return out;
}

}  // namespace pw
