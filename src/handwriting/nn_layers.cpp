/*
 * Runs the hand-writing networks forward over one picture: convolutions with ReLU, max pooling,
 * then two dense layers and a softmax or sigmoid. The public layer functions read the extents from
 * shape lists in their own axis order and hand them to shared kernels, which know only columns and
 * rows. A forward pass first checks that the record's tensors have the sizes their shapes ask for,
 * then feeds each layer's result to the next. Refusal travels as an empty vector: a layer whose
 * arguments do not fit returns one, and the pass then ends with an empty result. Nothing is kept
 * between calls, and records are only read.
 */
#include "nn_layers.h"

#include <algorithm>
#include <cmath>

#include "nn_params.h"

namespace pw {

namespace {

// Reads entry k of a shape as an extent from 1 to 2^24. A list that is too short, a zero or a
// negative entry gives false and leaves v as it was, so callers must return before using it.
bool extent(const ShapeList& s, size_t k, size_t& v) {
  if (k >= s.size() || s[k] < 1 || s[k] > (int64_t{1} << 24)) return false;
  v = static_cast<size_t>(s[k]);
  return true;
}

// The window sums of one input channel over a run of positions of zero-padded planes, added to
// the output: S starts from zero and takes the taps kernel column by kernel column, row by row
// within a column. A tap on the padding adds w * 0, which leaves S as it is (S is never -0, and
// every weight is finite), so the sums are the sums with those taps left out.
template <int KW, int KH>
void windowSums(double* dst, const double* src, const double* w, long long hp, long long j0, long long j1) {
  constexpr long long halfW = (KW - 1) / 2, halfH = (KH - 1) / 2;
  for (long long j = j0; j <= j1; ++j) {
    // The channel's sum is built on its own and added to dst once. Adding the taps straight to dst
    // would change the order of the floating-point additions and so the rounding.
    double s = 0;
    for (int kx = 0; kx < KW; ++kx)
      for (int ky = 0; ky < KH; ++ky) s += w[kx * KH + ky] * src[j + (kx - halfW) * hp + (ky - halfH)];
    dst[j] += s;
  }
}

// The same sums in the same tap order for kernel sizes known only at run time. As in windowSums,
// the caller must choose j0 and j1 so that the window stays inside the framed plane.
void windowSumsAny(double* dst, const double* src, const double* w, long long hp, long long j0, long long j1,
                   long long kw, long long kh) {
  const long long halfW = (kw - 1) / 2, halfH = (kh - 1) / 2;
  for (long long j = j0; j <= j1; ++j) {
    double s = 0;
    for (long long kx = 0; kx < kw; ++kx)
      for (long long ky = 0; ky < kh; ++ky) s += w[kx * kh + ky] * src[j + (kx - halfW) * hp + (ky - halfH)];
    dst[j] += s;
  }
}

// The convolution proper over planes of w columns of h values.
std::vector<double> convolve(const std::vector<double>& in, const Tensor& kernel, const Tensor& bias, size_t w,
                             size_t h, const ShapeList& kernelShape) {
  size_t kh = 0, kw = 0, cin = 0, cout = 0;
  if (kernelShape.size() != 4 || !extent(kernelShape, 0, kh) || !extent(kernelShape, 1, kw) ||
      !extent(kernelShape, 2, cin) || !extent(kernelShape, 3, cout))
    return {};
  const size_t plane = w * h;
  // The input's channel count is checked only here, through the total size against the kernel's
  // Cin.
  if (kernel.size() != kh * kw * cin * cout || bias.size() != cout || in.size() != plane * cin) return {};

  // Signed copies, because the tap offsets kx - halfW and ky - halfH go below zero.
  const long long W = static_cast<long long>(w), H = static_cast<long long>(h);
  const long long KW = static_cast<long long>(kw), KH = static_cast<long long>(kh);
  // An odd kernel is centred. An even one reaches one tap further right and down: for KW = 4,
  // halfW is 1, which leaves one tap before the position and two after it.
  const long long halfW = (KW - 1) / 2, halfH = (KH - 1) / 2;
  // Every plane framed with zeros wide enough for the kernel, so that the sums run over one
  // contiguous range.
  const long long padL = halfW, padR = KW - 1 - halfW, padT = halfH, padB = KH - 1 - halfH;
  // hp is the length of a framed column, and so the step from one column to the next in padded and
  // acc.
  const long long hp = H + padT + padB, wp = W + padL + padR;
  const size_t pplane = static_cast<size_t>(hp * wp);
  std::vector<double> padded(pplane * cin, 0.0);
  for (size_t i = 0; i < cin; ++i)
    for (long long x = 0; x < W; ++x)
      std::copy_n(in.data() + i * plane + x * H, H, padded.data() + i * pplane + (x + padL) * hp + padT);
  // First and last picture position in the frame. With a 3x3 kernel, H = 4 and W = 5, hp is 6, wp
  // is 7, j0 is 7 and j1 is 34; the taps then reach from 7 - 7 = 0 to 34 + 7 = 41, exactly the 42
  // values of a framed plane. The run also crosses the frame rows between columns, whose sums are
  // never copied out.
  const long long j0 = padL * hp + padT, j1 = (W - 1 + padL) * hp + (H - 1 + padT);

  std::vector<double> out(plane * cout);
  std::vector<double> acc(pplane);
  for (size_t o = 0; o < cout; ++o) {
    // acc is reused for each output channel, so this fill both clears the previous sums and puts
    // the bias in first.
    std::fill(acc.begin(), acc.end(), bias[o]);
    for (size_t i = 0; i < cin; ++i) {
      const double* src = padded.data() + i * pplane;
      const double* k = kernel.data() + (o * cin + i) * kw * kh;
      // The fixed sizes give the compiler constant loop bounds; the results are those of the
      // general version.
      if (kw == 3 && kh == 3)
        windowSums<3, 3>(acc.data(), src, k, hp, j0, j1);
      else if (kw == 3 && kh == 1)
        windowSums<3, 1>(acc.data(), src, k, hp, j0, j1);
      else if (kw == 1 && kh == 3)
        windowSums<1, 3>(acc.data(), src, k, hp, j0, j1);
      else if (kw == 1 && kh == 1)
        windowSums<1, 1>(acc.data(), src, k, hp, j0, j1);
      else
        windowSumsAny(acc.data(), src, k, hp, j0, j1, KW, KH);
    }
    // The picture's own positions, with ReLU.
    double* dst = out.data() + o * plane;
    // Steps over the frame: picture column x starts padL columns and padT rows in.
    for (long long x = 0; x < W; ++x) {
      const double* a = acc.data() + (x + padL) * hp + padT;
      for (long long y = 0; y < H; ++y) dst[x * H + y] = a[y] < 0 ? 0 : a[y];
    }
  }
  return out;
}

// Takes the output extents and derives the input's from them. With s = 2 and oh = 2 an input
// column holds 4 values, so output x = 1, y = 0 is the largest of src[8], src[9], src[12] and
// src[13].
std::vector<double> pool(const std::vector<double>& in, size_t ow, size_t oh, size_t c, int64_t stride) {
  if (stride < 1 || stride > 1024) return {};
  const size_t s = static_cast<size_t>(stride);
  const size_t iw = ow * s, ih = oh * s;
  if (in.size() != iw * ih * c) return {};
  std::vector<double> out(ow * oh * c);
  for (size_t ch = 0; ch < c; ++ch) {
    const double* src = in.data() + ch * iw * ih;
    double* dst = out.data() + ch * ow * oh;
    for (size_t x = 0; x < ow; ++x) {
      for (size_t y = 0; y < oh; ++y) {
        // Starts from a value of the window rather than from zero, so a window of negative values
        // keeps its true maximum.
        double m = src[(s * x) * ih + s * y];
        for (size_t dx = 0; dx < s; ++dx) {
          const double* col = src + (s * x + dx) * ih + s * y;
          for (size_t dy = 0; dy < s; ++dy)
            if (col[dy] > m) m = col[dy];
        }
        dst[x * oh + y] = m;
      }
    }
  }
  return out;
}

}  // namespace

// Only the first two entries of inShape are read, height first.
std::vector<double> conv2dNew(const std::vector<double>& in, const Tensor& kernel, const Tensor& bias,
                              const ShapeList& inShape, const ShapeList& kernelShape, const ShapeList&) {
  size_t h = 0, w = 0;
  if (!extent(inShape, 0, h) || !extent(inShape, 1, w)) return {};
  return convolve(in, kernel, bias, w, h, kernelShape);
}

// Differs from conv2dNew only in reading the width first; the data layout is the same for both.
std::vector<double> conv2dNew2(const std::vector<double>& in, const Tensor& kernel, const Tensor& bias,
                               const ShapeList& inShape, const ShapeList& kernelShape, const ShapeList&) {
  size_t w = 0, h = 0;
  if (!extent(inShape, 0, w) || !extent(inShape, 1, h)) return {};
  return convolve(in, kernel, bias, w, h, kernelShape);
}

std::vector<double> poolMaxNew(const std::vector<double>& in, const ShapeList& outShape, int64_t s) {
  size_t h = 0, w = 0, c = 0;
  if (outShape.size() != 3 || !extent(outShape, 0, h) || !extent(outShape, 1, w) || !extent(outShape, 2, c)) return {};
  return pool(in, w, h, c, s);
}

std::vector<double> poolMaxNew2(const std::vector<double>& in, const ShapeList& outShape, int64_t s) {
  size_t w = 0, h = 0, c = 0;
  if (outShape.size() != 3 || !extent(outShape, 0, w) || !extent(outShape, 1, h) || !extent(outShape, 2, c)) return {};
  return pool(in, w, h, c, s);
}

std::vector<double> flattenPooled(const std::vector<double>& in, int64_t w, int64_t h, int64_t c) {
  // The list names the input's axes from slowest to fastest: channel, column, row, then an axis of
  // one.
  return para2Matrix4D(in, {c, w, h, 1});
}

std::vector<double> denseLayer(const std::vector<double>& in, const Tensor& weight, const Tensor& bias,
                               const ShapeList& weightShape, bool relu) {
  size_t nin = 0, nout = 0;
  if (weightShape.size() != 2 || !extent(weightShape, 0, nin) || !extent(weightShape, 1, nout)) return {};
  if (in.size() != nin || weight.size() != nin * nout || bias.size() != nout) return {};
  std::vector<double> out(nout);
  const double* x = in.data();
  size_t o = 0;
  // Eight outputs at a time: each output still adds its terms in input order, and the eight
  // independent sums keep the adder busy.
  for (; o + 8 <= nout; o += 8) {
    const double* w0 = weight.data() + o * nin;
    double s[8];
    for (int k = 0; k < 8; ++k) s[k] = bias[o + k];
    for (size_t i = 0; i < nin; ++i) {
      const double xi = x[i];
      for (int k = 0; k < 8; ++k) s[k] += xi * w0[k * nin + i];
    }
    for (int k = 0; k < 8; ++k) out[o + k] = s[k];
  }
  // The outputs left over when nout is not a multiple of eight: for nout = 10 the blocks give 0 to
  // 7 and this loop gives 8 and 9. It adds the bias first and the terms in input order, as the
  // blocks do.
  for (; o < nout; ++o) {
    const double* w0 = weight.data() + o * nin;
    double s = bias[o];
    for (size_t i = 0; i < nin; ++i) s += x[i] * w0[i];
    out[o] = s;
  }
  if (relu)
    for (double& v : out)
      if (v < 0) v = 0;
  return out;
}

std::vector<double> softmax(const std::vector<double>& v) {
  if (v.empty()) return {};
  double m = v[0];
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] > m) m = v[i];
  std::vector<double> e(v.size());
  double sum = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    // Subtracting the maximum leaves the ratios unchanged but makes the largest term exp(0) = 1.
    // Two inputs of 1000 thus give 0.5 each, where exp(1000) would overflow to infinity.
    e[i] = std::exp(v[i] - m);
    sum += e[i];
  }
  for (double& x : e) x = x / sum;
  return e;
}

std::vector<double> sigmoid(const std::vector<double>& v) {
  std::vector<double> p(v.size());
  // Each value is judged alone, so the results need not add up to one. For v = -1000 the
  // exponential becomes infinite and the result is 0.
  for (size_t i = 0; i < v.size(); ++i) p[i] = 1.0 / (std::exp(-v[i]) + 1.0);
  return p;
}

// ---- Forward passes ----

namespace {

// True when the shape has a valid product and the tensor holds exactly that many values.
bool holds(const Tensor& t, const ShapeList& shape) {
  size_t n = 0;
  return shapeProduct(shape, n) && t.size() == n;
}

// Every tensor of the record was accepted by its load. A record that was never loaded, or whose
// load failed part way, is refused before anything is computed.
bool complete(const SquareRecNet& n) {
  return !n.PicData_range.empty() && holds(n.W_conv1, n.W_conv1_range) && holds(n.B_conv1, n.B_conv1_range) &&
         holds(n.W_conv2, n.W_conv2_range) && holds(n.B_conv2, n.B_conv2_range) && holds(n.W_conv3, n.W_conv3_range) &&
         holds(n.B_conv3, n.B_conv3_range) && holds(n.W_conv4, n.W_conv4_range) && holds(n.B_conv4, n.B_conv4_range) &&
         holds(n.W_fc1, n.W_fc1_range) && holds(n.B_fc1, n.B_fc1_range) && holds(n.W_fc2, n.W_fc2_range) &&
         holds(n.B_fc2, n.B_fc2_range);
}

// The same test for the network built of paired convolutions, with the four stages reached by
// number through englishStage.
bool complete(const EnglishRecNet& n) {
  if (n.PicData_range.empty()) return false;
  for (int k = 1; k <= 4; ++k) {
    auto s = englishStage(n, k);
    if (!holds(s.W_1x3, s.W_range_1x3) || !holds(s.B_1x3, s.B_range_1x3) || !holds(s.W_3x1, s.W_range_3x1) ||
        !holds(s.B_3x1, s.B_range_3x1))
      return false;
  }
  return holds(n.W_fc1, n.W_fc1_range) && holds(n.B_fc1, n.B_fc1_range) && holds(n.W_fc2, n.W_fc2_range) &&
         holds(n.B_fc2, n.B_fc2_range);
}

// The part the three square networks share: four stages and two dense layers. Empty when the
// record is incomplete or any layer refuses (shapes that do not fit together).
std::vector<double> squareLogits(const SquareRecNet& n, const std::vector<double>& pic) {
  if (!complete(n)) return {};
  // Each stage takes the previous pool's output shape as its input shape. A refusal needs no check
  // in between, because an empty activation does not fit the following layers either.
  std::vector<double> a = conv2dNew(pic, n.W_conv1, n.B_conv1, n.PicData_range, n.W_conv1_range, n.B_conv1_range);
  a = poolMaxNew(a, n.H_pool1_range, n.DownSapmle1);
  a = conv2dNew(a, n.W_conv2, n.B_conv2, n.H_pool1_range, n.W_conv2_range, n.B_conv2_range);
  a = poolMaxNew(a, n.H_pool2_range, n.DownSapmle2);
  a = conv2dNew(a, n.W_conv3, n.B_conv3, n.H_pool2_range, n.W_conv3_range, n.B_conv3_range);
  a = poolMaxNew(a, n.H_pool3_range, n.DownSapmle3);
  a = conv2dNew(a, n.W_conv4, n.B_conv4, n.H_pool3_range, n.W_conv4_range, n.B_conv4_range);
  a = poolMaxNew(a, n.H_pool4_range, n.DownSapmle4);
  // Must come before the indexing below: a non-empty result shows that poolMaxNew found three
  // entries in H_pool4_range.
  if (a.empty()) return {};
  // [H', W', C]
  a = flattenPooled(a, n.H_pool4_range[1], n.H_pool4_range[0], n.H_pool4_range[2]);
  a = denseLayer(a, n.W_fc1, n.B_fc1, n.W_fc1_range, true);
  return denseLayer(a, n.W_fc2, n.B_fc2, n.W_fc2_range, false);
}

}  // namespace

std::vector<double> DigitalNNCompute(const DigitalRecNet& net, const std::vector<double>& pic, int64_t, int64_t) {
  std::vector<double> logits = squareLogits(net, pic);
  // Also catches a refused pass, whose logits are empty.
  if (logits.size() < 10) return {};
  // Cut before the softmax, so that the ten probabilities add up to one among themselves; with 12
  // outputs the last two would take no share.
  logits.resize(10);
  return softmax(logits);
}

std::vector<double> CharacterNNCompute(const CharacterRecNet& net, const std::vector<double>& pic, int64_t, int64_t) {
  // An empty logit vector passes through softmax as empty, so a refusal stays visible to the
  // caller.
  return softmax(squareLogits(net, pic));
}

std::vector<double> HanziNNCompute(const HanziRecNet& net, const std::vector<double>& pic, int64_t, int64_t) {
  return softmax(squareLogits(net, pic));
}

std::vector<double> EnglishNNCompute(const EnglishRecNet& net, const std::vector<double>& pic, int64_t, int64_t) {
  if (!complete(net)) return {};
  std::vector<double> a = pic;
  const ShapeList* inShape = &net.PicData_range;
  for (int n = 1; n <= 4; ++n) {
    auto s = englishStage(net, n);
    a = conv2dNew2(a, s.W_1x3, s.B_1x3, *inShape, s.W_range_1x3, s.B_range_1x3);
    // The shape given is that of this convolution's output. It serves for the input too, since a
    // convolution keeps width and height and the channel entry is not read.
    a = conv2dNew2(a, s.W_3x1, s.B_3x1, s.H_range_3x1, s.W_range_3x1, s.B_range_3x1);
    a = poolMaxNew2(a, s.H_pool_range, s.DownSapmle);
    if (a.empty()) return {};
    inShape = &s.H_pool_range;
  }
  // [W', H', C]
  const ShapeList& last = net.H_pool4_range;
  // The same reordering as flattenPooled, with the indices changed because this shape is stored
  // width first.
  a = para2Matrix4D(a, {last[2], last[0], last[1], 1});
  a = denseLayer(a, net.W_fc1, net.B_fc1, net.W_fc1_range, true);
  a = denseLayer(a, net.W_fc2, net.B_fc2, net.W_fc2_range, false);
  if (a.empty()) return {};
  return sigmoid(a);
}

std::vector<double> DigitalNNCompute(const std::shared_ptr<DigitalRecNet>& net, const std::vector<double>& pic,
                                     int64_t w, int64_t h) {
  // Dereferencing selects the overload that takes the record itself, which does the work.
  return net ? DigitalNNCompute(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> CharacterNNCompute(const std::shared_ptr<CharacterRecNet>& net, const std::vector<double>& pic,
                                       int64_t w, int64_t h) {
  return net ? CharacterNNCompute(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> HanziNNCompute(const std::shared_ptr<HanziRecNet>& net, const std::vector<double>& pic, int64_t w,
                                   int64_t h) {
  return net ? HanziNNCompute(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> EnglishNNCompute(const std::shared_ptr<EnglishRecNet>& net, const std::vector<double>& pic,
                                     int64_t w, int64_t h) {
  return net ? EnglishNNCompute(*net, pic, w, h) : std::vector<double>{};
}

// Tells only that the tensors match their own shapes. A pass may still return empty, because the
// pooling shapes and the fit between layers are checked as the layers run.
bool networkComplete(const SquareRecNet& net) { return complete(net); }
bool networkComplete(const EnglishRecNet& net) { return complete(net); }

}  // namespace pw
