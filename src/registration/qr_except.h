// Sheets without a readable paper code. Such a sheet carries no paper key, so it is prepared
// as a sheet of each paper met so far in turn: turned by that paper's usual orientation
// (qrExceptPreOp), scaled by the median of its stored print scales (qrExceptPrintRatio),
// laid out as its A4 pages (qrExceptA4Order), and matched page by page, also turned by a
// half, against its first model page (qrExceptFirstPageSearch). The caller keeps the paper
// whose first-page search matched best.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "match_types.h"
#include "reg_error.h"
#include "run_para.h"
#include "settings.h"
#include "sheet_prep.h"
#include "types.h"

namespace pw {

struct HwModelInfo;

// Quarter turn applied to each side, by side index: -90, 90 or 0.
using SideTurns = std::map<int, int>;

struct QrExceptPreOpResult {
  PageSet sides;  // new tables, keyed as given
  SideTurns turns;
};

// Turns side 0 by -90 degrees (clockwise) and side 1 by 90 when the paper's quarter count
// (counts[1]) exceeds its upright count (counts[0]); otherwise no side is turned. Sizes are
// rounded to whole pixels. Throws RegistrationError when the side keys are not 0 .. n - 1,
// counts has fewer than two values or a side does not hold its stated size.
QrExceptPreOpResult qrExceptPreOp(const PageSet& sides, const std::vector<int64_t>& counts, int bands);

// One side turned by a quarter turn (90 counter-clockwise, -90 clockwise, else unturned).
void qrExceptAngleCompMain(int turn, const GrayMatrix& gray, const RedMatrix& red, PageSize size, GrayMatrix& grayOut,
                           RedMatrix& redOut, PageSize& sizeOut, int bands);

// Element `index` of every stored sheet list, sorted: the value at position count / 2 (the
// upper of the two middle values of an even count). Lists without that element are left
// out; nothing when no list has it.
std::optional<float> qrExceptPrintRatio(const std::map<int64_t, std::vector<float>>& table, size_t index);

// Half width, in per mille, of the window the first-page search of a code-less sheet walks
// around the median `centre` of element `index`: at least `atLeast`, and far enough, in whole
// steps of 5, to reach every stored value; at most 100. The median stands in for a scale the
// sheet never gave; its own may lie anywhere the paper's other sheets' did.
int qrExceptSearchReach(const std::map<int64_t, std::vector<float>>& table, size_t index, float centre,
                        int64_t atLeast);

// The turned sides as the paper's A4 pages: one page per side for a one-page paper; two
// A4 sides, or A3 sides cut in two when side 0 is wider than twice the model's page width
// at x scale `xScale`. Throws RegistrationError when a side the layout needs is missing.
A4Pages qrExceptA4Order(PageSet sides, int pageNum, const HwModelInfo& model, float xScale, int bands);

struct FirstPageResult {
  float value = 0;            // best match value of all trials, 0 when none matched
  MatchEntry entry{0, 0, 0};  // the best trial's match entry
  PageSet pages;              // turned by a half when a turned trial won, page 0 first
  PageSet sides;              // turned and swapped with the pages
  PageOpLog ops;              // step 0 of every page, unchanged
  int firstSide = 0;          // side (index of the turn table) that now comes first
  int turn = 0;               // the first side's quarter turn, plus 180 when turned
  float xScale = 0;           // best trial's factors times the scales given
  float yScale = 0;
  std::map<int, float> trialValues;  // by trial key: 2i page i upright, 2i + 1 turned
};

// Matches every page (upright, and turned by 180 degrees) at the given scales against model
// page 0 and reorders pages and sides so that the best one is page 0. The trials write their
// page-0 results into `para`'s per-sheet tables: pass a scratch state, not the run's own.
// Throws RegistrationError when a page or side does not hold its stated size.
FirstPageResult qrExceptFirstPageSearch(PageSet sides, A4Pages pages, const HwModelInfo& model, const SideTurns& turns,
                                        float xScale, float yScale, const std::string& paperKey,
                                        const SystemConstantInfo& constant, SystemParaInfo& para, int bands);

}  // namespace pw
