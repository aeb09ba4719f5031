// Hand-written fill-in questions: judge type 6 (one answer, score cells the teacher may tick in
// red, otherwise the boxes are recognised against the answer) and judge type 7 (blanks, each
// with its boxes and its accepted answers, every matched blank adding an equal share).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "char_checks.h"
#include "hanzi_segment.h"
#include "result_info.h"
#include "score_extract.h"

namespace pw {

// What the judges call out to for the writing: the segmentation and the recognisers behind the
// character checks. Tests put scripted ones (or a segmentation that throws) in their place.
using SegmentFn = std::function<HanziCut(const std::string&, const HanziPages&, const std::vector<int64_t>&)>;
struct FillInSeams {
  SegmentFn segment;
  RecogniserTable recognisers;
};
// findHanzi and the networks.
const FillInSeams& defaultFillInSeams();

// Kinds of an expected character.
enum CharKind : int { KindNone = 0, KindSign = 1, KindDigit = 2, KindLetter = 3, KindHanzi = 4 };
// The Chinese-character table is the network's; without a loaded record the built-in table,
// which the network's loads copy, decides.
int charKind(const std::string& c, const SystemParaInfo& para);

// The characters of a UTF-8 text; a byte that starts no whole sequence is a character alone.
std::vector<std::string> utf8Chars(const std::string& text);

// The reference verdicts of the correct-answer text: question number -> pairs of (character,
// "对" or "错"). Empty for an empty or unreadable text.
struct correctAnswerInfo {
  std::map<std::string, std::vector<std::string>> SubCorrectAnswer;
  template <class V>
  void visit(V& v) {
    v("SubCorrectAnswer", SubCorrectAnswer);
  }
};
correctAnswerInfo readCorrectAnswerInfo(const std::string& text);

// Folder of the raw samples of character c: prefix + c + "/", where every byte of c that is not
// an ASCII letter or digit and not part of a non-ASCII character is written as %XX, so that an
// answer's text can never lead out of the prefix folder.
std::string sampleFolder(const std::string& prefix, const std::string& c);

struct MatchResult {
  bool matched = false;
  int64_t position = -1;
};
struct DetectResult {
  int64_t status = 0;
  float score = 0;
  double probability = 0;
  int64_t position = 0;
};

// Whether a check met a network it needs that is not loaded (set by the judges' calls).
struct NetWatch {
  bool missing = false;
  bool blot = false;  // a box held ink that is no written character
};

// context: whose host check the raw samples ask before they are written.
MatchResult accurateMatch(const std::string& answerText, const std::string& question, HanziCut& cut,
                          const std::string& answer, const SystemParaInfo& para, const SystemConstantInfo& constant,
                          const SheetContext& context, const RecogniserTable& rec, NetWatch* watch = nullptr);
MatchResult vagueMatch(const std::string& answerText, const std::string& question, HanziCut& cut,
                       const std::string& answer, const SystemParaInfo& para, const SystemConstantInfo& constant,
                       const SheetContext& context, const RecogniserTable& rec, NetWatch* watch = nullptr);

// Type 6's recognition of the question's answer boxes against subInfo.
DetectResult handWriteDetect(const QuestionInputs& q, const FillInSeams& seams, NetWatch* watch = nullptr);
// Type 7's judgement of one blank; a fault anywhere in it gives status -1.
DetectResult handWriteDetectNew(const QuestionInputs& q, const std::vector<int64_t>& boxes,
                                const std::vector<std::string>& answers, float blankScore, const FillInSeams& seams,
                                NetWatch* watch = nullptr);

void m2m3TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result, const FillInSeams& seams);
void m1TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result, const FillInSeams& seams);
void m2m3TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result);
void m1TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result);

}  // namespace pw
