// Hand-built parameter files that make the digit, letter and Hanzi networks answer from the
// coarse ink layout of the prepared picture:
//   - the first convolution turns the input's -0.3 / 0.7 into 0 / 1 on channel 0 (centre tap 1,
//     bias 0.3); the later ones pass channel 0 on (centre tap 1); every other channel stays 0;
//   - the four poolings leave, per cell of a 4 x 4 grid over the picture, whether it holds ink;
//   - the first dense layer scores each templated class by the cells it agrees on (16 minus the
//     Hamming distance: +1 for a template's ink cell, -1 for its blank cell, bias the number of
//     blank cells);
//   - the second scales the scores by kOccupancyGain into the class's logit, and leaves every
//     class without a template at 0.
// A glyph whose picture has its class's template scores 16, every other template at most 14, so
// the class gets p > 0.99 and every other class stays far under the checks' floors.
#pragma once

#include <string>

#include "seeded.h"

namespace pw::nnkit {

inline constexpr double kOccupancyGain = 12.0;

// Writes dir/nnPara/<file> for the digit, letter or Hanzi network; "" or the reason it failed.
std::string writeOccupancyParams(Net net, const std::string& dir);

// Class index of a templated class's text in its network (digit value, letter position, key of
// the character table); -1 when it has none.
int64_t occupancyClassIndex(Net net, const std::string& text);

}  // namespace pw::nnkit
