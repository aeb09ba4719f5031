// Building the answer-sheet model of a paper key: the model page pictures of its template
// folder are read in parallel (readModelFile, one task per page), each page's feature points
// are selected (blackPointDecision for papers made with the Word add-in, anyHwAxisGen for
// papers made elsewhere), and one builder task (modelGen) fills the HwModelInfo tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "model_tables.h"
#include "queue.h"
#include "run_para.h"
#include "settings.h"
#include "types.h"

namespace pw {

// JPEG extensions of the model pictures, tried in this order.
inline const std::vector<std::string> jpgPostFix = {".Jpeg", ".jpg", ".jpeg", ".Jpg"};

// One model picture name and how it is decoded.
struct ModelPictureName {
  std::string name;  // file name inside the template folder
  bool png = false;  // decoded as PNG; otherwise as JPEG whatever the extension
};

// The names under which page p of paperKey is looked for, in order: uuid_S_p.png, then
// paperKey_p + each of jpgPostFix (uuid = the key without its last character, S that last
// character).
std::vector<ModelPictureName> modelPictureNames(const std::string& paperKey, int page);
// The names of the 200-dpi variant of page 0: uuid_S_0_200dpi.png, then paperKey_0_200dpi
// + each of jpgPostFix.
std::vector<ModelPictureName> model200dpiNames(const std::string& paperKey);

// A model picture opened and decoded into its page matrices.
struct ModelPicture {
  int status = -1;  // 0 read; -1 no name opened; -2 the file did not decode
  SrcMatrixInfo page;
};

// Opens the first of names inside folder (a path ending in "/") that opens, logging each
// name tried and each failure; when no exact name opens, the same names are looked for
// case-insensitively among the folder's files (templates made on Windows). A name holding
// a path separator is never opened. Decodes the file found (PNG or JPEG as its name says;
// a transparent picture lies on white paper) into its SrcMatrixInfo. Logs noFileText when
// nothing opened and decodeFailText when the file did not decode.
ModelPicture readModelPicture(const std::string& folder, const std::vector<ModelPictureName>& names,
                              const char* noFileText, const char* decodeFailText, int bands);

// Feature points of one model page and its core range [xMin, xMax, yMin, yMax].
struct FeaturePoints {
  std::vector<int64_t> coreRange = std::vector<int64_t>(4, 0);
  std::vector<uint16_t> xVector;
  std::vector<uint16_t> yVector;
};

// What a reading task hands to the builder, one record per model page.
struct modelGenChanInfo {
  std::vector<int64_t> coreRange;  // empty on failure
  std::vector<uint16_t> xVector;
  std::vector<uint16_t> yVector;
  SrcMatrixInfo sMatrixData;
  int64_t sta = -1;  // 0 read, -1 not
  int64_t idx = 0;   // the page index; 0 on failure
};

// Every ink pixel (darkness >= inkTH) of the ink box, without its last column and, when
// the box reaches row 40, without its last 20 rows. Pages other than 0 may then be cut by
// their margins (entry page of LeftShift, RightShift, UpShift, DownShift; missing entries
// count as 0); margins over 50 % in one direction are lowered and written back.
// Throws std::invalid_argument when gray does not hold width x height bytes.
FeaturePoints blackPointDecision(int page, const GrayMatrix& gray, int width, int height, uint8_t inkTH,
                                 SystemConstantInfo& settings);

// Feature points of a page of a paper made elsewhere: after background removal every
// pixel above 99 inside the page's window (from the layout's pageRange when it covers the
// page, else the 98 % ink projection), clamped away from the borders. The core range is the
// window. inkTH is accepted and not used. Throws std::invalid_argument on an inconsistent page.
FeaturePoints anyHwAxisGen(const SrcMatrixInfo& page, int width, int height, uint8_t inkTH, int pageIdx,
                           const HwAxisInfo& layout, int bands);

// The reading task of page p: sends exactly one modelGenChanInfo on reply.
void readModelFile(BoundedQueue<modelGenChanInfo>& reply, int page, const HwSaveInfo& save, const HwAxisInfo& layout,
                   uint8_t modelGenGrayTH, const std::string& paperKey, int64_t recogMode, SystemConstantInfo& settings,
                   int bands);

// The table builder: takes layout.pageNum records from pages, fills model and sends one
// status on done: 0, or -1 when a page failed, the code page carried no readable paper code
// or a turning task failed. Never leaves done without a status, whatever goes wrong.
void modelGen(BoundedQueue<modelGenChanInfo>& pages, BoundedQueue<int>& done, const HwSaveInfo& save,
              HwModelInfo& model, const HwAxisInfo& layout, const std::string& paperKey, int64_t mgAnglesLen,
              uint8_t modelGenGrayTH, int64_t recogMode, const SystemParaInfo& para, const SystemConstantInfo& settings,
              int bands);

struct ModelGenResult {
  int status = -1;                     // 0 built; -1 failed (the model holds what was built)
  std::shared_ptr<HwModelInfo> model;  // never null
};

// Builds the model of paperKey from the run state's HwSaveDB and HwAxisDB entries. The
// caller enters the model in HwModelDB only on status 0. A key whose build failed is
// remembered in para.HwModelFailDB and answered with -1 at once for the rest of the run.
ModelGenResult ModelGenMain(SystemParaInfo& para, SystemConstantInfo& settings, const std::string& paperKey, int bands);

}  // namespace pw
