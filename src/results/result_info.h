// The result record of one judged answer sheet, as judging fills it and the result JSON
// carries it to the desktop (upload, review) and back in print jobs.
//
// "int" fields are 64-bit, scores 32-bit floats. Lists are pw::List: a list nobody made is
// written as null, one made empty as [] (the readers of the JSON tell the two apart).
// Rectangles are judged rectangles: [picture index, x, y, width, height] in source-picture
// pixels (sentence-break cells carry the height a second time).
#pragma once

#include <cstdint>
#include <string>

#include "judge_type.h"
#include "record.h"

namespace pw {

// Multiple-choice scoring mode (`multiselection_calc_mode`).
enum CalcModeValue : int64_t {
  CalcAllOrNothing = 0,
  CalcFixedPartial = 1,
  CalcPerChosen = 2,
  CalcAnswerSets = 3,
};

// Grid-in comparison mode (`sat_math_mode`).
enum SatMathModeValue : int64_t {
  SatAnyEqual = 0,
  SatOpenClosed = 1,
  SatOpen = 2,
  SatClosedOpen = 3,
  SatClosed = 4,
};

// Kind of a mark to draw (`RedMarkType`).
enum RedMarkTypeValue : int64_t {
  MarkNone = 0,
  MarkRight = 1,
  MarkWrong = 2,
  MarkStroke = 3,
  MarkText = 4,
  MarkHalfRight = 5,
};

// Confidence of a recogniser's verdict (`AIConfidenceLevel`); 0 when no recogniser judged.
enum AIConfidenceLevelValue : int64_t {
  ConfidenceNone = 0,
  ConfidenceReliable = 1,
  ConfidenceModerate = 2,
  ConfidenceLow = 3,
};

// One examined cell of a question.
struct JudgeGridInfo {
  List<int64_t> GridRange;  // judged rectangle; null when no measure filled the entry
  float Score = 0;

  template <class V>
  void visit(V& v) {
    v("GridRange", GridRange);
    v("Score", Score);
  }
};

// One mark to draw on a result picture.
struct MarkInfo {
  int64_t RedMarkType = 0;
  int64_t PageName = 0;      // picture index the mark goes on
  List<int64_t> XYPosition;  // x, y pairs in source-picture pixels
  std::string Msg;

  template <class V>
  void visit(V& v) {
    v("RedMarkType", RedMarkType);
    v("PageName", PageName);
    v("XYPosition", XYPosition);
    v("Msg", Msg);
  }
};

// One digit of the student number.
struct NoDetailInfo {
  int64_t RecResult = 0;  // the digit, -1 when not read
  List<int64_t> X;        // the ten bubbles of the column; null when the digit came from the code
  List<int64_t> Y;
  List<int64_t> W;
  List<int64_t> H;

  template <class V>
  void visit(V& v) {
    v("RecResult", RecResult);
    v("X", X);
    v("Y", Y);
    v("W", W);
    v("H", H);
  }
};

struct StudentNumberInfo {
  int64_t IsRec = 0;  // 1 read, -1 not read, 0 nothing judged
  int64_t Mode = 0;   // the layout's student-number mode
  int64_t NumberLength = 0;
  List<NoDetailInfo> NoDetail;

  template <class V>
  void visit(V& v) {
    v("IsRec", IsRec);
    v("Mode", Mode);
    v("NumberLength", NumberLength);
    v("NoDetail", NoDetail);
  }
};

// One question of the sheet.
struct SubjectResultInfo {
  float ScoreResult = 0;
  float FullMarks = 0;
  std::string SubjectName;  // the question number
  int64_t SubjectType = 0;
  int64_t JudgeType = 0;
  int64_t MultiselectionCalcMode = 0;
  float MultiselectionCalcStp = 0;
  List<int64_t> SubjectRange;  // judged rectangles of the question's areas, five ints each
  List<JudgeGridInfo> GridDetail;
  List<int64_t> RecResult;  // positions of the cells judged as marked
  List<List<JudgeGridInfo>> SubGridDetail;
  List<List<int64_t>> SubRecResult;
  List<MarkInfo> RedMark;
  float HandWritenScore = 0;
  float HandWritenProb = 0;
  int64_t AIConfidenceLevel = 0;
  List<int64_t> ScoreVersion;
  List<int64_t> ExtraTag;  // judged rectangle of the auxiliary mark box
  int64_t ExtraTagResult = 0;

  template <class V>
  void visit(V& v) {
    v("ScoreResult", ScoreResult);
    v("FullMarks", FullMarks);
    v("SubjectName", SubjectName);
    v("SubjectType", SubjectType);
    v("JudgeType", JudgeType);
    v("MultiselectionCalcMode", MultiselectionCalcMode);
    v("MultiselectionCalcStp", MultiselectionCalcStp);
    v("SubjectRange", SubjectRange);
    v("GridDetail", GridDetail);
    v("RecResult", RecResult);
    v("SubGridDetail", SubGridDetail);
    v("SubRecResult", SubRecResult);
    v("RedMark", RedMark);
    v("HandWritenScore", HandWritenScore);
    v("HandWritenProb", HandWritenProb);
    v("AIConfidenceLevel", AIConfidenceLevel);
    v("ScoreVersion", ScoreVersion);
    v("ExtraTag", ExtraTag);
    v("ExtraTagResult", ExtraTagResult);
  }
};

// The judged sheet.
struct ResultInfo {
  float ScoreAllResult = 0;
  List<int64_t> ScorePosition;  // [0, x, y] where the total is shown
  List<int64_t> PageRange;      // i, width, height per source picture
  StudentNumberInfo StudentNumber;
  List<SubjectResultInfo> SubjectResult;
  List<std::string> PicAddr;  // only in print jobs
  int64_t PicFormat = 0;      // 1 when the result pictures are PNG files
  std::string StNo;           // only in print jobs
  std::string StName;
  List<float> DpiValue;  // [zoom_x, zoom_y]
  int64_t DpiVersion = 0;
  List<int64_t> AbsenceAxis;  // [layout page, x, y, width, height]
  int64_t IsAbsenceMarked = 0;

  template <class V>
  void visit(V& v) {
    v("ScoreAllResult", ScoreAllResult);
    v("ScorePosition", ScorePosition);
    v("PageRange", PageRange);
    v("StudentNumber", StudentNumber);
    v("SubjectResult", SubjectResult);
    v("PicAddr", PicAddr);
    v("PicFormat", PicFormat);
    v("StNo", StNo);
    v("StName", StName);
    v("DpiValue", DpiValue);
    v("DpiVersion", DpiVersion);
    v("AbsenceAxis", AbsenceAxis);
    v("IsAbsenceMarked", IsAbsenceMarked);
  }
};

}  // namespace pw
