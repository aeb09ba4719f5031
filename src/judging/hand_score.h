// Hand-written score (judge type 12 HandWrite): the teacher writes the awarded score as digits
// into printed boxes (tens and units, or units alone, and optionally a half-point box). Each
// box is cut out of the 200-DPI page, only the teacher's ink is kept, the digit network reads
// one digit, and the digits add up to the question's score.
#pragma once

#include <cstdint>
#include <vector>

#include "char_checks.h"
#include "result_info.h"
#include "score_extract.h"

namespace pw {

// A box with this many ink pixels or fewer holds no digit.
constexpr int64_t kHandDigitInkFloor = 20;

// The digit of one box picture (size = [width, height]): gridFilter (mode 0, ratio 0.8), ink
// level by count and stretch, then the best of the first min(limit, 10) scores of the digit
// recogniser, lowest digit on ties. -1 when the cleaned picture holds no ink (the recogniser
// is not asked) or the recogniser gives no scores (the network is not loaded).
int64_t digitalDistinguish(int64_t limit, std::vector<uint8_t>& picture, const std::vector<int64_t>& size,
                           const SystemParaInfo& para, const RecogniserFn& digit = networkRecognisers().digit);

// The judge: fills ScoreResult, GridDetail ([]), RecResult ([] or [-1]) and appends one
// MarkNone to RedMark. digit is the recogniser the boxes are read with.
void handWriteCase(const QuestionInputs& q, SubjectResultInfo& result, const RecogniserFn& digit);
void handWriteCase(const QuestionInputs& q, SubjectResultInfo& result);

// The candidate-digit limits of a full score; a full score that is not finite or beyond the
// 64-bit range saturates (NaN counts as 0).
int64_t tensDigitLimit(float subScore);
int64_t unitsDigitLimit(float subScore);

}  // namespace pw
