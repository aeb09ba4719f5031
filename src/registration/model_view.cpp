/*
 * Turns each key path into a model table into an optional result: nested maps are walked one level
 * at a time through a shared pointer helper, while the feature-set tables answer through their own
 * find.
 */
#include "model_view.h"

namespace pw::mv {

namespace {

template <class M, class K>
const typename M::mapped_type* at(const M& m, const K& k) {
  // A single find serves both the test and the access; the returned pointer aims into the map, so
  // it holds only while that entry exists.
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// Handed out by reference, so the model must outlive whoever keeps it, as OppSearch does.
const std::vector<int16_t>& angles(const HwModelInfo& m) { return m.angles; }

std::optional<FinderCentres> fpPoints(const HwModelInfo& m, int o) {
  if (auto* c = at(m.fpPointsDB, o)) return *c;
  return std::nullopt;
}

std::optional<FinderCentres> fpPointsFP(const HwModelInfo& m, int s, int t) {
  if (auto* row = at(m.fpPointsDB_FP, s)) {
    if (auto* c = at(*row, t)) return *c;
  }
  return std::nullopt;
}

std::optional<std::array<int, 2>> startPoint(const HwModelInfo& m, int p, int o) {
  if (auto* page = at(m.model_startPoint, p)) {
    if (auto* s = at(*page, o)) return std::array<int, 2>{(*s)[0], (*s)[1]};
  }
  return std::nullopt;
}

std::optional<FeatureSet> coarseFpSet(const HwModelInfo& m, int s, int t, int a) {
  return m.Model_Coarse_FP.find(s, t, a);
}
// Here a is an index into angles, not a turn value; the coarse search passes its x-to-y offset as
// o, where 10 means factor 1.010.
std::optional<FeatureSet> coarseSet(const HwModelInfo& m, int p, int o, int a) { return m.Model_Coarse.find(p, o, a); }
std::optional<FeatureSet> exactSet(const HwModelInfo& m, int p, int a) { return m.Model_Exact.find(p, a); }

// Looks at the page key alone, so bigPaperSet can still come back empty for a given half or turn.
bool hasBigPaper(const HwModelInfo& m, int p) { return m.BigPaper.containsFirst(p); }

std::optional<FeatureSet> bigPaperSet(const HwModelInfo& m, int p, int h, int a) { return m.BigPaper.find(p, h, a); }

std::optional<std::array<float, 2>> bigPaperOldRange(const HwModelInfo& m, int p, int h, int a) {
  if (auto* page = at(m.BigPaper_oldrange, p)) {
    if (auto* half = at(*page, h)) {
      if (auto* r = at(*half, a)) return *r;
    }
  }
  return std::nullopt;
}

std::optional<std::array<int, 2>> bigPaperOrigin(const HwModelInfo& m, int p, int h) {
  if (auto* page = at(m.BigPaper_startPoint, p)) {
    if (auto* s = at(*page, h)) return std::array<int, 2>{(*s)[0], (*s)[1]};
  }
  return std::nullopt;
}

}  // namespace pw::mv
