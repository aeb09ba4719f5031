/*
 * Keeps point sets in flat blocks behind a sorted directory, and holds the helpers that thin and
 * turn the points. Filling a table goes in order: addBlock reserves room, the coordinates are
 * written through blockX and blockY, add files each stretch under a key, and seal sorts. The
 * lookups are binary searches, so they can be relied on only once the directory is in order. The
 * turning tasks share one path: turnInto runs turnPoints, which hands the points to rotateImage
 * and fills the caller's reply. The table methods take no lock, so calls that change one table
 * must not overlap with other calls on it.
 */
#include "model_tables.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "geometry.h"
#include "log.h"

namespace pw {

std::vector<int16_t> makeAngles(int64_t mgAnglesLen) {
  if (mgAnglesLen <= 0) return {};
  // At the largest length allowed, 65535, k ends at 32767, the top of int16_t, so neither +k nor
  // -k overflows below.
  if (mgAnglesLen > std::numeric_limits<uint16_t>::max()) throw std::length_error("turn table longer than 65535");
  std::vector<int16_t> a(static_cast<size_t>(mgAnglesLen), 0);
  // Length 5 gives 0, +1, -1, +2, -2; length 4 stops after k = 1 and gives 0, +1, -1, 0.
  for (int64_t k = 1; k <= (mgAnglesLen - 1) / 2; ++k) {
    a[static_cast<size_t>(2 * k - 1)] = static_cast<int16_t>(k);
    a[static_cast<size_t>(2 * k)] = static_cast<int16_t>(-k);
  }
  return a;
}

float setTurnDegrees(const std::vector<int16_t>& angles, size_t a) {
  // An entry of +3 gives -0.3 degrees; at() throws for an index outside the table.
  return static_cast<float>(-static_cast<int>(angles.at(a))) / 10.0f;
}

// ---- FeatureTable ----

namespace {
bool keyLess(const SetKey& a, const SetKey& b) { return a < b; }
}  // namespace

std::optional<FeatureSet> FeatureTable::find(int32_t k0, int32_t k1, int32_t k2) const {
  const SetKey key{k0, k1, k2};
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const SetKey& k) { return keyLess(e.key, k); });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  // The view points into the block's heap arrays, which stay where they are when blocks_ grows or
  // the directory is sorted.
  const Block& b = blocks_[it->block];
  return FeatureSet{b.x.get() + it->offset, b.y.get() + it->offset, it->count, it->range};
}

bool FeatureTable::containsFirst(int32_t k0) const {
  // The lowest possible key starting with k0, so that the search also finds sets whose second key
  // is negative, such as offset -105.
  const SetKey key{k0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const SetKey& k) { return keyLess(e.key, k); });
  return it != entries_.end() && it->key[0] == k0;
}

std::vector<SetKey> FeatureTable::keys() const {
  std::vector<SetKey> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.key);
  return out;
}

size_t FeatureTable::points() const {
  size_t n = 0;
  for (const Entry& e : entries_) n += e.count;
  return n;
}

uint32_t FeatureTable::addBlock(size_t points) {
  // Entry keeps offset and count in 32 bits, so a larger block could not be addressed.
  if (points > std::numeric_limits<uint32_t>::max()) throw std::length_error("feature block over 2^32 points");
  if (blocks_.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("too many feature blocks");
  Block b;
  // Every slot is written by a turning task before its set is filed; no need to clear.
  b.x = std::make_unique_for_overwrite<uint16_t[]>(points);
  b.y = std::make_unique_for_overwrite<uint16_t[]>(points);
  b.size = points;
  blocks_.push_back(std::move(b));
  return static_cast<uint32_t>(blocks_.size() - 1);
}

void FeatureTable::add(const SetKey& key, uint32_t block, uint32_t offset, uint32_t count,
                       std::array<uint16_t, 4> range) {
  // The block index is tested first because the second test reads that block; offset is widened so
  // that the sum does not wrap at 32 bits.
  if (block >= blocks_.size() || static_cast<size_t>(offset) + count > blocks_[block].size) {
    throw std::out_of_range("feature set outside its block");
  }
  // An equal key also clears the flag, since seal drops duplicates only when it has to sort.
  if (!entries_.empty() && !keyLess(entries_.back().key, key)) sorted_ = false;
  entries_.push_back(Entry{key, block, offset, count, range});
}

void FeatureTable::seal() {
  if (!sorted_) {
    // Stability matters: equal keys stay in filing order, so the overwrite below leaves the one
    // filed last. The points of a replaced set stay in their block but are no longer counted by
    // points().
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // A key filed twice keeps its last set.
    std::vector<Entry> unique;
    unique.reserve(entries_.size());
    for (const Entry& e : entries_) {
      if (!unique.empty() && unique.back().key == e.key) {
        unique.back() = e;
      } else {
        unique.push_back(e);
      }
    }
    entries_ = std::move(unique);
    sorted_ = true;
  }
}

size_t HwModelInfo::points() const {
  return Model_Coarse_FP.points() + Model_Coarse.points() + Model_Exact.points() + Model_All.points() +
         BigPaper.points();
}

// ---- Sampling ----

std::vector<uint32_t> samplingIndices(size_t n, int64_t limit, int64_t divisor) {
  std::vector<uint32_t> out;
  if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("more than 2^32 feature points");
  // A negative limit means no thinning. A limit equal to n still goes through the sampling below,
  // and a limit of 0 yields an empty list because the loop never runs.
  if (limit < 0 || static_cast<uint64_t>(n) < static_cast<uint64_t>(limit)) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(i);
    return out;
  }
  out.reserve(static_cast<size_t>(limit));
  // For n = 10, limit 4 and divisor 9, q is 2.25 and the running value goes 0, 2.25, 4.5, 6.75,
  // giving 0, 2, 4, 6. For n = 4, limit 4 and divisor 3, q is 0.75 and an index repeats: 0, 0, 1,
  // 2.
  const float q = static_cast<float>(divisor) / static_cast<float>(limit);
  float running = -q;
  for (int64_t i = 0; i < limit; ++i) {
    running += q;
    if (!(running >= 0.0f)) continue;  // not below zero once started; guards NaN too
    const double idx = std::trunc(static_cast<double>(running));
    // Rounding builds up in the 32-bit sum; an index that reaches n is dropped, so the result can
    // be shorter than limit.
    if (idx < static_cast<double>(n)) out.push_back(static_cast<uint32_t>(idx));
  }
  return out;
}

// ---- Turning tasks ----

namespace {

// Turns the points; throws with a description on any failure.
rotateGenChanInfo turnPoints(int a, float W, float H, const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                             const std::vector<int16_t>& angles) {
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  if (a < 0 || static_cast<size_t>(a) >= angles.size()) {
    throw std::out_of_range("turn index " + std::to_string(a) + " outside a turn table of " +
                            std::to_string(angles.size()));
  }
  if (xs.size() != ys.size()) throw std::invalid_argument("x and y lists of different lengths");
  std::vector<int16_t> ox, oy;
  PageSize turned;
  if (rotateImage(setTurnDegrees(angles, static_cast<size_t>(a)), W, H, xs, ys, ox, oy, turned) != 0) {
    throw std::runtime_error("rotateImage: points outside the " + sprintln(W) + "x" + sprintln(H) + " box");
  }
  rotateGenChanInfo r;
  // The turned coordinates are kept as the 16-bit pattern rotateImage gives.
  r.xRotatedVector.assign(ox.begin(), ox.end());
  r.yRotatedVector.assign(oy.begin(), oy.end());
  r.new_width = turned.W;
  r.new_height = turned.H;
  r.angleIdx = a;
  return r;
}

}  // namespace

namespace {

// The three named turns differ only in the stage their fault names.
void turnInto(std::optional<rotateGenChanInfo>& reply, const char* stage, int a, float W, float H,
              const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys, const std::vector<int16_t>& angles,
              bool angleInFault) {
  try {
    reply = turnPoints(a, W, H, xs, ys, angles);
  } catch (const std::exception& e) {
    // A throw in turnPoints comes before the assignment, so a value left from an earlier use would
    // survive without this reset and pass for a result.
    reply.reset();
    if (angleInFault) {
      Println(std::string(stage) + "模块处理有异常, 异常信息:", e.what(), a);
    } else {
      Println(std::string(stage) + "模块处理有异常, 异常信息:", e.what());
    }
  }
}

}  // namespace

void rotateGen(std::optional<rotateGenChanInfo>& reply, int page, int a, float W, float H,
               const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys, const std::vector<int16_t>& angles,
               scaleOffset scale) {
  (void)page;
  (void)scale;
  // The last argument adds the turn index to the logged fault; the other two tasks leave it out.
  turnInto(reply, "rotateGen", a, W, H, xs, ys, angles, true);
}

void rotateGenBase(std::optional<rotateGenChanInfo>& reply, int page, int a, float W, float H,
                   const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                   const std::vector<int16_t>& angles) {
  (void)page;
  turnInto(reply, "rotateGenBase", a, W, H, xs, ys, angles, false);
}

void rotateGenPart(std::optional<rotateGenChanInfo>& reply, int page, int a, float W, float H,
                   const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                   const std::vector<int16_t>& angles) {
  (void)page;
  turnInto(reply, "rotateGenPart", a, W, H, xs, ys, angles, false);
}

bool isBigPage(int64_t pageNum, int64_t xMin, int64_t xMax, int64_t recogMode) {
  // The width test is strict: a range from 100 to 1100 spans 1000 and does not qualify, while 100
  // to 1101 does.
  return pageNum <= 2 && xMax - xMin > 1000 && recogMode != 1;
}

}  // namespace pw
