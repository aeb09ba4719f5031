// Layer operations and forward passes of the hand-writing networks. Activations are channel
// planes one after another, each plane column by column: channel c, column x, row y at
// (c * W + x) * H + y. Every layer returns a new vector, and an empty one when its arguments do
// not fit together, so that nothing is read outside a tensor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nn_records.h"

namespace pw {

// Convolution, stride 1, same extents, kernel centred, taps outside the picture left out, then
// ReLU. conv2dNew reads the input shape as [H, W, C], conv2dNew2 as [W, H, C]; the kernel shape
// is [KH, KW, Cin, Cout], the kernel in working order; the bias shape is not used.
std::vector<double> conv2dNew(const std::vector<double>& in, const Tensor& kernel, const Tensor& bias,
                              const ShapeList& inShape, const ShapeList& kernelShape, const ShapeList& biasShape);
std::vector<double> conv2dNew2(const std::vector<double>& in, const Tensor& kernel, const Tensor& bias,
                               const ShapeList& inShape, const ShapeList& kernelShape, const ShapeList& biasShape);

// Max pooling with window and stride s to the output shape ([H', W', C] for poolMaxNew,
// [W', H', C] for poolMaxNew2); the input holds s*W' columns of s*H' values per channel.
std::vector<double> poolMaxNew(const std::vector<double>& in, const ShapeList& outShape, int64_t s);
std::vector<double> poolMaxNew2(const std::vector<double>& in, const ShapeList& outShape, int64_t s);

// The pooled activation (W' columns, H' rows, C channels) as the dense input: row, column, channel.
std::vector<double> flattenPooled(const std::vector<double>& in, int64_t w, int64_t h, int64_t c);

// out[o] = bias[o] + sum over i ascending of in[i] * weight[o * nin + i], then ReLU when asked.
std::vector<double> denseLayer(const std::vector<double>& in, const Tensor& weight, const Tensor& bias,
                               const ShapeList& weightShape, bool relu);

std::vector<double> softmax(const std::vector<double>& v);
std::vector<double> sigmoid(const std::vector<double>& v);

// Forward passes. The picture is one plane in the working layout with the extents of the
// record's PicData_range; w and h are the recogniser's and not used. An empty result means the
// pass was refused: the record is not wholly loaded, or the picture does not fit it.
std::vector<double> DigitalNNCompute(const DigitalRecNet& net, const std::vector<double>& pic, int64_t w, int64_t h);
std::vector<double> CharacterNNCompute(const CharacterRecNet& net, const std::vector<double>& pic, int64_t w,
                                       int64_t h);
std::vector<double> HanziNNCompute(const HanziRecNet& net, const std::vector<double>& pic, int64_t w, int64_t h);
std::vector<double> EnglishNNCompute(const EnglishRecNet& net, const std::vector<double>& pic, int64_t w, int64_t h);

// Whether every tensor of the record was accepted by its load: a record whose load failed is
// still in the run state, but no pass is run on it.
bool networkComplete(const SquareRecNet& net);
bool networkComplete(const EnglishRecNet& net);

// The same over the run state's records, which are null until their load: refused when null.
std::vector<double> DigitalNNCompute(const std::shared_ptr<DigitalRecNet>& net, const std::vector<double>& pic,
                                     int64_t w, int64_t h);
std::vector<double> CharacterNNCompute(const std::shared_ptr<CharacterRecNet>& net, const std::vector<double>& pic,
                                       int64_t w, int64_t h);
std::vector<double> HanziNNCompute(const std::shared_ptr<HanziRecNet>& net, const std::vector<double>& pic, int64_t w,
                                   int64_t h);
std::vector<double> EnglishNNCompute(const std::shared_ptr<EnglishRecNet>& net, const std::vector<double>& pic,
                                     int64_t w, int64_t h);

}  // namespace pw
