// What the judges should make of a sheet, as the generator writes it into the ground truth.
// These follow the judging rules for choice and grid-in questions so that the expected
// scores of generated sheets are the scores the worker must report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sheetgen.h"

namespace pw::sheetgen {

// Score of a multiple-choice question (judge type 2) for the chosen cells, ascending.
// Mode 3, and multi-answer questions (pass mode 3), score through the accepted sets.
float multiChoiceScore(const std::vector<int>& chosen, const std::vector<int>& answer, int64_t mode, float step,
                       float score, const std::vector<std::vector<int>>& sets, const std::vector<float>& setScores);

// The number a grid-in judge reads from its filled columns, in column order: digits 0-9,
// -1 for the decimal point, -2 for the fraction bar. -1 when it cannot be read.
double gridInReading(const std::vector<int>& values);

// Whether a read number satisfies the question's accepted values or bounds.
bool gridInAccepts(double value, const std::vector<double>& satAnswer, int64_t satMathMode);

// Hand-written fill-in (judge types 6 and 7): what each box of a row holds (the glyph class
// written, empty for a blank box), and whether the character checks pass a box for an expected
// character (it holds the glyph that stands for that character).
bool fillInBoxPasses(const std::string& expected, const std::string& written);

struct FillInMatch {
  bool matched = false;
  int64_t position = -1;  // the first failing box, -1 when none
};
// An accepted answer (its characters) against the boxes from box 0 on; and in any run of boxes.
FillInMatch fillInAccurate(const std::vector<std::string>& answer, const std::vector<std::string>& boxes);
FillInMatch fillInVague(const std::vector<std::string>& answer, const std::vector<std::string>& boxes);

// Where model-page pixel (x, y) of `page` lies on the upright scanned side that carries the page,
// and which side that is (`source` 0: the side with the paper code). False when the sheet does
// not hold the page.
bool truthPoint(const Truth& paper, const SheetTruth& t, int page, double x, double y, int& source, double& sx,
                double& sy);

}  // namespace pw::sheetgen
