// The A4 pages (1654 x 2339, 200 dpi) that the reader's benchmark and profiling driver
// search: one with a paper code that reads at the first threshold, one without any code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace qrbench {

constexpr int kW = 1654, kH = 2339;

struct A4Pages {
  pw::GrayMatrix withCode, noCode;
  std::vector<uint8_t> withCodeY800, noCodeY800;  // brightness, for zbar
  std::string code;                               // the paper code with its check digit
};

const A4Pages& a4Pages();

}  // namespace qrbench
