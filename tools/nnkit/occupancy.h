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
#include <vector>

#include "seeded.h"

namespace pw::nnkit {

inline constexpr double kOccupancyGain = 12.0;

// Writes dir/nnPara/<file> for the digit, letter or Hanzi network; "" or the reason it failed.
std::string writeOccupancyParams(Net net, const std::string& dir);

// Class index of a templated class's text in its network (digit value, letter position, key of
// the character table); -1 when it has none.
int64_t occupancyClassIndex(Net net, const std::string& text);

// The English network's hand-built weights for a vocabulary (the glyph words of
// tools/handglyphs):
//   - stage 1's 1 x 3 convolution makes two channels, ReLU(x - t) and ReLU(x - t - 1), of the raw
//     0..255 input; its 3 x 1 convolution subtracts them: 1 where the input exceeds t, else 0, on
//     channel 0; the later convolutions pass channel 0 on (centre taps 1), every other channel
//     stays 0;
//   - the four poolings leave, per cell of the 8 x 2 grid, whether it holds ink;
//   - hidden unit k (word k) adds +1 for each of its template's ink cells and -1 for each blank
//     one, bias 1 - (its ink cells): 1 on an exact match of its template, 0 otherwise;
//   - the word code's flags of word k get kEnglishLift from unit k and every flag a bias of
//     -kEnglishLift / 2, so the sigmoid puts the matched word's flags near 1 and every other flag
//     near 0.
inline constexpr double kEnglishInkLevel = 64;
inline constexpr double kEnglishLift = 8;

// Writes dir/nnPara/<file> for the English network over the words; "" or the reason it failed
// (no words, a word without letters, two words with the same template, more words than units).
std::string writeEnglishOccupancyParams(const std::vector<std::string>& words, const std::string& dir);

}  // namespace pw::nnkit
