/*
 * Finds the print scales, turn and offset of page 0 against its model page. printRatioSearchMain
 * estimates the scales from the distances between the finder centres, makes a preset page that is
 * resized by them and turned back by the skew, and lets FPPSizeSearch look for the small
 * remainder. That search scores a grid of scale and x-to-y offsets with coarse turns, adds the
 * skipped neighbours of the best points, and settles the finalists on pages resized and turned for
 * each of them. Its result is relative to the preset page, so printRatioSearchMain combines it
 * with the estimate and the skew before storing it.
 */
#include "print_scale.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "bands.h"
#include "geometry.h"
#include "log.h"
#include "model_view.h"
#include "numeric.h"
#include "page_filter.h"
#include "run_state.h"
#include "scratch_page.h"
#include "search_core.h"

namespace pw {

using regcore::CompareJob;
using regcore::InkPage;
using regcore::Kernel;

namespace {

float xFactorOf(int s, int t) {
  return (static_cast<float>(t) + 1000.0f) * ((static_cast<float>(s) + 1000.0f) / 1000.0f) / 1000.0f;
}
float yFactorOf(int s) { return (static_cast<float>(s) + 1000.0f) / 1000.0f; }

int wholeOf(float v) { return static_cast<int>(v + 0.5f); }

// Rejects zero and negative values as well as the infinity or NaN that a division by a zero
// distance leaves behind.
bool usable(float v) { return std::isfinite(v) && v > 0.0f; }

// Step of the x-to-y offsets: 5 for a wide model page, else 10.
int xyStep(int largestX) { return largestX >= 1000 ? 5 : 10; }

// 0/1 ink map of a page into ink; RegistrationError when the page does not hold its size.
void inkMapOf(const GrayMatrix& page, PageSize size, const char* stage, GrayMatrix& ink, int bands) {
  if (pageNormalization(page, wholeOf(size.W), wholeOf(size.H), ink, bands) != 0) {
    failSheet(stage, "page does not hold its stated size");
  }
}

// The entry holds turn index, x and y, all as floats. A value of 0 means that no turn matched at
// this point.
struct GridPoint {
  float value = 0;
  std::array<float, 3> entry{0, 0, 0};
};

}  // namespace

// Picks the table entry nearest to the skew, which is in degrees while the table holds tenths: a
// skew of 0.34 gives the target 3.4 and picks 3 over 4. The first of two equally near entries
// wins. An empty table or a skew that is NaN gives 0.
int presetTurnIndex(const std::vector<int16_t>& angles, float skew) {
  int a = 0;
  double minDiff = 10000;
  const float target = 10.0f * skew;
  for (size_t k = 0; k < angles.size(); ++k) {
    const double diff = std::fabs(static_cast<double>(angles[k]) - static_cast<double>(target));
    if (diff < minDiff) {
      minDiff = diff;
      a = static_cast<int>(k);
    }
  }
  return a;
}

// Spares a search over the whole page: for each turn the mean of the model's three finder centres
// is laid on the mean of the page's, and only offsets near that shift are compared.
TurnSearchResult FPPAngleCoarseSearch(const std::vector<int>& turns, int s, int t, const GrayMatrix& inkPage,
                                      PageSize size, const HwModelInfo& model, const std::vector<float>& centres,
                                      const SystemConstantInfo&, int bands) {
  const InkPage page{&inkPage, wholeOf(size.W), wholeOf(size.H), bands};
  const std::vector<int16_t>& angles = mv::angles(model);
  const std::optional<FinderCentres> fp = mv::fpPointsFP(model, s, t);
  const std::optional<FeatureSet> frame = mv::coarseFpSet(model, s, t, 0);
  float pageMeanX = 0, pageMeanY = 0;
  if (centres.size() >= 6) {
    pageMeanX = (centres[0] + centres[2] + centres[4]) / 3.0f;
    pageMeanY = (centres[1] + centres[3] + centres[5]) / 3.0f;
  }
  auto jobFor = [&](int r) {
    CompareJob job;
    job.kernel = Kernel::CoarseNolimit;
    if (!fp || !frame || centres.size() < 6 || r < 0 || static_cast<size_t>(r) >= angles.size()) {
      return job;  // no set: scores 0
    }
    // The table value is negated because the model's centres are turned here and not the page.
    // They turn within the frame of the set at turn index 0.
    const float a = -static_cast<float>(angles[static_cast<size_t>(r)]) / 10.0f;
    std::vector<float> m =
        rotatePointsFloat(a, static_cast<float>(frame->range[1]), static_cast<float>(frame->range[3]),
                          std::vector<float>(fp->begin(), fp->end()));
    const float modelMeanX = (m[0] + m[2] + m[4]) / 3.0f;
    const float modelMeanY = (m[1] + m[3] + m[5]) / 3.0f;
    const float dxf = pageMeanX - modelMeanX + 0.5f, dyf = pageMeanY - modelMeanY + 0.5f;
    // Converting a float that int cannot hold is undefined, so such a shift is sorted out before
    // the cast. The job goes back without a set and scores 0.
    if (!std::isfinite(dxf) || !std::isfinite(dyf) || std::fabs(dxf) > 1e6f || std::fabs(dyf) > 1e6f) return job;
    const int dx = static_cast<int>(dxf), dy = static_cast<int>(dyf);
    // Page mean 412.3 and model mean 380.1 give 32.7 after the added half, cut to 32, so x runs
    // from 22 to 42. The margin of 10 also covers the cast's rounding toward zero for negative
    // shifts.
    job.window = {dx - 10, dx + 10, dy - 10, dy + 10};
    job.set = mv::coarseFpSet(model, s, t, r);
    return job;
  };
  regcore::TurnMatch m = regcore::coarseTurnSearch(page, turns, jobFor);
  TurnSearchResult out;
  // The entry is taken over only with a score above 0; otherwise the result keeps its defaults.
  if (m.value > 0) {
    out.value = m.value;
    out.entry = {static_cast<float>(m.turn), static_cast<float>(m.x), static_cast<float>(m.y)};
  }
  return out;
}

TurnSearchResult FPPAngleExactSearch(const std::vector<int>& turns, std::array<int, 2> start, const GrayMatrix& inkPage,
                                     PageSize size, const HwModelInfo& model, int pageIndex, const SystemConstantInfo&,
                                     int bands) {
  const InkPage page{&inkPage, wholeOf(size.W), wholeOf(size.H), bands};
  auto jobFor = [&](int turn) {
    CompareJob job;
    job.kernel = Kernel::ExactNolimit;
    // The start point comes from the coarse match, so 7 by 7 offsets per turn are enough. The same
    // start is also handed to the search itself.
    job.window = {start[0] - 3, start[0] + 3, start[1] - 3, start[1] + 3};
    job.set = mv::exactSet(model, pageIndex, turn);
    return job;
  };
  regcore::TurnMatch m = regcore::exactTurnSearch(page, turns, jobFor, mv::angles(model), start);
  TurnSearchResult out;
  out.value = m.value;
  out.entry = {static_cast<float>(m.turn), static_cast<float>(m.x), static_cast<float>(m.y)};
  return out;
}

namespace {

// (scale offset, x-to-y offset) of a grid point.
using GridKey = std::pair<int, int>;
using Grid = std::map<GridKey, GridPoint>;

// The filter given to pickBest: it ignores the index and lets through only points that scored, so
// fewer than three may come back, or none.
bool positive(int, float v) { return v > 0.0f; }

// The best three grid points that scored (the grid is left as it is).
std::vector<std::pair<GridKey, float>> bestThree(const Grid& grid) {
  std::map<GridKey, float> values;
  for (const auto& [k, g] : grid) values[k] = g.value;
  return regcore::pickBest<GridKey>(values, 3, positive);
}

// The scale grid of page 0, step by step. A grid point's score depends on nothing the search
// finds, so the walks score points side by side and only the stop rule decides which of
// them the walk reached.
class FppSearch {
 public:
  FppSearch(const std::vector<int>& turns, const GrayMatrix& page, PageSize size, const GrayMatrix& ink,
            const std::vector<float>& centres, const HwModelInfo& model, const SystemConstantInfo& constant, int bands)
      : turns_(turns),
        page_(page),
        size_(size),
        ink_(ink),
        centres_(centres),
        model_(model),
        angles_(mv::angles(model)),
        constant_(constant),
        bands_(bands) {}

  // The grid: scales outer (four rows side by side first, then one at a time), every second
  // x-to-y offset inner, both walks with the early stop.
  Grid walk(const std::vector<int>& S, const std::vector<int>& T) const {
    // Rows are scored side by side, so each gathers its points in its own Row and does not touch
    // the grid.
    struct Row {
      std::vector<std::pair<int, GridPoint>> points;  // (t, score) as the walk reached them
      float value = 0;                                // the row's best
    };
    auto scoreRow = [&](size_t k) {
      const int s = S[k];
      Row row;
      row.value = regcore::walkRow<GridPoint>(
          T, [&](int t) { return score(s, t); }, [&](int t, const GridPoint& g) { row.points.emplace_back(t, g); });
      return row;
    };
    Grid grid;
    regcore::WalkStop rows;
    // The grid and the stop rule change only in this callback, without a lock, so it must run for
    // one row at a time. Points the walk did not reach stay out of the grid, which is how
    // withNeighbours knows what is left to score.
    regcore::walkInGroups<Row>(S.size(), 4, 1, scoreRow, [&](size_t k, const Row& row) {
      for (const auto& [t, g] : row.points) grid[{S[k], t}] = g;
      return rows.add(row.value);
    });
    return grid;
  }

  // The three best points and their neighbours (one scale step and d x-to-y away) that the
  // grid skipped, scored side by side.
  Grid withNeighbours(const std::vector<std::pair<GridKey, float>>& taken, const Grid& grid, int d) const {
    Grid out;
    std::vector<GridKey> queued;
    for (const auto& [k, v] : taken) {
      out[k] = grid.at(k);
      for (int a = -1; a <= 1; ++a) {
        for (int m = -1; m <= 1; ++m) {
          if (a == 0 && m == 0) continue;
          // 5 is the step of the scale offsets and d that of the x-to-y offsets; both must fit the
          // lists S and T. With d = 10 the point (10, -20) has neighbours at scales 5, 10 and 15
          // and offsets -30, -20 and -10.
          const GridKey n{k.first + 5 * a, k.second + d * m};
          // Two of the best points can share a neighbour, which is scored once. A neighbour
          // already in the grid is left out of the result altogether: it was not among the best
          // three, and those are all in the result, so it could not become a finalist.
          if (grid.count(n) != 0 || std::find(queued.begin(), queued.end(), n) != queued.end()) continue;
          queued.push_back(n);
        }
      }
    }
    // Each job writes its own element; the map is filled afterwards on the calling thread, since
    // inserting into it from several jobs would need a lock.
    std::vector<GridPoint> scored(queued.size());
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < queued.size(); ++i) {
      jobs.emplace_back([&, i] { scored[i] = score(queued[i].first, queued[i].second); });
    }
    runParallel(jobs);
    for (size_t i = 0; i < queued.size(); ++i) out[queued[i]] = scored[i];
    return out;
  }

  // Exact stage: each finalist at its own scale, turned by its coarse turn; the best value
  // above 0 wins, the earlier finalist on a tie.
  SizeSearchResult exactStage(const std::vector<std::pair<GridKey, float>>& finalists, const Grid& refined) const {
    // The page is already turned by the coarse turn, so only table values from -5 to 5, half a
    // degree either way, remain to be tried.
    const std::vector<int> exactTurns = regcore::turnsOfValues(angles_, -5, 5);
    std::vector<std::optional<Exact>> exact(finalists.size());
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < finalists.size(); ++i) {
      jobs.emplace_back([&, i] { exact[i] = exactAt(finalists[i].first, refined.at(finalists[i].first), exactTurns); });
    }
    runParallel(jobs);

    SizeSearchResult out;
    for (size_t i = 0; i < finalists.size(); ++i) {
      // Skips finalists whose page could not be made. Since out.value starts at 0, found stays
      // false when no finalist scores, and the caller then falls back on its own estimate.
      if (!exact[i] || !(exact[i]->r.value > out.value)) continue;
      const Exact& e = *exact[i];
      const auto [s, t] = finalists[i].first;
      const GridPoint& g = refined.at(finalists[i].first);
      const float X = xFactorOf(s, t), Y = yFactorOf(s);
      out.found = true;
      out.value = e.r.value;
      out.xFactor = X;
      out.yFactor = Y;
      out.xyFactor = (static_cast<float>(t) + 1000.0f) / 1000.0f;
      // The two turns were applied one after the other, so their table values add up: coarse 12
      // and exact -3 give 9, which is then looked up as an index. A sum the table lacks becomes
      // index 0.
      const int sum = static_cast<int16_t>(angles_.at(static_cast<size_t>(e.r.entry[0])) +
                                           angles_.at(static_cast<size_t>(g.entry[0])));
      out.entry[0] = static_cast<float>(regcore::indexOfValue(angles_, sum).value_or(0));
      std::vector<float> p =
          pointRecovery(e.resized.W, e.resized.H, e.turned.W, e.turned.H, e.o, {e.r.entry[1], e.r.entry[2]});
      // The recovered point lies on the resized page before its turn. Multiplying by the factors
      // takes it back to the scale of the page given to the search, undoing the division in
      // exactAt.
      out.entry[1] = p[0] * X;
      out.entry[2] = p[1] * Y;
    }
    return out;
  }

 private:
  struct Exact {
    TurnSearchResult r;
    PageSize resized, turned;
    float o = 0;  // the coarse turn, degrees
  };

  GridPoint score(int s, int t) const {
    TurnSearchResult r = FPPAngleCoarseSearch(turns_, s, t, ink_, size_, model_, centres_, constant_, bands_);
    return GridPoint{r.value, r.entry};
  }

  // One finalist's exact turn search; nothing when its page cannot be made.
  std::optional<Exact> exactAt(GridKey k, const GridPoint& g, const std::vector<int>& exactTurns) const {
    const auto [s, t] = k;
    const float X = xFactorOf(s, t), Y = yFactorOf(s);
    // The scratch pages belong to this call, so finalists handled in parallel do not write over
    // each other's pixels.
    ScratchPage scratch[3];
    GrayMatrix &resized = scratch[0].get(), &turned = scratch[1].get(), &turnedInk = scratch[2].get();
    PageSize rs, ts;
    int rw, rh;
    if (ResizeFloat(page_, size_, X, Y, resized, rs, rw, rh, bands_) != 0) return std::nullopt;
    const int coarseTurn = static_cast<int>(g.entry[0]);
    const float o = static_cast<float>(angles_.at(static_cast<size_t>(coarseTurn))) / 10.0f;
    if (rotateFloat(o, resized, rs.W, rs.H, turned, ts, bands_) != 0) return std::nullopt;
    float x0, y0;
    // The coarse offset was measured on the page before resizing, so it is divided by the factors
    // first and then follows the turn. An offset of 204 at a factor of 1.02 starts from 200.
    pointRotateAxis(o, rs.W, rs.H, {g.entry[1] / X, g.entry[2] / Y}, x0, y0);
    if (pageNormalization(turned, wholeOf(ts.W), wholeOf(ts.H), turnedInk, bands_) != 0) return std::nullopt;
    if (!std::isfinite(x0) || !std::isfinite(y0)) return std::nullopt;
    Exact e;
    e.r = FPPAngleExactSearch(exactTurns, {static_cast<int>(x0 + 0.5f), static_cast<int>(y0 + 0.5f)}, turnedInk, ts,
                              model_, 0, constant_, bands_);
    e.resized = rs;
    e.turned = ts;
    e.o = o;
    return e;
  }

  // The references are not copies, so the arguments of the constructor must outlive the search.
  // The methods are const and change no member, which lets the parallel jobs share one object
  // without a lock.
  const std::vector<int>& turns_;
  const GrayMatrix& page_;
  const PageSize size_;
  const GrayMatrix& ink_;
  const std::vector<float>& centres_;
  const HwModelInfo& model_;
  const std::vector<int16_t>& angles_;
  const SystemConstantInfo& constant_;
  const int bands_;  // the band count of the page operations and searches
};

}  // namespace

SizeSearchResult FPPSizeSearch(const std::vector<int>& T, const std::vector<int>& S, const std::vector<int>& turns,
                               const GrayMatrix& page, PageSize size, const std::vector<float>& centres,
                               const std::string& paperKey, const SystemParaInfo& para,
                               const SystemConstantInfo& constant, int bands) {
  const HwModelInfo& model = regstate::modelOf(para, paperKey, "FPPSizeSearch");
  ScratchPage inkRoom;
  const GrayMatrix& ink = inkRoom.get();
  inkMapOf(page, size, "FPPSizeSearch", inkRoom.get(), bands);
  const std::optional<FeatureSet> base = mv::coarseSet(model, 0, 0, 0);
  // Must be the same step that printRatioSearchMain used for T, or the neighbours would not fall
  // on the offsets the walk skipped. A model without the base set counts as narrow and gets 10.
  const int d = xyStep(base ? base->range[1] : 0);
  const FppSearch search(turns, page, size, ink, centres, model, constant, bands);

  const Grid grid = search.walk(S, T);
  const Grid refined = search.withNeighbours(bestThree(grid), grid, d);
  // The best three are picked a second time, since a newly scored neighbour may have overtaken a
  // point of the grid.
  return search.exactStage(bestThree(refined), refined);
}

PrintScaleResult printRatioSearchMain(float skew, const GrayMatrix& page, PageSize size,
                                      const std::vector<float>& centres, const std::string& paperKey,
                                      SystemParaInfo& para, const SystemConstantInfo& constant, int bands) {
  const char* stage = "printRatioSearchMain";
  const HwModelInfo& model = regstate::modelOf(para, paperKey, stage);
  const int pageNum = regstate::pageNumOf(para, paperKey, stage);
  const int64_t sheet = regstate::sheetNumberOf(para, paperKey, stage);
  const std::vector<int16_t>& angles = mv::angles(model);
  if (angles.empty()) failSheet(stage, "the model has no turn table");

  // 1. First estimate from the finder centres.
  const std::optional<FinderCentres> m = mv::fpPoints(model, 0);
  if (!m) failSheet(stage, "the model has no finder centres");
  if (centres.size() < 6) failSheet(stage, "the page has no finder centres");
  const std::vector<float>& p = centres;
  // The distance between centres 0 and 1 gives the y scale and that between 1 and 2 the x scale.
  // Page distances 2200 and 1470 against model distances 2000 and 1400 give yR = 1.1, q = 1.05 /
  // 1.1 = 0.9545 and xR = 1.05.
  const float m01 = distance((*m)[0], (*m)[1], (*m)[2], (*m)[3]);
  const float m12 = distance((*m)[2], (*m)[3], (*m)[4], (*m)[5]);
  const float p01 = distance(p[0], p[1], p[2], p[3]);
  const float p12 = distance(p[2], p[3], p[4], p[5]);
  const float yR = p01 / m01;
  const float q = (p12 / m12) / yR;
  const float xR = yR * q;
  // The check can follow the divisions because a zero distance gives infinity or NaN in floating
  // point, and both are refused here before the page is resized by them.
  if (!usable(m01) || !usable(m12) || !usable(p01) || !usable(p12) || !usable(yR) || !usable(q) || !usable(xR)) {
    failSheet(stage, sprintln("finder distances give no print scale:", m01, m12, p01, p12));
  }

  // 2. Candidate lists.
  const std::vector<int> S = regcore::alternatingOffsets(0, 5, 100);
  const std::optional<FeatureSet> base = mv::coarseSet(model, 0, 0, 0);
  const std::vector<int> T = regcore::alternatingOffsets(0, xyStep(base ? base->range[1] : 0), 100);

  // 3. Preset page: resized by the estimate and turned back by the skew (both pages live for
  // this search only).
  ScratchPage resizedRoom, presetRoom;
  GrayMatrix &resized = resizedRoom.get(), &preset = presetRoom.get();
  PageSize rs, ps;
  int rw, rh;
  if (ResizeFloat(page, size, xR, yR, resized, rs, rw, rh, bands) != 0) {
    failSheet(stage, sprintln("page cannot be resized by", xR, yR));
  }
  std::vector<float> c(p.begin(), p.begin() + 6);
  // The centres must go through the same resizing as the page: (1050, 1100) with scales 1.05 and
  // 1.1 becomes (1000, 1000).
  for (size_t i = 0; i < 6; i += 2) {
    c[i] /= xR;
    c[i + 1] /= yR;
  }
  const int a = presetTurnIndex(angles, skew);
  // The page is turned back by the nearest table value and not by the skew itself, so that the
  // total turn can later be worked out exactly in table units. The centres take the same turn in
  // the same frame and so stay on their marks.
  const float B = -static_cast<float>(angles[static_cast<size_t>(a)]) / 10.0f;
  if (rotateFloat(B, resized, rs.W, rs.H, preset, ps, bands) != 0) failSheet(stage, "preset page cannot be turned");
  const std::vector<float> presetCentres = rotatePointsFloat(B, rs.W, rs.H, c);

  // 4. The search.
  std::vector<int> coarseTurns;
  // These are indices into the turn table, not angles. An index beyond a shorter table gets no set
  // in FPPAngleCoarseSearch and scores 0.
  for (int k = 0; k <= 40; ++k) coarseTurns.push_back(k);
  SizeSearchResult r = FPPSizeSearch(T, S, coarseTurns, preset, ps, presetCentres, paperKey, para, constant, bands);
  // 5.
  Println(std::vector<float>{r.entry[1], r.entry[2]});

  PrintScaleResult out;
  if (!r.found) {
    // Nothing matched: keep the finder estimate and no turn or offset.
    out.xyRatio = q;
    out.xScale = xR;
    out.yScale = yR;
    out.value = 0;
    out.entry = {0, 0, 0};
  } else {
    // 6. Final turn.
    const int searchTurn = static_cast<int>(r.entry[0]);
    // The preset page already had the turn of entry a taken off, so the total is the found turn
    // minus that one: 2 found after a skew of 7 gives -5, half a degree the other way. A value the
    // table lacks falls back to index 0.
    const int16_t want =
        static_cast<int16_t>(angles.at(static_cast<size_t>(searchTurn)) - angles[static_cast<size_t>(a)]);
    const int E = regcore::indexOfValue(angles, want).value_or(0);
    // 7. Final scales.
    out.xyRatio = r.xyFactor * q;
    // The remainder multiplies the estimate: xR = 1.05 with a found factor of 1.01 gives 1.0605.
    // The y scale takes no part of q.
    out.xScale = r.xFactor * q * yR;
    out.yScale = r.yFactor * yR;
    out.value = r.value;
    // 8. Final offset on the page at model scale, turned by the final turn.
    std::vector<float> pt = pointRecovery(rs.W, rs.H, ps.W, ps.H, B, {r.entry[1], r.entry[2]});
    // The point is on the resized page. Multiplying by the estimate leads to the original page and
    // dividing by the final scale to the model-scale page, so in effect the found factor is
    // divided out: 202 at 1.01 becomes 200.
    pt[0] *= q * yR / out.xScale;
    pt[1] *= yR / out.yScale;
    // The turn needs the frame of the page at its final scale, which differs from the preset
    // page's frame by the factors found.
    pt = rotatePointsFloat(static_cast<float>(angles[static_cast<size_t>(E)]) / 10.0f, size.W / out.xScale,
                           size.H / out.yScale, pt);
    int ex = 0, ey = 0;
    // The added half makes the truncation round to nearest for positive offsets. A value that
    // cannot become an int fails the sheet here, before anything is stored for the page.
    if (!truncToInt(pt[0] + 0.5f, ex) || !truncToInt(pt[1] + 0.5f, ey)) {
      failSheet(stage, "match offset is no pixel position");
    }
    out.entry = {E, ex, ey};
  }
  // 9.
  regstate::storePageResult(para, paperKey, sheet, pageNum, 0, out.yScale, out.xyRatio, out.entry[0], out.value);
  // 10.
  Println("max_value_refined:", out.value, "max_xy_ratio:", out.xyRatio, "max_x_ratio_refined:", out.xScale,
          "max_y_ratio_refined:", out.yScale);
  return out;
}

}  // namespace pw
