// Fixtures of the registration tests and benchmark: papers from the sheet generator with
// their layouts read and models built, sheets read back from the generated scans with their
// paper code, the registration of one sheet from the sides to the corrected pages, and its
// accuracy against the generator's ground truth.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expect.h"
#include "match_types.h"
#include "model_tables.h"
#include "page_matching.h"
#include "pic_correct.h"
#include "print_scale.h"
#include "sheet_prep.h"
#include "scan_records.h"
#include "recog_run_state.h"
#include "run_para.h"
#include "settings.h"
#include "sheetgen.h"
#include "types.h"

namespace regtest {

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends with "/"

 private:
  std::string path_;
};

// A generated paper with the run state of a batch that has read its layouts and built
// the models of every section.
struct Paper {
  TempDir dir;
  pw::sheetgen::Truth truth;
  pw::SystemParaInfo para;
  pw::SystemConstantInfo constant;
  pw::SheetContext context;  // the run context's part that the paper's sheets share
};

// Generates and prepares a paper; an empty text on success, else what failed.
std::string makePaper(const pw::sheetgen::Options& options, Paper& out);

// Files a set of points under key in a model table (the table must be sealed before use).
void addSet(pw::FeatureTable& table, int k0, int k1, int k2, const std::vector<uint16_t>& xs,
            const std::vector<uint16_t>& ys, std::array<uint16_t, 4> range);

// A run state holding a hand-made model and a layout of pageNum pages under key.
void putPaper(pw::SystemParaInfo& para, const std::string& key, std::shared_ptr<pw::HwModelInfo> model,
              int64_t pageNum);

// One sheet read back from its scanned sides, with the readings of its paper code.
struct Sheet {
  std::vector<pw::SrcMatrixInfo> sides;  // scan order
  pw::QrCodeInfo paper;
  pw::QrCodeInfo student;
  std::string key;
};
std::string loadSheet(const Paper& paper, size_t sheetIndex, Sheet& out);

// A sheet up to its page matching: the A4 pages at scan and at model scale with their log,
// and page 0's print-scale result.
struct Scaled {
  std::string key;
  pw::PrintScaleResult scale;
  pw::PageSet scan;
  pw::PageSet model;
  pw::PageOpLog ops;
};
Scaled scaleSheet(Paper& paper, const Sheet& sheet);

// Everything the registration of one sheet produced.
struct Registered {
  std::string key;
  int64_t sheetNumber = 0;
  pw::PrintScaleResult scale;
  pw::MatchTable match;
  pw::PicCorrectResult corrected;
  // Wall time of the stages: preparation and print scale, resize and page matching, final
  // correction.
  std::chrono::nanoseconds scaleTime{0}, matchTime{0}, correctTime{0};
};

// The registration of a sheet whose paper code was read, as the judging runs it: sheet
// preparation, print scale, resize to model scale, page matching, final correction. The
// paper key's sheet number advances afterwards, as after a judged sheet.
Registered registerSheet(Paper& paper, const Sheet& sheet);

struct Accuracy {
  double xScalePerMille = 0;  // |found / true - 1| in per mille, page 0
  double yScalePerMille = 0;
  std::vector<double> turnError;    // per page, degrees
  std::vector<float> similarity;    // per page
  std::vector<double> cornerError;  // every layout corner, model pixels
  double cornerMedian = 0;
  double cornerMax = 0;
};
Accuracy measure(const Paper& paper, const pw::sheetgen::SheetTruth& truth, const Registered& r);

// Where a model-page point lies on the scanned side: the generator's own mapping.
using pw::sheetgen::truthPoint;

// The true scales (scan pixels per model pixel across and down) and turn (degrees,
// clockwise, in the upright side) of model page `page` on the sheet.
bool truthPage(const pw::sheetgen::SheetTruth& truth, int page, double& xScale, double& yScale, double& turn);

}  // namespace regtest
