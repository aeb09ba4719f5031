// Page pictures as every recognition stage sees them: ink darkness instead of colour.
#pragma once

#include <cstdint>
#include <vector>

namespace pw {

// Row-major width x height bytes of ink darkness, top row first: 0 is white paper, 255 black.
// darkness = 255 - (R*299 + G*587 + B*114 + 500) / 1000. Width and height travel beside it.
using GrayMatrix = std::vector<uint8_t>;
// Red-ink mask of a page, same layout as its GrayMatrix: 255 where red ink was found.
using RedMatrix = std::vector<uint8_t>;

// Width and height of a page as 32-bit floats; whole sizes are taken by adding 0.5 and truncating.
struct PageSize {
  float W = 0;
  float H = 0;
};

// One scanned side as intake (or the model builder) hands it on. Empty (no matrix,
// width and height 0) stands for a picture that failed to convert.
struct SrcMatrixInfo {
  GrayMatrix SrcGrayMatrix;
  std::vector<int64_t> GraySta;     // 256-bin darkness histogram
  std::vector<uint16_t> SrcRedAxis; // red-ink points as (x, y) pairs, row by row
  uint8_t WhiteTH = 0;              // darkness at or below it counts as paper (50..128)
  int Width = 0;
  int Height = 0;

  bool empty() const { return SrcGrayMatrix.empty() || Width <= 0 || Height <= 0; }
};

}  // namespace pw
