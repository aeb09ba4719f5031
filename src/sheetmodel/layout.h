// Layout files of an answer sheet: JSON.txt (sections, pages, student-number boxes, absence
// box, questions with judge type, answer, scores and cells) and JSON_PIC_CARD.txt (the answer
// areas of each question on the model pages). ReadAxis turns them into one HwAxisInfo per
// paper key (uuid followed by the section digit).
//
// All coordinates are pixels of the model page pictures. The files give boxes as
// [page, x, y, w, h]; the layout keeps inclusive corners [page, x1, y1, x2, y2].
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "record.h"

namespace pw {

// ---- JSON.txt ----

struct QuestionInfo {
  std::string Number;
  int64_t Question_type = 0;
  int64_t Judge_type = 0;
  int64_t Multiselection_calc_mode = 0;
  float Multiselection_calc_stp = 0;
  float Score = 0;
  List<float> Sub_score;
  int64_t SatMathMode = 0;
  std::string Answer;
  List<float> Multianswer_score;
  List<int64_t> Answer_axis;
  List<List<std::string>> Ai_answer;
  List<List<int64_t>> Ai_answer_axis;
  int64_t Ai_answer_match = 0;
  int64_t Options_count = 0;
  std::string Char_cn;
  int64_t Check_cells_count = 0;
  int64_t Check_cells_fill_w = 0;
  int64_t Check_cells_fill_h = 0;
  List<int64_t> Check_cells_axis;
  List<float> Check_cells_score;
  List<List<int64_t>> Sub_check_cells_axis;
  List<List<float>> Sub_check_cells_score;
  List<int64_t> Score_version;
  List<int64_t> Extra_tag;

  template <class V>
  void visit(V& v) {
    v("number", Number);
    v("question_type", Question_type);
    v("judge_type", Judge_type);
    v("multiselection_calc_mode", Multiselection_calc_mode);
    v("multiselection_calc_stp", Multiselection_calc_stp);
    v("score", Score);
    v("sub_score", Sub_score);
    v("sat_math_mode", SatMathMode);
    v("answer", Answer);
    // These three are known by their field names; the case-blind match still finds the
    // lower-case keys the files use.
    v("Multianswer_score", Multianswer_score);
    v("answer_axis", Answer_axis);
    v("ai_answer", Ai_answer);
    v("ai_answer_axis", Ai_answer_axis);
    v("ai_answer_match", Ai_answer_match);
    v("options_count", Options_count);
    v("char_cn", Char_cn);
    v("check_cells_count", Check_cells_count);
    v("check_cells_fill_w", Check_cells_fill_w);
    v("check_cells_fill_h", Check_cells_fill_h);
    v("check_cells_axis", Check_cells_axis);
    v("check_cells_score", Check_cells_score);
    v("sub_check_cells_axis", Sub_check_cells_axis);
    v("sub_check_cells_score", Sub_check_cells_score);
    v("Score_version", Score_version);
    v("Extra_tag", Extra_tag);
  }
};

struct SectionInfo {
  int64_t Section = 0;
  int64_t Page_count = 0;
  List<int64_t> Page_rotate;
  List<int64_t> Page_range;
  List<int64_t> Absence_axis;
  int64_t Student_number_mode = 0;
  int64_t Student_number_count = 0;
  int64_t Student_number_fill_w = 0;
  int64_t Student_number_fill_h = 0;
  List<int64_t> Student_number_axis;
  List<QuestionInfo> Questions;

  template <class V>
  void visit(V& v) {
    v("section", Section);
    v("page_count", Page_count);
    v("page_rotate", Page_rotate);
    v("page_range", Page_range);
    v("absence_axis", Absence_axis);
    v("student_number_mode", Student_number_mode);
    v("student_number_count", Student_number_count);
    v("student_number_fill_w", Student_number_fill_w);
    v("student_number_fill_h", Student_number_fill_h);
    v("student_number_axis", Student_number_axis);
    v("questions", Questions);
  }
};

struct ModelAxisInfo {
  std::string Uuid;
  std::string Name;
  int64_t Subject_id = 0;
  int64_t Type = 0;
  float Full_marks = 0;
  List<int64_t> Fullmk_print_start;
  int64_t Picture_dpi = 0;
  int64_t Support_mis_collection = 0;
  int64_t Sourcepages = 0;
  List<SectionInfo> Sections;

  template <class V>
  void visit(V& v) {
    v("uuid", Uuid);
    v("name", Name);
    v("subject_id", Subject_id);
    v("type", Type);
    v("full_marks", Full_marks);
    v("fullmk_print_start", Fullmk_print_start);
    v("picture_dpi", Picture_dpi);
    v("support_mis_collection", Support_mis_collection);
    v("sourcepages", Sourcepages);
    v("sections", Sections);
  }
};

// ---- JSON_PIC_CARD.txt ----

struct QuestionPicInfo {
  std::string Number;
  std::string Page;  // the page index in decimal
  int64_t X = 0;
  int64_t Y = 0;
  int64_t W = 0;
  int64_t H = 0;

  template <class V>
  void visit(V& v) {
    v("number", Number);
    v("page", Page);
    v("x", X);
    v("y", Y);
    v("w", W);
    v("h", H);
  }
};

struct SectionPicInfo {
  int64_t Section = 0;
  List<QuestionPicInfo> Questions;

  template <class V>
  void visit(V& v) {
    v("section", Section);
    v("questions", Questions);
  }
};

struct ModelPicInfo {
  std::string Uuid;
  List<SectionPicInfo> Sections;

  template <class V>
  void visit(V& v) {
    v("uuid", Uuid);
    v("sections", Sections);
  }
};

// ---- The layout of one paper key ----

struct subAxisInfo {
  int64_t subPageNum = 0;
  std::vector<int64_t> subRange;  // per area [page, x1, y1, x2, y2]
  int64_t subType = 0;
  int64_t subGridNum = 0;
  std::vector<int64_t> subGridAxis;  // per cell [page, x1, y1, x2, y2]
  int64_t subGridEffectWidth = 0;
  int64_t subGridEffectHeight = 0;
  std::vector<float> subGridScore;
  int64_t SubCorrectType = 0;
  std::vector<int64_t> subAnswer;
  std::vector<double> subSatAnswer;
  std::vector<int64_t> subAnswerAxis;
  float subScore = 0;
  std::vector<float> subSubScore;
  int64_t multiselection_calc_mode = 0;
  float multiselection_calc_stp = 0;
  std::vector<std::vector<int64_t>> multiAnswer;
  std::vector<float> multianswerScore;
  std::vector<std::string> subInfo;
  int64_t satMathMode = 0;
  std::vector<std::vector<std::string>> AIAnswer;
  std::vector<std::vector<int64_t>> AIAnswer_axis;
  int64_t AIAnswerMatch = 0;
  std::vector<std::vector<int64_t>> subCheckCellsAxis;
  std::vector<std::vector<float>> subCheckCellsScore;
  std::vector<int64_t> scoreVersion;
  std::vector<int64_t> ExtraTag;

  template <class V>
  void visit(V& v) {
    v("subPageNum", subPageNum);
    v("subRange", subRange);
    v("subType", subType);
    v("subGridNum", subGridNum);
    v("subGridAxis", subGridAxis);
    v("subGridEffectWidth", subGridEffectWidth);
    v("subGridEffectHeight", subGridEffectHeight);
    v("subGridScore", subGridScore);
    v("SubCorrectType", SubCorrectType);
    v("subAnswer", subAnswer);
    v("subSatAnswer", subSatAnswer);
    v("subAnswerAxis", subAnswerAxis);
    v("subScore", subScore);
    v("subSubScore", subSubScore);
    v("multiselection_calc_mode", multiselection_calc_mode);
    v("multiselection_calc_stp", multiselection_calc_stp);
    v("multiAnswer", multiAnswer);
    v("multianswerScore", multianswerScore);
    v("subInfo", subInfo);
    v("satMathMode", satMathMode);
    v("AIAnswer", AIAnswer);
    v("AIAnswer_axis", AIAnswer_axis);
    v("AIAnswerMatch", AIAnswerMatch);
    v("subCheckCellsAxis", subCheckCellsAxis);
    v("subCheckCellsScore", subCheckCellsScore);
    v("scoreVersion", scoreVersion);
    v("ExtraTag", ExtraTag);
  }
};

struct HwAxisInfo {
  int64_t StNoType = 0;
  std::vector<std::vector<int64_t>> stNo;  // per digit position: 10 boxes [x1, y1, x2, y2]
  int64_t stLength = 0;
  int64_t stNoEffectWidth = 0;
  int64_t stNoEffectHeight = 0;
  std::map<std::string, subAxisInfo> SubAxisDB;  // by question number
  int64_t pageNum = 0;
  std::vector<int64_t> pageRotate;
  std::vector<int64_t> pageRange;
  std::vector<int64_t> Fullmk_print_start;
  std::vector<int64_t> absenceAxis;  // [page, x1, y1, x2, y2, fill w, fill h] or empty
  int64_t pictureDpi = 0;

  template <class V>
  void visit(V& v) {
    v("StNoType", StNoType);
    v("stNo", stNo);
    v("stLength", stLength);
    v("stNoEffectWidth", stNoEffectWidth);
    v("stNoEffectHeight", stNoEffectHeight);
    v("SubAxisDB", SubAxisDB);
    v("pageNum", pageNum);
    v("pageRotate", pageRotate);
    v("pageRange", pageRange);
    v("Fullmk_print_start", Fullmk_print_start);
    v("absenceAxis", absenceAxis);
    v("pictureDpi", pictureDpi);
  }
};

// The layouts of one template folder, by paper key.
using HwAxisTable = std::map<std::string, HwAxisInfo>;

struct ReadAxisResult {
  int status = -1;  // 0 read, -1 failed (the table must then not be used)
  HwAxisTable table;
};

// Reads both layout files. Every failure is logged and gives status -1.
ReadAxisResult ReadAxis(const std::string& layoutPath, const std::string& picPath);

// The same from texts already read (the file reading is ReadAxis's own first step).
ReadAxisResult ReadAxisText(std::string_view layoutText, std::string_view picText);

// Why the layout's boxes on model page `page`, a picture of width x height pixels, do not all
// lie inside it, or "" when they do: a cell partly off its page is judged on what is left of
// it, and one wholly off as empty, on every sheet.
std::string layoutOutsidePage(const HwAxisInfo& layout, int64_t page, int64_t width, int64_t height);

// Student-number fields of a layout. Throws std::runtime_error when the section's
// Student_number_axis holds fewer than count x 50 values.
void readStNoJson(const SectionInfo& section, HwAxisInfo& layout);

// Questions of a section. picSections are the picture-area sections whose answer areas
// belong to it. Throws std::runtime_error when Multianswer_score has fewer scores than the
// answer has accepted sets.
void readSubJson(const SectionInfo& section, const std::vector<const SectionPicInfo*>& picSections, HwAxisInfo& layout);

// Answer parsing by judge type, shared with tools that need the same reading.
// A text read as an integer: optional sign and decimal digits only, else 0.
int64_t parseIntOrZero(std::string_view s);
// Judge type 6: items separated by ",", where the second of two adjacent commas is a literal comma.
std::vector<std::string> splitFillAnswer(std::string_view answer);
// Judge type 5: the accepted values (mode 0) or the two bounds (other modes); [-1] when unreadable.
std::vector<double> parseSatAnswer(std::string_view answer, int64_t satMathMode);
// The UTF-8 characters of a text, one text each.
std::vector<std::string> utf8Chars(std::string_view s);

}  // namespace pw
