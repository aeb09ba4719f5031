// Cutting the hand-writing of a row of printed character boxes into one picture per box.
//
// The boxes are placed on the 200-dpi corrected page, the printed grid is searched near that
// place, its slanted bottom and top rules and its separators are wiped, and the strip left is cut
// into equal cells. Each picture comes with the same cut of the page's red-ink mask. Pure: it
// only reads the page maps, so judging tasks may call it at the same time on one sheet.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pw {

using HanziBytes = std::vector<uint8_t>;

// What the segmentation reads of a sheet; all per page index. The maps are the caller's and
// must outlive the call.
struct HanziPages {
  const std::map<int, HanziBytes>& gray;                            // GrayMatrix200DPI
  const std::map<int, HanziBytes>& red;                             // RedMatrix200DPI
  const std::map<int, float>& width;                                // Range200DPI[0]
  const std::map<int, std::array<int64_t, 2>>& start;               // Start
  const std::map<int, std::array<int64_t, 2>>& modelStart;          // model_startPoint[p][0]
  const std::map<int, std::map<int, int64_t>>& opsMode;             // pageOpsMode
  const std::map<int, std::map<int, std::vector<float>>>& opsPara;  // pageOpsPara
};

// Pictures, masks and sizes by character index 0, 1, 2, ...; picture k pairs with mask k and
// size k = [width, height].
struct HanziCut {
  std::map<int64_t, HanziBytes> pictures;
  std::map<int64_t, HanziBytes> masks;
  std::map<int64_t, std::array<int64_t, 2>> sizes;
};

// The 101 line shapes of slants 0, +0.01, -0.01, ..., +0.5, -0.5 degrees over `columns`
// columns: shape k gives, per column x, the row offset of the slanted line at x.
std::vector<std::vector<int64_t>> lineDBGen(int64_t columns);

// The boxes are five integers each (page, x, y, width, height in model-page pixels); a trailing
// part group is ignored. Boxes group into rows by page, in order of first occurrence; every row
// yields one picture per box, blank ones when the row's page is missing or its geometry is
// unusable (logged).
HanziCut findHanzi(const std::string& questionNo, const HanziPages& pages, const std::vector<int64_t>& boxes);

}  // namespace pw
