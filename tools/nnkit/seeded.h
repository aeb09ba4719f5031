// Seeded network parameters and pictures for tests and benchmarks. Every value is k/1024 for an
// integer k drawn from a splitmix64 stream of (seed, tensor, file position), with |k| bounded by
// the tensor's fan-in so that activations stay near 1; exact binary fractions, so that a single
// layer on such values computes exactly in any summation order.
//
// Stream of a tensor: net * 32 + its index in load order (digit 0, letter 1, Hanzi 2, English
// 3); of test picture j: net * 32 + 24 + j. Draw p of stream t:
//   base = fin(fin(seed + G) + (t + 1) * G), draw = fin(base + (p + 1) * G)   (mod 2^64)
// with G = 0x9E3779B97F4A7C15 and fin the splitmix64 finaliser. A weight tensor of fan-in F
// (kernel KH*KW*Cin, dense Nin) has kmax = isqrt(6291456 / F) and k = draw % (2 kmax + 1) - kmax;
// a bias uses max(1, kmax / 8) of the weights before it. Picture 0: k = draw % 1025; picture 1:
// k = (draw >> 11) % 1025 when draw % 4 == 0, else 0. Pictures are drawn in row order (position
// y * W + x) and handed out in the working layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nn_records.h"

namespace pw::nnkit {

enum class Net { kDigit = 0, kLetter = 1, kHanzi = 2, kEnglish = 3 };

bool netByName(const std::string& name, Net& net);
const char* netName(Net net);

uint64_t draw(uint64_t seed, uint64_t stream, uint64_t position);

struct SeededTensor {
  std::string file;  // name under nnPara, beginning with "/"
  ShapeList shape;   // as in the file (row-major)
  int64_t kmax = 0;
};

// The network's tensors in load order.
std::vector<SeededTensor> seededTensors(Net net);
// Tensor k's values in file order.
std::vector<double> seededValues(Net net, uint64_t seed, size_t k);
// Writes dir/nnPara/<file> for every tensor of the network; "" or the reason it failed.
std::string writeSeededParams(Net net, uint64_t seed, const std::string& dir);
// Picture j (0 or 1) of the network's input extents, in the working layout.
std::vector<double> seededPicture(Net net, uint64_t seed, int j);
// Picture extents (columns, rows) of the network's input.
void pictureExtents(Net net, int64_t& w, int64_t& h);

// The level-1 GB 2312 characters decoded with iconv(3), sorted by code point, as one UTF-8 text;
// empty with the reason in error when iconv cannot do it.
std::string gb2312Level1ByIconv(std::string& error);

}  // namespace pw::nnkit
