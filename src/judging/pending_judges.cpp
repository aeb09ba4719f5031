/*
 * Logs the question number, its judge type and the judge's name, and leaves the question's record
 * untouched.
 */
#include "pending_judges.h"

#include "log.h"

namespace pw {

namespace {

void notJudged(const QuestionInputs& q, const char* judge) {
  Println("题目", q.number, "judge type", q.sub.SubCorrectType, judge, "not judged in this build");
}

}  // namespace

void handWriteCase(const QuestionInputs& q, SubjectResultInfo&) { notJudged(q, "handWriteCase"); }

}  // namespace pw
