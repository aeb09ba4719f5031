#include "pending_judges.h"

#include "log.h"

namespace pw {

namespace {

void notJudged(const QuestionInputs& q, const char* judge) {
  Println("题目", q.number, "judge type", q.sub.SubCorrectType, judge, "not judged in this build");
}

}  // namespace

void m2m3TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo&) {
  notJudged(q, "m2m3TianKongAIHanziJudgeCase");
}
void m1TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo&) {
  notJudged(q, "m1TianKongAIHanziJudgeCase");
}
void handWriteCase(const QuestionInputs& q, SubjectResultInfo&) { notJudged(q, "handWriteCase"); }

}  // namespace pw
