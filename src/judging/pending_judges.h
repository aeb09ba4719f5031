// Entry points of the judge types whose judges are not part of this build yet: the
// hand-written score (12). Each logs that its question is not judged and leaves the
// question's result lists as they are, so the question scores 0.
#pragma once

#include "result_info.h"
#include "score_extract.h"

namespace pw {

void handWriteCase(const QuestionInputs& q, SubjectResultInfo& result);

}  // namespace pw
