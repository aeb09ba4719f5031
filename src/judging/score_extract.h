// Score extraction of one registered sheet: the sizes of its scanned sides, where the total
// score goes, the student number (from the student-number code or the filled bubbles), the
// absence box, and one judging task per question on the work pool (a bounded number of
// threads however many questions there are), which maps the question's areas back to the
// scanned sides, measures its auxiliary mark box and calls the judge of its judge type. The
// question results are collected into the sheet's ResultInfo and their scores summed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "judge_context.h"
#include "layout.h"
#include "pic_correct.h"
#include "recog_run_state.h"
#include "result_info.h"
#include "run_para.h"
#include "scan_records.h"
#include "settings.h"
#include "types.h"

namespace pw {

// A fault that ends the judging of one sheet (logged by the caller); never the batch.
class JudgingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The registered pages of a sheet: the final correction's per-page results and the
// sheet's PageOpLog (its `ops`), with the sizes of the scanned sides by picture index.
struct SheetPages {
  const PicCorrectResult& corrected;
  const std::map<int, PageSize>& srcPicRange;
  // Picture indices of the scanned sides coded without colour; none when null.
  const std::set<int>* noColour = nullptr;
};

struct QuestionInputs;

// A question's judge, as subJudge calls it on the question's task.
using QuestionJudge = std::function<void(const QuestionInputs&, SubjectResultInfo&)>;
// Judges that take the place of those of some judge types (tests reach the fault
// containment through them).
using JudgeStandIns = std::map<int64_t, QuestionJudge>;

// Everything a question's judge may read. The references point into the sheet's maps, the
// layout copy, the model and the run's records, which judging only reads.
struct QuestionInputs {
  const std::string& answer;  // correct-answer text (JSON of the correct answers), may be empty
  const std::string& number;  // question number: the SubAxisDB key
  const std::string& paperKey;
  uint8_t inkThreshold = kInkThreshold;
  const SheetPages& pages;
  const subAxisInfo& sub;
  const HwModelInfo& model;
  const HwAxisInfo& layout;
  float zoomX = 1;
  float zoomY = 1;
  const SystemParaInfo& para;
  const SystemConstantInfo& constant;
  const SheetContext& context;  // the run context's part that the sheets share
  const JudgeStandIns* standIns = nullptr;
};

// Fills PageRange, DpiVersion, ScorePosition, StudentNumber, and unless RecogMode is 2 or 4
// AbsenceAxis, IsAbsenceMarked, SubjectResult and ScoreAllResult of result, and StudentNo of
// sPrint. SubjectResult is in question-number order. Throws JudgingError when the paper has
// no model or a question's judging faulted outside its judge (after every question task has
// ended); a fault of a question's judge costs only that question's judgement. Returns how many
// questions were left unjudged because their teacher's marks lie on a side without colour.
int64_t scoreExtract(const std::string& answer, const QrCodeInfo& student, const SheetPages& pages, float zoomX,
                     float zoomY, ResultInfo& result, ScanBeforePrintInfo& sPrint, const std::string& paperKey,
                     const HwAxisInfo& layout, const SystemParaInfo& para, const SystemConstantInfo& constant,
                     const SheetContext& context, const JudgeStandIns* standIns = nullptr);

// The student number from the bubbles of page 0 (GrayMatrixEliminate): NoDetail (one entry
// per digit position of stNo, with the ten bubbles' rectangles) and IsRec.
void noGridExtract(const SheetPages& pages, uint8_t inkThreshold, const HwModelInfo& model, const HwAxisInfo& layout,
                   ResultInfo& result);

// The student number from the code's text: IsRec 1 and one digit per byte (byte - '0').
void studentNumberFromText(const std::string& text, ResultInfo& result);

// Appends the read digits to StudentNo; an unread digit (negative) empties it instead. Not
// touched when the number was not read (IsRec -1).
void studentNumberToRecord(const ResultInfo& result, ScanBeforePrintInfo& sPrint);

// The absence box (layout absenceAxis of 7 numbers) measured on GrayMatrix of its page.
void absenceMarkJudge(const SheetPages& pages, uint8_t inkThreshold, const HwModelInfo& model, const HwAxisInfo& layout,
                      ResultInfo& result);

// One question: the record with SubjectName, SubjectType, JudgeType, SubjectRange, ExtraTag
// and ExtraTagResult, filled further by the judge of the question's type. A fault of the
// judge is logged with the question number, and the record keeps only those six fields. A
// question whose teacher's marks lie on a side without colour is not judged: it scores 0 at
// the lowest confidence, its lists are empty and its one MarkNone mark says why (Msg).
SubjectResultInfo subJudge(const QuestionInputs& q);

// Whether the judge of a judge type reads the teacher's red ink under a red pen mode: marks of
// the settings' pen (TeacherMarks::Pen) in mode 0, red strokes always.
bool readsRedMarks(int64_t judgeType, int64_t redPenMode);

// The picture index of a scanned side without colour that holds cells whose red marks the
// question's judge reads, or nothing.
std::optional<int64_t> colourlessMarkSide(const QuestionInputs& q);

// ---- Rules of the question areas ----

// 1 divided by the x ratio of every resize step of the page's log, last step first: the
// scanned pixels per page pixel along x.
float resizeFactor(const PageOpLog& ops, int page);

// Margins (x, y) around a question area whose mapped height span is ySpan on a page
// reduced by f: none in RecogMode 1; 30 and 30 or 60 when f > 1.5; else 15 and 15 or 30
// (the larger y margin from a span of 200).
std::pair<int64_t, int64_t> areaMargins(int64_t recogMode, float f, int64_t ySpan);

// Corrected-page rectangle of a layout box after the page shift: x1 - dx .. x2 - dx.
struct ShiftedBox {
  int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
ShiftedBox shiftBox(const PageShift& s, int64_t x1, int64_t y1, int64_t x2, int64_t y2);

}  // namespace pw
