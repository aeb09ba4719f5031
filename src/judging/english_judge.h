// Judge type 8: one English word written by hand into an answer area, compared with each
// accepted word through the English network's word attribute scores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "char_checks.h"
#include "result_info.h"
#include "score_extract.h"

namespace pw {

struct WordVerdict {
  bool right = false;
  int64_t level = 0;  // AIConfidenceLevel: 1 (sure) to 3; 0 without accepted answer
};

// Look-alike merging for the block positions a and b in every one of the 15 blocks, by whether
// the whole word (level-1 flags of code) holds the letters.
void SpecialCharacterOp(std::vector<double>& scores, const std::vector<uint8_t>& code, int a, int b);

// Compares the 780 scores with the word's code; changes the scores in place. Scores of another
// length can't match: wrong at level 3.
WordVerdict isWordTrue(const std::string& word, const std::string& number, std::vector<double>& scores);

// The writing area (entry 0 of AIAnswer_axis) cut from the 200-DPI page, reaching 15 rows below
// it; pixels outside the page read as paper.
struct ContentCut {
  CharPixels gray;
  CharPixels red;
  int64_t width = 0;
  int64_t height = 0;
};
ContentCut findContent(const QuestionInputs& q);

// The folder of a question's raw samples: prefix + the word with ASCII letters and digits kept,
// other ASCII bytes as %XX and bytes of non-ASCII characters kept, so the word cannot leave the
// prefix folder.
std::string rawSampleFolder(const std::string& prefix, const std::string& word);

// Cut, clean, recognise and compare with each accepted word; exports the raw sample on request.
WordVerdict handWriteCommon(const QuestionInputs& q, const RecogniserTable& rec = networkRecognisers());

void aiJudge(const QuestionInputs& q, SubjectResultInfo& result);
void aiJudge(const QuestionInputs& q, SubjectResultInfo& result, const RecogniserTable& rec);

}  // namespace pw
