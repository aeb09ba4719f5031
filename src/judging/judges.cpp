/*
 * Finds the judge for a judge type number in one constant table that is searched from the front.
 * Captureless lambdas in the table bring judges with different parameter lists to the one JudgeFn
 * signature, and pass the cleaned context on where the judge takes it. A compile-time check ties
 * the table to kJudgeTypes in both directions, so a type with no judge or with two, or a judge for
 * an unknown number, stops the build.
 */
#include "judges.h"

#include "choice_judges.h"
#include "english_judge.h"
#include "fillin_judges.h"
#include "hand_score.h"
#include "judge_type.h"
#include "score_cells.h"
#include "sentence_breaks.h"
#include "stroke_marks.h"

namespace pw {

namespace {

// Marked online: the score comes from the online marker, the sheet gives no cells.
void onlineMarkedCase(const QuestionInputs&, const JudgeContext&, SubjectResultInfo& r) {
  // The three lists are made new, while ScoreResult stays as it came in.
  r.GridDetail = List<JudgeGridInfo>::made();
  r.RecResult = List<int64_t>::made();
  r.RedMark = List<MarkInfo>::made();
}

struct JudgeEntry {
  int64_t type;
  JudgeFn judge;
};

constexpr JudgeEntry kJudges[] = {
    {HandJudge, [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { handJudgeCase(q, r); }},
    {SingleSelection, [](const QuestionInputs& q, const JudgeContext& c,
                         SubjectResultInfo& r) { singleSelectionJudgeCase(c, q.sub, r); }},
    {MultiSelection, [](const QuestionInputs& q, const JudgeContext& c,
                        SubjectResultInfo& r) { multiSelectionJudgeCase(c, q.sub, r); }},
    {WenYanWen, [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { wenYanWenJudgeCase(q, r); }},
    {OnlineMarked, onlineMarkedCase},
    {SatMath, [](const QuestionInputs& q, const JudgeContext& c, SubjectResultInfo& r) { satMathCase(c, q.sub, r); }},
    {M2M3TianKong,
     [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { m2m3TianKongAIHanziJudgeCase(q, r); }},
    {M1TianKong,
     [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { m1TianKongAIHanziJudgeCase(q, r); }},
    {AIJudge, [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { aiJudge(q, r); }},
    {MultiAnswer,
     [](const QuestionInputs& q, const JudgeContext& c, SubjectResultInfo& r) { multiAnswerJudgeCase(c, q.sub, r); }},
    {HandJudgeMultiGrid,
     [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { handJudgeMultiGridCase(q, r); }},
    {NoJudgeMark, [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { noJudgeMarkCase(q, r); }},
    {HandWrite, [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { handWriteCase(q, r); }},
    {NormalJudge, [](const QuestionInputs& q, const JudgeContext&, SubjectResultInfo& r) { normalJudgeCase(q, r); }},
};

// Two passes are needed: the first demands exactly one row per known type, but it would not notice
// a row whose number belongs to no type, which the second pass catches.
constexpr bool everyTypeHasOneJudge() {
  for (const JudgeTraits& t : kJudgeTypes) {
    int judges = 0;
    for (const JudgeEntry& j : kJudges) judges += j.type == t.number ? 1 : 0;
    if (judges != 1) return false;
  }
  for (const JudgeEntry& j : kJudges)
    if (!isJudgeType(j.type)) return false;
  return true;
}
static_assert(everyTypeHasOneJudge(), "each row of PW_JUDGE_TYPES has one judge in kJudges, and nothing else has");

}  // namespace

// Duplicates are ruled out at compile time, so the first hit is the sole one; callers must test
// for null before calling the result.
JudgeFn judgeOf(int64_t judgeType) {
  for (const JudgeEntry& j : kJudges)
    if (j.type == judgeType) return j.judge;
  return nullptr;
}

}  // namespace pw
