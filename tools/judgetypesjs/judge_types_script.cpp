#include "judge_types_script.h"

#include <string_view>
#include <vector>

#include "judge_type.h"

namespace pw {

namespace {

// The names of each trait's values in declaration order, as the pages compare them. A value
// added to a trait's enum without its name here leaves a switch of name() without its case.
const char* name(TeacherMarks v) {
  switch (v) {
    case TeacherMarks::None:
      return "None";
    case TeacherMarks::Pen:
      return "Pen";
    case TeacherMarks::RedStrokes:
      return "RedStrokes";
  }
  return "";
}

const char* name(AnswerKey v) {
  switch (v) {
    case AnswerKey::None:
      return "None";
    case AnswerKey::Cells:
      return "Cells";
    case AnswerKey::CellScores:
      return "CellScores";
    case AnswerKey::GridIn:
      return "GridIn";
    case AnswerKey::FillIn:
      return "FillIn";
    case AnswerKey::Written:
      return "Written";
    case AnswerKey::Sets:
      return "Sets";
  }
  return "";
}

const char* name(JudgeMode v) {
  switch (v) {
    case JudgeMode::None:
      return "None";
    case JudgeMode::Scoring:
      return "Scoring";
    case JudgeMode::GridIn:
      return "GridIn";
    case JudgeMode::Match:
      return "Match";
  }
  return "";
}

const char* name(ScoringRule v) {
  switch (v) {
    case ScoringRule::None:
      return "None";
    case ScoringRule::ScoreCells:
      return "ScoreCells";
    case ScoringRule::Ticked:
      return "Ticked";
    case ScoringRule::Choices:
      return "Choices";
    case ScoringRule::CellSum:
      return "CellSum";
    case ScoringRule::Online:
      return "Online";
    case ScoringRule::Typed:
      return "Typed";
    case ScoringRule::Kept:
      return "Kept";
    case ScoringRule::Praise:
      return "Praise";
  }
  return "";
}

const char* name(MissingFlag v) {
  switch (v) {
    case MissingFlag::None:
      return "None";
    case MissingFlag::Answer:
      return "Answer";
    case MissingFlag::Marking:
      return "Marking";
  }
  return "";
}

const char* name(SubParts v) {
  switch (v) {
    case SubParts::None:
      return "None";
    case SubParts::ScoreCells:
      return "ScoreCells";
    case SubParts::Blanks:
      return "Blanks";
  }
  return "";
}

// Every value of a trait's enum, from None up to the first without a name.
template <class E>
std::vector<E> valuesOf() {
  std::vector<E> out;
  for (int v = 0; *name(static_cast<E>(v)) != '\0'; ++v) out.push_back(static_cast<E>(v));
  return out;
}

constexpr struct {
  HandwritingNet bit;
  const char* name;
} kNets[] = {{ReadsDigits, "Digits"}, {ReadsLetters, "Letters"}, {ReadsHanzi, "Hanzi"}, {ReadsEnglish, "English"}};

template <class E>
std::string enumObject(const char* object) {
  std::string s = "var " + std::string(object) + " = Object.freeze({";
  const char* sep = " ";
  for (E v : valuesOf<E>()) {
    s += sep + std::string(name(v)) + ": \"" + name(v) + "\"";
    sep = ", ";
  }
  return s + " })\n";
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// A record of traits; the names of the trait values are those of the enum objects above.
std::string record(const JudgeTraits& t) {
  std::string s = "Object.freeze({ number: " + std::to_string(t.number) + ", name: \"" + std::string(t.name) + "\",\n";
  s += "        marks: TeacherMarks." + std::string(name(t.marks)) + ", handwriting: " + std::to_string(t.handwriting) +
       ",";
  s += " networkScored: " + std::string(boolText(t.networkScored)) + ",\n";
  s += "        key: AnswerKey." + std::string(name(t.key)) + ", mode: JudgeMode." + name(t.mode) +
       ", rule: ScoringRule." + name(t.rule) + ",\n";
  s += "        flag: MissingFlag." + std::string(name(t.flag)) + ", parts: SubParts." + name(t.parts) +
       ", cellChars: " + boolText(t.cellChars) + ", hiddenCells: " + boolText(t.hiddenCells) + ",\n";
  s += "        recognisedShown: " + std::string(boolText(t.recognisedShown)) +
       ", scoreUploaded: " + boolText(t.scoreUploaded) + ", unreadMinusOne: " + boolText(t.unreadMinusOne) +
       ", ticksOneCell: " + boolText(ticksOneCell(t)) + " })";
  return s;
}

}  // namespace

std::string judgeTypesScript() {
  std::string s =
      "// Written by tools/judgetypesjs from the judge-type table, src/judgetypes/judge_type.h, where\n"
      "// each trait is explained; do not edit. After a change to the table write it again with\n"
      "// `cmake --build <build> --target judge-types-js` (a test fails while the two differ).\n"
      "// Compiled into each plug-in that reads one, at qrc:/common/JudgeTypes.js, like Ids.js.\n"
      "// Every page shares these objects: they are frozen, and keyed by names, never by numbers,\n"
      "// since the pages' engine lets a frozen object's numbered properties be written.\n"
      ".pragma library\n\n";
  s += enumObject<TeacherMarks>("TeacherMarks");
  s += "var HandwritingNet = Object.freeze({";
  const char* sep = " ";
  for (const auto& n : kNets) {
    s += sep + std::string(n.name) + ": " + std::to_string(n.bit);
    sep = ", ";
  }
  s += " })\n";
  s += enumObject<AnswerKey>("AnswerKey");
  s += enumObject<JudgeMode>("JudgeMode");
  s += enumObject<ScoringRule>("ScoringRule");
  s += enumObject<MissingFlag>("MissingFlag");
  s += enumObject<SubParts>("SubParts");
  s += "\n// The judge types' numbers.\n";
  for (const JudgeTraits& t : kJudgeTypes) s += "var " + std::string(t.name) + " = " + std::to_string(t.number) + "\n";
  s += "\n// The traits of a number that is no judge type.\n";
  s += "var none = " + record(kNoJudgeType) + "\n";
  s += "\n// The traits of each judge type by its name.\n";
  s += "var traits = Object.freeze({\n";
  for (const JudgeTraits& t : kJudgeTypes) s += "    " + std::string(t.name) + ": " + record(t) + ",\n";
  s += "})\n";
  s += "\n// The traits of a judge type; a page's value that names none (no number, a fraction, a\n"
       "// number without a row) gets those of none.\n"
       "function of(number) {\n"
       "    switch (number) {\n";
  for (const JudgeTraits& t : kJudgeTypes)
    s += "    case " + std::to_string(t.number) + ": return traits." + std::string(t.name) + "\n";
  s += "    default: return none\n"
       "    }\n"
       "}\n";
  return s;
}

}  // namespace pw
