// Page matching: after page 0 has given the sheet's print scales and every page has been
// brought to model scale by them, decide which model page each other scanned page is,
// measure each page's own remaining scale and small turn against that model page, resize
// the page by them, and trim the neighbouring half of a cut A3 side by the offset found.
// Every geometric step goes into the page's PageOpLog.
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

// The sheet's pages re-keyed by model page index.
struct MatchedPages {
  PageSet scan;   // scan-scale pages
  PageSet model;  // model-scale pages
  PageOpLog ops;
  MatchTable match;  // the caller's table with the matched model pages added
};

// scan and model are the sheet's pages at scan and model scale, keyed as the A4 order left
// them; ops their PageOpLog; xScale the sheet's x print scale; match holds page 0's entry.
// Page 0 stays model page 0. Throws RegistrationError when page 0 is missing, when a model
// page finds no scanned page left to be (more model pages than the sheet has), or when a
// candidate page was never scanned.
MatchedPages pageMatchingMain(PageSet scan, PageSet model, PageOpLog ops, float xScale, MatchTable match,
                              const std::string& paperKey, SystemParaInfo& para, const SystemConstantInfo& constant,
                              int bands);

struct PageMatch {
  MatchEntry entry{0, 0, 0};
  float value = 0;
  float xFactor = 1;
  float yFactor = 1;
};

// Matches one model-scale page against model page `modelPage` and records the factors,
// turn and value as element modelPage of the sheet's lists. Later sheets of a paper key
// search around the first sheet's factors of that model page; a first sheet without them
// (missing or 0) leaves the later sheets the full search.
PageMatch pageMatchingCase(const GrayMatrix& page, PageSize size, const HwModelInfo& model, int modelPage,
                           const std::string& paperKey, SystemParaInfo& para, const SystemConstantInfo& constant,
                           int bands);

struct OppSizeResult {
  float xyFactor = 1;
  float xFactor = 1;
  float yFactor = 1;
  float value = 0;
  MatchEntry entry{0, 0, 0};
};

// The scale search of a page other than page 0 (mode 1: first sheet, wide second-pass
// x-to-y offsets; mode 2: around a known x-to-y offset). A blank page gives factors 1,
// value 0, entry [0, 0, 0].
OppSizeResult OPPSizeSearch(int modelPage, int mode, const std::vector<int>& T, const std::vector<int>& S,
                            const GrayMatrix& page, PageSize size, const std::string& paperKey,
                            const SystemParaInfo& para, const SystemConstantInfo& constant, int bands);

struct OppTurnResult {
  float value = 0;
  MatchEntry entry{0, 0, 0};
};

// Coarse turn search over the whole 0/1 page with the coarse sets of x-to-y offset t.
OppTurnResult OPPAngleCoarseSearch(const std::vector<int>& turns, int width, int height, const GrayMatrix& inkPage,
                                   const HwModelInfo& model, int modelPage, int t, const SystemConstantInfo& constant,
                                   int bands);

// Exact turn search around the start point on the 0/1 page.
OppTurnResult OPPAngleExactSearch(const std::vector<int>& turns, std::array<int, 2> start, const GrayMatrix& inkPage,
                                  PageSize size, const HwModelInfo& model, int modelPage,
                                  const SystemConstantInfo& constant, int bands);

}  // namespace pw
