// Printer mode: one print job (JSON text) becomes output.pdf in the job folder.
//
// Mode 0 prints each sheet's two page pictures with its results drawn over them in red;
// Mode 1 prints only the red drawings, sheet by sheet number and turned to match the paper,
// for printing onto the scanned sheets themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record.h"
#include "result_info.h"
#include "scan_records.h"
#include "settings.h"

namespace pw {

class PdfWriter;

// One sheet of a print job.
struct printDataInfo {
  ResultInfo Result;
  ScanBeforePrintInfo SBPrintInfo;

  template <class V>
  void visit(V& v) {
    v("Result", Result);
    v("SBPrintInfo", SBPrintInfo);
  }
};

// The print job.
struct printJsonInfo {
  int64_t Mode = 0;     // 0 pages with pictures, 1 marks only; anything else prints nothing
  int64_t PageCnt = 0;  // Mode 1: sheets numbered 1 .. PageCnt
  List<printDataInfo> PData;

  template <class V>
  void visit(V& v) {
    v("Mode", Mode);
    v("PageCnt", PageCnt);
    v("PData", PData);
  }
};

// Millimetres per page pixel: the pages are laid out at 200 dots per inch.
inline constexpr double dpiChangeRatio = 0.127;

// A Mode 1 job may number at most this many sheets (two PDF pages each).
inline constexpr int64_t kMaxPrintPageCnt = 10000;

// Entry of the process shell: prints the job and returns 0 on success, 1 on failure.
int cbMakePrinterOutput(const char* jobText, const char* folder);
int cbMakePrinterOutput(std::string_view jobText, std::string_view folder);

// 1 when generatePdf failed, else 0.
int MakePrinterOutput(std::string_view jobText, std::string_view folder);

// Prints with the default settings; 0 or -1. Catches every fault of printing.
int generatePdf(std::string_view jobText, std::string_view folder);

// Decodes the job and prints it by its Mode; 0 or -1.
int PrintToPDF(std::string_view jobText, std::string_view folder, const SystemConstantInfo& k);

// Mode 0: every sheet in list order, page 0 then page 1, picture and red results.
int sortPrint(const List<printDataInfo>& data, std::string_view folder, const SystemConstantInfo& k);

// Mode 1: sheets 1 .. pageCnt by SBPrintInfo.Id, red results only.
int scanPrint(int64_t pageCnt, const List<printDataInfo>& data, std::string_view folder, const SystemConstantInfo& k);

// Draws the red results of page pageIdx of one sheet on the current page of pdf; the PDF
// page measures pageW x pageH page pixels. Throws on results that hold too few values.
void printInfo(int64_t pageIdx, PdfWriter& pdf, const printDataInfo& info, float pageW, float pageH,
               const SystemConstantInfo& k);

// Text of the total score: one decimal when the fraction is at least 0.1, else the integer part.
std::string formatPrintScore(float score);
// Text of an online-marked question's score: "0" style below 0.01, else "+" and the score.
std::string formatOnlineScore(float score);

}  // namespace pw
