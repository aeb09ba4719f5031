/*
 * Turns one character picture into the two-valued frame a digit, letter or Hanzi network expects
 * and returns that network's scores. Pictures are row-major bytes in which nonzero means ink.
 * preparedPicture sets the order: digits are straightened first, then the ink is cropped to a
 * square, resized, centred in the frame and cut to 0 or 255, and digits are thinned last.
 * recognise feeds the result through regularization into the network's pass. The functions keep no
 * state between calls; bad sizes come back as blank or empty pictures, and an empty score list
 * means there was nothing to run.
 */
#include "char_recog.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "bands.h"
#include "geometry.h"
#include "nn_layers.h"

namespace pw {

namespace {

// The division test comes before the product, so w * h cannot overflow when it is compared with
// the byte count. Zero sizes fit an empty picture.
bool fits(const CharPixels& pic, int64_t w, int64_t h) {
  return w >= 0 && h >= 0 && (w == 0 || h <= INT64_MAX / w) && pic.size() == static_cast<size_t>(w * h);
}

// Inclusive bounds of the nonzero pixels. When any is false they still hold their inverted start
// values and describe no rectangle.
struct InkBox {
  int64_t minX, maxX, minY, maxY;
  bool any;
};

InkBox inkBox(const CharPixels& pic, int64_t w, int64_t h) {
  InkBox b{w, -1, h, -1, false};
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = pic.data() + y * w;
    for (int64_t x = 0; x < w; ++x) {
      if (row[x] == 0) continue;
      b.minX = std::min(b.minX, x);
      b.maxX = std::max(b.maxX, x);
      b.minY = std::min(b.minY, y);
      b.maxY = std::max(b.maxY, y);
      b.any = true;
    }
  }
  return b;
}

}  // namespace

// Copies the ink's bounding box unscaled into the middle of a square as long as its longer side,
// so the later resize keeps the proportions. Ink 5 wide and 10 high gives a 10 x 10 square with ox
// = 2 and oy = 0. A blank or inconsistent picture becomes a single zero pixel, so callers get a
// side of at least 1.
CharPicture contentSearch(const CharPixels& pic, int64_t w, int64_t h) {
  if (!fits(pic, w, h)) return {CharPixels(1, 0), 1, 1};
  const InkBox b = inkBox(pic, w, h);
  if (!b.any) return {CharPixels(1, 0), 1, 1};
  const int64_t bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
  const int64_t s = std::max(bw, bh);
  CharPicture out{CharPixels(static_cast<size_t>(s * s), 0), s, s};
  const int64_t ox = (s - bw) / 2, oy = (s - bh) / 2;
  for (int64_t y = 0; y < bh; ++y)
    std::copy_n(pic.data() + (b.minY + y) * w + b.minX, bw, out.pixels.data() + (oy + y) * s + ox);
  return out;
}

// Centres without scaling; an odd spare pixel goes to the right or bottom. A picture larger than
// the frame is not cropped: the frame stays blank.
CharPixels standardizing(const CharPixels& pic, int64_t w, int64_t h, int64_t ow, int64_t oh) {
  CharPixels out(static_cast<size_t>(std::max<int64_t>(0, ow) * std::max<int64_t>(0, oh)), 0);
  if (!fits(pic, w, h) || w > ow || h > oh) return out;
  const int64_t ox = (ow - w) / 2, oy = (oh - h) / 2;
  for (int64_t y = 0; y < h; ++y) std::copy_n(pic.data() + y * w, w, out.data() + (oy + y) * ow + ox);
  return out;
}

// Zoom is source pixels per output pixel: a side of 40 with cw = 20 gives 2, and ResizeFloat
// divides by it to get 20 back. cw and ch must not be zero, which preparedPicture has checked.
CharPicture sizeStandardizing(const CharPixels& pic, int64_t w, int64_t h, int64_t cw, int64_t ch, int64_t ow,
                              int64_t oh) {
  const float x_zoom = static_cast<float>(w) / static_cast<float>(cw);
  const float y_zoom = static_cast<float>(h) / static_cast<float>(ch);
  ResizeResult r = ResizeFloat(pic, static_cast<float>(w), static_cast<float>(h), x_zoom, y_zoom);
  return {standardizing(r.pixels, r.width, r.height, ow, oh), ow, oh};
}

// Bilinear sampling of output rows heightStart to heightEnd - 1. Positions are summed step by
// step, starting one step early because each loop adds the zoom first. Every band restarts the sum
// from a product, so moving band limits can change the float rounding. Skipped pixels keep the
// zero that ResizeFloat filled in.
void resizeBandKernel(const ResizeBandJob& j) {
  float yf = static_cast<float>(j.heightStart - 1) * j.y_zoom;
  for (int32_t r = j.heightStart; r < j.heightEnd; ++r) {
    yf += j.y_zoom;
    const int32_t y0 = static_cast<int32_t>(yf);
    // The blend reads row y0 + 1, so the last source row cannot serve as the upper one; going on
    // would read past the picture.
    if (y0 >= j.srcHeight - 1) continue;
    const float yq = yf - static_cast<float>(y0);
    const uint8_t* row0 = j.srcMatrix + static_cast<int64_t>(y0) * j.srcWidth;
    const uint8_t* row1 = row0 + j.srcWidth;
    uint8_t* dst = j.dstMatrix + static_cast<int64_t>(r) * j.width;
    float xf = -j.x_zoom;
    for (int32_t i = 0; i < j.width; ++i) {
      xf += j.x_zoom;
      const int32_t x0 = static_cast<int32_t>(xf);
      // Positions only grow along the row: every later column is past the edge too.
      if (x0 >= j.srcWidth - 1) break;
      const uint8_t s1 = row0[x0], s2 = row0[x0 + 1], s3 = row1[x0], s4 = row1[x0 + 1];
      if ((s1 | s2 | s3 | s4) == 0) continue;
      const float xq = xf - static_cast<float>(x0);
      const float xy = xq * yq;
      // The weight is (1 - xq) * (1 - yq) multiplied out, and both branches add the 0.5 that makes
      // the later cast round. With s1 = 200, s2 = 100, the others 0, xq = 0.25 and yq = 0.5, it
      // sums 75 + 0.5 + 12.5 = 88.
      float result = s1 != 0 ? static_cast<float>(s1) * ((1 - xq) - yq + xy) + 0.5f : 0.5f;
      if (s2 != 0) result += static_cast<float>(s2) * (xq - xy);
      if (s3 != 0) result += static_cast<float>(s3) * (yq - xy);
      if (s4 != 0) result += xy * static_cast<float>(s4);
      const int v = static_cast<int>(result);
      dst[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

void resizeCase(const ResizeBandJob& job, BoundedQueue<int>& done) {
  resizeBandKernel(job);
  done.put(1);
}

// Output sides are the source sides divided by the zoom, rounded to whole pixels; fw and fh keep
// the unrounded values. The kernel does not check its source buffer, so sizes that disagree with
// pic return here as a zero picture with sides clamped to 0..32767.
ResizeResult ResizeFloat(const CharPixels& pic, float width, float height, float x_zoom, float y_zoom) {
  ResizeResult r;
  r.fw = width / x_zoom;
  r.fh = height / y_zoom;
  r.width = static_cast<int64_t>(r.fw + 0.5f);
  r.height = static_cast<int64_t>(r.fh + 0.5f);
  const int64_t sw = static_cast<int64_t>(width + 0.5f), sh = static_cast<int64_t>(height + 0.5f);
  if (!(r.width > 0 && r.height > 0) || r.width > 32767 || r.height > 32767 || !fits(pic, sw, sh)) {
    r.width = std::clamp<int64_t>(r.width, 0, 32767);
    r.height = std::clamp<int64_t>(r.height, 0, 32767);
    r.pixels.assign(static_cast<size_t>(r.width * r.height), 0);
    return r;
  }
  r.pixels.assign(static_cast<size_t>(r.width * r.height), 0);
  // No more bands than rows, so no band is empty.
  const int n = static_cast<int>(std::min<int64_t>(r.height, kResizeBands));
  BoundedQueue<int> done(10);
  std::vector<std::function<void()>> jobs;
  jobs.reserve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    ResizeBandJob job;
    job.dstMatrix = r.pixels.data();
    job.srcMatrix = pic.data();
    job.x_zoom = x_zoom;
    job.y_zoom = y_zoom;
    job.srcWidth = static_cast<int32_t>(sw);
    job.srcHeight = static_cast<int32_t>(sh);
    // Each band ends where the next begins: 10 rows in 4 bands split at 0, 2, 5, 7 and 10. Jobs
    // therefore write separate rows and need no lock on the pixels.
    job.heightStart = static_cast<int32_t>(r.height * k / n);
    job.heightEnd = static_cast<int32_t>(r.height * (k + 1) / n);
    job.width = static_cast<int32_t>(r.width);
    // The job is copied because it dies with the loop pass; done is shared by reference and
    // outlives the jobs' tokens, which are collected below.
    jobs.emplace_back([job, &done] { resizeCase(job, done); });
  }
  runParallel(jobs);
  for (int k = 0; k < n; ++k) done.take();
  return r;
}

// The cut is strict: 128 becomes paper, 129 becomes ink.
CharPixels binarization(const CharPixels& pic, int64_t, int64_t) {
  CharPixels out(pic.size());
  for (size_t i = 0; i < pic.size(); ++i) out[i] = pic[i] > 128 ? 255 : 0;
  return out;
}

// Zhang-Suen thinning in place, repeated until a full round deletes nothing. The outermost rows
// and columns are never deleted, as they lack a full ring of neighbours.
void thinning(CharPixels& pic, int64_t w, int64_t h) {
  if (!fits(pic, w, h) || w < 3 || h < 3) return;
  std::vector<uint8_t> marker(pic.size());
  for (;;) {
    std::fill(marker.begin(), marker.end(), 0);
    bool deleted = false;
    for (int iter = 0; iter < 2; ++iter) {
      bool marked = false;
      for (int64_t y = 1; y < h - 1; ++y) {
        const uint8_t* up = pic.data() + (y - 1) * w;
        const uint8_t* mid = up + w;
        const uint8_t* dn = mid + w;
        for (int64_t x = 1; x < w - 1; ++x) {
          if (mid[x] == 0) continue;
          const int p2 = up[x] != 0, p3 = up[x + 1] != 0, p4 = mid[x + 1] != 0, p5 = dn[x + 1] != 0;
          const int p6 = dn[x] != 0, p7 = dn[x - 1] != 0, p8 = mid[x - 1] != 0, p9 = up[x - 1] != 0;
          const int B = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
          // Fewer than two neighbours is a stroke's end or a lone dot, more than six is inside the
          // ink; both stay.
          if (B < 2 || B > 6) continue;
          // Counts paper-to-ink changes around the ring. Only one change means the neighbours form
          // a single run, so deleting the pixel does not split the stroke. Inside a one-pixel
          // horizontal line p4 and p8 give A = 2, and the pixel stays.
          const int A = (!p2 && p3) + (!p3 && p4) + (!p4 && p5) + (!p5 && p6) + (!p6 && p7) + (!p7 && p8) +
                        (!p8 && p9) + (!p9 && p2);
          if (A != 1) continue;
          // The two passes peel opposite sides, so a stroke two pixels thick does not vanish at
          // once. Along a horizontal one, pass 0 takes the lower row (p6 = 0) and keeps the upper
          // (p4, p6 and p8 set).
          const bool ok =
              iter == 0 ? (p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0) : (p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0);
          if (!ok) continue;
          marker[static_cast<size_t>(y * w + x)] = 1;
          marked = true;
        }
      }
      if (marked) {
        // Deleting waits until the whole pass is marked, so every decision sees the same picture.
        // Marks left from pass 0 do no harm in pass 1, since those pixels are already zero.
        for (size_t i = 0; i < pic.size(); ++i)
          if (marker[i] != 0 && pic[i] != 0) {
            pic[i] = 0;
            deleted = true;
          }
      }
    }
    if (!deleted) break;
  }
}

// Maps 0 to -0.3 and 255 to 0.7. On a square picture the index j * h + i swaps rows and columns,
// so the network receives the picture transposed.
std::vector<double> regularization(const CharPixels& pic, int64_t w, int64_t h) {
  std::vector<double> out(static_cast<size_t>(w * h));
  if (!fits(pic, w, h)) return {};
  for (int64_t i = 0; i < h; ++i)
    for (int64_t j = 0; j < w; ++j)
      out[static_cast<size_t>(i * w + j)] = pic[static_cast<size_t>(j * h + i)] / 255.0 - 0.3;
  return out;
}

// The page geometry's turned box (pw_imaging): one computation for pages and characters.
void calcRotatedSizeFloatAll(float width, float height, float angle, float& rw, float& rh) {
  const PageSize t = calcRotatedSizeFloatAll(width, height, angle);
  rw = t.W;
  rh = t.H;
}

// Spreads every source pixel over the four output pixels around its turned position. Shares from
// several sources overlap, so they are summed as floats and cut to bytes only at the end.
RotateResult rotateFloat(float angle, const CharPixels& pic, float width, float height) {
  RotateResult r;
  calcRotatedSizeFloatAll(width, height, angle, r.width, r.height);
  const int64_t W = static_cast<int64_t>(r.width + 0.5f), H = static_cast<int64_t>(r.height + 0.5f);
  const int64_t iw = static_cast<int64_t>(width + 0.5f), ih = static_cast<int64_t>(height + 0.5f);
  if (W <= 0 || H <= 0 || W > 32767 || H > 32767 || !fits(pic, iw, ih)) {
    r.pixels.assign(static_cast<size_t>(std::clamp<int64_t>(W, 0, 32767) * std::clamp<int64_t>(H, 0, 32767)), 0);
    return r;
  }
  std::vector<float> acc(static_cast<size_t>(W * H), 0.0f);
  float s = 0, c = 0;
  sincosf32(angle, s, c);
  const float cx = (width - 1) / 2, cy = (height - 1) / 2;
  const float ocx = (r.width - 1) / 2, ocy = (r.height - 1) / 2;
  // Row by row, columns inside: the float sums depend on the order.
  for (int64_t y = 0; y < ih; ++y) {
    for (int64_t x = 0; x < iw; ++x) {
      const uint8_t b = pic[static_cast<size_t>(y * iw + x)];
      if (b == 0) continue;
      const float v = b;
      const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
      const float X = c * dx - s * dy + ocx;
      const float Y = dx * s + dy * c + ocy;
      // The cast truncates towards zero, so -0.25 lands in column 0 with fx = -0.25: that column
      // gets 1.25 of the value and the next one -0.25. The final clamp therefore also needs its
      // lower bound.
      const int64_t x0 = static_cast<int64_t>(X), y0 = static_cast<int64_t>(Y);
      if (x0 < 0 || y0 < 0 || x0 > W - 1 || y0 > H - 1) continue;
      const float fx = X - static_cast<float>(x0), fy = Y - static_cast<float>(y0);
      const float rr = fx * v, t = fy * v, hh = fx * fy * v;
      float* a = acc.data() + y0 * W + x0;
      // The four shares add up to v. Those beyond the right or bottom edge are dropped, which
      // keeps writes inside the row and the buffer.
      a[0] += v - rr - t + hh;
      const bool right = x0 < W - 1, below = y0 < H - 1;
      if (right) a[1] += rr - hh;
      if (below) a[W] += t - hh;
      if (right && below) a[W + 1] += hh;
    }
  }
  r.pixels.resize(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) {
    const float a = acc[i];
    r.pixels[i] = a > 255.0f ? 255 : a < 0.0f ? 0 : static_cast<uint8_t>(static_cast<int>(a));
  }
  return r;
}

// Width over height of the ink's box: 12 by 30 gives 0.4, and narrower is smaller. 10000 marks a
// picture without ink and loses to any real ratio skewCorrection compares.
float slopeValueCal(const CharPixels& pic, int64_t w, int64_t h) {
  if (!fits(pic, w, h)) return 10000.0f;
  const InkBox b = inkBox(pic, w, h);
  if (!b.any) return 10000.0f;
  return static_cast<float>(b.maxX - b.minX + 1) / static_cast<float>(b.maxY - b.minY + 1);
}

// Tries every whole angle from -maxAngle to maxAngle and keeps the turn with the narrowest ink.
// Each try turns the original picture, so interpolation blur does not build up. On a tie the
// lowest angle wins. Without ink no try beats the start value and the result stays empty, which
// contentSearch turns into one blank pixel.
CharPicture skewCorrection(const CharPixels& pic, int64_t w, int64_t h, int maxAngle) {
  float best = 10000.0f;
  CharPicture out;
  for (int a = -maxAngle; a <= maxAngle; ++a) {
    RotateResult r = rotateFloat(static_cast<float>(a), pic, static_cast<float>(w), static_cast<float>(h));
    const int64_t rw = static_cast<int64_t>(r.width + 0.5f), rh = static_cast<int64_t>(r.height + 0.5f);
    const float v = slopeValueCal(r.pixels, rw, rh);
    if (v < best) {
      best = v;
      out = {std::move(r.pixels), rw, rh};
    }
  }
  return out;
}

// Reads the frame size from range[0] and range[1] and the ink's size within it from range[3] and
// range[4]. An empty result means an unusable range, and recognise then gives no scores; an
// unusable picture gives a blank frame instead, which still goes through the network.
CharPicture preparedPicture(CharNet net, const ShapeList& range, const CharPixels& pic, int64_t w, int64_t h) {
  if (range.size() < 5) return {};
  const int64_t ow = range[0], oh = range[1], cw = range[3], ch = range[4];
  if (cw < 1 || ch < 1 || cw > ow || ch > oh || ow > 4096 || oh > 4096) return {};
  // Narrower or lower than 2 x 2 (or inconsistent): the blank frame.
  if (w < 2 || h < 2 || !fits(pic, w, h)) return {CharPixels(static_cast<size_t>(ow * oh), 0), ow, oh};
  CharPicture sq;
  if (net == CharNet::kDigit) {
    CharPicture straight = skewCorrection(pic, w, h, 45);
    sq = contentSearch(straight.pixels, straight.width, straight.height);
  } else {
    sq = contentSearch(pic, w, h);
  }
  CharPicture framed = sizeStandardizing(sq.pixels, sq.width, sq.height, cw, ch, ow, oh);
  // Resizing leaves greys along the strokes, and thinning takes every nonzero pixel as ink, so the
  // cut has to come first.
  framed.pixels = binarization(framed.pixels, ow, oh);
  if (net == CharNet::kDigit) thinning(framed.pixels, ow, oh);
  return framed;
}

namespace {

// Shared path of the three recognisers; kind chooses the preparation and pass runs the network on
// the prepared frame.
template <class Net>
std::vector<double> recognise(CharNet kind, const Net& net, const CharPixels& pic, int64_t w, int64_t h,
                              std::vector<double> (*pass)(const Net&, const std::vector<double>&, int64_t, int64_t)) {
  CharPicture p = preparedPicture(kind, net.PicData_range, pic, w, h);
  if (p.pixels.empty()) return {};
  return pass(net, regularization(p.pixels, p.width, p.height), p.width, p.height);
}

}  // namespace

std::vector<double> DigitalRecog(const DigitalRecNet& net, const CharPixels& pic, int64_t w, int64_t h) {
  return recognise<DigitalRecNet>(CharNet::kDigit, net, pic, w, h, DigitalNNCompute);
}

std::vector<double> CharacterRecog(const CharacterRecNet& net, const CharPixels& pic, int64_t w, int64_t h) {
  return recognise<CharacterRecNet>(CharNet::kLetter, net, pic, w, h, CharacterNNCompute);
}

std::vector<double> HanziRecog(const HanziRecNet& net, const CharPixels& pic, int64_t w, int64_t h) {
  return recognise<HanziRecNet>(CharNet::kHanzi, net, pic, w, h, HanziNNCompute);
}

// The shared_ptr forms turn a null network into an empty list, which the checks report as a
// network not loaded.
std::vector<double> DigitalRecog(const std::shared_ptr<DigitalRecNet>& net, const CharPixels& pic, int64_t w,
                                 int64_t h) {
  return net ? DigitalRecog(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> CharacterRecog(const std::shared_ptr<CharacterRecNet>& net, const CharPixels& pic, int64_t w,
                                   int64_t h) {
  return net ? CharacterRecog(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> HanziRecog(const std::shared_ptr<HanziRecNet>& net, const CharPixels& pic, int64_t w, int64_t h) {
  return net ? HanziRecog(*net, pic, w, h) : std::vector<double>{};
}

}  // namespace pw
