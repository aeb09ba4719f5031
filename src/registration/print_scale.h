// Print scale and skew of a sheet, measured on page 0 (the page with the paper code): the
// scale along y, the scale along x, the page's small turn and where the model page's
// feature set lies on the page. A first estimate from the code's finder centres is refined
// over a grid of scale offsets against the model's pre-scaled coarse sets, then the best
// candidates get an exact turn search at model scale.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "match_types.h"
#include "reg_error.h"
#include "run_para.h"
#include "settings.h"
#include "types.h"

namespace pw {

struct HwModelInfo;

struct PrintScaleResult {
  float xyRatio = 1;  // x scale / y scale
  float xScale = 1;   // source pixels per model pixel across
  float yScale = 1;   // and down
  float value = 0;    // match value 0..1
  MatchEntry entry{0, 0, 0};
};

// Measures page 0 and stores the y scale, the x-to-y ratio, the turn index and the match
// value as element 0 of the sheet's lists (sheet number MaxId) in the run state. A page
// on which no candidate matches gives value 0, the finder estimate's scales and entry
// [0, 0, 0]. Throws RegistrationError when the finder distances give no scale or the paper
// has no model, layout or save entry.
PrintScaleResult printRatioSearchMain(float skew, const GrayMatrix& page, PageSize size,
                                      const std::vector<float>& centres, const std::string& paperKey,
                                      SystemParaInfo& para, const SystemConstantInfo& constant, int bands);

// The turn index whose value lies nearest to the skew (degrees); the earlier index on a tie.
int presetTurnIndex(const std::vector<int16_t>& angles, float skew);

struct SizeSearchResult {
  float xyFactor = 1;
  float xFactor = 1;
  float yFactor = 1;
  float value = 0;
  std::array<float, 3> entry{0, 0, 0};  // turn index, x, y on the page searched
  bool found = false;                   // an exact candidate scored above 0
};

// The scale grid on the preset page (already resized by the finder estimate and turned by
// the skew); the factors are relative to that page.
SizeSearchResult FPPSizeSearch(const std::vector<int>& T, const std::vector<int>& S, const std::vector<int>& turns,
                               const GrayMatrix& page, PageSize size, const std::vector<float>& centres,
                               const std::string& paperKey, const SystemParaInfo& para,
                               const SystemConstantInfo& constant, int bands);

struct TurnSearchResult {
  float value = 0;
  std::array<float, 3> entry{0, 0, 0};  // turn index, x, y
};

// Coarse turn search of candidate (s, t) on the 0/1 page, windows placed by the finder
// centres.
TurnSearchResult FPPAngleCoarseSearch(const std::vector<int>& turns, int s, int t, const GrayMatrix& inkPage,
                                      PageSize size, const HwModelInfo& model, const std::vector<float>& centres,
                                      const SystemConstantInfo& constant, int bands);

// Exact turn search of page 0's exact sets around the start point on the 0/1 page.
TurnSearchResult FPPAngleExactSearch(const std::vector<int>& turns, std::array<int, 2> start, const GrayMatrix& inkPage,
                                     PageSize size, const HwModelInfo& model, int page,
                                     const SystemConstantInfo& constant, int bands);

}  // namespace pw
