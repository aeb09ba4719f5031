#include "char_checks.h"
#include "english_recog.h"

#include <algorithm>
#include <array>

#include "log.h"
#include "hanzi_table.h"
#include "settings.h"

namespace pw {

namespace {

bool sizeFits(const CharPixels& pic, const std::vector<int64_t>& size) {
  if (size.size() != 2 || size[0] < 0 || size[1] < 0 || size[0] > 32767 || size[1] > 32767) return false;
  return pic.size() == static_cast<size_t>(size[0] * size[1]);
}

bool hasInk(const CharPixels& pic) {
  return std::any_of(pic.begin(), pic.end(), [](uint8_t v) { return v != 0; });
}

// Going down from 255, the first level at which the running sum of weight(level, count) exceeds
// cut; 0 when none does.
template <class Weight>
int levelAbove(const std::array<int64_t, 256>& hist, int64_t cut, Weight weight, int64_t* running = nullptr) {
  int64_t sum = 0;
  for (int level = 255; level >= 1; --level) {
    sum += weight(level, hist[static_cast<size_t>(level)]);
    if (sum > cut) {
      if (running) *running = sum;
      return level;
    }
  }
  if (running) *running = sum;
  return 0;
}

std::array<int64_t, 256> histogram(const CharPixels& pic) {
  std::array<int64_t, 256> h{};
  for (uint8_t v : pic) ++h[v];
  return h;
}

// The square growth, the box band and the stroke following of gridFilter's normal mode.
void keepCentreAndStrokes(const CharPixels& pic, int64_t w, int64_t h, float ratio, int64_t kept, CharPixels& out) {
  int64_t sx = 0, sy = 0, sv = 0;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const int64_t v = pic[static_cast<size_t>(y * w + x)];
      sx += x * v;
      sy += y * v;
      sv += v;
    }
  if (sv == 0) return;  // no ink left: the all-zero picture
  const int64_t cx = sx / sv, cy = sy / sv;
  const int64_t limit = static_cast<int64_t>(ratio * static_cast<float>(kept));

  // 0 untouched, 1 collected, 2 waiting seed, 3 visited
  std::vector<uint8_t> state(pic.size(), 0);
  int64_t m = pic[static_cast<size_t>(cy * w + cx)];
  if (m > 0) state[static_cast<size_t>(cy * w + cx)] = 1;
  auto collect = [&](int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const size_t i = static_cast<size_t>(y * w + x);
    if (pic[i] == 0) return;
    state[i] = 1;
    m += pic[i];
  };
  const int64_t reach = std::max(w, h);
  for (int64_t A = 1; A < reach; ++A) {
    for (int64_t x = cx - A; x <= cx + A; ++x) {
      collect(x, cy - A);
      collect(x, cy + A);
    }
    for (int64_t y = cy - A + 1; y <= cy + A - 1; ++y) {
      collect(cx - A, y);
      collect(cx + A, y);
    }
    if (m > limit) break;
  }

  int64_t minX = w, maxX = -1, minY = h, maxY = -1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y * w + x);
      if (state[i] != 1) continue;
      out[i] = pic[i];
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  if (maxX < 0) return;

  std::vector<int64_t> seeds;
  for (int64_t y = minY; y <= maxY; ++y)
    for (int64_t x = minX; x <= maxX; ++x) {
      const size_t i = static_cast<size_t>(y * w + x);
      if (state[i] != 1) continue;
      const bool edge = x == minX || x == maxX || y == minY || y == maxY;
      const bool band = x == minX || x == minX + 1 || x == maxX - 1 || x == maxX || y == minY || y == minY + 1 ||
                        y == maxY - 1 || y == maxY;
      if (edge) {
        state[i] = 2;
        seeds.push_back(static_cast<int64_t>(i));
      } else if (band) {
        state[i] = 3;
      }
    }
  while (!seeds.empty()) {
    const int64_t i = seeds.back();
    seeds.pop_back();
    const int64_t x = i % w, y = i / w;
    for (int64_t ny = y - 1; ny <= y + 1; ++ny)
      for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const size_t j = static_cast<size_t>(ny * w + nx);
        if (pic[j] == 0 || state[j] == 2 || state[j] == 3) continue;
        state[j] = 2;
        seeds.push_back(static_cast<int64_t>(j));
      }
    out[static_cast<size_t>(i)] = pic[static_cast<size_t>(i)];
    state[static_cast<size_t>(i)] = 3;
  }
}

// Limits of the shape of one written character in its box, with room for thick pens and bold
// hands: a character leaves most of its box bare, does not run along all four sides at once,
// and is a few strokes with a few enclosed holes, not a field of specks.
// A letter 85 % of the box high in a 1.5 mm marker inks 49 % of the box and 56 % of a side's
// length; painted boxes, blots, scribbles and noise reach 64 % and 84 % and more, and break into
// dozens of specks and holes where writing has at most a handful.
constexpr double kMostInk = 0.55;      // share of the box's pixels
constexpr double kSideBand = 0.1;      // depth of a side's band, as a share of the box's shorter side
constexpr double kSideCovered = 0.75;  // share of a side's length with ink in its band
constexpr int64_t kMostPieces = 24;    // ink pieces plus enclosed holes
constexpr int64_t kPieceFloor = 3;     // pixels from which a piece or hole counts
// A box painted over can keep a bare margin where the cut wiped its rules, so that its ink stays
// under kMostInk; it is still one solid piece, which no stroke of a pen is. The thickest marker
// strokes leave a quarter of their bounding rectangle bare, and a stroke that fills its
// rectangle (a "1", a "-") covers a small part of the box.
constexpr double kSolidShare = 0.25;  // share of the box's pixels in the largest piece
constexpr double kSolidFill = 0.9;    // share of that piece's bounding rectangle it fills
// Darkness below which the cleaning drops a pixel as faint: the box as cut is read from here up.
constexpr uint8_t kFaintInk = 80;

// One connected piece of pixels of one value: its size, its bounding rectangle's area, and
// whether it touches the picture's edge.
struct Piece {
  int64_t pixels = 0;
  int64_t rectangle = 0;
  bool edge = false;
};

// Calls `each` with every piece of value `want` (true: ink, 8-connected; false: paper,
// 4-connected).
template <class Each>
void forEachPiece(const std::vector<uint8_t>& ink, int64_t w, int64_t h, bool want, Each each) {
  std::vector<uint8_t> seen(ink.size(), 0);
  std::vector<int64_t> stack;
  for (int64_t start = 0; start < w * h; ++start) {
    if (seen[static_cast<size_t>(start)] || (ink[static_cast<size_t>(start)] != 0) != want) continue;
    Piece piece;
    int64_t minX = w, maxX = -1, minY = h, maxY = -1;
    stack.push_back(start);
    seen[static_cast<size_t>(start)] = 1;
    while (!stack.empty()) {
      const int64_t i = stack.back();
      stack.pop_back();
      ++piece.pixels;
      const int64_t x = i % w, y = i / w;
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) piece.edge = true;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (!want && dx != 0 && dy != 0)) continue;
          const int64_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const size_t j = static_cast<size_t>(ny * w + nx);
          if (seen[j] || (ink[j] != 0) != want) continue;
          seen[j] = 1;
          stack.push_back(static_cast<int64_t>(j));
        }
    }
    piece.rectangle = (maxX - minX + 1) * (maxY - minY + 1);
    each(piece);
  }
}

// Pieces of value `want` of at least kPieceFloor pixels; for paper only those that do not touch
// the picture's edge (holes).
int64_t countPieces(const std::vector<uint8_t>& ink, int64_t w, int64_t h, bool want) {
  int64_t pieces = 0;
  forEachPiece(ink, w, h, want, [&](const Piece& p) {
    if (p.pixels >= kPieceFloor && (want || !p.edge)) ++pieces;
  });
  return pieces;
}

// The largest 8-connected piece of ink.
Piece largestPiece(const std::vector<uint8_t>& ink, int64_t w, int64_t h) {
  Piece best;
  forEachPiece(ink, w, h, true, [&](const Piece& p) {
    if (p.pixels > best.pixels) best = p;
  });
  return best;
}

// Why the ink of a box is paint rather than writing, or "": over most of the box, or one solid
// block over a good part of it. Both hold for the box as cut and for the cleaned box alike.
std::string paintedOver(const std::vector<uint8_t>& ink, int64_t w, int64_t h) {
  const int64_t inked = std::count_if(ink.begin(), ink.end(), [](uint8_t v) { return v != 0; });
  const double area = static_cast<double>(w * h);
  if (static_cast<double>(inked) > kMostInk * area) return "ink over most of the box";
  const Piece p = largestPiece(ink, w, h);
  if (static_cast<double>(p.pixels) >= kSolidShare * area &&
      static_cast<double>(p.pixels) >= kSolidFill * static_cast<double>(p.rectangle))
    return "a solid block of ink over " + std::to_string(100 * p.pixels / (w * h)) + " % of the box";
  return std::string();
}

// Share of one side's length that has ink within `depth` of that side.
double sideCovered(const std::vector<uint8_t>& ink, int64_t w, int64_t h, int side, int64_t depth) {
  const bool across = side == 0 || side == 1;  // top, bottom: positions along x
  const int64_t length = across ? w : h;
  int64_t covered = 0;
  for (int64_t p = 0; p < length; ++p) {
    bool any = false;
    for (int64_t d = 0; d < depth && !any; ++d) {
      const int64_t x = across ? p : (side == 2 ? d : w - 1 - d);
      const int64_t y = across ? (side == 0 ? d : h - 1 - d) : p;
      any = ink[static_cast<size_t>(y * w + x)] != 0;
    }
    covered += any ? 1 : 0;
  }
  return length > 0 ? static_cast<double>(covered) / static_cast<double>(length) : 0.0;
}

// The class probabilities, or empty with a log line naming the missing network.
std::vector<double> recognised(const RecogniserFn& fn, const NetworkStore& para, const CharPixels& pic, int64_t w,
                               int64_t h, size_t classes, const char* check, const char* network) {
  std::vector<double> p = fn ? fn(para, pic, w, h) : std::vector<double>{};
  if (p.size() < classes) {
    Println(check, "network not loaded:", network);
    return {};
  }
  return p;
}

// The checks' gate before a recogniser: false, with a log line, for a picture that is no
// written character.
bool oneCharacter(const std::string& expected, const CharPixels& cleaned, const std::vector<int64_t>& size) {
  const std::string why = notOneCharacter(cleaned, size[0], size[1]);
  if (why.empty()) return true;
  Println(expected, "no character:", why);
  return false;
}

std::string tableEntry(const CharTable& t, int64_t key) {
  auto it = t.find(key);
  return it == t.end() ? std::string() : it->second;
}

}  // namespace

const RecogniserTable& networkRecognisers() {
  static const RecogniserTable table{[](const NetworkStore& p, const CharPixels& pic, int64_t w, int64_t h) {
                                       return DigitalRecog(p.DigitalNNPara, pic, w, h);
                                     },
                                     [](const NetworkStore& p, const CharPixels& pic, int64_t w, int64_t h) {
                                       return CharacterRecog(p.CharacterNNPara, pic, w, h);
                                     },
                                     [](const NetworkStore& p, const CharPixels& pic, int64_t w, int64_t h) {
                                       return HanziRecog(p.HanziNNPara, pic, w, h);
                                     },
                                     [](const NetworkStore& p, const CharPixels& pic, int64_t w, int64_t h) {
                                       return EnglishRecog(p.EnglishNNPara, pic, w, h);
                                     }};
  return table;
}

size_t argmaxFirst(const std::vector<double>& v, size_t count) {
  double best = 0.0;
  size_t idx = 0;
  for (size_t i = 0; i < std::min(count, v.size()); ++i)
    if (v[i] > best) {
      best = v[i];
      idx = i;
    }
  return idx;
}

CharPixels& gridFilter(CharPixels& pic, const std::vector<int64_t>& size, int mode, float ratio, CharPixels& fresh) {
  if (!sizeFits(pic, size)) {
    fresh.clear();
    return mode == 1 ? pic : fresh;
  }
  const int64_t w = size[0], h = size[1];
  for (uint8_t& v : pic)
    if (v < 80) v = 0;
  const std::array<int64_t, 256> hist = histogram(pic);
  int64_t M = 0;
  for (int level = 1; level < 256; ++level) M += level * hist[static_cast<size_t>(level)];
  const int64_t N = static_cast<int64_t>(static_cast<float>(M) * 0.95f);
  int64_t K = 0;
  const int c = levelAbove(
      hist, N, [](int level, int64_t n) { return level * n; }, &K);
  if (c == 0) K = M;
  for (uint8_t& v : pic)
    if (v < c) v = 0;
  if (mode == 1) return pic;
  fresh.assign(pic.size(), 0);
  keepCentreAndStrokes(pic, w, h, ratio, K, fresh);
  return fresh;
}

int inkLevelByCount(const CharPixels& pic) {
  const std::array<int64_t, 256> hist = histogram(pic);
  const int64_t n = static_cast<int64_t>(pic.size()) - hist[0];
  const int64_t cut = static_cast<int64_t>(0.8f * static_cast<float>(n));
  return levelAbove(hist, cut, [](int, int64_t k) { return k; });
}

int inkLevelByMass(const CharPixels& pic) {
  const std::array<int64_t, 256> hist = histogram(pic);
  int64_t M = 0;
  for (int level = 1; level < 256; ++level) M += level * hist[static_cast<size_t>(level)];
  const int64_t cut = static_cast<int64_t>(static_cast<float>(M) * 0.8f);
  return levelAbove(hist, cut, [](int level, int64_t k) { return level * k; });
}

void stretchInk(CharPixels& pic, int level) {
  // Level 0 means no ink: nothing to stretch (and no division by it).
  if (level <= 0 || level >= 128) return;
  const float gain = 128.0f / static_cast<float>(level);
  for (uint8_t& p : pic) {
    const int v = static_cast<int>(static_cast<float>(p) * gain + 0.5f);
    p = static_cast<uint8_t>(std::min(255, v));
  }
}

CharPixels cleanForCheck(CharNet net, const CharPixels& pic, int64_t w, int64_t h) {
  CharPixels work = pic, fresh;
  const float ratio = net == CharNet::kHanzi ? 0.95f : 0.8f;
  CharPixels& cleaned = gridFilter(work, {w, h}, 0, ratio, fresh);
  stretchInk(cleaned, net == CharNet::kHanzi ? inkLevelByMass(cleaned) : inkLevelByCount(cleaned));
  return cleaned;
}

std::string notOneCharacter(const CharPixels& cleaned, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0 || cleaned.size() != static_cast<size_t>(w * h)) return std::string();
  const int64_t inked = std::count_if(cleaned.begin(), cleaned.end(), [](uint8_t v) { return v != 0; });
  if (inked == 0) return std::string();
  const int64_t depth = std::max<int64_t>(1, static_cast<int64_t>(kSideBand * static_cast<double>(std::min(w, h))));
  if (std::string why = paintedOver(cleaned, w, h); !why.empty()) return why;
  bool everySide = true;
  for (int side = 0; side < 4 && everySide; ++side) everySide = sideCovered(cleaned, w, h, side, depth) >= kSideCovered;
  if (everySide) return "ink along every side of the box";
  const int64_t pieces = countPieces(cleaned, w, h, true);
  const int64_t holes = countPieces(cleaned, w, h, false);
  if (pieces + holes > kMostPieces)
    return "ink in " + std::to_string(pieces) + " pieces around " + std::to_string(holes) + " holes, as noise";
  return std::string();
}

std::string notOneCharacter(CharNet net, const CharPixels& pic, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0 || pic.size() != static_cast<size_t>(w * h)) return std::string();
  // Paint is judged on the box as cut, before the cleaning trims ink towards the centre and
  // lets a painted box pass for a stroke; the rest on the box as the check will see it.
  CharPixels cut = pic;
  for (uint8_t& v : cut)
    if (v < kFaintInk) v = 0;
  if (std::string why = paintedOver(cut, w, h); !why.empty()) return why;
  return notOneCharacter(cleanForCheck(net, pic, w, h), w, h);
}

bool signJudge(const std::string& expected, const CharPixels& pic, const std::vector<int64_t>& size,
               const NetworkStore& para, const SystemConstantInfo&, const RecogniserTable& rec) {
  if (expected != "-" && expected != "+") return false;
  if (!sizeFits(pic, size) || !hasInk(pic)) return false;
  if (const std::string why = notOneCharacter(CharNet::kHanzi, pic, size[0], size[1]); !why.empty()) {
    Println(expected, "no character:", why);
    return false;
  }
  const std::vector<double> p = recognised(rec.hanzi, para, pic, size[0], size[1], 1, "signJudge", "hanzi");
  if (p.empty()) return false;
  int64_t one = 0, ten = 0;
  if (para.HanziNNPara) {
    const CharTable& t = para.HanziNNPara->NumChaTB;
    bool foundOne = false, foundTen = false;
    for (int64_t k = 0; k < static_cast<int64_t>(t.size()); ++k) {
      const std::string e = tableEntry(t, k);
      if (!foundOne && e == "\xE4\xB8\x80") {
        one = k;
        foundOne = true;
      }
      if (!foundTen && e == "\xE5\x8D\x81") {
        ten = k;
        foundTen = true;
      }
    }
  }
  const double pOne = static_cast<size_t>(one) < p.size() ? p[static_cast<size_t>(one)] : 0.0;
  const double pTen = static_cast<size_t>(ten) < p.size() ? p[static_cast<size_t>(ten)] : 0.0;
  const char* sign = pOne > pTen ? "-" : "+";
  return expected == sign;
}

namespace {

// A judge's road from its cleaned cut to the network's scores: the ink stretched to level, the
// gate (ink, one character), then the recogniser; empty when any step refuses.
std::vector<double> gatedScores(CharPixels& cleaned, int level, const std::string& expected,
                                const std::vector<int64_t>& size, const RecogniserFn& fn, const NetworkStore& para,
                                size_t classes, const char* check, const char* network) {
  stretchInk(cleaned, level);
  if (!hasInk(cleaned) || !oneCharacter(expected, cleaned, size)) return {};
  return recognised(fn, para, cleaned, size[0], size[1], classes, check, network);
}

}  // namespace

bool digitalJudge(const std::string&, const std::string& expected, CharPixels& pic, const std::vector<int64_t>& size,
                  const NetworkStore& para, const SystemConstantInfo&, const RecogniserTable& rec) {
  if (expected.size() != 1 || expected[0] < '0' || expected[0] > '9') return false;
  if (!sizeFits(pic, size)) return false;
  CharPixels fresh;
  CharPixels& cleaned = gridFilter(pic, size, 0, 0.8f, fresh);
  const std::vector<double> p =
      gatedScores(cleaned, inkLevelByCount(cleaned), expected, size, rec.digit, para, 10, "digitalJudge", "digit");
  if (p.empty()) return false;
  const std::string digit(1, static_cast<char>('0' + argmaxFirst(p, 10)));
  const bool result = digit == expected || p[static_cast<size_t>(expected[0] - '0')] > 0.001;
  Println(expected, digit, result);
  return result;
}

bool characterJudge(const std::string&, const std::string& expected, CharPixels& pic, const std::vector<int64_t>& size,
                    const NetworkStore& para, const SystemConstantInfo&, const RecogniserTable& rec) {
  if (expected.size() != 1 ||
      !((expected[0] >= 'a' && expected[0] <= 'z') || (expected[0] >= 'A' && expected[0] <= 'Z')))
    return false;
  if (!sizeFits(pic, size)) return false;
  CharPixels fresh;
  // Chosen on the letter as written: "I" and "J" lose their dot's protection.
  const bool dotted = expected == "i" || expected == "j";
  CharPixels& cleaned = dotted ? gridFilter(pic, size, 1, 0.0f, fresh) : gridFilter(pic, size, 0, 0.8f, fresh);
  const std::vector<double> p =
      gatedScores(cleaned, inkLevelByCount(cleaned), expected, size, rec.letter, para, 26, "characterJudge", "letter");
  if (p.empty()) return false;
  const size_t best = argmaxFirst(p, 26);
  const std::string letter =
      para.CharacterNNPara ? tableEntry(para.CharacterNNPara->NumChaTB, static_cast<int64_t>(best)) : std::string();
  char lower = expected[0];
  if (lower >= 'A' && lower <= 'Z') lower = static_cast<char>(lower - 'A' + 'a');
  const std::string want(1, lower);
  const double prob = p[static_cast<size_t>(lower - 'a')];
  const bool result = letter == want || prob > 0.0001;
  Println(want, letter, prob, result);
  return result;
}

bool hanziJudge(const std::string&, const std::string& expected, CharPixels& pic, const std::vector<int64_t>& size,
                const NetworkStore& para, const SystemConstantInfo& constant, const RecogniserTable& rec) {
  if (!sizeFits(pic, size) || !para.HanziNNPara) {
    if (!para.HanziNNPara) Println("hanziJudge", "network not loaded:", "hanzi");
    return false;
  }
  const CharTable& table = para.HanziNNPara->NumChaTB;
  // Only a character of the table can ever pass.
  const bool ofKind = std::any_of(table.begin(), table.end(), [&](const auto& e) { return e.second == expected; });
  if (!ofKind) return false;
  CharPixels fresh;
  CharPixels& cleaned = gridFilter(pic, size, 0, 0.95f, fresh);
  const std::vector<double> p =
      gatedScores(cleaned, inkLevelByMass(cleaned), expected, size, rec.hanzi, para, 1, "hanziJudge", "hanzi");
  if (p.empty()) return false;
  const int64_t K = std::clamp<int64_t>(constant.AISensitivity, 0, kHanziClassCount);
  std::vector<std::pair<int64_t, double>> remaining;
  remaining.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) remaining.emplace_back(static_cast<int64_t>(i), p[i]);
  double bestProb = 0.0;
  for (int64_t k = 0; k < K && !remaining.empty(); ++k) {
    double best = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < remaining.size(); ++i)
      if (remaining[i].second > best) {
        best = remaining[i].second;
        at = i;
      }
    const auto [cls, prob] = remaining[at];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(at));
    if (k == 0) bestProb = prob;
    if (tableEntry(table, cls) != expected) continue;
    if ((bestProb >= 0.6 && prob > 0.003) || (bestProb < 0.6 && prob > 0.0001)) return true;
  }
  return false;
}

}  // namespace pw
