// The judge of each judge type of the table in judgetypes/judge_type.h: what fills a question's
// record once its areas and auxiliary mark are in. Adding a judge type adds its judge here.
#pragma once

#include <cstdint>

#include "judge_context.h"
#include "result_info.h"
#include "score_extract.h"

namespace pw {

// A judge: the question, the context of its pages cleaned of the teacher's marks (which the
// choice and grid-in judges measure on), and the record to fill.
using JudgeFn = void (*)(const QuestionInputs& q, const JudgeContext& cleaned, SubjectResultInfo& r);

// The judge of a judge type; null for a number that is no judge type.
JudgeFn judgeOf(int64_t judgeType);

}  // namespace pw
