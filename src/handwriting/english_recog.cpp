/*
 * Two independent paths meet in one 780-slot layout. A picture goes through EnglishExtract, which
 * locates the word on sums of darkness, pads it, resizes it with sizeStandardizing and then
 * rescales its darkness; regularization2 reorders the result for EnglishNNCompute. A text word
 * goes through Unigram, which joins the flags of UnigramPartition level by level. Nothing is kept
 * between calls, and the picture steps depend on their order, since each works on the sizes the
 * previous one returned.
 */
#include "english_recog.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "nn_layers.h"

namespace pw {

namespace {

constexpr int64_t kFrameW = 128, kFrameH = 32;

// The picture functions index by y * w + x without further bounds checks, so this test has to come
// first. Testing the signs first keeps negative sizes out of the unsigned product.
bool fits(const CharPixels& pic, int64_t w, int64_t h) {
  return w > 0 && h > 0 && static_cast<uint64_t>(w) * static_cast<uint64_t>(h) == pic.size();
}

// Sums of the values at i - r .. i + r that exist.
std::vector<int64_t> smoothed(const std::vector<int64_t>& v, int64_t r) {
  const int64_t n = static_cast<int64_t>(v.size());
  // prefix[k] is the sum of the first k values, so each window costs one subtraction whatever r
  // is. For {1, 2, 3} and r = 1, position 0 gets prefix[2] - prefix[0] = 3.
  std::vector<int64_t> prefix(static_cast<size_t>(n) + 1, 0);
  for (int64_t i = 0; i < n; ++i)
    prefix[static_cast<size_t>(i) + 1] = prefix[static_cast<size_t>(i)] + v[static_cast<size_t>(i)];
  std::vector<int64_t> out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const int64_t lo = std::max<int64_t>(0, i - r), hi = std::min(n - 1, i + r);
    out[static_cast<size_t>(i)] = prefix[static_cast<size_t>(hi) + 1] - prefix[static_cast<size_t>(lo)];
  }
  return out;
}

std::vector<int64_t> rowSums(const CharPixels& pic, int64_t w, int64_t h) {
  std::vector<int64_t> s(static_cast<size_t>(h), 0);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) s[static_cast<size_t>(y)] += pic[static_cast<size_t>(y * w + x)];
  return s;
}

std::vector<int64_t> columnSums(const CharPixels& pic, int64_t w, int64_t h) {
  std::vector<int64_t> s(static_cast<size_t>(w), 0);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) s[static_cast<size_t>(x)] += pic[static_cast<size_t>(y * w + x)];
  return s;
}

// Entries 0 and 1 are used as the frame size, 3 and 4 as the content size inside it. A shorter
// list is ignored as a whole, not filled up entry by entry.
std::array<int64_t, 5> pictureRange(const EnglishRecNet* net) {
  if (net && net->PicData_range.size() >= 5) {
    const auto& r = net->PicData_range;
    return {r[0], r[1], r[2], r[3], r[4]};
  }
  return {kFrameW, kFrameH, 1, kFrameW, kFrameH};
}

}  // namespace

// A run weighs the sum of its values, not its length: {0, 3, 2, 0, 5} has two runs of weight 5 and
// gives {1, 2}.
std::vector<int64_t> maxRegionSearch(const std::vector<int64_t>& v) {
  const int64_t n = static_cast<int64_t>(v.size());
  if (n == 0) return {};
  int64_t bestStart = -1, bestEnd = -1, bestWeight = 0;
  for (int64_t i = 0; i < n;) {
    if (v[static_cast<size_t>(i)] <= 0) {
      ++i;
      continue;
    }
    int64_t j = i, weight = 0;
    while (j < n && v[static_cast<size_t>(j)] > 0) weight += v[static_cast<size_t>(j++)];
    // Equally heavy runs: the first one stays.
    if (bestStart < 0 || weight > bestWeight) {
      bestStart = i;
      bestEnd = j - 1;
      bestWeight = weight;
    }
    i = j;
  }
  // This is just the two end positions, not a full list, so callers should rely on front() and
  // back() only.
  if (bestStart < 0) return {0, n - 1};
  std::vector<int64_t> out;
  for (int64_t i = bestStart; i <= bestEnd; ++i) out.push_back(i);
  return out;
}

CharPicture contentSearch2(CharPixels& pic, int64_t w, int64_t h) {
  if (!fits(pic, w, h)) return {CharPixels(1, 0), 1, 1};
  // Position is measured on pic after its darkest rows are blanked, but the output pixels come
  // from this untouched copy, so the written line stays in the cut.
  const CharPixels copy = pic;
  const std::vector<int64_t> rowsCopy = rowSums(copy, w, h);
  int64_t L = 0;
  for (int64_t y = 1; y < h; ++y)
    if (rowsCopy[static_cast<size_t>(y)] > rowsCopy[static_cast<size_t>(L)]) L = y;
  // The written line would otherwise decide where the word lies.
  for (int64_t y = std::max<int64_t>(0, L - 5); y <= std::min(h - 1, L + 5); ++y)
    std::fill(pic.begin() + y * w, pic.begin() + (y + 1) * w, 0);

  // Radius 15 joins letters up to 30 blank columns apart into one run, and also widens the run by
  // 15 on each side. Ink in columns 40 to 60 of a wide picture gives a run from 25 to 75, which
  // the 15-column trims below bring back to 40 and 60.
  const std::vector<int64_t> cols = maxRegionSearch(smoothed(columnSums(pic, w, h), 15));
  const std::vector<int64_t> runA = maxRegionSearch(smoothed(rowsCopy, 1));
  const std::vector<int64_t> runB = maxRegionSearch(smoothed(rowSums(pic, w, h), 1));
  // The row range spans the runs found with and without the darkest rows, so strokes cut off from
  // the line by the blanking still count.
  const int64_t ys = std::min(runA.front(), runB.front());
  const int64_t ye = std::max(runA.back(), runB.back());
  const int64_t xs = cols.front() + 15;
  int64_t xe = cols.back() - 15;
  // A run too short for both trims would give a negative width; this forces a width of 2.
  if (xe < xs) xe = xs + 1;

  CharPicture out;
  out.width = xe - xs + 1;
  out.height = ye - ys + 1;
  out.pixels.assign(static_cast<size_t>(out.width * out.height), 0);
  // Narrow pictures put xs beyond the last column: only columns inside the picture are read.
  for (int64_t y = ys; y < ye; ++y)
    for (int64_t x = xs; x < xe && x < w; ++x)
      out.pixels[static_cast<size_t>((y - ys) * out.width + (x - xs))] = copy[static_cast<size_t>(y * w + x)];
  return out;
}

CharPicture contentAdjust(const CharPixels& pic, int64_t w, int64_t h) {
  CharPicture out;
  if (!fits(pic, w, h)) return {pic, w, h};
  // Only one direction is padded, equally on both sides. 200 x 30 gets b = 10 and becomes 200 x
  // 50; 100 x 40 gets b = 30 and becomes 160 x 40. An odd shortfall rounds up, so 101 x 40 becomes
  // 161 wide.
  if (4 * h < w) {
    const int64_t b = static_cast<int64_t>((static_cast<float>(w) / 4.0f - static_cast<float>(h)) / 2.0f + 0.5f);
    out.width = w;
    out.height = h + 2 * b;
    out.pixels.assign(static_cast<size_t>(out.width * out.height), 0);
    std::copy(pic.begin(), pic.end(), out.pixels.begin() + b * w);
  } else {
    const int64_t b = static_cast<int64_t>((static_cast<float>(4 * h - w)) / 2.0f + 0.5f);
    out.width = w + 2 * b;
    out.height = h;
    out.pixels.assign(static_cast<size_t>(out.width * out.height), 0);
    for (int64_t y = 0; y < h; ++y)
      std::copy(pic.begin() + y * w, pic.begin() + (y + 1) * w, out.pixels.begin() + y * out.width + b);
  }
  return out;
}

void equilibrium(CharPixels& pic, int64_t, int64_t) {
  std::array<int64_t, 256> hist{};
  int64_t S = 0;
  for (uint8_t v : pic) {
    ++hist[v];
    S += v;
  }
  // Levels are summed from the darkest down until they hold 80 % of the total. Ten pixels of 200
  // and ten of 50 give S = 2500 and T = 2000, so level is 200 and k is 0.64: 200 becomes 128 and
  // 50 becomes 32. A blank picture has T = 0, stops at 255 and stays blank.
  const int64_t T = static_cast<int64_t>(static_cast<float>(S) * 0.8f);
  int level = 0;
  int64_t total = 0;
  for (int v = 255; v >= 1; --v) {
    total += static_cast<int64_t>(v) * hist[static_cast<size_t>(v)];
    if (total >= T) {
      level = v;
      break;
    }
  }
  if (level == 0) return;
  const float k = 128.0f / static_cast<float>(level);
  for (uint8_t& p : pic) {
    const float v = static_cast<float>(p) * k + 0.5f;
    // A level below 128 makes k greater than 1, so dark pixels can pass 255 and must be capped
    // before the cast.
    p = v >= 255.0f ? 255 : static_cast<uint8_t>(v);
  }
}

NetworkInput regularization2(const CharPixels& pic, int64_t w, int64_t h) {
  NetworkInput in;
  in.h = h;
  in.w = w;
  // The extents are already set here, so a size mismatch returns them with an empty value list.
  if (!fits(pic, w, h)) return in;
  in.values.resize(pic.size());
  for (int64_t x = 0; x < w; ++x)
    for (int64_t y = 0; y < h; ++y)
      in.values[static_cast<size_t>(x * h + y)] = static_cast<double>(pic[static_cast<size_t>(y * w + x)]);
  return in;
}

CharPicture EnglishExtract(const EnglishRecNet* net, const CharPixels& pic, int64_t w, int64_t h) {
  const auto r = pictureRange(net);
  if (!fits(pic, w, h)) return {CharPixels(static_cast<size_t>(r[0] * r[1]), 0), r[0], r[1]};
  // contentSearch2 blanks rows in its argument, which must not reach the caller's picture.
  CharPixels copy = pic;
  const CharPicture cut = contentSearch2(copy, w, h);
  const CharPicture padded = contentAdjust(cut.pixels, cut.width, cut.height);
  CharPicture out = sizeStandardizing(padded.pixels, padded.width, padded.height, r[3], r[4], r[0], r[1]);
  equilibrium(out.pixels, out.width, out.height);
  return out;
}

std::vector<double> EnglishRecog(const EnglishRecNet& net, const CharPixels& pic, int64_t w, int64_t h) {
  const CharPicture prepared = EnglishExtract(&net, pic, w, h);
  const NetworkInput in = regularization2(prepared.pixels, prepared.width, prepared.height);
  return EnglishNNCompute(net, in.values, in.h, in.w);
}

std::vector<double> EnglishRecog(const std::shared_ptr<EnglishRecNet>& net, const CharPixels& pic, int64_t w,
                                 int64_t h) {
  if (!net) return {};
  return EnglishRecog(*net, pic, w, h);
}

WordLevel UnigramPartition(const std::string& word, int p) {
  WordLevel out;
  out.length = static_cast<int64_t>(word.size());
  if (p < 1) return out;
  out.flags.assign(static_cast<size_t>(p) * kWordBlock, 0);
  const float a = static_cast<float>(out.length) / static_cast<float>(p);
  // Starts round an exact half down and ends round it up, so a byte on the middle of a boundary
  // belongs to both parts. With 3 bytes and p = 2, a is 1.5 and the parts are [0, 2) and [1, 3).
  // When p exceeds the length, some parts can be empty.
  auto bound = [](float v, bool strict) {
    const float t = std::trunc(v);
    const float frac = v - t;
    return static_cast<int64_t>(t) + ((strict ? frac > 0.5f : frac >= 0.5f) ? 1 : 0);
  };
  for (int i = 0; i < p; ++i) {
    const int64_t start = bound(static_cast<float>(i) * a, true);
    const int64_t end = std::min(out.length, bound(static_cast<float>(i + 1) * a, false));
    for (int64_t k = start; k < end; ++k) {
      const unsigned char c = static_cast<unsigned char>(word[static_cast<size_t>(k)]);
      int pos = -1;
      if (c >= 'a' && c <= 'z')
        pos = c - 'a';
      else if (c >= 'A' && c <= 'Z')
        pos = 26 + (c - 'A');
      // Flags record presence, so a repeated letter counts once per part. "cat" at p = 2 sets 2
      // and 0 for the first part, 52 and 71 for the second. Other bytes set nothing but still take
      // up a position.
      if (pos >= 0) out.flags[static_cast<size_t>(i * kWordBlock + pos)] = 1;
    }
  }
  return out;
}

WordCode Unigram(const std::string& word, int mode) {
  WordCode code;
  if (mode != -1) return code;
  // Levels are appended in rising order, giving (1 + 2 + 3 + 4 + 5) * 52 = 780 flags; level 3, for
  // example, starts at 156. Changing the order or the range would break the match with the
  // network's scores.
  for (int p = 1; p <= 5; ++p) {
    const WordLevel level = UnigramPartition(word, p);
    code.flags.insert(code.flags.end(), level.flags.begin(), level.flags.end());
  }
  for (uint8_t f : code.flags) code.N += f;
  return code;
}

}  // namespace pw
