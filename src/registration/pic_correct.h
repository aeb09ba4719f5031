// Final page correction: every page of a sheet, already at model scale with its match
// entry, is turned by its small turn (logged in its PageOpLog), the model page's fine
// feature set is placed exactly around the matched offset (the page's Start and
// similarity), big-paper pages have their two halves placed separately with the layout
// cells of each half moved along, and the matched model points are drawn as a picture.
// The sheet gets its own copy of the layout, which its judging reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "layout.h"
#include "match_types.h"
#include "reg_error.h"
#include "run_para.h"
#include "settings.h"
#include "types.h"

namespace pw {

struct HwModelInfo;

// The result of one page.
struct picCorrectChanInfo {
  int idx = 0;
  pw::GrayMatrix GrayMatrix;           // model-scale page turned by its turn
  pw::GrayMatrix GrayMatrixEliminate;  // a separate copy of GrayMatrix
  pw::RedMatrix RedMatrix;             // its red-ink mask turned alike
  PageSize Range;                      // size of the turned model-scale page
  std::array<int64_t, 2> Start{0, 0};  // where the model page's start point lies on it
  float SimilarityDegree = 0;          // share of the fine feature points on ink there
  pw::GrayMatrix ModelMatrix;          // 255 at every placed model point
  pw::GrayMatrix ModelRawMatrix;       // a separate copy of ModelMatrix
  pw::GrayMatrix GrayMatrix200DPI;     // scan-scale page turned by the same turn
  pw::RedMatrix RedMatrix200DPI;
  PageSize Range200DPI;
};

// Per-page results keyed by page index, the extended PageOpLog and the sheet's layout copy.
struct PicCorrectResult {
  std::map<int, pw::GrayMatrix> ModelMatrix;
  std::map<int, pw::GrayMatrix> ModelRawMatrix;
  std::map<int, pw::GrayMatrix> GrayMatrix200DPI;
  std::map<int, pw::RedMatrix> RedMatrix200DPI;
  std::map<int, pw::GrayMatrix> GrayMatrix;
  std::map<int, pw::GrayMatrix> GrayMatrixEliminate;
  std::map<int, pw::RedMatrix> RedMatrix;
  std::map<int, PageSize> Range200DPI;
  std::map<int, PageSize> Range;
  std::map<int, std::array<int64_t, 2>> Start;
  PageOpLog ops;
  std::map<int, float> SimilarityDegree;
  HwAxisInfo layout;
};

// Corrects pages 0 .. pageNum - 1 at once, one task per page. scan and model are the
// pages at scan and model scale as the page matching returned them, ops their PageOpLog
// (one rotation step is appended per page), match their entries. Throws RegistrationError
// when a page, its log, its match entry or its model page is missing. Without scanPages the
// pages at scan scale are only checked and sized (GrayMatrix200DPI and RedMatrix200DPI stay
// empty): only the hand-written judges read them, and turning them was most of the step.
// layoutMutex is the run context's layout lock (SheetContext), held while a big page's halves
// write their cells into the sheet's layout.
PicCorrectResult picCorrect(const PageSet& scan, const PageSet& model, PageOpLog ops, const MatchTable& match,
                            const std::string& paperKey, const SystemParaInfo& para, const SystemConstantInfo& constant,
                            std::mutex& layoutMutex, int bands, bool scanPages = true);

// The correction of one page. Big-paper pages move the cells of their halves in layout
// (only cells of this page, and the student-number boxes on page 0), under layoutMutex.
picCorrectChanInfo picCorrectCase(const MatchEntry& entry, const pw::GrayMatrix& modelGray,
                                  const pw::RedMatrix& modelRed, PageSize modelSize, const pw::GrayMatrix& scanGray,
                                  const pw::RedMatrix& scanRed, PageSize scanSize, const HwModelInfo& model,
                                  HwAxisInfo& layout, int idx, const SystemConstantInfo& constant,
                                  std::mutex& layoutMutex, int bands, bool scanPages = true);

struct BigPaperMatch {
  MatchEntry best{0, 0, 0};  // turn index of the half's best set and its offset
  float value = 0;           // 0: no turn matched
};

// Places one half (0 left, 1 right) of big-paper page `page` on the 0/1 page within the
// window, over the turns 0, +0.1, -0.1, ... +-1.9 degrees in batches with the early stop.
BigPaperMatch bigPaperMatch(const pw::GrayMatrix& inkPage, const std::array<int64_t, 4>& window,
                            const HwModelInfo& model, int page, int half, int width, int height,
                            const SystemConstantInfo& constant, int bands);

// Moves the student-number boxes (page 0) and the cell corners of page `page` of layout
// with the half they lie in: each point is turned with its half and shifted by where the
// half was found, relative to the whole page's placement (xIdx, yIdx).
void genOwnAxis(int page, int halfWidth, int64_t xIdx, int64_t yIdx, const MatchEntry& left, const MatchEntry& right,
                const HwModelInfo& model, HwAxisInfo& layout);

// The sheet's own copy of the paper's layout: no page turns, picture_dpi 0.
HwAxisInfo copyHwAxis(const std::string& paperKey, const SystemParaInfo& para);

// New lists of lists with the same elements.
std::vector<std::vector<int64_t>> copy2DInt(const std::vector<std::vector<int64_t>>& in);
std::vector<std::vector<float>> copy2DFloat32(const std::vector<std::vector<float>>& in);
std::vector<std::vector<std::string>> copy2DString(const std::vector<std::vector<std::string>>& in);

}  // namespace pw
