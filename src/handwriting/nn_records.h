// The parameter records of the four hand-writing networks. Shape lists are 64-bit integers,
// tensors 64-bit floats in the working order (kernels as kernel(o, i, kx, ky) with the KH
// values of one kernel column together, dense weights as weight(o, i) with the Nin weights of
// one output together), biases as read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace pw {

using ShapeList = std::vector<int64_t>;
using Tensor = std::vector<double>;
// Class index -> one character of text.
using CharTable = std::map<int64_t, std::string>;

// The fields the digit, letter and Hanzi networks share, in their declared order.
struct SquareRecNet {
  ShapeList PicData_range;  // frame width, frame height, channels, content width, content height
  ShapeList W_conv1_range;
  Tensor W_conv1;
  ShapeList B_conv1_range;
  Tensor B_conv1;
  int64_t DownSapmle1 = 0;
  ShapeList H_pool1_range;
  ShapeList W_conv2_range;
  Tensor W_conv2;
  ShapeList B_conv2_range;
  Tensor B_conv2;
  int64_t DownSapmle2 = 0;
  ShapeList H_pool2_range;
  ShapeList W_conv3_range;
  Tensor W_conv3;
  ShapeList B_conv3_range;
  Tensor B_conv3;
  int64_t DownSapmle3 = 0;
  ShapeList H_pool3_range;
  ShapeList W_conv4_range;
  Tensor W_conv4;
  ShapeList B_conv4_range;
  Tensor B_conv4;
  int64_t DownSapmle4 = 0;
  ShapeList H_pool4_range;
  ShapeList W_fc1_range;
  Tensor W_fc1;
  ShapeList B_fc1_range;
  Tensor B_fc1;
  ShapeList W_fc2_range;
  Tensor W_fc2;
  ShapeList B_fc2_range;
  Tensor B_fc2;
};

struct DigitalRecNet : SquareRecNet {};

struct CharacterRecNet : SquareRecNet {
  CharTable NumChaTB;  // the letter table: 0 "a" .. 25 "z"
};

struct HanziRecNet : SquareRecNet {
  CharTable NumChaTB;  // the character table
};

struct EnglishRecNet {
  ShapeList PicData_range;
  // Per stage: the 3 x 1 convolution, the shape between the two convolutions, the 1 x 3
  // convolution (which runs first), the pooling stride and the pooled shape.
  ShapeList W_conv1_range_3x1;
  Tensor W_conv1_3x1;
  ShapeList B_conv1_range_3x1;
  Tensor B_conv1_3x1;
  ShapeList H_pool1_range_3x1;  // between the two convolutions
  ShapeList W_conv1_range_1x3;
  Tensor W_conv1_1x3;
  ShapeList B_conv1_range_1x3;
  Tensor B_conv1_1x3;
  int64_t DownSapmle1 = 0;
  ShapeList H_pool1_range;
  ShapeList W_conv2_range_3x1;
  Tensor W_conv2_3x1;
  ShapeList B_conv2_range_3x1;
  Tensor B_conv2_3x1;
  ShapeList H_pool2_range_3x1;  // between the two convolutions
  ShapeList W_conv2_range_1x3;
  Tensor W_conv2_1x3;
  ShapeList B_conv2_range_1x3;
  Tensor B_conv2_1x3;
  int64_t DownSapmle2 = 0;
  ShapeList H_pool2_range;
  ShapeList W_conv3_range_3x1;
  Tensor W_conv3_3x1;
  ShapeList B_conv3_range_3x1;
  Tensor B_conv3_3x1;
  ShapeList H_pool3_range_3x1;  // between the two convolutions
  ShapeList W_conv3_range_1x3;
  Tensor W_conv3_1x3;
  ShapeList B_conv3_range_1x3;
  Tensor B_conv3_1x3;
  int64_t DownSapmle3 = 0;
  ShapeList H_pool3_range;
  ShapeList W_conv4_range_3x1;
  Tensor W_conv4_3x1;
  ShapeList B_conv4_range_3x1;
  Tensor B_conv4_3x1;
  ShapeList H_pool4_range_3x1;  // between the two convolutions
  ShapeList W_conv4_range_1x3;
  Tensor W_conv4_1x3;
  ShapeList B_conv4_range_1x3;
  Tensor B_conv4_1x3;
  int64_t DownSapmle4 = 0;
  ShapeList H_pool4_range;
  ShapeList W_fc1_range;
  Tensor W_fc1;
  ShapeList B_fc1_range;
  Tensor B_fc1;
  ShapeList W_fc2_range;
  Tensor W_fc2;
  ShapeList B_fc2_range;
  Tensor B_fc2;
};

// The networks one run has loaded, each at most once: the loads (nn_params.h) fill it, the
// recognisers read it; a network not loaded is null. The run's parameters (SystemParaInfo)
// take it in whole.
struct NetworkStore {
  std::shared_ptr<DigitalRecNet> DigitalNNPara;
  std::shared_ptr<HanziRecNet> HanziNNPara;
  std::shared_ptr<CharacterRecNet> CharacterNNPara;
  std::shared_ptr<EnglishRecNet> EnglishNNPara;
};

// One stage of the English-word network seen through references, so that the loaders and the
// pass walk the four stages with one loop.
template <bool Const>
struct EnglishStageView {
  template <class T>
  using Ref = std::conditional_t<Const, const T&, T&>;
  Ref<ShapeList> W_range_3x1;
  Ref<Tensor> W_3x1;
  Ref<ShapeList> B_range_3x1;
  Ref<Tensor> B_3x1;
  Ref<ShapeList> H_range_3x1;
  Ref<ShapeList> W_range_1x3;
  Ref<Tensor> W_1x3;
  Ref<ShapeList> B_range_1x3;
  Ref<Tensor> B_1x3;
  Ref<int64_t> DownSapmle;
  Ref<ShapeList> H_pool_range;
};

// Stage n (1 to 4) of an English-word record.
EnglishStageView<false> englishStage(EnglishRecNet& net, int n);
EnglishStageView<true> englishStage(const EnglishRecNet& net, int n);

}  // namespace pw
