// Judge type of a question (`judge_type` of the layout, `JudgeType` of the result). Alone and
// without dependencies, so that the desktop names the types exactly as the worker does.
#pragma once

#include <cstdint>

namespace pw {

enum JudgeTypeValue : int64_t {
  HandJudge = 0,
  SingleSelection = 1,
  MultiSelection = 2,
  WenYanWen = 3,
  OnlineMarked = 4,
  SatMath = 5,
  M2M3TianKong = 6,
  M1TianKong = 7,
  AIJudge = 8,
  MultiAnswer = 9,
  HandJudgeMultiGrid = 10,
  NoJudgeMark = 11,
  HandWrite = 12,
  NormalJudge = 13,
};

}  // namespace pw
