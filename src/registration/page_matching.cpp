#include "page_matching.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include "bands.h"
#include "geometry.h"
#include "log.h"
#include "model_view.h"
#include "numeric.h"
#include "page_checks.h"
#include "page_filter.h"
#include "run_state.h"
#include "scratch_page.h"
#include "search_core.h"

namespace pw {

using regcore::CompareJob;
using regcore::InkPage;
using regcore::Kernel;

namespace {

using regpage::hasPage;
using regpage::hasSteps;

float factorOf(int s) { return (static_cast<float>(s) + 1000.0f) / 1000.0f; }
float xFactorOf(int s, int t) {
  return (static_cast<float>(t) + 1000.0f) * ((static_cast<float>(s) + 1000.0f) / 1000.0f) / 1000.0f;
}
int wholeOf(float v) { return static_cast<int>(v + 0.5f); }
bool usable(float v) { return std::isfinite(v) && v > 0.0f; }

// Step of the x-to-y offsets: 5 when page 0's exact set is 1000 or more wide, else 10.
int xyStepOf(const HwModelInfo& model) {
  auto e = mv::exactSet(model, 0, 0);
  return e && e->range[1] >= 1000 ? 5 : 10;
}

// The offset whose factor lies nearest to `factor`; the earlier one in list order on a tie.
int nearestOffset(const std::vector<int>& offsets, float factor) {
  int best = offsets.empty() ? 0 : offsets[0];
  double minDiff = 10000;
  for (int o : offsets) {
    const double diff = std::fabs(static_cast<double>(factorOf(o)) - static_cast<double>(factor));
    if (diff < minDiff) {
      minDiff = diff;
      best = o;
    }
  }
  return best;
}

struct Scored {
  float value = 0;
  MatchEntry entry{0, 0, 0};
};

// The page resized by one scale offset, as its 0/1 ink map.
std::optional<regcore::ScaledPage> scaledPage(const GrayMatrix& page, PageSize size, int s, int bands) {
  ScratchPage scratch;
  GrayMatrix& resized = scratch.get();
  PageSize rs;
  regcore::ScaledPage p;
  const float f = factorOf(s);
  if (ResizeFloat(page, size, f, f, resized, rs, p.width, p.height, bands) != 0) return std::nullopt;
  p.ink = takeScratch();  // given back when the walk drops the page
  if (pageNormalization(resized, p.width, p.height, p.ink, bands) != 0) return std::nullopt;
  return p;
}

// (scale offset, x-to-y offset) of a candidate.
using Candidate = std::pair<int, int>;
using Table = std::map<Candidate, Scored>;

// The first pick of a best-three is always kept, the others only when they scored.
bool firstOrPositive(int rank, float v) { return rank == 0 || v > 0.0f; }

// The best three candidates of a table (the table is left as it is).
std::vector<std::pair<Candidate, float>> bestThree(const Table& table) {
  std::map<Candidate, float> values;
  for (const auto& [k, r] : table) values[k] = r.value;
  return regcore::pickBest<Candidate>(values, 3, firstOrPositive);
}

// The scale search of one page against one model page, step by step. The coarse searches
// share the best turn found so far: each starts its turn list there, and each value that
// beats its row's best moves it, so the order in which candidates are taken matters and the
// grouped walks keep it.
class OppSearch {
 public:
  OppSearch(const HwModelInfo& model, int modelPage, const GrayMatrix& page, PageSize size, const std::vector<int>& S,
            const SystemConstantInfo& constant, int bands)
      : model_(model),
        angles_(mv::angles(model)),
        modelPage_(modelPage),
        page_(page),
        size_(size),
        constant_(constant),
        bands_(bands),
        pages_(S, [&page, size, bands](int s) { return scaledPage(page, size, s, bands); }),
        S_(S) {}

  // First pass: scales outer, every second x-to-y offset of T inner, both with the early
  // stop. Returns the best three scales by their row's best value.
  std::vector<std::pair<int, float>> firstPass(const std::vector<int>& T) {
    regcore::WalkStop rows;
    for (size_t si = 0; si < S_.size(); ++si) {
      const int s = S_[si];
      const regcore::ScaledPage* p = pages_.walkPage(si);
      const float rowBest = p != nullptr ? walkRow(*p, s, T, nullptr, first_) : 0.0f;
      rowBests_[s] = rowBest;
      pages_.rowDone(s, rowBest);
      if (rows.add(rowBest)) break;
    }
    pages_.endWalk();
    std::map<int, float> rowTable = rowBests_;
    return regcore::pickBest<int>(rowTable, 3, firstOrPositive);
  }

  // Second pass: the rows of the chosen scales over the offsets T2, reusing the first
  // pass's values where it has them.
  const Table& secondPass(const std::vector<std::pair<int, float>>& scales, const std::vector<int>& T2) {
    for (const auto& [s, v] : scales) {
      const regcore::ScaledPage* p = pages_.page(s);
      if (p != nullptr) walkRow(*p, s, T2, &first_, second_);
    }
    return second_;
  }

  // The retained candidates and their x-to-y neighbours d away that the second pass did
  // not score. The neighbours leave the best turn as it is, so they are scored side by side.
  Table withNeighbours(const std::vector<std::pair<Candidate, float>>& retained, int d) {
    Table out;
    for (const auto& [k, v] : retained) out[k] = second_[k];
    std::vector<Candidate> neighbours;
    std::vector<const regcore::ScaledPage*> pages;
    for (const auto& [k, v] : retained) {
      for (int t : {k.second - d, k.second + d}) {
        const Candidate n{k.first, t};
        if (second_.count(n) != 0 || out.count(n) != 0 ||
            std::find(neighbours.begin(), neighbours.end(), n) != neighbours.end()) {
          continue;
        }
        neighbours.push_back(n);
        pages.push_back(pages_.page(k.first));
      }
    }
    std::vector<Scored> scored(neighbours.size());
    const std::vector<int> turns = turnList();
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < neighbours.size(); ++i) {
      jobs.emplace_back([&, i] {
        if (pages[i] != nullptr) scored[i] = coarse(*pages[i], neighbours[i].second, turns);
      });
    }
    runParallel(jobs);
    for (size_t i = 0; i < neighbours.size(); ++i) out[neighbours[i]] = scored[i];
    // The exact stage works on pages of its own.
    pages_.release();
    return out;
  }

  // Exact stage: each finalist at its own factors, turned by its coarse turn; the best
  // value wins, the later finalist on a tie.
  OppSizeResult exactStage(const std::vector<std::pair<Candidate, float>>& finalists, const Table& table) const {
    const std::vector<int> exactTurns = regcore::turnsOfValues(angles_, -5, 5);
    std::vector<std::optional<OppTurnResult>> exact(finalists.size());
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < finalists.size(); ++i) {
      jobs.emplace_back([&, i] { exact[i] = exactAt(finalists[i].first, table.at(finalists[i].first), exactTurns); });
    }
    runParallel(jobs);
    OppSizeResult out;
    float best = 0;
    for (size_t i = 0; i < finalists.size(); ++i) {
      if (!exact[i] || !(exact[i]->value >= best)) continue;
      const auto [s, t] = finalists[i].first;
      const Scored& c = table.at(finalists[i].first);
      best = exact[i]->value;
      out.xFactor = xFactorOf(s, t);
      out.yFactor = factorOf(s);
      out.xyFactor = (static_cast<float>(t) + 1000.0f) / 1000.0f;
      out.value = best;
      const int sum = static_cast<int16_t>(angles_[static_cast<size_t>(exact[i]->entry[0])] +
                                           angles_[static_cast<size_t>(c.entry[0])]);
      const int E = regcore::indexOfValue(angles_, sum).value_or(static_cast<int>(c.entry[0]));
      out.entry = {E, exact[i]->entry[1], exact[i]->entry[2]};
    }
    return out;
  }

 private:
  // Every coarse search's turn list starts at the best turn found so far.
  std::vector<int> turnList() const {
    if (!b_) {
      std::vector<int> all(angles_.size());
      std::iota(all.begin(), all.end(), 0);
      return all;
    }
    return regcore::turnsOutwardFrom(angles_, angles_[static_cast<size_t>(*b_)]);
  }

  Scored coarse(const regcore::ScaledPage& p, int t, const std::vector<int>& turns) const {
    OppTurnResult r = OPPAngleCoarseSearch(turns, p.width, p.height, p.ink, model_, modelPage_, t, constant_, bands_);
    return Scored{r.value, r.entry};
  }

  // One row of x-to-y offsets of scale s into `into`; each value that beats the row's best
  // so far moves the best turn. Values `known` holds are reused. Returns the row's best.
  float walkRow(const regcore::ScaledPage& p, int s, const std::vector<int>& offsets, const Table* known, Table& into) {
    float rowBest = 0;
    std::function<const Scored*(int)> knownOf;
    if (known != nullptr) {
      knownOf = [&](int t) -> const Scored* {
        auto it = known->find({s, t});
        return it == known->end() ? nullptr : &it->second;
      };
    }
    return regcore::walkRow<Scored>(
        offsets, [&](int t) { return coarse(p, t, turnList()); },
        [&](int t, const Scored& r) {
          into[{s, t}] = r;
          if (r.value > rowBest) {
            rowBest = r.value;
            b_ = static_cast<int>(r.entry[0]);
          }
        },
        [&] { return b_ ? int64_t{*b_} : std::numeric_limits<int64_t>::min(); }, knownOf);
  }

  // One finalist's exact turn search; nothing when its page cannot be made.
  std::optional<OppTurnResult> exactAt(Candidate k, const Scored& c, const std::vector<int>& exactTurns) const {
    const auto [s, t] = k;
    const float X = xFactorOf(s, t), Y = factorOf(s);
    ScratchPage scratch[3];
    GrayMatrix &resized = scratch[0].get(), &turned = scratch[1].get(), &ink = scratch[2].get();
    PageSize rs, ts;
    int rw, rh;
    if (ResizeFloat(page_, size_, X, Y, resized, rs, rw, rh, bands_) != 0) return std::nullopt;
    if (c.entry[0] < 0 || static_cast<size_t>(c.entry[0]) >= angles_.size()) return std::nullopt;
    const float B = static_cast<float>(angles_[static_cast<size_t>(c.entry[0])]) / 10.0f;
    if (rotateFloat(B, resized, rs.W, rs.H, turned, ts, bands_) != 0) return std::nullopt;
    float x0, y0;
    pointRotateAxis(B, rs.W, rs.H, {static_cast<float>(c.entry[1]), static_cast<float>(c.entry[2])}, x0, y0);
    int sx = 0, sy = 0;
    if (!truncToInt(x0 + 0.5f, sx) || !truncToInt(y0 + 0.5f, sy)) return std::nullopt;
    if (pageNormalization(turned, wholeOf(ts.W), wholeOf(ts.H), ink, bands_) != 0) return std::nullopt;
    return OPPAngleExactSearch(exactTurns, {sx, sy}, ink, ts, model_, modelPage_, constant_, bands_);
  }

  const HwModelInfo& model_;
  const std::vector<int16_t>& angles_;
  const int modelPage_;
  const GrayMatrix& page_;
  const PageSize size_;
  const SystemConstantInfo& constant_;
  const int bands_;  // the band count of the page operations and searches
  regcore::ScaleWalk pages_;
  const std::vector<int>& S_;
  std::optional<int> b_;  // the best turn so far
  Table first_, second_;
  std::map<int, float> rowBests_;
};

}  // namespace

OppTurnResult OPPAngleCoarseSearch(const std::vector<int>& turns, int width, int height, const GrayMatrix& inkPage,
                                   const HwModelInfo& model, int modelPage, int t, const SystemConstantInfo&,
                                   int bands) {
  const InkPage page{&inkPage, width, height, bands};
  auto jobFor = [&](int turn) {
    CompareJob job;
    job.kernel = Kernel::Coarse;
    job.window = {0, width, 0, height};
    job.set = mv::coarseSet(model, modelPage, t, turn);
    return job;
  };
  regcore::TurnMatch m = regcore::coarseTurnSearch(page, turns, jobFor);
  return OppTurnResult{m.value, {m.turn, m.x, m.y}};
}

OppTurnResult OPPAngleExactSearch(const std::vector<int>& turns, std::array<int, 2> start, const GrayMatrix& inkPage,
                                  PageSize size, const HwModelInfo& model, int modelPage, const SystemConstantInfo&,
                                  int bands) {
  const InkPage page{&inkPage, wholeOf(size.W), wholeOf(size.H), bands};
  auto jobFor = [&](int turn) {
    CompareJob job;
    job.kernel = Kernel::Exact;
    job.window = {start[0] - 5, start[0] + 5, start[1] - 5, start[1] + 5};
    job.set = mv::exactSet(model, modelPage, turn);
    return job;
  };
  regcore::TurnMatch m = regcore::exactTurnSearch(page, turns, jobFor, mv::angles(model), start);
  return OppTurnResult{m.value, {m.turn, m.x, m.y}};
}

OppSizeResult OPPSizeSearch(int modelPage, int mode, const std::vector<int>& T, const std::vector<int>& S,
                            const GrayMatrix& page, PageSize size, const std::string& paperKey,
                            const SystemParaInfo& para, const SystemConstantInfo& constant, int bands) {
  const HwModelInfo& model = regstate::modelOf(para, paperKey, "OPPSizeSearch");
  if (whitePaperCheck(page, size) || T.empty() || S.empty()) return OppSizeResult{};
  const int d = xyStepOf(model);
  OppSearch search(model, modelPage, page, size, S, constant, bands);

  const std::vector<std::pair<int, float>> scales = search.firstPass(T);
  // The second pass walks wider x-to-y offsets (mode 1) or those around the known one.
  const int reach = static_cast<int>(constant.XYRatioDynamicRange);
  const std::vector<int> T2 =
      mode == 1 ? regcore::alternatingOffsets(0, d, 30) : regcore::alternatingOffsets(T[0], d, reach);
  const Table& second = search.secondPass(scales, T2);
  const Table finalTable = search.withNeighbours(bestThree(second), d);
  const std::vector<std::pair<Candidate, float>> finalists = bestThree(finalTable);
  std::vector<int64_t> firstThree;
  for (const auto& [k, v] : finalists) {
    firstThree.push_back(k.first);
    firstThree.push_back(k.second);
  }
  Println("first3AccuPara:", firstThree);

  const OppSizeResult out = search.exactStage(finalists, finalTable);
  Println("max_xy_ratio:", out.xyFactor, "max_x_ratio_refined:", out.xFactor, "max_y_ratio_refined:", out.yFactor);
  Println("max_value_refined:", out.value, "max_idx_final:", out.entry);
  return out;
}

PageMatch pageMatchingCase(const GrayMatrix& page, PageSize size, const HwModelInfo& model, int modelPage,
                           const std::string& paperKey, SystemParaInfo& para, const SystemConstantInfo& constant,
                           int bands) {
  const char* stage = "pageMatchingCase";
  const int64_t g = regstate::sheetNumberOf(para, paperKey, stage);
  const int pageNum = regstate::pageNumOf(para, paperKey, stage);
  const int d = xyStepOf(model);
  const int psdr = static_cast<int>(constant.PrintScaleDynamicRange);
  const std::vector<int> all = regcore::alternatingOffsets(0, 5, 100);

  // Later sheets search around the first sheet's factors of this model page, when it has them.
  std::optional<regstate::StoredFactors> prior;
  if (modelPage != 0 && g != 0) {
    auto f = regstate::storedFactors(para, paperKey, 0, modelPage);
    if (f && usable(f->yFactor) && usable(f->xyFactor)) prior = f;
  }
  std::vector<int> S, T;
  int mode = 2;
  if (modelPage == 0) {
    S = regcore::alternatingOffsets(0, 5, psdr);
    T = g == 0 ? regcore::alternatingOffsets(0, d, 20) : std::vector<int>{0};
  } else if (!prior) {
    S = all;
    mode = 1;
    T = regcore::alternatingOffsets(0, d, 20);
  } else {
    const int h = nearestOffset(all, prior->yFactor);
    for (int s : regcore::alternatingOffsets(h, 5, psdr)) {
      if (s >= -100 && s <= 100) S.push_back(s);
    }
    T = {nearestOffset(regcore::alternatingOffsets(0, d, 50), prior->xyFactor)};
  }
  OppSizeResult r = OPPSizeSearch(modelPage, mode, T, S, page, size, paperKey, para, constant, bands);
  regstate::storePageResult(para, paperKey, g, pageNum, modelPage, r.yFactor, r.xyFactor, r.entry[0], r.value);
  Println("max_value_refined:", r.value, "max_xy_ratio:", r.xyFactor, "max_x_ratio_refined:", r.xFactor,
          "max_y_ratio_refined:", r.yFactor);
  return PageMatch{r.entry, r.value, r.xFactor, r.yFactor};
}

namespace {

float sourceOf(const PageOpLog& ops, int k) { return ops.pageOpsPara.at(k).rbegin()->second.at(0); }

void movePage(PageSet& from, int fk, PageSet& to, int tk) {
  to.gray[tk] = std::move(from.gray.at(fk));
  to.red[tk] = std::move(from.red.at(fk));
  to.size[tk] = from.size.at(fk);
  from.gray.erase(fk);
  from.red.erase(fk);
  from.size.erase(fk);
}

void moveSteps(PageOpLog& from, int fk, PageOpLog& to, int tk) {
  to.pageOpsMode[tk] = std::move(from.pageOpsMode.at(fk));
  to.pageOpsPara[tk] = std::move(from.pageOpsPara.at(fk));
  from.pageOpsMode.erase(fk);
  from.pageOpsPara.erase(fk);
}

// Resizes a model-scale page by its own factors and logs the step.
void resizePage(PageSet& pages, PageOpLog& ops, int k, float fx, float fy, const SystemConstantInfo& constant,
                int bands) {
  GrayMatrix g, r;
  PageSize gs, rs;
  int w, h;
  if (ResizeFloat(pages.gray.at(k), pages.size.at(k), fx, fy, g, gs, w, h, bands) != 0 ||
      ResizeFloat(pages.red.at(k), pages.size.at(k), fx, fy, r, rs, w, h, bands) != 0) {
    failSheet("pageMatchingMain", sprintln("page", k, "cannot be resized by", fx, fy));
  }
  pages.gray[k] = std::move(g);
  pages.red[k] = std::move(r);
  pages.size[k] = gs;
  appendPageOp(ops, k, constant.resizeOp, {sourceOf(ops, k), 1.0f / fx, 1.0f / fy});
}

// Takes `cut` model-scale columns (and the matching scan-scale columns) off the left
// (left = true, logged as a translation) or the right of page k. The cut is held inside
// the page.
void cutPage(PageSet& scan, PageSet& model, PageOpLog& ops, int k, int64_t cut, float xScale, bool left,
             const SystemConstantInfo& constant, int bands) {
  const int mw = wholeOf(model.size.at(k).W), sw = wholeOf(scan.size.at(k).W);
  const int c = static_cast<int>(std::clamp<int64_t>(cut, 0, mw));
  const float sf = static_cast<float>(c) * xScale + 0.5f;
  const int sc = std::isfinite(sf) ? std::clamp(static_cast<int>(std::min(sf, 1e9f)), 0, sw) : 0;
  const int side = left ? 1 : 2;
  GrayMatrix g, r;
  PageSize sz;
  if (pageChangeSize(model.gray.at(k), model.red.at(k), model.size.at(k), c, side, g, r, sz, bands) != 0) {
    failSheet("pageMatchingMain", sprintln("page", k, "cannot be cut by", c));
  }
  model.gray[k] = std::move(g);
  model.red[k] = std::move(r);
  model.size[k] = sz;
  if (pageChangeSize(scan.gray.at(k), scan.red.at(k), scan.size.at(k), sc, side, g, r, sz, bands) != 0) {
    failSheet("pageMatchingMain", sprintln("scanned page", k, "cannot be cut by", sc));
  }
  scan.gray[k] = std::move(g);
  scan.red[k] = std::move(r);
  scan.size[k] = sz;
  if (left) appendPageOp(ops, k, constant.translationOp, {sourceOf(ops, k), static_cast<float>(c), 0.0f});
}

}  // namespace

MatchedPages pageMatchingMain(PageSet scan, PageSet model, PageOpLog ops, float xScale, MatchTable match,
                              const std::string& paperKey, SystemParaInfo& para, const SystemConstantInfo& constant,
                              int bands) {
  const char* stage = "pageMatchingMain";
  const HwModelInfo& mdl = regstate::modelOf(para, paperKey, stage);
  const int pageNum = regstate::pageNumOf(para, paperKey, stage);
  if (!hasPage(scan, 0) || !hasPage(model, 0) || !hasSteps(ops, 0)) failSheet(stage, "the sheet has no page 0");

  MatchedPages out;
  out.match = std::move(match);
  movePage(scan, 0, out.scan, 0);
  movePage(model, 0, out.model, 0);
  moveSteps(ops, 0, out.ops, 0);
  const size_t n = model.gray.size();
  if (n == 0 || pageNum == 1) return out;

  Stopwatch total;
  auto requirePage = [&](int k) {
    if (!hasPage(scan, k) || !hasPage(model, k) || !hasSteps(ops, k)) {
      failSheet(stage, "page " + std::to_string(k) + " of the sheet was not scanned");
    }
  };

  if (n == 1) {
    const int k = model.gray.begin()->first;
    requirePage(k);
    PageMatch pm = pageMatchingCase(model.gray.at(k), model.size.at(k), mdl, 1, paperKey, para, constant, bands);
    resizePage(model, ops, k, pm.xFactor, pm.yFactor, constant, bands);
    Println("匹配结果:", std::map<int, float>{{0, pm.value}});
    movePage(scan, k, out.scan, 1);
    movePage(model, k, out.model, 1);
    moveSteps(ops, k, out.ops, 1);
    out.match[1] = pm.entry;
    Println("各个页面匹配搜索时间:", total.elapsed());
    return out;
  }

  // Page 1 is the other half of page 0's side: it starts where page 0's model ends.
  auto zero = out.match.find(0);
  if (zero == out.match.end()) failSheet(stage, "page 0 has no match entry");
  if (hasPage(scan, 1) && hasPage(model, 1) && hasSteps(ops, 1)) {
    cutPage(scan, model, ops, 1, zero->second[1], xScale, true, constant, bands);
  }

  std::set<int> freePages{1, 2, 3};
  std::map<int, int> assignedTo;  // scanned page -> model page
  for (int i = 1; i < pageNum; ++i) {
    Stopwatch sw;
    float best = 0;
    std::optional<int> winner;
    MatchEntry winEntry{0, 0, 0};
    for (int j : {1, 2, 3}) {
      if (freePages.count(j) == 0) continue;
      requirePage(j);
      PageMatch pm = pageMatchingCase(model.gray.at(j), model.size.at(j), mdl, i, paperKey, para, constant, bands);
      if (pm.value >= best) {
        best = pm.value;
        winner = j;
        winEntry = pm.entry;
      }
      resizePage(model, ops, j, pm.xFactor, pm.yFactor, constant, bands);
      if (constant.pageDisorderCorrect == 0 || (constant.QuickMatchMode == 1 && best > constant.QuickMatchTH)) break;
    }
    if (!winner) failSheet(stage, "model page " + std::to_string(i) + " has no scanned page left");
    const int f = *winner;
    movePage(scan, f, out.scan, i);
    movePage(model, f, out.model, i);
    moveSteps(ops, f, out.ops, i);
    out.match[i] = winEntry;
    freePages.erase(f);
    assignedTo[f] = i;

    // The other half of a cut side loses what lies before the matched model page.
    auto cutPartner = [&](int partner, bool left) {
      auto a = assignedTo.find(partner);
      if (a != assignedTo.end()) {
        cutPage(out.scan, out.model, out.ops, a->second, winEntry[1], xScale, left, constant, bands);
      } else if (hasPage(scan, partner) && hasPage(model, partner) && hasSteps(ops, partner)) {
        cutPage(scan, model, ops, partner, winEntry[1], xScale, left, constant, bands);
      }
    };
    if (f == 2) cutPartner(3, true);
    if (f == 3) cutPartner(2, false);
    Println("页面：", i, "处理时间：", sw.elapsed(), "匹配值:", best);
  }
  Println("各个页面匹配搜索时间:", total.elapsed());
  return out;
}

}  // namespace pw
