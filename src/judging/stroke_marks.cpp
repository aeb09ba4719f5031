/*
 * Sums the scores of a question's sub-questions, leaving out those whose blanks carry a red
 * strike-out. noJudgeMarkCase shifts each blank onto the page, clamps it, counts its red pixels
 * and, if the blank is thin, lets findDetectArea extend it along the connected ink.
 * detectDirectionPieNew then tries straight lines of one slant: walkCandidate collects the points
 * near a line and pieAnalysis picks the connected group with the longest red run. The stroke boxes
 * of both slants are gathered over all blanks of a sub-question before crossed decides on its
 * score.
 */
#include "stroke_marks.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "judge_context.h"
#include "judge_type.h"
#include "log.h"

namespace pw {

namespace {

// A blank is grown, and searched, only with more red pixels than this.
constexpr int64_t kRedFloor = 10;
// Blanks thinner than this many rows are grown.
constexpr int64_t kGrowBelow = 40;
// Hit minimums of the two slants.
constexpr int64_t kHitsRising = 15;   // slant 0
constexpr int64_t kHitsFalling = 10;  // slant 1
// A measured group is a stroke only when it spans at least this many rows.
constexpr int64_t kStrokeRows = 5;
constexpr float kCrossingOverlap = 0.3f;

struct UnionFind {
  std::vector<size_t> up;
  explicit UnionFind(size_t n) : up(n) {
    for (size_t i = 0; i < n; ++i) up[i] = i;
  }
  size_t find(size_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
  }
  // Keeps the smaller root, so a group's root is its first point.
  void join(size_t a, size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    up[b] = a;
  }
};

// One straight candidate: its points and its red hits.
struct Walk {
  const StrokePage& p;
  std::vector<int64_t> points;
  int64_t hits = 0;

  // The three pixels across position (x, y): along x on a row walk, along y on a column walk.
  void probe(int64_t x, int64_t y, bool rowWalk, bool redCounts) {
    // However many of the three pixels are red, the position counts as one hit, so hits is a
    // number of rows or columns, not of pixels.
    bool hit = false;
    for (int64_t k = -1; k <= 1; ++k) {
      const int64_t px = rowWalk ? x + k : x, py = rowWalk ? y : y + k;
      const bool r = p.isRed(px, py);
      hit = hit || r;
      // Points are ink pixels; with redCounts a red pixel is a point even when it does not pass as
      // ink.
      if (p.ink(px, py) || (redCounts && r)) {
        points.push_back(px);
        points.push_back(py);
      }
    }
    if (hit) ++hits;
  }
};

// Drops the fraction: at 20 degrees, 50 columns from the start, a line has risen 18.2 rows, taken
// as 18.
int64_t truncOf(double v) { return static_cast<int64_t>(v); }

// Walks one candidate line through (j, B) at angle a (degrees) over the box.
void walkCandidate(Walk& w, const BlankBox& b, int slant, int64_t j, int a) {
  const double t = std::tan(a / 180.0 * std::numbers::pi);
  const int64_t L = b.L, R = b.R, T = b.T, B = b.B;
  // Up to 45 degrees the walk visits columns and derives y; above that it visits rows and derives
  // x. The derived coordinate so moves by about one pixel per step at most, and the three-pixel
  // probes leave no gap.
  const bool steep = a > 45;
  if (slant == 0) {
    if (j < L && !steep) {  // A
      for (int64_t x = L; x <= R - 1; ++x) {
        const int64_t y = B - truncOf(t * static_cast<double>(x - j));
        // y never grows along this walk, so once the line is above the box it cannot come back.
        if (y < T) break;
        if (T < y && y < B) w.probe(x, y, false, true);
      }
    } else if (j < L) {  // B
      // Y skips the rows where the line is still left of the box. With j = L - 10 at 60 degrees
      // the line rises 17 rows before L, so the walk ends at row B - 18, where x = j + 10 = L.
      const int64_t Y = std::min(B, B - truncOf(t * static_cast<double>(L - j)));
      for (int64_t y = T; y <= Y - 1; ++y) {
        const int64_t x = j + truncOf(static_cast<double>(B - y) / t);
        if (x > R - 1) break;
        if (L <= x && x < R) w.probe(x, y, true, false);
      }
    } else if (steep) {  // C
      for (int64_t y = B - 1; y >= T; --y) {
        const int64_t x = j + truncOf(static_cast<double>(B - y) / t);
        if (x > R - 1) break;
        if (L <= x && x < R) w.probe(x, y, true, false);
      }
    } else {  // D
      for (int64_t x = j + 1; x <= R - 1; ++x) {
        const int64_t y = B - truncOf(t * static_cast<double>(x - j));
        if (y < T) break;
        w.probe(x, y, false, false);
      }
    }
    return;
  }
  if (steep) {  // E (start right of the box) and G (inside): the same walk
    // A line that starts right of the box passes its first rows unprobed until x drops below R;
    // once x is below L it has left for good.
    for (int64_t y = B - 1; y >= T + 1; --y) {
      const int64_t x = j - truncOf(static_cast<double>(B - y) / t);
      if (x < L) break;
      if (x < R) w.probe(x, y, true, false);
    }
  } else if (j > R) {  // F
    for (int64_t x = R; x >= L + 1; --x) {
      const int64_t y = B - truncOf(t * static_cast<double>(j - x));
      if (y < T) break;
      w.probe(x, y, false, false);
    }
  } else {  // H
    for (int64_t x = j - 1; x >= L + 1; --x) {
      const int64_t y = B - truncOf(t * static_cast<double>(j - x));
      if (y < T) break;
      w.probe(x, y, false, false);
    }
  }
}

// The page box of a layout blank [x1, y1, x2, y2] after the page shift.
BlankBox boxOf(const PageShift& s, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  // The layout corners may come in either order; the result has L <= R and T <= B but may still
  // reach beyond the page.
  return BlankBox{std::min(x1, x2) - s.dx, std::max(x1, x2) - s.dx, std::min(y1, y2) - s.dy, std::max(y1, y2) - s.dy};
}

// Red pixels of rows T <= y < B and columns L <= x < R (the box lies inside the page).
int64_t redCount(const StrokePage& p, const BlankBox& b) {
  // The matrix is indexed directly, so the box must be clamped first. Row B and column R are left
  // out of the count.
  int64_t n = 0;
  for (int64_t y = b.T; y < b.B; ++y)
    for (int64_t x = b.L; x < b.R; ++x) n += p.red[y * p.stride + x] != 0 ? 1 : 0;
  return n;
}

MarkInfo markNone() {
  MarkInfo m;
  m.RedMarkType = MarkNone;
  m.XYPosition = List<int64_t>::made();
  return m;
}

// True when there is a falling stroke and every rising stroke has a falling one on its page whose
// red extent overlaps it enough in both x and y. With no rising stroke the all_of holds, so
// falling strokes alone suffice.
bool crossed(const std::vector<StrokeBox>& rising, const std::vector<StrokeBox>& falling) {
  if (falling.empty()) return false;
  return std::all_of(rising.begin(), rising.end(), [&](const StrokeBox& a) {
    return std::any_of(falling.begin(), falling.end(), [&](const StrokeBox& b) {
      return a[0] == b[0] && sameCoverRate(a[1], a[2], b[1], b[2]) > kCrossingOverlap &&
             sameCoverRate(a[3], a[4], b[3], b[4]) > kCrossingOverlap;
    });
  });
}

}  // namespace

// Shared length of two inclusive ranges over the longer one: 10 .. 19 and 15 .. 24 share 5 of 10,
// giving 0.5. Disjoint ranges give 0.
float sameCoverRate(int64_t a1, int64_t a2, int64_t b1, int64_t b2) {
  const int64_t lo = std::max(a1, b1), hi = std::min(a2, b2);
  const int64_t common = hi >= lo ? hi - lo + 1 : 0;
  const int64_t longer = std::max(a2 - a1 + 1, b2 - b1 + 1);
  if (longer <= 0) return 0.0f;
  return static_cast<float>(common) / static_cast<float>(longer);
}

// Moves the top and bottom outward row by row while ink in the blank's columns stays connected to
// ink already reached, at most v rows each way. The columns do not change.
std::pair<int64_t, int64_t> findDetectArea(const StrokePage& p, const BlankBox& box,
                                           const std::vector<BlankBox>& otherBlanks) {
  const int64_t L = box.L, R = box.R, T = box.T, B = box.B;
  // A blank with B - T = 20 may grow 11 rows each way, to 42. The caller passes only blanks below
  // kGrowBelow, which keeps v positive.
  const int64_t v = (kGrowBelow - (B - T)) / 2 + 1;
  const int64_t lo = std::max<int64_t>(0, T - v), hi = std::min(p.rows - 1, B + v);
  const int64_t w = R - L + 1;
  std::vector<uint8_t> seed(static_cast<size_t>(w * (hi - lo + 1)), 0);
  auto isSeed = [&](int64_t x, int64_t y) {
    return x >= L && x <= R && y >= lo && y <= hi && seed[static_cast<size_t>((y - lo) * w + (x - L))] != 0;
  };
  auto seedRow = [&](int64_t y) {
    for (int64_t x = L; x <= R; ++x)
      if (p.ink(x, y)) seed[static_cast<size_t>((y - lo) * w + (x - L))] = 1;
  };
  // Growth starts from the ink on the two border rows; ink further inside the blank does not count
  // as a start.
  seedRow(T);
  seedRow(B);
  auto insideOther = [&](int64_t i) {
    return std::any_of(otherBlanks.begin(), otherBlanks.end(),
                       [&](const BlankBox& o) { return o.R >= L && o.L <= R && o.T <= i && i <= o.B; });
  };
  // Squared distances 1 to 4.
  static constexpr int64_t kNear[12][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {1, -1},
                                           {-1, 1}, {1, 1}, {0, -2}, {0, 2}, {-2, 0},  {2, 0}};
  // A row without ink in the blank's columns ends the growth, even if ink resumes beyond it.
  auto taken = [&](int64_t i) {
    for (int64_t x = L; x <= R; ++x) {
      if (!p.ink(x, i)) continue;
      for (const auto& d : kNear)
        if (isSeed(x + d[0], i + d[1])) return true;
    }
    return false;
  };

  int64_t top = T - 1;
  for (int64_t i = T - 1; i >= T - v && i >= 0; --i) {
    // Set before the test, so the row that stops the growth is still included: with T = 50, rows
    // 49 and 48 taken and 47 not, the top becomes 47.
    top = i;
    if (insideOther(i) || !taken(i)) break;
    seedRow(i);
  }
  int64_t bottom = std::min(B + v, p.rows - 1);
  for (int64_t i = B + 1; i <= B + v && i <= p.rows - 1; ++i) {
    if (insideOther(i) || !taken(i)) {
      bottom = i;
      break;
    }
    seedRow(i);
  }
  // With T = 0 the upward loop does not run and top is still -1, hence the lower limit.
  return {std::max<int64_t>(top, 0), std::max(bottom, B)};
}

// Joins touching points into groups and returns the largest number of distinct rows (mode 1) or
// columns (mode 0) with red in one group, and the box of that group's red points as page, x range,
// y range. Returns 0 and an empty box when no group qualifies.
std::pair<int64_t, std::vector<int64_t>> pieAnalysis(const std::vector<int64_t>& points, const StrokePage& p, int64_t h,
                                                     int mode) {
  const size_t n = points.size() / 2;
  if (n == 0) return {0, {}};
  UnionFind uf(n);
  std::unordered_map<int64_t, size_t> at;  // pixel -> first point there
  at.reserve(n * 2);
  // Neighbour lookups reach one pixel past the page on both sides; the two spare columns keep
  // column -1 of one row from sharing a key with the end of the row before.
  const int64_t keyWidth = p.stride + 2;
  auto key = [&](int64_t x, int64_t y) { return (y + 1) * keyWidth + (x + 1); };
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = points[2 * i], y = points[2 * i + 1];
    // Looking only at points entered earlier is enough, because the later point of a touching pair
    // finds the earlier one.
    for (int64_t dy = -1; dy <= 1; ++dy)
      for (int64_t dx = -1; dx <= 1; ++dx) {
        auto it = at.find(key(x + dx, y + dy));
        if (it != at.end()) uf.join(it->second, i);
      }
    at.emplace(key(x, y), i);
  }

  struct Group {
    int64_t size = 0;
    std::vector<int64_t> lines;  // rows or columns of red points
    int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool red = false;
  };
  std::unordered_map<size_t, Group> groups;
  std::vector<size_t> order;  // roots by first point
  for (size_t i = 0; i < n; ++i) {
    const size_t root = uf.find(i);
    auto [it, fresh] = groups.try_emplace(root);
    if (fresh) order.push_back(root);
    Group& g = it->second;
    ++g.size;
    const int64_t x = points[2 * i], y = points[2 * i + 1];
    if (!p.isRed(x, y)) continue;
    g.lines.push_back(mode == 1 ? y : x);
    if (!g.red) {
      g.minX = g.maxX = x;
      g.minY = g.maxY = y;
      g.red = true;
    } else {
      g.minX = std::min(g.minX, x);
      g.maxX = std::max(g.maxX, x);
      g.minY = std::min(g.minY, y);
      g.maxY = std::max(g.maxY, y);
    }
  }
  std::sort(order.begin(), order.end());
  int64_t best = 0;
  std::vector<int64_t> box;
  for (size_t root : order) {
    Group& g = groups[root];
    // Size counts all points of the group, the extent only its red ones. Red from row 100 to 104
    // is a difference of 4 and is dropped; 100 to 105 passes.
    if (g.size <= h || !g.red || g.maxY - g.minY < kStrokeRows) continue;
    std::sort(g.lines.begin(), g.lines.end());
    // Counting distinct lines keeps a thick stroke from outscoring a longer thin one.
    const int64_t count = std::unique(g.lines.begin(), g.lines.end()) - g.lines.begin();
    // On a tie the group whose first point came earlier stays, whatever the hash map's order.
    if (count > best) {
      best = count;
      box = {p.page, g.minX, g.maxX, g.minY, g.maxY};
    }
  }
  return {best, box};
}

// Tries every start column on the bottom row and every whole angle from 20 degrees, and keeps the
// line with the longest red run. h serves three times: as minimum for the hits, for the group size
// and for the final run, each of which must exceed it.
StrokeSearch detectDirectionPieNew(const StrokePage& p, const BlankBox& b, int64_t h, int slant) {
  // Rising lines can enter the box from the left and falling ones from the right, so starts extend
  // to that page edge.
  const int64_t first = slant == 0 ? 0 : b.L;
  const int64_t last = slant == 0 ? b.R - 1 : p.stride - 1;
  int64_t best = 0;
  std::vector<int64_t> bestBox;
  for (int64_t j = first; j <= last; ++j) {
    int n = 80;
    const int64_t d = slant == 0 ? b.L - j : j - b.R;
    if (d > 0) {
      // From a start outside the box, a steeper line would pass above the near top corner. With B
      // - T = 40 and d = 40 the limit is 45, so angles 20 .. 44 are tried; at d = 110 it is 19 and
      // none are.
      const double deg = std::atan(static_cast<double>(b.B - b.T) / static_cast<double>(d)) / std::numbers::pi * 180;
      n = static_cast<int>(std::min(80.0, std::trunc(deg)));
    }
    for (int a = 20; a < n; ++a) {
      Walk w{p, {}, 0};
      walkCandidate(w, b, slant, j, a);
      // Loses nothing: a group's red rows or columns cannot outnumber the line's hits, so such a
      // line could not pass the final test. It saves the costly grouping.
      if (w.hits <= h) continue;
      // The mode must switch at the same angle as the walk in walkCandidate, so that rows are
      // counted on row walks and columns on column walks.
      auto [count, box] = pieAnalysis(w.points, p, h, a > 45 ? 1 : 0);
      if (count > best) {
        best = count;
        bestBox = std::move(box);
      }
    }
  }
  if (best > h) return StrokeSearch{true, best, bestBox};
  return StrokeSearch{};
}

// Takes the blanks of every question in the layout, unclamped and including those of the question
// being judged; the caller removes its own.
std::vector<BlankBox> strokedBlanks(const HwAxisInfo& layout, const std::map<int, PageShift>& shifts, int page) {
  std::vector<BlankBox> out;
  auto s = shifts.find(page);
  if (s == shifts.end()) return out;
  for (const auto& [number, sub] : layout.SubAxisDB) {
    if (judgeTraits(sub.SubCorrectType).parts != SubParts::Blanks) continue;
    for (const std::vector<int64_t>& row : sub.subCheckCellsAxis)
      for (size_t k = 0; k + 5 <= row.size(); k += 5)
        if (row[k] == page) out.push_back(boxOf(s->second, row[k + 1], row[k + 2], row[k + 3], row[k + 4]));
  }
  return out;
}

// A sub-question earns its score once, however many blanks it has, and loses it only through
// crossed. A blank that cannot be judged adds no strokes and so never costs the score.
void noJudgeMarkCase(const QuestionInputs& q, SubjectResultInfo& result) {
  const subAxisInfo& sub = q.sub;
  const PicCorrectResult& c = q.pages.corrected;
  result.GridDetail = List<JudgeGridInfo>::made();
  result.RecResult = List<int64_t>::made();
  result.SubGridDetail = List<List<JudgeGridInfo>>::made();
  result.SubRecResult = List<List<int64_t>>::made();
  const std::map<int, PageShift> shifts = pageShifts(q.model, c.Start);

  for (size_t j = 0; j < sub.subCheckCellsAxis.size(); ++j) {
    const std::vector<int64_t>& row = sub.subCheckCellsAxis[j];
    float score = 0;
    if (j < sub.subCheckCellsScore.size() && !sub.subCheckCellsScore[j].empty()) {
      score = sub.subCheckCellsScore[j][0];
    } else {
      Println("题目", q.number, "sub-question", j, "has no score: it scores 0");
    }
    List<JudgeGridInfo> entries = List<JudgeGridInfo>::made();
    std::vector<StrokeBox> rising, falling;
    for (size_t k = 0; k + 5 <= row.size(); k += 5) {
      JudgeGridInfo entry;
      entry.Score = score;
      const int page = pageKey(row[k]);
      auto gray = c.GrayMatrix.find(page);
      auto red = c.RedMatrix.find(page);
      auto shift = shifts.find(page);
      const int64_t S = page >= 0 ? rowStride(JudgeContext{c.GrayMatrix, c.Range, c.ops, {}}, page) : 0;
      if (gray == c.GrayMatrix.end() || red == c.RedMatrix.end() || shift == shifts.end() || S <= 0 ||
          c.ops.pageOpsPara.count(page) == 0) {
        Println("题目", q.number, "blank on page", row[k], "which the sheet does not have: not judged");
        entries.push_back(std::move(entry));
        continue;
      }
      // The row count comes from the shorter matrix, so a position inside the page exists in both.
      const StrokePage p{gray->second.data(), red->second.data(), S,
                         static_cast<int64_t>(std::min(gray->second.size(), red->second.size())) / S, page};
      const BlankBox given = boxOf(shift->second, row[k + 1], row[k + 2], row[k + 3], row[k + 4]);
      // A blank wholly off the page comes out with L > R or T > B; it then counts no red and is
      // not searched.
      BlankBox b{std::max<int64_t>(given.L, 0), std::min(given.R, p.stride - 1), std::max<int64_t>(given.T, 0),
                 std::min(given.B, p.rows - 1)};
      const bool onPage = b.L <= b.R && b.T <= b.B;
      const int64_t reds = onPage ? redCount(p, b) : 0;
      if (reds > kRedFloor && b.B - b.T < kGrowBelow) {
        std::vector<BlankBox> others = strokedBlanks(q.layout, shifts, page);
        // Compared with the unclamped box, because strokedBlanks returns unclamped boxes.
        others.erase(std::remove(others.begin(), others.end(), given), others.end());
        std::tie(b.T, b.B) = findDetectArea(p, b, others);
      }
      // The reported rectangle is the grown one when the blank was grown; an off-page blank
      // reports its layout box.
      const BlankBox judged = onPage ? b : given;
      entry.GridRange = List<int64_t>([&] {
        const auto r = judgedRectangle(c.ops, page, judged.L, judged.T, judged.R, judged.B);
        return std::vector<int64_t>(r.begin(), r.end());
      }());
      entries.push_back(std::move(entry));
      // reds still refers to the blank before growth, so red found only in the added rows does not
      // start a search. The entry is already stored, so skipping keeps one entry per blank.
      if (reds <= kRedFloor) continue;
      for (int slant : {0, 1}) {
        const StrokeSearch s = detectDirectionPieNew(p, b, slant == 0 ? kHitsRising : kHitsFalling, slant);
        if (!s.found || s.box.size() != 5) continue;
        const StrokeBox box{s.box[0], s.box[1], s.box[2], s.box[3], s.box[4]};
        (slant == 0 ? rising : falling).push_back(box);
      }
    }
    if (!crossed(rising, falling)) result.ScoreResult += score;
    result.SubGridDetail.push_back(std::move(entries));
    // An empty list per sub-question keeps SubRecResult as long as SubGridDetail.
    result.SubRecResult.push_back(List<int64_t>::made());
  }
  // The sub-question scores may add up to more than the question is worth, so the sum is capped.
  if (result.ScoreResult > sub.subScore) result.ScoreResult = sub.subScore;
  result.RedMark.push_back(markNone());
}

}  // namespace pw
