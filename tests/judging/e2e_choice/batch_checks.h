// GoogleTest checks over a scanned batch, shared by the end-to-end tests of each judge.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "scanned_batch.h"

namespace pwtest {

// Scanhost ended well and a record came back for every generated sheet.
inline testing::AssertionResult everySheetCameBack(const ScannedBatch& b) {
  if (b.exitCode != 0) return testing::AssertionFailure() << "scanhost exit code " << b.exitCode << "\n" << b.log;
  if (b.sheets.size() != b.truth.Sheets.size())
    return testing::AssertionFailure() << b.sheets.size() << " records for " << b.truth.Sheets.size() << " sheets\n"
                                       << b.log;
  return testing::AssertionSuccess();
}

// The record stands for a generated sheet and was read back.
inline testing::AssertionResult recordReadBack(const ScannedSheet& s) {
  if (s.truth == nullptr) return testing::AssertionFailure() << "no generated sheet for " << s.line;
  if (!s.readError.empty())
    return testing::AssertionFailure() << s.line << ": " << s.readError << " (" << s.recordPath << ")";
  return testing::AssertionSuccess();
}

// The record was read back for its generated sheet and holds a result for each of its questions.
inline testing::AssertionResult recordOfEveryQuestion(const ScannedSheet& s) {
  if (auto read = recordReadBack(s); !read) return read;
  if (s.result.SubjectResult.size() != s.truth->Questions.size())
    return testing::AssertionFailure() << s.line << ": " << s.result.SubjectResult.size() << " results for "
                                       << s.truth->Questions.size() << " questions";
  return testing::AssertionSuccess();
}

// What a failure within one sheet's checks names: the sheet and its record's line.
inline std::string sheetTrace(const ScannedSheet& s) {
  return "sheet " + std::to_string(s.truth->Sheet) + ": " + s.line;
}

// A judged rectangle [side, x, y, w, h, ...] against where the truth puts the layout's, within
// 8 pixels; the side is for the caller to check.
inline void expectNearBox(const int64_t* got, const ScanBox& want, const std::string& what) {
  EXPECT_NEAR(static_cast<double>(got[1]), want.left, 8) << what;
  EXPECT_NEAR(static_cast<double>(got[2]), want.top, 8) << what;
  EXPECT_NEAR(static_cast<double>(got[1] + got[3] - 1), want.right, 8) << what;
  EXPECT_NEAR(static_cast<double>(got[2] + got[4] - 1), want.bottom, 8) << what;
}

// A judged range [picture, x, y, w, h, ...] on the scanned side where the truth puts the layout
// cell [page, x1, y1, x2, y2], within 8 pixels.
inline void expectRangeAtCell(const pw::sheetgen::Truth& paper, const pw::sheetgen::SheetTruth& t, const int64_t* cell,
                              const int64_t* range, const std::string& what) {
  ScanBox want;
  ASSERT_TRUE(truthBox(paper, t, cell, want)) << what;
  EXPECT_EQ(range[0], want.source) << what;
  expectNearBox(range, want, what);
}

// A red mark where the truth puts the generated one on the scanned side, within 8 pixels.
inline void expectMarkAt(const pw::sheetgen::Truth& paper, const pw::sheetgen::SheetTruth& t,
                         const pw::sheetgen::MarkTruth& want, const pw::MarkInfo& got, const std::string& what) {
  int source = -1;
  double x = 0, y = 0;
  ASSERT_TRUE(pw::sheetgen::truthPoint(paper, t, static_cast<int>(want.Page), want.X, want.Y, source, x, y)) << what;
  EXPECT_EQ(got.PageName, source) << what;
  ASSERT_EQ(got.XYPosition.size(), 2u) << what;
  EXPECT_NEAR(static_cast<double>(got.XYPosition[0]), x, 8) << what;
  EXPECT_NEAR(static_cast<double>(got.XYPosition[1]), y, 8) << what;
}

// One generated batch of a parameterised test, named for the test's name.
struct BatchCase {
  const char* name;
  pw::sheetgen::Options options;
};
inline void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// A judge's two batches: "varied" made from seed, and "model200", the same kind made from
// seed + 1 on 200-dpi model pages.
template <class Make>
std::vector<BatchCase> variedAndModel200(Make make, uint64_t seed) {
  std::vector<BatchCase> out;
  out.push_back({"varied", make(seed)});
  pw::sheetgen::Options dpi200 = make(seed + 1);
  dpi200.modelDpi = 200;
  out.push_back({"model200", dpi200});
  return out;
}

template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace pwtest
