// The per-sheet pipeline of a recognition run: a sheet whose paper code was read
// (HwOpMain) or not (HwQrCodeExceptMain) is registered onto its paper's model, judged
// question by question, and handed with its pictures to the result-picture task on
// saveFigChan; the paper key's sheet number MaxId then advances.
//
// A fault ends the sheet being judged: it leaves these functions as an exception (the run
// logs it and goes on with the next sheet); no message is sent for that sheet.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "judging_table.h"
#include "match_types.h"
#include "scan_records.h"
#include "settings.h"
#include "types.h"

namespace pw {

// Judging of a sheet whose paper code was read: the paper key from the code, the turn and
// print scale from the code's finder points.
void HwOpMain(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, const std::string& answer, const QrCodeInfo& paper,
              const QrCodeInfo& student, const std::shared_ptr<ScanBeforePrintInfo>& sPrint, RunState& run);

// Judging of a sheet without a readable paper code: matched against every paper of the run
// that has stored print scales; the best match decides paper, turn, first page and scale.
// A sheet no paper matches is logged and dropped (no message, MaxId unchanged).
void HwQrCodeExceptMain(std::vector<SrcMatrixInfo>& sides, const std::string& answer, int64_t sheetNo,
                        const QrCodeInfo& student, const std::shared_ptr<ScanBeforePrintInfo>& sPrint, RunState& run);

// The common tail: resize to model scale, page matching, final correction, judging, and the
// hand-over. sources are the upright scanned sides by picture index, a4 the sheet's pages
// (at scan scale) with their PageOpLog.
void recogMainOp(const std::string& answer, int64_t sheetNo, PageSet sources, PageSet a4Pages, PageOpLog ops,
                 float zoomX, float zoomY, MatchTable match, const QrCodeInfo& student,
                 const std::shared_ptr<ScanBeforePrintInfo>& sPrint, const std::string& paperKey, RunState& run);

// The part of a paper code's text after its last "/" (the whole text without one).
std::string paperKeyFromCode(const std::string& text);

// The turn recorded for a sheet: the code's quarter turn, with 90 and 270 exchanged when
// the code is on the second side (that side is seen from the back).
int64_t pageAngleOf(int64_t alpha3, int64_t qrAtIdx);

// 100 times the lowest page similarity, truncated; 200 when no page reported one. A page
// below `registeredAtLeast` was not placed well enough for its answers to be trusted: the
// state is then 0, which marks the sheet's record as abnormal.
int64_t similarityStateOf(const std::map<int, float>& similarity, float registeredAtLeast = 0.0f);

// Puts HwOpMain and HwQrCodeExceptMain into the recognition runs' function table.
void registerJudging();

}  // namespace pw
