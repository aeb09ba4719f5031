// Page pictures as every recognition stage sees them: ink darkness instead of colour.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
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
  std::vector<int64_t> GraySta;      // 256-bin darkness histogram
  std::vector<uint16_t> SrcRedAxis;  // red-ink points as (x, y) pairs, row by row
  uint8_t WhiteTH = 0;               // darkness at or below it counts as paper (50..128)
  int Width = 0;
  int Height = 0;
  // The side was coded without colour (a greyscale scan): the teacher's red marks cannot be
  // told from other ink on it.
  bool NoColour = false;

  bool empty() const { return SrcGrayMatrix.empty() || Width <= 0 || Height <= 0; }
};

// The pages of one sheet during registration and judging, keyed by page index. Page 0 is
// the page that carries the paper code (or the page found to be the first model page).
struct PageSet {
  std::map<int, GrayMatrix> gray;
  std::map<int, RedMatrix> red;
  std::map<int, PageSize> size;
  // Keys of scanned sides that were coded without colour (their red matrices are blank
  // whatever the teacher marked); set on the sides, not on the pages cut from them.
  std::set<int> noColour;
};

// Geometric steps applied to each page of a sheet since its scanned picture, so that a
// point of a processed page can be mapped back to a source-picture pixel (pointRecover).
// Per page: step index (0, 1, 2, ... in the order applied) -> op code and parameters.
// Parameter element 0 is always the index of the scanned picture the page comes from.
struct PageOpLog {
  std::map<int, std::map<int, int64_t>> pageOpsMode;
  std::map<int, std::map<int, std::vector<float>>> pageOpsPara;
};

// Op codes of PageOpLog steps (the same values as SystemConstantInfo holds).
constexpr int64_t kRotateOp = 1;       // params: source, angle, W, H of the page before the turn
constexpr int64_t kTranslationOp = 2;  // params: source, dx, dy
constexpr int64_t kResizeOp = 3;       // params: source, fx, fy

// Appends a step to a page's log; it takes the number of steps the page already has.
inline void appendPageOp(PageOpLog& log, int page, int64_t op, std::vector<float> params) {
  auto& modes = log.pageOpsMode[page];
  int step = static_cast<int>(modes.size());
  modes[step] = op;
  log.pageOpsPara[page][step] = std::move(params);
}

}  // namespace pw
