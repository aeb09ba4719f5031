#include "nn_layers.h"

#include <algorithm>
#include <cmath>

#include "nn_params.h"

namespace pw {

namespace {

bool extent(const ShapeList& s, size_t k, size_t& v) {
  if (k >= s.size() || s[k] < 1 || s[k] > (int64_t{1} << 24)) return false;
  v = static_cast<size_t>(s[k]);
  return true;
}

// The convolution proper over planes of w columns of h values.
std::vector<double> convolve(const std::vector<double>& in, const Tensor& kernel, const Tensor& bias, size_t w,
                             size_t h, const ShapeList& kernelShape) {
  size_t kh = 0, kw = 0, cin = 0, cout = 0;
  if (kernelShape.size() != 4 || !extent(kernelShape, 0, kh) || !extent(kernelShape, 1, kw) ||
      !extent(kernelShape, 2, cin) || !extent(kernelShape, 3, cout))
    return {};
  const size_t plane = w * h;
  if (kernel.size() != kh * kw * cin * cout || bias.size() != cout || in.size() != plane * cin) return {};

  std::vector<double> out(plane * cout);
  // The window sum of one input channel, formed from zero over the taps (kernel column outer,
  // kernel row inner) before it is added to the output.
  std::vector<double> sum(plane);
  const long long halfW = static_cast<long long>(kw - 1) / 2, halfH = static_cast<long long>(kh - 1) / 2;
  const long long W = static_cast<long long>(w), H = static_cast<long long>(h);
  for (size_t o = 0; o < cout; ++o) {
    double* dst = out.data() + o * plane;
    std::fill(dst, dst + plane, bias[o]);
    for (size_t i = 0; i < cin; ++i) {
      const double* src = in.data() + i * plane;
      const double* k = kernel.data() + (o * cin + i) * kw * kh;
      std::fill(sum.begin(), sum.end(), 0.0);
      for (long long kx = 0; kx < static_cast<long long>(kw); ++kx) {
        const long long dx = kx - halfW;
        const long long x0 = std::max(0LL, -dx), x1 = std::min(W, W - dx);
        for (long long ky = 0; ky < static_cast<long long>(kh); ++ky) {
          const long long dy = ky - halfH;
          const long long y0 = std::max(0LL, -dy), y1 = std::min(H, H - dy);
          const double wt = k[kx * static_cast<long long>(kh) + ky];
          if (y0 >= y1) continue;
          for (long long x = x0; x < x1; ++x) {
            double* s = sum.data() + x * H;
            const double* p = src + (x + dx) * H + dy;
            for (long long y = y0; y < y1; ++y) s[y] += wt * p[y];
          }
        }
      }
      for (size_t j = 0; j < plane; ++j) dst[j] += sum[j];
    }
    for (size_t j = 0; j < plane; ++j)
      if (dst[j] < 0) dst[j] = 0;
  }
  return out;
}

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

std::vector<double> conv2dNew(const std::vector<double>& in, const Tensor& kernel, const Tensor& bias,
                              const ShapeList& inShape, const ShapeList& kernelShape, const ShapeList&) {
  size_t h = 0, w = 0;
  if (!extent(inShape, 0, h) || !extent(inShape, 1, w)) return {};
  return convolve(in, kernel, bias, w, h, kernelShape);
}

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
    e[i] = std::exp(v[i] - m);
    sum += e[i];
  }
  for (double& x : e) x = x / sum;
  return e;
}

std::vector<double> sigmoid(const std::vector<double>& v) {
  std::vector<double> p(v.size());
  for (size_t i = 0; i < v.size(); ++i) p[i] = 1.0 / (std::exp(-v[i]) + 1.0);
  return p;
}

// ---- Forward passes ----

namespace {

// The part the three square networks share: four stages and two dense layers. Empty when any
// layer refuses.
std::vector<double> squareLogits(const SquareRecNet& n, const std::vector<double>& pic) {
  std::vector<double> a = conv2dNew(pic, n.W_conv1, n.B_conv1, n.PicData_range, n.W_conv1_range, n.B_conv1_range);
  a = poolMaxNew(a, n.H_pool1_range, n.DownSapmle1);
  a = conv2dNew(a, n.W_conv2, n.B_conv2, n.H_pool1_range, n.W_conv2_range, n.B_conv2_range);
  a = poolMaxNew(a, n.H_pool2_range, n.DownSapmle2);
  a = conv2dNew(a, n.W_conv3, n.B_conv3, n.H_pool2_range, n.W_conv3_range, n.B_conv3_range);
  a = poolMaxNew(a, n.H_pool3_range, n.DownSapmle3);
  a = conv2dNew(a, n.W_conv4, n.B_conv4, n.H_pool3_range, n.W_conv4_range, n.B_conv4_range);
  a = poolMaxNew(a, n.H_pool4_range, n.DownSapmle4);
  if (a.empty()) return {};
  // [H', W', C]
  a = flattenPooled(a, n.H_pool4_range[1], n.H_pool4_range[0], n.H_pool4_range[2]);
  a = denseLayer(a, n.W_fc1, n.B_fc1, n.W_fc1_range, true);
  return denseLayer(a, n.W_fc2, n.B_fc2, n.W_fc2_range, false);
}

}  // namespace

std::vector<double> DigitalNNCompute(const DigitalRecNet& net, const std::vector<double>& pic, int64_t, int64_t) {
  std::vector<double> logits = squareLogits(net, pic);
  if (logits.size() < 10) return {};
  logits.resize(10);
  return softmax(logits);
}

std::vector<double> CharacterNNCompute(const CharacterRecNet& net, const std::vector<double>& pic, int64_t,
                                       int64_t) {
  return softmax(squareLogits(net, pic));
}

std::vector<double> HanziNNCompute(const HanziRecNet& net, const std::vector<double>& pic, int64_t, int64_t) {
  return softmax(squareLogits(net, pic));
}

std::vector<double> EnglishNNCompute(const EnglishRecNet& net, const std::vector<double>& pic, int64_t, int64_t) {
  std::vector<double> a = pic;
  const ShapeList* inShape = &net.PicData_range;
  for (int n = 1; n <= 4; ++n) {
    auto s = englishStage(net, n);
    a = conv2dNew2(a, s.W_1x3, s.B_1x3, *inShape, s.W_range_1x3, s.B_range_1x3);
    a = conv2dNew2(a, s.W_3x1, s.B_3x1, s.H_range_3x1, s.W_range_3x1, s.B_range_3x1);
    a = poolMaxNew2(a, s.H_pool_range, s.DownSapmle);
    if (a.empty()) return {};
    inShape = &s.H_pool_range;
  }
  // [W', H', C]
  const ShapeList& last = net.H_pool4_range;
  a = para2Matrix4D(a, {last[2], last[0], last[1], 1});
  a = denseLayer(a, net.W_fc1, net.B_fc1, net.W_fc1_range, true);
  a = denseLayer(a, net.W_fc2, net.B_fc2, net.W_fc2_range, false);
  if (a.empty()) return {};
  return sigmoid(a);
}

std::vector<double> DigitalNNCompute(const std::shared_ptr<DigitalRecNet>& net, const std::vector<double>& pic,
                                     int64_t w, int64_t h) {
  return net ? DigitalNNCompute(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> CharacterNNCompute(const std::shared_ptr<CharacterRecNet>& net, const std::vector<double>& pic,
                                       int64_t w, int64_t h) {
  return net ? CharacterNNCompute(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> HanziNNCompute(const std::shared_ptr<HanziRecNet>& net, const std::vector<double>& pic,
                                   int64_t w, int64_t h) {
  return net ? HanziNNCompute(*net, pic, w, h) : std::vector<double>{};
}

std::vector<double> EnglishNNCompute(const std::shared_ptr<EnglishRecNet>& net, const std::vector<double>& pic,
                                     int64_t w, int64_t h) {
  return net ? EnglishNNCompute(*net, pic, w, h) : std::vector<double>{};
}

}  // namespace pw
