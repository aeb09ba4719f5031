// Synthetic answer sheets: from a seed and a few options, a complete template folder (layout
// files, model page pictures with the paper code) and a folder of scanned sides for the
// worker's picture-folder road, with the ground truth of every sheet.
//
// Output under the chosen folder:
//   template/   JSON.txt, JSON_PIC_CARD.txt, one picture per model page (uuid_S_p.png or
//               paperKey_p.<jpeg extension>), optionally uuid_S_0_200dpi.png
//   scans/      the sides in scan order: 1, 2, 3 ... (24-bit BMP without extension, as the
//               worker reads a folder given on its command line) or 0001.jpg ... with a
//               scan.ini that names the folder, start 1 and the pattern ****.jpg
//   truth.json  paper keys and codes, and per sheet its files, transform, student number,
//               absence, filled cells and expected scores
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"
#include "layout.h"
#include "record.h"

namespace pw::sheetgen {

// A value drawn for each sheet, uniformly from [lo, hi]; lo == hi fixes it.
struct Span {
  double lo = 0;
  double hi = 0;
};

enum class StudentMode { kBubbles, kCode, kBoth };

// The print geometry of one sheet, given instead of drawn. The sheet's values are still drawn
// and then replaced, so everything else in the batch stays as it would be without it.
struct SheetGeometry {
  int sheet = 0;  // from 1
  double scaleX = 1;
  double scaleY = 1;
  double skew = 0;   // degrees, clockwise positive
  int turn = 0;      // quarter turn of the side with the code
  int codeSide = 0;  // 0: the side with the code is scanned first, 1: second
};

struct Options {
  uint64_t seed = 1;
  int sheets = 4;
  int pages = 2;                  // model pages per section: 1 (A4), 2 (A4 front and back), 4 (two A3 sides)
  int sections = 1;               // sections 0 .. sections-1, sheets assigned in turn
  int modelDpi = 100;             // 100 or 200
  bool variant200 = false;        // also page 0 at 200 dpi; picture_dpi 200 (model at 100 dpi only)
  std::string modelExt = ".png";  // or ".Jpeg", ".jpg", ".jpeg", ".Jpg"
  Span scaleX{1, 1};              // print scale across the page
  Span scaleY{1, 1};              // and along it
  Span skew{0, 0};                // degrees, clockwise positive
  Span shiftX{0, 0};              // scan pixels
  Span shiftY{0, 0};
  std::vector<int> turns{0};            // quarter turns (clockwise, of the side with the code) to draw from
  std::vector<int> codeSides{0};        // 0: the side with the code is scanned first, 1: second
  std::vector<SheetGeometry> geometry;  // sheets whose scales, skew, turn and code side are given
  std::vector<int> damaged;             // sheet numbers (from 1) whose paper code is damaged
  std::vector<int> absent;              // sheet numbers whose absence box is filled
  Rgb tint{};                           // paper colour
  double noise = 0;                     // grey noise deviation
  bool jpegScans = false;
  int jpegQuality = 90;
  std::vector<int> judgeTypes{0, 1, 2, 3, 4, 5, 9};
  int perType = 1;               // questions per judge type
  std::vector<int> perTypeEach;  // when not empty: questions of judgeTypes[i], one count each
  StudentMode student = StudentMode::kBubbles;
  int studentDigits = 8;
  bool redMarks = true;        // the teacher's red marks in score cells
  std::string uuid;            // digits; drawn from the seed when empty
  std::string digitNnPara;     // when set: the hand-built digit parameter set is written into
                               // <digitNnPara>/nnPara/, under which the teacher's digits read back
  bool naturalGlyphs = false;  // students write digits and letters as natural pen paths
                               // (tools/handglyphs natural.h), and fill-in answers hold only
                               // digits and letters: the trained networks read them
  std::string hanziStrokes;    // with naturalGlyphs: the stroke medians file of tools/train
                               // (hanzi-medians.json); fill-in answers then also hold Chinese
                               // characters of the whole table, written as pen paths
                               // (tools/handglyphs hanzi_pen.h)
};

// ---- Ground truth ----

// A mark the judge places: its type (1 right, 2 wrong) and where, in model-page pixels.
struct MarkTruth {
  int64_t Type = 0;
  int64_t Page = 0;
  double X = 0;
  double Y = 0;

  template <class V>
  void visit(V& v) {
    v("Type", Type);
    v("Page", Page);
    v("X", X);
    v("Y", Y);
  }
};

struct QuestionTruth {
  std::string Number;
  int64_t JudgeType = 0;
  List<int64_t> Cells;           // what the judge should recognise, in its order (chosen cells, ticked
                                 // score cells, marked breaks): the expected RecResult (null for type 10)
  List<List<int64_t>> SubCells;  // judge type 10: the expected SubRecResult, one list per
                                 // sub-question
  float Score = 0;               // expected ScoreResult
  float MarkedScore = 0;         // judge type 3: the sum of the scores of the marked breaks
  List<int64_t> Digits;          // judge type 12: the digits the teacher wrote into the tens, units and
                                 // half-point boxes, -1 for a box without one (or without a box)
  List<MarkTruth> Marks;         // judge types 6, 7 and 8: the expected RedMark entries in order (a
                                 // type 6 question with a ticked cell: one entry of type 0 and no place)
  int64_t Level = 0;             // judge types 6, 7 and 8: the expected AIConfidenceLevel (type 6: 0;
                                 // type 8: -1 where the rules leave it to the comparison)
  List<std::string> Written;     // judge types 6 and 7: per box, blanks one after the other, the
                                 // glyph written ("" for an empty box); type 8: the word written

  template <class V>
  void visit(V& v) {
    v("Number", Number);
    v("JudgeType", JudgeType);
    v("Cells", Cells);
    v("SubCells", SubCells);
    v("Score", Score);
    v("MarkedScore", MarkedScore);
    v("Digits", Digits);
    v("Marks", Marks);
    v("Level", Level);
    v("Written", Written);
  }
};

struct SideTruth {
  std::string File;
  List<int64_t> Pages;        // model pages on this side, left to right
  int64_t Turn = 0;           // quarter turn applied, clockwise
  List<List<double>> Affine;  // per page: model pixel -> scan pixel [a, b, c, d, e, f],
                              // x' = a x + b y + c, y' = d x + e y + f (continuous coordinates)

  template <class V>
  void visit(V& v) {
    v("File", File);
    v("Pages", Pages);
    v("Turn", Turn);
    v("Affine", Affine);
  }
};

struct SheetTruth {
  int64_t Sheet = 0;  // from 1
  int64_t Section = 0;
  std::string PaperKey;
  bool CodeReadable = true;
  int64_t CodeSide = 0;     // scan index of the side that carries the paper code
  int64_t QuarterTurn = 0;  // of the side with the code
  double ScaleX = 1, ScaleY = 1, Skew = 0, ShiftX = 0, ShiftY = 0;
  List<SideTruth> Sides;  // in scan order
  std::string StudentNumber;
  std::string StudentCode;  // text of the student-number code on the sheet, empty when none
  bool Absent = false;
  List<QuestionTruth> Questions;
  float TotalScore = 0;

  template <class V>
  void visit(V& v) {
    v("Sheet", Sheet);
    v("Section", Section);
    v("PaperKey", PaperKey);
    v("CodeReadable", CodeReadable);
    v("CodeSide", CodeSide);
    v("QuarterTurn", QuarterTurn);
    v("ScaleX", ScaleX);
    v("ScaleY", ScaleY);
    v("Skew", Skew);
    v("ShiftX", ShiftX);
    v("ShiftY", ShiftY);
    v("Sides", Sides);
    v("StudentNumber", StudentNumber);
    v("StudentCode", StudentCode);
    v("Absent", Absent);
    v("Questions", Questions);
    v("TotalScore", TotalScore);
  }
};

struct SectionTruth {
  int64_t Section = 0;
  std::string PaperKey;
  std::string PaperCode;
  List<std::string> ModelFiles;  // page order
  std::string VariantFile;       // 200-dpi page 0, empty when none
  List<int64_t> CodeBox;         // paper code on model page 0: [x, y, w, h], quiet zone excluded

  template <class V>
  void visit(V& v) {
    v("Section", Section);
    v("PaperKey", PaperKey);
    v("PaperCode", PaperCode);
    v("ModelFiles", ModelFiles);
    v("VariantFile", VariantFile);
    v("CodeBox", CodeBox);
  }
};

struct Truth {
  uint64_t Seed = 0;
  std::string Uuid;
  int64_t Pages = 0;
  int64_t ModelDpi = 0;
  int64_t ScanDpi = 0;
  std::string TemplateFolder;  // ends with "/"
  std::string ScanFolder;      // ends with "/"
  std::string ScanPattern;     // empty: files named by the number alone (BMP)
  List<SectionTruth> Sections;
  List<SheetTruth> Sheets;

  template <class V>
  void visit(V& v) {
    v("Seed", Seed);
    v("Uuid", Uuid);
    v("Pages", Pages);
    v("ModelDpi", ModelDpi);
    v("ScanDpi", ScanDpi);
    v("TemplateFolder", TemplateFolder);
    v("ScanFolder", ScanFolder);
    v("ScanPattern", ScanPattern);
    v("Sections", Sections);
    v("Sheets", Sheets);
  }
};

constexpr int kScanDpi = 200;

// An empty text when the options can be generated, else what is wrong with them.
std::string checkOptions(const Options& o);

// The English words that type 8 questions accept and students write, each drawn as its glyph
// word (tools/handglyphs); the English occupancy network is built over them.
const std::vector<std::string>& englishVocabulary();

// The words type 8 questions accept and students write with natural glyphs: the held-out words
// of the trained English network's vocabulary (tools/nnkit english_vocab.h), which its training
// never saw, written as joined natural pen paths. Empty when the word list is missing.
const std::vector<std::string>& naturalVocabulary();

// The paper code of a paper key: the key followed by the digit that makes the sums of bit 0,
// bit 1 and bit 2 over all digits even.
std::string paperCode(const std::string& paperKey);

// The layout records generate writes, without drawing anything.
std::string buildLayout(const Options& o, ModelAxisInfo& layout, ModelPicInfo& pics);

// JSON texts of the layout files as the desktop writes them (lower-case keys).
std::string layoutFileText(const ModelAxisInfo& layout);
std::string picFileText(const ModelPicInfo& pics);

// Writes everything into outDir, which must be empty or not exist yet. Returns an empty text
// on success, else the error. truth (may be null) receives what truth.json holds.
std::string generate(const Options& o, const std::string& outDir, Truth* truth = nullptr);

}  // namespace pw::sheetgen
