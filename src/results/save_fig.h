// Result pictures and result records: the task that writes one picture per scanned side of
// every judged sheet and reports the sheet (its result JSON, or its scan-before-print record)
// to the recognition run; and the writer of raw hand-writing samples.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout.h"
#include "png_writer.h"
#include "queue.h"
#include "result_info.h"
#include "run_para.h"
#include "scan_records.h"
#include "settings.h"
#include "types.h"

namespace pw {

// One judged sheet for the result-picture task, or the end of a batch (endFlag 1, sysPara
// set, pageCnt the number of sheets, everything else empty). Once on saveFigChan it belongs
// to the task: the sender keeps nothing of it. The settings, the run state, the model and the
// scan-before-print record stay shared with the run and are only read (the task sets the
// last one's SimilarityState and SaveFileName in run modes 2 and 4).
struct saveFigChanInfo {
  int64_t endFlag = 0;
  PageSet sources;  // the scanned sides by source picture index 0..n-1: grey, red mask, size
  PageSet pages;    // the sheet's corrected pages by page index
  std::map<int, std::vector<uint8_t>> modelRawMatrix;  // by page
  std::map<int, std::array<int64_t, 2>> pageStart;     // by page
  PageOpLog ops;                                       // how each page came from its source picture
  HwAxisInfo hwAxisData;                               // the sheet's own layout copy
  std::shared_ptr<HwModelInfo> hwModelData;            // the paper key's model, shared and read only
  HwSaveInfo hwSaveData;                               // as it stood before the sheet was counted
  std::shared_ptr<const SystemConstantInfo> sysConstant;
  std::shared_ptr<const SystemParaInfo> sysPara;
  std::string uuid;  // paper key; last character is the section digit
  int64_t similarityState = 0;
  std::shared_ptr<ResultInfo> resultCase;
  std::shared_ptr<ScanBeforePrintInfo> sPrintInfo;
  int64_t pageCnt = 0;
  int64_t paperNo = 0;
};

// [0] paper key, [1] picture base name, [2] result JSON, [3] similarity state, [4] sheet
// number; five empty texts end a batch.
using PaperResultChanInfo = std::array<std::string, 5>;

// Stat 1: one sheet saved; -1: end of the batch (no record).
struct ScanResultChanInfo {
  int64_t Stat = 0;
  std::shared_ptr<ScanBeforePrintInfo> SPrintInfo;
  int64_t PageCnt = 0;
};

struct RunState;
struct SheetContext;

// A sheet judged beside others keeps its one message here until the run passes it on.
struct SheetOutbox {
  std::optional<saveFigChanInfo> msg;
};

// Judging's one way to hand a sheet's message on: into the run state's outbox when it has one,
// else onto saveFigChan of its context (recog_run_state.h). False when the message cannot be
// taken (saveFigChan closed, or the outbox holds a message already).
bool sendSheetResult(RunState& run, saveFigChanInfo msg);

// Four colours of the paletted result pictures: 0 white, 1 grey, 2 black, 3 red.
const myPNG::Palette& resultPalette();

// Picture base name: RandID + "_" + section digit + "_" + sheet id.
std::string resultBaseName(const std::string& randId, const std::string& paperKey, int64_t sheetId);

// Band body of the rendering. Format 2 fills colour (3 bytes per pixel, RGB) with the grey
// picture and red ink; any other format fills index with the four-colour indices
// (red when the mask is set, else black above darkness 150, grey above 80, else white).
// Throws std::out_of_range when a matrix is shorter than the band needs.
void imageMatrixSaveCase(uint8_t* colour, uint8_t* index, const GrayMatrix& page, const RedMatrix& red, int begin,
                         int end, int width, int64_t format);

// Renders a width x height picture in bands; returns false when a band faulted (logged),
// the picture then being incomplete. The output buffer of the format must be sized already.
bool imageMatrixSaveMain(std::vector<uint8_t>& colour, std::vector<uint8_t>& index, const GrayMatrix& page,
                         const RedMatrix& red, int width, int height, int64_t format, int bands);

// Writes one result picture to fileName (replacing a file of that name): a 2-bit paletted
// PNG, or for format 2 a JPEG of quality figQuality. Returns false, with the cause logged,
// when the picture could not be written whole; no partial file is left.
bool saveSrcFig(const std::string& fileName, const GrayMatrix& src, const RedMatrix& red, PageSize size,
                int64_t picSaveFormat, int64_t figQuality, int bands);

// The result-picture task of one run: takes messages off in, writes each sheet's pictures
// and reports the sheet on resultChan (or scanResultChan in run modes 2 and 4). Returns after
// it has passed on the end-of-batch message, so that each run's sheets reach that run's
// queues, or when in is closed. The context gives the host check and the folder lock.
void SaveFig(SheetContext& context, BoundedQueue<saveFigChanInfo>& in,
             std::shared_ptr<BoundedQueue<PaperResultChanInfo>> resultChan,
             std::shared_ptr<BoundedQueue<ScanResultChanInfo>> scanResultChan);
// The same on the context's saveFigChan.
void SaveFig(SheetContext& context, std::shared_ptr<BoundedQueue<PaperResultChanInfo>> resultChan,
             std::shared_ptr<BoundedQueue<ScanResultChanInfo>> scanResultChan);

// Writes one raw sample (row-major bytes, size [width, height]) as folder + n + ".png", n
// being the number of files already in folder (created when missing), as an 8-bit grey PNG
// with every value v stored as 255 - v. The file is created exclusively: a name taken in the
// meantime moves on to the next number. Failures are logged and leave nothing behind; nothing is
// written once the context's host check says the host has gone.
void saveExtractFig(const SheetContext& context, const std::string& folder, const std::vector<uint8_t>& sample,
                    const std::vector<int64_t>& size);

}  // namespace pw
