/*
 * Turns a digit, letter or word and a seed into straight pen pieces, and paints those pieces as a
 * darkness picture. A table of points in a unit box picks the form, a hand drawn from the seed
 * bends and scales the points to pixels, and penStrokes smooths them and moves them into a picture
 * with a margin. The random values come one after another from a single generator, so adding,
 * dropping or reordering a draw changes what a given seed gives from there on. Painting draws
 * nothing from that generator: its grain is hashed from the seed and the pixel's position.
 */
#include "natural.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "glyph_rng.h"

namespace pw::handglyphs {

namespace {

using detail::mix;
using detail::Rng;

struct P {
  double x, y;
};
// One pen stroke: a smooth curve through its points (a straight line when it has two).
using Stroke = std::vector<P>;
using Path = std::vector<Stroke>;

// Unit box, y downwards. Digits stand from y = 0 to 2 and are about 1 wide. Letters sit on the
// x-height band y = 0 to 1, ascenders reach -0.9 and descenders 1.8. A stroke of one point is a
// dot. Some classes have two common forms; the seed picks one.
Path digitPath(char c, Rng& r) {
  // A character without a case falls out of the switch to an empty path, which naturalStrokes
  // takes as having nothing to draw. Only 1, 4 and 7 draw from r here, so their hand starts one
  // draw further along.
  switch (c) {
    case '0':
      // The ring closes at (0.5, 0) and runs on to (0.2, 0.2), so that the end overlaps the start
      // and wobble seldom leaves a gap there.
      return {{{0.5, 0},
               {0.12, 0.35},
               {0, 1},
               {0.12, 1.65},
               {0.5, 2},
               {0.88, 1.65},
               {1, 1},
               {0.88, 0.35},
               {0.5, 0},
               {0.2, 0.2}}};
    case '1':
      if (r.chance(0.4)) return {{{0.5, 0}, {0.5, 2}}};
      return {{{0.15, 0.45}, {0.55, 0}}, {{0.55, 0}, {0.55, 2}}};
    case '2':
      // The curve and the foot are two strokes sharing the point (0, 2), because one stroke
      // through it would be smoothed into a round corner. Each copy of the point gets its own
      // wobble, so the ends may part slightly.
      return {{{0.05, 0.45}, {0.25, 0.08}, {0.55, 0}, {0.88, 0.2}, {0.9, 0.6}, {0.6, 1.1}, {0.0, 2.0}},
              {{0.0, 2.0}, {1.0, 2.0}}};
    case '3':
      return {{{0.05, 0.25}, {0.4, 0}, {0.8, 0.12}, {0.88, 0.5}, {0.4, 0.95}},
              {{0.4, 0.95}, {0.88, 1.2}, {0.97, 1.6}, {0.6, 2.0}, {0.2, 1.95}, {0, 1.75}}};
    case '4':
      if (r.chance(0.5)) return {{{0.65, 0}, {0, 1.4}}, {{0, 1.4}, {1, 1.4}}, {{0.65, 0}, {0.65, 2}}};
      return {{{0.15, 0}, {0.02, 1.3}}, {{0.02, 1.3}, {1, 1.3}}, {{0.7, 0.5}, {0.7, 2}}};
    case '5':
      return {{{0.92, 0}, {0.15, 0}},
              {{0.15, 0}, {0.1, 0.9}},
              {{0.1, 0.9}, {0.5, 0.75}, {0.9, 0.95}, {1.0, 1.4}, {0.8, 1.85}, {0.4, 2.0}, {0.0, 1.8}}};
    case '6':
      return {{{0.85, 0.05},
               {0.45, 0.2},
               {0.12, 0.8},
               {0.0, 1.4},
               {0.2, 1.9},
               {0.5, 2.0},
               {0.85, 1.85},
               {0.95, 1.45},
               {0.7, 1.05},
               {0.35, 1.05},
               {0.05, 1.4}}};
    case '7':
      if (r.chance(0.3)) return {{{0, 0}, {1, 0}}, {{1, 0}, {0.3, 2}}, {{0.3, 1.0}, {0.95, 1.0}}};
      return {{{0, 0}, {1, 0}}, {{1, 0}, {0.3, 2}}};
    case '8':
      // One stroke that passes (0.5, 0.95) three times: at its start, at the crossing between the
      // loops and at its end.
      return {{{0.5, 0.95},
               {0.12, 0.65},
               {0.15, 0.2},
               {0.5, 0},
               {0.85, 0.2},
               {0.88, 0.62},
               {0.5, 0.95},
               {0.05, 1.35},
               {0.1, 1.8},
               {0.5, 2},
               {0.9, 1.8},
               {0.95, 1.35},
               {0.5, 0.95}}};
    case '9':
      return {{{0.95, 0.4},
               {0.6, 0.85},
               {0.2, 0.8},
               {0.05, 0.45},
               {0.3, 0.05},
               {0.7, 0.02},
               {0.95, 0.4},
               {0.9, 1.2},
               {0.75, 2}}};
  }
  return {};
}

Path letterPath(char c, Rng& r) {
  // The bowl is open on the right, from y = 0.2 to 0.6 at x = 0.85; the stems of a, d, g and q
  // stand at that x and close it.
  const Stroke bowlRight = {{0.85, 0.2}, {0.55, 0}, {0.15, 0.18}, {0, 0.6}, {0.25, 1}, {0.6, 0.92}, {0.85, 0.6}};
  switch (c) {
    case 'a':
      return {bowlRight, {{0.85, 0}, {0.85, 0.85}, {1.0, 1.0}}};
    case 'b':
      return {{{0.1, -0.9}, {0.1, 1}},
              {{0.1, 0.4}, {0.4, 0.02}, {0.8, 0.1}, {0.95, 0.5}, {0.75, 0.95}, {0.4, 1.0}, {0.1, 0.8}}};
    case 'c':
      return {{{0.9, 0.15}, {0.55, 0}, {0.15, 0.15}, {0, 0.5}, {0.15, 0.85}, {0.55, 1.0}, {0.9, 0.85}}};
    case 'd':
      return {bowlRight, {{0.85, -0.9}, {0.85, 1}}};
    case 'e':
      return {{{0.05, 0.5}, {0.92, 0.5}},
              {{0.92, 0.5}, {0.8, 0.12}, {0.5, 0}, {0.15, 0.15}, {0, 0.5}, {0.15, 0.85}, {0.5, 1.0}, {0.9, 0.85}}};
    case 'f':
      return {{{0.85, -0.8}, {0.6, -0.9}, {0.38, -0.7}, {0.3, -0.2}, {0.3, 1.0}}, {{0, 0}, {0.7, 0}}};
    case 'g':
      return {bowlRight, {{0.85, 0}, {0.85, 1.4}, {0.6, 1.8}, {0.2, 1.75}, {0.05, 1.5}}};
    case 'h':
      return {{{0.1, -0.9}, {0.1, 1}}, {{0.1, 0.45}, {0.35, 0.05}, {0.7, 0.02}, {0.9, 0.3}, {0.9, 1.0}}};
    case 'i':
      // The second stroke is a single point. smooth leaves it alone, penStrokes makes a short line
      // of it, and mainPoints leaves it out when letters are joined.
      return {{{0.5, 0}, {0.5, 1}}, {{0.5, -0.45}}};
    case 'j':
      return {{{0.6, 0}, {0.6, 1.4}, {0.45, 1.8}, {0.1, 1.7}}, {{0.6, -0.45}}};
    case 'k':
      return {{{0.1, -0.9}, {0.1, 1}}, {{0.8, 0}, {0.1, 0.6}}, {{0.35, 0.42}, {0.9, 1}}};
    case 'l':
      if (r.chance(0.5)) return {{{0.4, -0.9}, {0.4, 0.8}, {0.5, 0.98}, {0.7, 0.95}}};
      return {{{0.5, -0.9}, {0.5, 1}}};
    case 'm':
      return {{{0.05, 0}, {0.05, 1}},
              {{0.05, 0.35}, {0.25, 0.02}, {0.45, 0.1}, {0.55, 0.4}, {0.55, 1}},
              {{0.55, 0.4}, {0.75, 0.02}, {0.95, 0.1}, {1.05, 0.4}, {1.05, 1}}};
    case 'n':
      return {{{0.1, 0}, {0.1, 1}}, {{0.1, 0.4}, {0.35, 0.03}, {0.7, 0.02}, {0.9, 0.3}, {0.9, 1}}};
    case 'o':
      return {{{0.5, 0},
               {0.12, 0.15},
               {0, 0.5},
               {0.12, 0.85},
               {0.5, 1},
               {0.88, 0.85},
               {1, 0.5},
               {0.88, 0.15},
               {0.5, 0},
               {0.3, 0.05}}};
    case 'p':
      return {{{0.1, 0}, {0.1, 1.8}},
              {{0.1, 0.35}, {0.4, 0.02}, {0.8, 0.1}, {0.95, 0.5}, {0.75, 0.95}, {0.4, 1.0}, {0.1, 0.75}}};
    case 'q':
      if (r.chance(0.5)) return {bowlRight, {{0.85, 0}, {0.85, 1.8}}};
      return {bowlRight, {{0.85, 0}, {0.85, 1.8}}, {{0.85, 1.8}, {1.05, 1.6}}};
    case 'r':
      return {{{0.15, 0}, {0.15, 1}}, {{0.15, 0.45}, {0.35, 0.1}, {0.6, 0}, {0.85, 0.1}}};
    case 's':
      return {{{0.85, 0.15},
               {0.5, 0},
               {0.15, 0.1},
               {0.15, 0.35},
               {0.5, 0.5},
               {0.85, 0.65},
               {0.85, 0.9},
               {0.5, 1.0},
               {0.1, 0.85}}};
    case 't':
      return {{{0.4, -0.6}, {0.4, 0.85}, {0.55, 1}, {0.8, 0.9}}, {{0.05, 0}, {0.8, 0}}};
    case 'u':
      return {{{0.1, 0}, {0.1, 0.65}, {0.3, 1}, {0.65, 0.95}, {0.9, 0.6}}, {{0.9, 0}, {0.9, 1}}};
    case 'v':
      return {{{0, 0}, {0.5, 1}}, {{0.5, 1}, {1, 0}}};
    case 'w':
      return {{{0, 0}, {0.3, 1}}, {{0.3, 1}, {0.65, 0.3}}, {{0.65, 0.3}, {1.0, 1}}, {{1.0, 1}, {1.3, 0}}};
    case 'x':
      return {{{0.05, 0}, {0.95, 1}}, {{0.95, 0}, {0.05, 1}}};
    case 'y':
      return {{{0.05, 0}, {0.5, 0.95}}, {{0.95, 0}, {0.2, 1.8}}};
    case 'z':
      return {{{0.05, 0}, {0.9, 0}}, {{0.9, 0}, {0.05, 1}}, {{0.05, 1}, {0.95, 1}}};
  }
  return {};
}

// Catmull-Rom curve through the points of a stroke, as short straight pieces.
std::vector<P> smooth(const Stroke& s) {
  // One point or two give no curve to compute and go back unchanged, so straight strokes stay
  // straight.
  if (s.size() < 3) return s;
  std::vector<P> out;
  const size_t n = s.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    // The first and last spans lack an outer neighbour, so the end point itself is used twice.
    // With three points the spans use points 0, 0, 1, 2 and 0, 1, 2, 2.
    const P p0 = s[i == 0 ? 0 : i - 1], p1 = s[i], p2 = s[i + 1], p3 = s[std::min(i + 2, n - 1)];
    // t runs from 0 to 7/8, since t = 1 would repeat the start of the next span; the very last
    // point is added after the loop. Three points thus become 2 * 8 + 1 = 17.
    for (int k = 0; k < 8; ++k) {
      const double t = k / 8.0, t2 = t * t, t3 = t2 * t;
      auto f = [&](double a, double b, double c, double d) {
        // At t = 0 this gives b and at t = 1 it gives c, so the curve goes through the stroke's
        // own points.
        return 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (-a + 3 * b - 3 * c + d) * t3);
      };
      out.push_back({f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)});
    }
  }
  out.push_back(s.back());
  return out;
}

// The strokes of a glyph from its points in pixels: each stroke smoothed (a dot as a short line
// of the pen's width), all moved into a picture with a margin; the darkness is drawn from r last.
GlyphStrokes penStrokes(const Path& moved, double pen, Rng& r, uint64_t seed) {
  std::vector<std::vector<P>> lines;
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (const Stroke& s : moved) {
    std::vector<P> line = smooth(s);
    // Pieces are made from pairs of neighbouring points, so a lone point would leave no mark. The
    // added point lies half a pen width away: with a pen of 4 it is 1.6 right and 1.2 down.
    if (line.size() == 1) line.push_back({line[0].x + 0.4 * pen, line[0].y + 0.3 * pen});  // a dot
    for (const P& p : line) {
      // The extent is taken from the smoothed line, because a curve can bulge past the points it
      // was made from.
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    lines.push_back(std::move(line));
  }
  GlyphStrokes out;
  const double margin = 5 + pen;
  out.pen = pen;
  out.width = static_cast<int64_t>(std::ceil(maxX - minX + 2 * margin));
  out.height = static_cast<int64_t>(std::ceil(maxY - minY + 2 * margin));
  // With the grain of up to 15 either way that paint adds, the core of a stroke stays between 135
  // and 250.
  out.darkness = r.uniform(150, 235);
  out.grain = seed;
  const double dx = margin - minX, dy = margin - minY;
  for (const auto& line : lines)
    for (size_t k = 0; k + 1 < line.size(); ++k)
      out.strokes.push_back({line[k].x + dx, line[k].y + dy, line[k + 1].x + dx, line[k + 1].y + dy});
  return out;
}

}  // namespace

// Hanzi matches neither test and gets an empty list. The names are one byte long, the only length
// naturalStrokes accepts.
std::vector<std::string> naturalClasses(GlyphKind kind) {
  std::vector<std::string> out;
  if (kind == GlyphKind::kDigit)
    for (char c = '0'; c <= '9'; ++c) out.emplace_back(1, c);
  if (kind == GlyphKind::kLetter)
    for (char c = 'a'; c <= 'z'; ++c) out.emplace_back(1, c);
  return out;
}

GlyphStrokes naturalStrokes(GlyphKind kind, const std::string& text, uint64_t seed) {
  GlyphStrokes out;
  // The size counts bytes, so a character that takes several bytes in UTF-8 is refused here too.
  if (text.size() != 1 || kind == GlyphKind::kHanzi) return out;
  // Character and kind go into the number that starts the generator, so one seed does not give a
  // and b the same hand: they add 97 * 131 = 12707 and 98 * 131 = 12838.
  Rng r{mix(seed * 0x100000001B3ULL + static_cast<uint64_t>(text[0]) * 131 + static_cast<uint64_t>(kind))};
  // The form is chosen before the hand is drawn; swapping the two would change the glyphs of
  // existing seeds.
  const Path path = kind == GlyphKind::kDigit ? digitPath(text[0], r) : letterPath(text[0], r);
  if (path.empty()) return out;

  // The hand: size of one unit in pixels, how wide it writes, slant, turn, pen and darkness.
  const double unit = kind == GlyphKind::kDigit ? r.uniform(17, 34) : r.uniform(16, 30);
  const double widen = r.uniform(0.8, 1.2);
  const double slant = r.uniform(-0.1, 0.35);
  const double turn = r.uniform(-8, 8) * 3.14159265358979 / 180;
  const double pen = r.uniform(1.8, 4.5);
  const double wobble = 0.045;
  // A slow waver of the hand over the whole glyph, on top of the wobble of each point.
  const double waveA = r.uniform(0, 0.04), waveF = r.uniform(1.5, 4), waveP = r.uniform(0, 6.3);

  Path moved;
  for (const Stroke& s : path) {
    Stroke m;
    for (const P& p : s) {
      // Widening comes before the wobble, so the wobble keeps its size in narrow and wide hands
      // alike.
      double x = p.x * widen + r.uniform(-wobble, wobble), y = p.y + r.uniform(-wobble, wobble);
      x += waveA * std::sin(waveF * y + waveP);
      // The shear pivots on y = 1, a letter's baseline and a digit's middle. With a slant of 0.35
      // a point at y = 0 moves 0.35 to the right and one at y = 2 as far to the left.
      x -= slant * (y - 1);
      const double c = std::cos(turn), sn = std::sin(turn);
      // The turn is about the origin and may push points below zero; penStrokes later shifts the
      // whole glyph to its margin. With y downward a positive turn is clockwise.
      m.push_back({(c * x - sn * y) * unit, (sn * x + c * y) * unit});
    }
    moved.push_back(std::move(m));
  }
  return penStrokes(moved, pen, r, seed);
}

namespace {

// The strokes as pencil on paper: the pen's width, grain on the stroke, a soft edge of one pixel.
GlyphPicture paint(const GlyphStrokes& st) {
  GlyphPicture g;
  if (st.strokes.empty()) return g;
  g.width = st.width;
  g.height = st.height;
  g.pixels.assign(static_cast<size_t>(g.width * g.height), 0);
  const double radius = st.pen / 2;
  for (const GlyphStroke& s : st.strokes) {
    const P a{s.x0, s.y0}, b{s.x1, s.y1};
    // The box reaches one pixel beyond the pen's radius to take in the soft edge; the loops then
    // cut it to the picture, which keeps the pixel index in range.
    const auto x0 = static_cast<int64_t>(std::floor(std::min(a.x, b.x) - radius - 1));
    const auto x1 = static_cast<int64_t>(std::ceil(std::max(a.x, b.x) + radius + 1));
    const auto y0 = static_cast<int64_t>(std::floor(std::min(a.y, b.y) - radius - 1));
    const auto y1 = static_cast<int64_t>(std::ceil(std::max(a.y, b.y) + radius + 1));
    for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min(y1, g.height - 1); ++y)
      for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min(x1, g.width - 1); ++x) {
        const double d = distanceTo(GlyphStroke{a.x, a.y, b.x, b.y}, static_cast<double>(x), static_cast<double>(y));
        if (d > radius + 1) continue;
        // The grain depends on the pixel and not on the piece, so overlapping pieces agree on it
        // and their order does not matter.
        const uint64_t grainSeed = mix(st.grain ^ static_cast<uint64_t>(y * g.width + x));
        double v = st.darkness + static_cast<double>(grainSeed % 31) - 15;
        // The edge fades from full at the radius to nothing one pixel further out: with a pen of
        // 3, a distance of 2 leaves half.
        if (d > radius) v *= radius + 1 - d;
        uint8_t& px = g.pixels[static_cast<size_t>(y * g.width + x)];
        // The darker value wins instead of a sum, so the many joints between short pieces do not
        // show as dark spots.
        px = std::max(px, static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)));
      }
  }
  return g;
}

// Points of the strokes that are more than a dot (the i's and j's dots join nothing).
std::vector<P> mainPoints(const Path& path) {
  std::vector<P> out;
  for (const Stroke& s : path)
    if (s.size() > 1) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The stroke that joins one letter to the next: from the right of the first within the x-height
// band to the left of the second, dipping towards the baseline.
Stroke joinStroke(const std::vector<P>& left, const std::vector<P>& right, Rng& r) {
  // Both lists must hold a point, which the caller checks. These first points remain the choice
  // when no point lies in the band.
  P a = left.front(), b = right.front();
  // Height counts a little beside reach to the right, so a lower point can win: (0.9, 1) scores
  // 1.2 and beats (1, 0.5) with 1.15.
  double best = -1e9;
  for (const P& p : left)
    if (p.y >= 0.2 && p.y <= 1.1 && p.x + 0.3 * p.y > best) best = p.x + 0.3 * p.y, a = p;
  best = 1e9;
  for (const P& p : right)
    if (p.y >= -0.1 && p.y <= 1.1 && p.x - 0.2 * p.y < best) best = p.x - 0.2 * p.y, b = p;
  // Larger y is lower, so the middle is no higher than either end or 0.6. Ends at 0.9 and 0.4 with
  // a draw of 0.1 put it at 1.0. Being three points, the join is smoothed into a curve.
  const P mid{(a.x + b.x) / 2, std::max({a.y, b.y, 0.6}) + r.uniform(0, 0.25)};
  return {a, mid, b};
}

}  // namespace

GlyphPicture drawNaturalGlyph(GlyphKind kind, const std::string& text, uint64_t seed) {
  return paint(naturalStrokes(kind, text, seed));
}

GlyphStrokes naturalWordStrokes(const std::string& word, uint64_t seed) {
  if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return {};
  // The word's letters are not part of this number, so two words under one seed share the hand
  // values drawn before the loop.
  Rng r{mix(seed * 0x100000001B3ULL + 0x776F7264ULL)};
  // The hand of the whole word: x-height in pixels, width, slant, pen, spacing, a baseline that
  // drifts, letters of slightly different sizes, and joined letters most of the time.
  const double unit = r.uniform(14, 28);
  const double widen = r.uniform(0.8, 1.2);
  const double slant = r.uniform(-0.1, 0.35);
  const double turn = r.uniform(-3, 3) * 3.14159265358979 / 180;
  const double pen = r.uniform(1.8, 4.0);
  const double gap = r.uniform(0.08, 0.3);
  const double driftA = r.uniform(0, 0.1), driftF = r.uniform(0.1, 0.5), driftP = r.uniform(0, 6.3);
  const bool joined = r.chance(0.85);
  const double wobble = 0.03;

  Path placed;
  std::vector<P> previous;
  double cursor = 0;
  for (char c : word) {
    const Path letter = letterPath(c, r);
    // The letter's own extent is measured so that its left edge lands on the cursor; an i, whose
    // points all have x = 0.5, would otherwise stand half a unit off.
    double minX = 1e9, maxX = -1e9;
    for (const Stroke& s : letter)
      for (const P& p : s) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    const double size = r.uniform(0.9, 1.1);
    const double dy = driftA * std::sin(driftF * cursor + driftP) + r.uniform(-0.04, 0.04);
    Path moved;
    for (const Stroke& s : letter) {
      Stroke m;
      // Size scales about y = 1 to keep letters on the baseline: at 1.1 a point at y = 0 goes to
      // -0.1 and one at y = 1 stays. The braces fix the order of the two draws, x before y.
      for (const P& p : s)
        m.push_back({cursor + (p.x - minX) * size * widen + r.uniform(-wobble, wobble),
                     1 + (p.y - 1) * size + dy + r.uniform(-wobble, wobble)});
      moved.push_back(std::move(m));
    }
    const std::vector<P> main = mainPoints(moved);
    // The first letter has nothing before it to join. In a hand that does not join, each later
    // letter still has one chance in five.
    if (!previous.empty() && !main.empty() && (joined || r.chance(0.2)))
      placed.push_back(joinStroke(previous, main, r));
    placed.insert(placed.end(), moved.begin(), moved.end());
    if (!main.empty()) previous = main;
    // An n is 0.8 wide, so with size and widening of 1, a gap of 0.2 and a draw of 0.05 the cursor
    // moves on by 1.05.
    cursor += (maxX - minX) * size * widen + gap + r.uniform(-0.04, 0.12);
  }

  // Slant and turn wait until the letters and joins are placed, so joins lean with their letters
  // and the word turns as one piece.
  const double ct = std::cos(turn), st = std::sin(turn);
  Path moved;
  for (const Stroke& s : placed) {
    Stroke m;
    for (const P& p : s) {
      const double x = p.x - slant * (p.y - 1), y = p.y;
      m.push_back({(ct * x - st * y) * unit, (st * x + ct * y) * unit});
    }
    moved.push_back(std::move(m));
  }
  return penStrokes(moved, pen, r, seed);
}

GlyphPicture drawNaturalWord(const std::string& word, uint64_t seed) { return paint(naturalWordStrokes(word, seed)); }

}  // namespace pw::handglyphs
