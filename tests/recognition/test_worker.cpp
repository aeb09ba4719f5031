// Pagewright with judging filled in by a stand-in that puts one result per sheet on the
// result-picture queue as judging does, for the process-level tests through scanhost. Its entry
// points are built as main.cpp builds Pagewright's, with the stand-in in the judging's place.
#include <cstdlib>
#include <string>

#include "fake_judging.h"
#include "intake.h"
#include "ipc.h"
#include "log.h"
#include "qr_search.h"
#include "recog_run.h"
#include "shell.h"

int main() {
  // PWTEST_HOST_CHECK_MS lengthens the look for the host window, so that a test sees the process
  // end with its host by the host's end alone.
  unsigned hostCheckPeriodMs = pw::kHostTimerPeriodMs;
  if (const char* ms = std::getenv("PWTEST_HOST_CHECK_MS"))
    hostCheckPeriodMs = static_cast<unsigned>(std::strtoul(ms, nullptr, 10));
  static pw::EntryPoints e;
  e.transferredData = [](pw::RunContext& context, const pw::HostLink& host, int id, const uint8_t* dib, size_t n) {
    return pw::cbTransferredData(context, host, id, dib, n);
  };
  e.transferredJpegData = pw::cbTransferredJpegData;
  e.readFolderPicture = pw::readFolderPicture;
  e.recognitionRun = [](const pw::EntryPoints& entries) { pw::driverOp(entries); };
  e.HwOpMain = [](std::vector<pw::SrcMatrixInfo>& sides, int64_t sheetNo, const std::string&,
                  const pw::QrCodeInfo& paper, const pw::QrCodeInfo& student,
                  const std::shared_ptr<pw::ScanBeforePrintInfo>& sPrint, pw::RunState& run) {
    pwtest::putJudgedSheet(sides, sheetNo, pw::paperKeyFromCode(paper.Str), student, sPrint, run);
  };
  // Every sheet without a code is matched to the first paper of the run, but the sheets that
  // PWTEST_UNMATCHED lists (sheet numbers, each followed by a comma), which match none.
  e.HwQrCodeExceptMain = [](std::vector<pw::SrcMatrixInfo>& sides, const std::string&, int64_t sheetNo,
                            const pw::QrCodeInfo& student, const std::shared_ptr<pw::ScanBeforePrintInfo>& sPrint,
                            pw::RunState& run) {
    const char* unmatched = std::getenv("PWTEST_UNMATCHED");
    const bool listed = unmatched != nullptr &&
                        ("," + std::string(unmatched)).find("," + std::to_string(sheetNo) + ",") != std::string::npos;
    if (run.para->HwModelDB.empty() || listed) {
      pw::Println("没有已经识别的UUID");
      return;
    }
    pwtest::putJudgedSheet(sides, sheetNo, run.para->HwModelDB.begin()->first, student, sPrint, run);
  };
  pw::endProcess(pw::RunApp(e, hostCheckPeriodMs));
}
