// The review page's total of a sheet, rule for rule: the page reads its values with the script's
// loose types (a number where a text is meant, a map where a list is meant), and so does this.
#include "totals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "judge_type.h"

namespace ws {

using nlohmann::json;

namespace {

const json* member(const json* o, const char* key) {
  if (o == nullptr || !o->is_object()) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &*it;
}

bool isNum(const json* v) { return v != nullptr && v->is_number(); }
double num(const json* v) { return v->get<double>(); }

// A list as the page takes one: a list, or the values of a map; anything else is empty.
std::vector<const json*> listOf(const json* v) {
  std::vector<const json*> out;
  if (v != nullptr && (v->is_array() || v->is_object()))
    for (const json& e : *v) out.push_back(&e);
  return out;
}

std::string numberText(double d) {
  char buf[40];
  if (d == std::floor(d) && std::fabs(d) < 1e21) {
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  // The shortest form that reads back the same, as the script writes numbers.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

// A value as text, as the script's String() makes it.
std::string text(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case json::value_t::number_float:
      return numberText(v.get<double>());
    case json::value_t::array: {
      std::string s;
      for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + (v[i].is_null() ? std::string() : text(v[i]));
      return s;
    }
    case json::value_t::null:
      return "null";
    default:
      return "[object Object]";
  }
}

// The comma-separated items of an answer; none for a missing one.
std::vector<std::string> answerItems(const json* answer) {
  std::vector<std::string> out;
  if (answer == nullptr || answer->is_null()) return out;
  const std::string s = text(*answer);
  size_t from = 0;
  for (;;) {
    const size_t comma = s.find(',', from);
    out.push_back(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

// parseInt(t, 10): leading blanks, a sign and the digits that follow; NaN (empty) without digits.
std::optional<double> parseInt(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  double v = 0;
  size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) v = v * 10 + (t[i] - '0');
  if (digits == 0) return std::nullopt;
  return negative ? -v : v;
}

// Text length in UTF-16 units, as the script counts it.
size_t scriptLength(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
  return n;
}

struct Cell {
  double score = 0;
  bool sel = false;
};

struct Subject {
  const json* question = nullptr;  // the layout's question, if any
  const json* item = nullptr;      // the record's SubjectResult element
  double jt = -1;
  double maxScore = 0;
  bool hasSplit = false;
  std::vector<Cell> cells;
};

double cellScore(const json* q, const pw::JudgeTraits& t, size_t j) {
  const json* scores = member(q, "check_cells_score");
  double score = scores != nullptr && scores->is_array() && j < scores->size() && (*scores)[j].is_number()
                     ? (*scores)[j].get<double>()
                     : 0;
  if (t.key == pw::AnswerKey::Cells) {
    const std::vector<std::string> items = answerItems(member(q, "answer"));
    bool listed = false;
    for (const std::string& it : items) listed = listed || it == std::to_string(j);
    const json* full = member(q, "score");
    score = listed ? (isNum(full) ? num(full) : 0) : 0;
  } else if (t.key == pw::AnswerKey::CellScores) {
    const std::vector<std::string> items = answerItems(member(q, "answer"));
    const std::optional<double> v = j < items.size() ? parseInt(items[j]) : std::nullopt;
    score = v ? *v : 0;
  } else if (t.rule == pw::ScoringRule::Praise && j == 0) {
    score = 0;
  }
  return score;
}

std::vector<size_t> selectedList(const Subject& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.cells.size(); ++i)
    if (s.cells[i].sel) out.push_back(i);
  return out;
}

double sumOf(const Subject& s, const std::vector<size_t>& sel) {
  double sum = 0;
  for (size_t c : sel) sum += s.cells[c].score;
  return sum;
}

// Several accepted sets: the first set with as many digits as cells selected that holds each.
double acceptedSetScore(const json* q, const std::vector<size_t>& sel) {
  if (q == nullptr || sel.empty()) return 0;
  const std::vector<std::string> sets = answerItems(member(q, "answer"));
  const json* scores = member(q, "multianswer_score");
  for (size_t x = 0; x < sets.size(); ++x) {
    if (scriptLength(sets[x]) != sel.size()) continue;
    bool all = true;
    for (size_t c : sel)
      if (c > 9 || sets[x].find(std::to_string(c)) == std::string::npos) all = false;
    if (all)
      return scores != nullptr && scores->is_array() && x < scores->size() && (*scores)[x].is_number()
                 ? (*scores)[x].get<double>()
                 : 0;
  }
  return 0;
}

double multiScore(const Subject& s, const std::vector<size_t>& sel) {
  const json* m = member(s.question, "multiselection_calc_mode");
  const double mode = isNum(m) ? num(m) : 0;
  std::vector<size_t> correct;
  for (size_t i = 0; i < s.cells.size(); ++i)
    if (s.cells[i].score > 0) correct.push_back(i);
  if (mode == 3) return acceptedSetScore(s.question, sel);
  if (mode == 0) return !sel.empty() && sel == correct ? s.maxScore : 0;
  size_t right = 0;
  for (size_t c : sel) {
    bool isCorrect = false;
    for (size_t k : correct) isCorrect = isCorrect || k == c;
    if (!isCorrect) return 0;
    ++right;
  }
  if (right == 0) return 0;
  if (right == correct.size()) return s.maxScore;
  const json* st = member(s.question, "multiselection_calc_stp");
  const double step = isNum(st) ? num(st) : 0;
  return std::min(mode == 2 ? double(right) * step : step, s.maxScore);
}

// The score a question starts with on the page, its cells' selection already set.
double initialScore(const Subject& s, const json* stored) {
  const pw::JudgeTraits& t = pw::judgeTraitsOf(s.jt);
  const std::vector<size_t> sel = selectedList(s);
  const json* score = member(stored, "score");
  const std::optional<double> st = isNum(score) ? std::optional<double>(num(score)) : std::nullopt;
  const json* rec = member(s.item, "ScoreResult");
  const double recScore = isNum(rec) ? num(rec) : 0;
  if (t.rule == pw::ScoringRule::Choices) return stored != nullptr ? st.value_or(0) : multiScore(s, sel);
  if (t.rule == pw::ScoringRule::CellSum) return sumOf(s, sel);
  // A network's reading, a typed score and one the page never works out again: the stored
  // score, else the record's.
  if (t.networkScored || t.rule == pw::ScoringRule::Typed || t.rule == pw::ScoringRule::Kept)
    return st.value_or(recScore);
  if (t.rule == pw::ScoringRule::Praise) {
    if (st) return *st;
    return sel.empty() || (sel.size() == 1 && sel[0] == 0) ? s.maxScore : sumOf(s, sel);
  }
  if (!sel.empty()) {
    if (st) return *st;
    return s.hasSplit ? sumOf(s, sel) : s.cells[sel[0]].score;
  }
  if (t.rule == pw::ScoringRule::ScoreCells) return st ? *st : s.hasSplit ? 0 : s.maxScore;
  return 0;
}

}  // namespace

std::optional<double> reviewTotal(const json& layout, int64_t section, const json& record, const json& stored) {
  const json* sections = member(&layout, "sections");
  if (sections == nullptr || !sections->is_array() || section < 0 || uint64_t(section) >= sections->size())
    return std::nullopt;
  const json& part = (*sections)[size_t(section)];
  if (!part.is_object()) return std::nullopt;
  // A list is an object to the page too: one without results totals nothing.
  if (record.is_array()) return 0.0;
  if (!record.is_object()) return std::nullopt;
  const json* questions = member(&part, "questions");
  double total = 0;
  for (const json* item : listOf(member(&record, "SubjectResult"))) {
    if (!item->is_object()) continue;
    const json* name = member(item, "SubjectName");
    const std::string title = name == nullptr || name->is_null() ? "" : text(*name);
    Subject s;
    s.item = item;
    if (questions != nullptr && questions->is_array())
      for (const json& q : *questions)
        if (q.is_object() && q.contains("number") && q["number"].is_string() && q["number"] == title) {
          s.question = &q;
          break;
        }
    const json* jt = member(item, "JudgeType");
    s.jt = isNum(jt) ? num(jt) : -1;
    const json* full = member(s.question, "score");
    s.maxScore = isNum(full) ? num(full) : 0;
    const json* version = member(s.question, "score_version");
    // The record's judge type is a number of any kind, as the page reads it.
    const pw::JudgeTraits& traits = pw::judgeTraitsOf(s.jt);
    s.hasSplit = traits.rule == pw::ScoringRule::ScoreCells && version != nullptr && version->is_array() &&
                 version->size() == 1 && (*version)[0].is_number() && (*version)[0].get<double>() == 1;
    const size_t cellCount = listOf(member(item, "GridDetail")).size();
    for (size_t j = 0; j < cellCount; ++j) s.cells.push_back({cellScore(s.question, traits, j), false});

    const json* correction = member(&stored, title.c_str());
    if (correction != nullptr && !correction->is_object()) correction = nullptr;
    std::vector<std::optional<double>> sel;
    if (correction != nullptr) {
      for (const std::string& t : answerItems(member(correction, "answer")))
        if (!t.empty()) sel.push_back(parseInt(t));
    } else {
      for (const json* v : listOf(member(item, "RecResult")))
        sel.push_back(v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt);
    }
    for (const std::optional<double>& c : sel)
      if (c && *c >= 0 && *c < double(s.cells.size()) && *c == std::floor(*c)) s.cells[size_t(*c)].sel = true;
    const double goal = initialScore(s, correction);
    if (goal >= 0) total += goal;
  }
  return total;
}

}  // namespace ws
