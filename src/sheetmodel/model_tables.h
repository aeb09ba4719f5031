// The answer-sheet model of one paper key: feature-point sets of every model page, scaled
// over a grid of print scales and turned over a table of small turns in advance, so that
// registering a sheet only looks sets up and compares them with its pages (compare.h).
//
// Reading guide for the registration:
//   - A turn is always handled as its index a into HwModelInfo::angles (tenths of a degree,
//     ordered 0, +1, -1, +2, -2, ...). The set stored under turn index a is the model's set
//     turned with rotateImage by -angles[a]/10 degrees.
//   - A print scale is a scaleOffset o in per mille: scale = (1000 + o)/1000 in 32-bit
//     floating point (scaleOf). The tables use offsets in steps of 5.
//   - Every stored set is a FeatureSet: x list, y list (16-bit, relative to the set's own
//     origin) and range [x0, x1, y0, y1] = [0, trunc(W' + 1), 0, trunc(H' + 1)], W' x H'
//     being the turned box.
//   - Lookups return std::nullopt for a key that was never stored; a FeatureSet points into
//     the model, so it stays valid as long as the HwModelInfo lives (HwModelDB holds it by
//     shared_ptr and nothing writes a model once it is built).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pw {

// ---- Turns and print scales ----

// The turn table: mgAnglesLen signed entries in tenths of a degree, entry 0 is 0 and for
// k = 1 .. (len - 1)/2 entry 2k-1 is +k and entry 2k is -k (an even length leaves its
// last entry 0). 401 entries reach +-200 (+-20 degrees).
std::vector<int16_t> makeAngles(int64_t mgAnglesLen);

// The turn in degrees that the set stored under turn index a went through:
// -angles[a]/10 (32-bit floating point).
float setTurnDegrees(const std::vector<int16_t>& angles, size_t a);

// A print scale as an integer offset in per mille.
using scaleOffset = int;

// (1000 + o)/1000 in 32-bit floating point.
inline float scaleOf(scaleOffset o) { return static_cast<float>(1000 + o) / 1000.0f; }

// Scales of the code-page (FP) tables at (s, t): s scales both axes, t is a further
// x-to-y ratio applied to x only. xs = scaleOf(t) * scaleOf(s), ys = scaleOf(s).
inline float fpXScale(scaleOffset s, scaleOffset t) { return scaleOf(t) * scaleOf(s); }
inline float fpYScale(scaleOffset s) { return scaleOf(s); }

// Key ranges of the tables (all inclusive, in steps of kScaleStep).
inline constexpr int kScaleStep = 5;
inline constexpr scaleOffset kFpScaleMax = 110;      // s and t: -110 .. 110 (45 values each)
inline constexpr scaleOffset kPage0OffsetMax = 105;  // o on page 0: -105 .. 105 (43 values)
inline constexpr scaleOffset kPageOffsetMax = 55;    // o on other pages: -55 .. 55 (23 values)
inline constexpr int kFpTurns = 41;                  // FP and big-paper sets: turn index 0 .. 40
inline constexpr int kExactTurns = 21;               // exact sets: turn index 0 .. 20

// The largest coarse offset stored for model page p.
inline scaleOffset coarseOffsetMax(int page) { return page == 0 ? kPage0OffsetMax : kPageOffsetMax; }

// ---- Feature-point sets ----

// One stored set of model feature points: point i is (x[i], y[i]) relative to the set's
// own origin; range is [x0, x1, y0, y1]. A view into its table: copy it freely, it owns
// nothing. It can also wrap lists the caller holds (fromLists).
struct FeatureSet {
  const uint16_t* x = nullptr;
  const uint16_t* y = nullptr;
  size_t size = 0;
  std::array<uint16_t, 4> range{};

  static FeatureSet fromLists(const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                              std::array<uint16_t, 4> range) {
    return FeatureSet{xs.data(), ys.data(), xs.size() < ys.size() ? xs.size() : ys.size(), range};
  }
  std::vector<uint16_t> xList() const { return std::vector<uint16_t>(x, x + size); }
  std::vector<uint16_t> yList() const { return std::vector<uint16_t>(y, y + size); }
};

// Key of a set: up to three integers in the order the table names them (unused trailing
// ones are 0).
using SetKey = std::array<int32_t, 3>;

// One table family (for example Model_Coarse, keyed page, offset, turn index): its x lists
// (x_idx), y lists (y_idx) and ranges under the same keys. The points of all sets are kept
// in a few flat blocks with a sorted directory of (key, block, offset, count, range), so a
// family costs its coordinates plus 32 bytes per set.
class FeatureTable {
 public:
  FeatureTable() = default;
  FeatureTable(FeatureTable&&) = default;
  FeatureTable& operator=(FeatureTable&&) = default;
  FeatureTable(const FeatureTable&) = delete;
  FeatureTable& operator=(const FeatureTable&) = delete;

  std::optional<FeatureSet> find(int32_t k0, int32_t k1 = 0, int32_t k2 = 0) const;
  bool contains(int32_t k0, int32_t k1 = 0, int32_t k2 = 0) const { return find(k0, k1, k2).has_value(); }
  // Has any set the first key k0 (for example: has page p big-paper sets)?
  bool containsFirst(int32_t k0) const;
  // Keys in ascending order.
  std::vector<SetKey> keys() const;
  size_t sets() const { return entries_.size(); }
  size_t points() const;  // coordinates pairs held, over all sets

  // ---- Building (the model builder only) ----
  // A block of `points` coordinate pairs, uninitialised; returns its index.
  uint32_t addBlock(size_t points);
  uint16_t* blockX(uint32_t block) { return blocks_[block].x.get(); }
  uint16_t* blockY(uint32_t block) { return blocks_[block].y.get(); }
  // Files the `count` points at `offset` of `block` under key.
  void add(const SetKey& key, uint32_t block, uint32_t offset, uint32_t count, std::array<uint16_t, 4> range);
  // Sorts the directory; lookups need it. The builder calls it when the build ends.
  void seal();

 private:
  struct Block {
    std::unique_ptr<uint16_t[]> x;
    std::unique_ptr<uint16_t[]> y;
    size_t size = 0;
  };
  struct Entry {
    SetKey key;
    uint32_t block;
    uint32_t offset;
    uint32_t count;
    std::array<uint16_t, 4> range;
  };
  std::vector<Block> blocks_;
  std::vector<Entry> entries_;
  bool sorted_ = true;
};

// ---- The model ----

using FinderCentres = std::array<float, 6>;  // x, y of the three finder centres (bottom-left, top-left, top-right)
using StartPoint = std::array<uint16_t, 2>;  // a set's origin in model-page pixels

// The model of one paper key. The FP tables and fpPointsDB exist only for papers of
// RecogMode 0 and 2 and describe the page that carries the paper code (page 0). Key names:
// s print-scale offset on both axes, t x-to-y offset on x, p model page, o offset on x only
// (the page matching's x-to-y offset), a turn index, h big-paper half (0 left, 1 right).
struct HwModelInfo {
  // fpPointsDB_FP[s][t]: the paper code's finder centres scaled by fpXScale(s, t) in x and
  // fpYScale(s) in y, minus model_startPoint_FP[s][t].
  std::map<int, std::map<int, FinderCentres>> fpPointsDB_FP;
  // model_startPoint_FP[s][t]: (trunc(0.5 + xMin * xs), trunc(0.5 + yMin * ys)).
  std::map<int, std::map<int, StartPoint>> model_startPoint_FP;
  // Model_Coarse_FP(s, t, a), a = 0 .. 40: the coarse set of page 0 scaled by xs and ys.
  FeatureTable Model_Coarse_FP;
  // fpPointsDB[o]: the finder centres with x scaled by scaleOf(o), y unscaled, minus
  // model_startPoint[0][o].
  std::map<int, FinderCentres> fpPointsDB;
  // model_startPoint[p][o]: (trunc(0.5 + xMin * scaleOf(o)), yMin).
  std::map<int, std::map<int, StartPoint>> model_startPoint;
  // Model_Coarse(p, o, a), every turn index of angles: the coarse set with x scaled by
  // scaleOf(o) and y unscaled. o from -105 to 105 on page 0, -55 to 55 on other pages.
  FeatureTable Model_Coarse;
  // Model_Exact(p, a), a = 0 .. 20: the exact set, unscaled, relative to (xMin, yMin).
  FeatureTable Model_Exact;
  // Model_All(p): the exact set at turn index 0 (the same points as Model_Exact(p, 0)).
  FeatureTable Model_All;
  // BigPaper(p, h, a), a = 0 .. 40: the points of half h of a big page, relative to the
  // half's own origin BigPaper_startPoint[p][h]. Only pages that meet the big-paper rule.
  FeatureTable BigPaper;
  // BigPaper_oldrange[p][h][a]: width and height of the half set before turning.
  std::map<int, std::map<int, std::map<int, std::array<float, 2>>>> BigPaper_oldrange;
  // BigPaper_startPoint[p][h]: the half's origin in model-page pixels (the smallest x and y
  // of its points), which the final page correction needs to place the half.
  std::map<int, std::map<int, StartPoint>> BigPaper_startPoint;
  // The turn table.
  std::vector<int16_t> angles;

  HwModelInfo() = default;
  HwModelInfo(HwModelInfo&&) = default;
  HwModelInfo& operator=(HwModelInfo&&) = default;
  // A model holds a few hundred megabytes: it is shared by pointer, never copied.
  HwModelInfo(const HwModelInfo&) = delete;
  HwModelInfo& operator=(const HwModelInfo&) = delete;

  // Coordinate pairs held over all families.
  size_t points() const;
};

// ---- Sampling ----

// Indices taken from n points with limit L and divisor d (d = n - 1 or n): every index in
// order when n < L; otherwise q = d/L in 32-bit floating point, a running value starts at
// -q and L times it is raised by q and index trunc(running) is taken when below n.
std::vector<uint32_t> samplingIndices(size_t n, int64_t limit, int64_t divisor);

// ---- Turning tasks ----

// The reply of a turning task.
struct rotateGenChanInfo {
  std::vector<uint16_t> xRotatedVector;
  std::vector<uint16_t> yRotatedVector;
  float new_width = 0;   // W'
  float new_height = 0;  // H'
  int64_t angleIdx = 0;
};

// The three turning tasks. Each turns the points (xs, ys) of a W x H box by
// -angles[a]/10 degrees with rotateImage and sets `reply`. A task that fails (a point
// outside its box, a turn index outside the table, any fault) logs its message and leaves
// `reply` empty: the builder waits for its task group, never for a reply, and counts an
// empty reply as a failed build.
// rotateGen: FP coarse sets and coarse sets; scale is the set's offset (t or o), unused.
void rotateGen(std::optional<rotateGenChanInfo>& reply, int page, int a, float W, float H,
               const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys, const std::vector<int16_t>& angles,
               scaleOffset scale);
// rotateGenBase: exact sets and the all-points set.
void rotateGenBase(std::optional<rotateGenChanInfo>& reply, int page, int a, float W, float H,
                   const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                   const std::vector<int16_t>& angles);
// rotateGenPart: big-paper half sets.
void rotateGenPart(std::optional<rotateGenChanInfo>& reply, int page, int a, float W, float H,
                   const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                   const std::vector<int16_t>& angles);

// The big-paper rule: a page gets half sets when the paper has at most 2 pages, its core
// range spans more than 1000 columns (xMax - xMin > 1000) and RecogMode is not 1.
bool isBigPage(int64_t pageNum, int64_t xMin, int64_t xMax, int64_t recogMode);

}  // namespace pw
