// Records of the recognition run that travel with each sheet: what the QR codes said, and
// the scan-before-print record and summary of a batch that is scanned first, printed later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace pw {

// The reading of one QR code of a sheet (paper code or student-number code).
struct QrCodeInfo {
  // Finder centres bottom-left, top-left, top-right as x, y, then the threshold value.
  std::vector<float> PointsOut = std::vector<float>(6, 0.0f);
  std::string Str;      // paper key or student number; empty when no code was accepted
  int64_t QrAtIdx = 0;  // side that bears the code
  float Alpha1 = 0;     // skew of the code in degrees
  float Alpha2 = 0;
  int64_t Alpha3 = 0;  // quarter turn: 0, 90, 180 or 270

  template <class V>
  void visit(V& v) {
    v("PointsOut", PointsOut);
    v("Str", Str);
    v("QrAtIdx", QrAtIdx);
    v("Alpha1", Alpha1);
    v("Alpha2", Alpha2);
    v("Alpha3", Alpha3);
  }
};

// One sheet of a scan-before-print batch. StudentNo is a plain list: the summary JSON
// writes it as [] when empty, never as null.
struct ScanBeforePrintInfo {
  int64_t Id = 0;                  // sheet number in the batch, from 1
  std::string Uuid;                // paper key
  std::vector<int64_t> StudentNo;  // digits, first digit first
  int64_t PageStartNo = 0;         // side that is the first page
  int64_t PageAngle = 0;           // quarter turn of that side in degrees
  int64_t SimilarityState = 0;
  std::string SaveFileName;  // picture base name

  template <class V>
  void visit(V& v) {
    v("Id", Id);
    v("Uuid", Uuid);
    v("StudentNo", StudentNo);
    v("PageStartNo", PageStartNo);
    v("PageAngle", PageAngle);
    v("SimilarityState", SimilarityState);
    v("SaveFileName", SaveFileName);
  }
};

// The scan-before-print summary of one batch.
struct ScanBeforePrintInfoArray {
  int64_t PageCnt = 0;                          // sheets formed in the batch
  std::vector<ScanBeforePrintInfo> ScanResult;  // saved sheets in ascending Id

  template <class V>
  void visit(V& v) {
    v("PageCnt", PageCnt);
    v("ScanResult", ScanResult);
  }
};

}  // namespace pw
