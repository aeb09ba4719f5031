/*
 * Turns the median lines of a character into the pen strokes of one random hand. loadHanziMedians
 * reads the lines from JSON; hanziPenStrokes then resamples each, varies its ends, moves and
 * wobbles it, warps it and applies the proportions, slant and turn shared by the whole character.
 * All randomness comes from one stream set by the seed, so the order of the draws is part of the
 * result. The coordinates stay in the medians' own system, whose middle is taken as (512, 512).
 */
#include "hanzi_pen.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "glyph_rng.h"

namespace pw::handglyphs {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Hand {
  detail::Rng r;
  // A normal value by the Box-Muller formula, using two draws each time. The floor of 1e-12 keeps
  // the logarithm finite and limits the result to about 7.4 sd.
  double normal(double sd) {
    const double u = std::max(r.uniform(0, 1), 1e-12), v = r.uniform(0, 1);
    return sd * std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
  }
};

using Points = std::vector<std::array<double, 2>>;

// The polyline at about step apart.
Points resample(const HanziMedian& p, double step) {
  if (p.size() < 2) return p;
  std::vector<double> at{0};
  for (size_t i = 1; i < p.size(); ++i)
    at.push_back(at.back() + std::hypot(p[i][0] - p[i - 1][0], p[i][1] - p[i - 1][1]));
  const double total = at.back();
  // A line of almost no length becomes one point, which ends up as a dot.
  if (total < 1e-6) return {p.front()};
  // Both ends are kept, so the spacing is rounded down to fit: length 100 at step 24 gives 6
  // points 20 apart. Inner corners are kept only where a sample happens to fall on them.
  const auto n = static_cast<size_t>(std::max(2.0, std::ceil(total / step) + 1));
  Points out;
  size_t seg = 1;
  for (size_t k = 0; k < n; ++k) {
    // t only grows, so seg moves forward and the walk never starts again; it stops at the last
    // segment even if rounding puts t past the end.
    const double t = total * static_cast<double>(k) / static_cast<double>(n - 1);
    while (seg + 1 < p.size() && at[seg] < t) ++seg;
    const double len = at[seg] - at[seg - 1];
    const double f = len > 0 ? std::clamp((t - at[seg - 1]) / len, 0.0, 1.0) : 0;
    out.push_back({p[seg - 1][0] + f * (p[seg][0] - p[seg - 1][0]), p[seg - 1][1] + f * (p[seg][1] - p[seg - 1][1])});
  }
  return out;
}

// n values of a smooth wobble of about sd.
std::vector<double> smoothNoise(size_t n, double sd, Hand& h) {
  // About one random knot for six values, joined by straight lines: 20 values use 4 knots. At
  // least two are needed, since each value lies between a pair.
  const size_t knots = std::max<size_t>(2, n / 6 + 1);
  std::vector<double> k(knots);
  for (double& v : k) v = h.normal(sd);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = n > 1 ? static_cast<double>(i) * static_cast<double>(knots - 1) / static_cast<double>(n - 1) : 0;
    // The last value has x equal to knots - 1; the cap puts it at the end of the last pair instead
    // of reading past k.
    const auto j = std::min(static_cast<size_t>(x), knots - 2);
    out[i] = k[j] + (x - static_cast<double>(j)) * (k[j + 1] - k[j]);
  }
  return out;
}

}  // namespace

// Returns an empty string on success and the error text otherwise. An unreadable or unparsable
// file leaves out as it was, but an error inside a character comes after the clearing, so out then
// holds the characters read before it.
std::string loadHanziMedians(const std::string& path, HanziMedians& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // With exceptions turned off, a syntax error gives a discarded value, which the next line tests.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return path + " is no medians file";
  out.clear();
  for (const auto& [ch, strokes] : j.items()) {
    if (!strokes.is_array() || strokes.empty()) return path + ": no strokes for " + ch;
    std::vector<HanziMedian> s;
    for (const auto& stroke : strokes) {
      if (!stroke.is_array() || stroke.empty()) return path + ": an empty stroke of " + ch;
      HanziMedian m;
      for (const auto& p : stroke) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
          return path + ": a point of " + ch + " is not two numbers";
        m.push_back({p[0].get<double>(), p[1].get<double>()});
      }
      s.push_back(std::move(m));
    }
    out[ch] = std::move(s);
  }
  return "";
}

// Each median needs at least one point, as loadHanziMedians ensures: the mean divides by the
// number of points, and the joins read the first and last.
GlyphStrokes hanziPenStrokes(const std::vector<HanziMedian>& medians, uint64_t seed) {
  Hand h{detail::Rng{detail::mix(seed ^ 0x48414E5A49ULL)}};
  const double aspect = h.r.uniform(0.82, 1.18), slant = h.r.uniform(-0.22, 0.22);
  const double turn = h.r.uniform(-7, 7) * kPi / 180, c = std::cos(turn), s = std::sin(turn);
  const double shiftSd = h.r.uniform(8, 30), wobble = h.r.uniform(2, 12);
  // A smooth warp over the box: parts of the character grow or shrink against each other.
  const double amp = h.r.uniform(0, 45);
  // One 3 by 3 grid of shifts for x and one for y, with knots at 0, 512 and 1024; positions
  // between them are interpolated.
  double grid[2][3][3];
  for (auto& a : grid)
    for (auto& row : a)
      for (double& v : row) v = h.r.uniform(-1, 1) * amp;
  auto warp = [&](std::array<double, 2>& p) {
    // The position is taken before either coordinate changes, so both axes use the same place.
    // Clamping holds the edge's shift for points outside the box, and the cap of 1 on the indices
    // keeps i + 1 and jx + 1 inside the grid. The point (256, 768) gets the mean of its four
    // knots.
    const double u = std::clamp(p[0] / 512.0, 0.0, 2.0), v = std::clamp(p[1] / 512.0, 0.0, 2.0);
    const int i = std::min(static_cast<int>(v), 1), jx = std::min(static_cast<int>(u), 1);
    const double fy = v - i, fx = u - jx;
    for (int axis = 0; axis < 2; ++axis) {
      const auto& g = grid[axis];
      p[axis] += g[i][jx] * (1 - fy) * (1 - fx) + g[i + 1][jx] * fy * (1 - fx) + g[i][jx + 1] * (1 - fy) * fx +
                 g[i + 1][jx + 1] * fy * fx;
    }
  };
  std::vector<Points> strokes;
  for (const HanziMedian& m : medians) {
    Points p = resample(m, 24.0);
    if (p.size() >= 2) {
      // Ends shortened or drawn on.
      const double a0 = h.r.uniform(-0.6, 0.4), a1 = h.r.uniform(-0.6, 0.6);
      // Both end directions are taken before either end moves. A negative factor pulls the end
      // inwards and a positive one draws it on: -0.5 removes half of the end segment, about 12
      // units at full spacing.
      const auto d0 = std::array<double, 2>{p[1][0] - p[0][0], p[1][1] - p[0][1]};
      const size_t n = p.size();
      const auto d1 = std::array<double, 2>{p[n - 1][0] - p[n - 2][0], p[n - 1][1] - p[n - 2][1]};
      p[0] = {p[0][0] - d0[0] * a0, p[0][1] - d0[1] * a0};
      p[n - 1] = {p[n - 1][0] + d1[0] * a1, p[n - 1][1] + d1[1] * a1};
    }
    // The stroke turns and scales about its own mean point, so these two changes do not carry it
    // across the character; dx and dy do that.
    double mx = 0, my = 0;
    for (const auto& q : p) mx += q[0], my += q[1];
    mx /= static_cast<double>(p.size());
    my /= static_cast<double>(p.size());
    const double a = h.normal(3) * kPi / 180, k = 1 + h.normal(0.06);
    const double dx = h.normal(shiftSd), dy = h.normal(shiftSd);
    const std::vector<double> wx = smoothNoise(p.size(), wobble, h), wy = smoothNoise(p.size(), wobble, h);
    for (size_t i = 0; i < p.size(); ++i) {
      const double u = p[i][0] - mx, v = p[i][1] - my;
      p[i] = {mx + k * (std::cos(a) * u - std::sin(a) * v) + dx + wx[i],
              my + k * (std::sin(a) * u + std::cos(a) * v) + dy + wy[i]};
      warp(p[i]);
      // Proportions, slant and turn of the hand about the box's middle.
      double x = (p[i][0] - 512) * aspect, y = p[i][1] - 512;
      // A shear: the further a point is from the middle row, the more it moves sideways. With
      // slant 0.2 and y = -100, x grows by 20.
      x -= slant * y;
      p[i] = {512 + c * x - s * y, 512 + s * x + c * y};
    }
    strokes.push_back(std::move(p));
  }
  GlyphStrokes g;
  for (const Points& p : strokes) {
    // A single point gives a stroke of no length, which distanceTo measures as a point, so it can
    // still be drawn.
    if (p.size() == 1) g.strokes.push_back({p[0][0], p[0][1], p[0][0], p[0][1]});
    for (size_t i = 1; i < p.size(); ++i) g.strokes.push_back({p[i - 1][0], p[i - 1][1], p[i][0], p[i][1]});
  }
  // Joins: a quick hand lets the pen touch the paper between strokes now and then.
  const double join = h.r.chance(0.3) ? h.r.uniform(0, 0.25) : 0.0;
  // In about 70 of 100 hands join is 0 and no stroke is linked. The chance is tested before the
  // distance, so every gap uses one draw and the darkness below does not depend on how far apart
  // the strokes are.
  for (size_t k = 0; k + 1 < strokes.size(); ++k) {
    const auto& e = strokes[k].back();
    const auto& b = strokes[k + 1].front();
    if (h.r.chance(join) && std::hypot(b[0] - e[0], b[1] - e[1]) < 420) g.strokes.push_back({e[0], e[1], b[0], b[1]});
  }
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& st : g.strokes) {
    x0 = std::min({x0, st.x0, st.x1});
    x1 = std::max({x1, st.x0, st.x1});
    y0 = std::min({y0, st.y0, st.y1});
    y1 = std::max({y1, st.y0, st.y1});
  }
  // Width and height are the extent of the centre lines, without pen width or margin, and the
  // strokes are not moved to the origin. Without strokes both stay 0. pen and grain keep their
  // defaults of 0 as well.
  if (!g.strokes.empty()) {
    g.width = static_cast<int64_t>(std::ceil(x1 - x0));
    g.height = static_cast<int64_t>(std::ceil(y1 - y0));
  }
  g.darkness = h.r.uniform(160, 235);
  return g;
}

}  // namespace pw::handglyphs
