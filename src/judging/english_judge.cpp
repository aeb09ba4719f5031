/*
 * Decides whether a handwritten word matches one of a question's accepted words, and turns the
 * verdict into score, confidence level, cell details and a mark. aiJudge fills the record and gets
 * its verdict from handWriteCommon, which cuts the writing area out of the 200-DPI page, cleans it
 * and compares the network's scores with one accepted word after another until one matches. The
 * comparison merges look-alike letters towards the expected word. Layout coordinates need the page
 * shift subtracted before use.
 */
#include "english_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "english_recog.h"
#include "judge_context.h"
#include "log.h"
#include "save_fig.h"
#include "settings.h"

namespace pw {

namespace {

// Look-alike letters, by block position: small and capital forms, then r/v, i/j, p/q, p/g, q/g.
constexpr int kLookAlikes[16][2] = {{2, 28},  {10, 36}, {11, 37}, {14, 40}, {15, 41}, {18, 44}, {20, 46}, {21, 47},
                                    {23, 49}, {24, 50}, {25, 51}, {17, 21}, {8, 9},   {15, 16}, {15, 6},  {16, 6}};

// Fewer ink pixels than this after cleaning: the student wrote nothing.
constexpr int64_t kMinInk = 20;
// Fewer red pixels than this: the teacher has not marked the area.
constexpr int64_t kMaxRed = 5;

PageShift shiftOf(const std::map<int, PageShift>& shifts, int64_t page) {
  auto it = shifts.find(pageKey(page));
  if (it != shifts.end()) return it->second;
  Println("judging: page", page, "has no page shift");
  return PageShift{};
}

int64_t countAbove0(const CharPixels& pic) {
  return static_cast<int64_t>(std::count_if(pic.begin(), pic.end(), [](uint8_t v) { return v > 0; }));
}

// Rounds by adding a half and truncating: 2.4 gives 2, 2.6 gives 3. NaN, infinity and values near
// the int64_t limit give 0, because casting them would be undefined.
int64_t roundedF(float v) {
  const float r = v + 0.5f;
  if (!std::isfinite(r) || std::fabs(r) >= 9.2e18f) return 0;
  return static_cast<int64_t>(r);
}

}  // namespace

void SpecialCharacterOp(std::vector<double>& scores, const std::vector<uint8_t>& code, int a, int b) {
  if (code.size() < static_cast<size_t>(kWordBlock) || scores.size() < static_cast<size_t>(kWordCodeSize)) return;
  const bool hasA = code[static_cast<size_t>(a)] != 0, hasB = code[static_cast<size_t>(b)] != 0;
  // With neither letter in the word the scores stay as they are, so a high score for either still
  // counts against the word.
  if (!hasA && !hasB) return;
  for (int k = 0; k < kWordCodeSize / kWordBlock; ++k) {
    double& sa = scores[static_cast<size_t>(a + kWordBlock * k)];
    double& sb = scores[static_cast<size_t>(b + kWordBlock * k)];
    const double m = std::max(sa, sb);
    if (hasA && hasB) {
      sa = sb = m;
    } else if (hasA) {
      // Scores 0.3 and 0.7 become 0.7 and 0: the look-alike's score moves to the letter the word
      // holds, and the other letter can no longer count as false.
      sa = m;
      sb = 0;
    } else {
      sb = m;
      sa = 0;
    }
  }
}

WordVerdict isWordTrue(const std::string& word, const std::string&, std::vector<double>& scores) {
  if (scores.size() != static_cast<size_t>(kWordCodeSize)) return {false, 3};
  const WordCode code = Unigram(word, -1);
  // The pairs work in place and in list order, so a later pair sees what an earlier one moved;
  // positions 6, 15 and 16 occur in several pairs.
  for (const auto& pair : kLookAlikes) SpecialCharacterOp(scores, code.flags, pair[0], pair[1]);
  int64_t hit = 0, falseCount = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] <= 0.5) continue;
    if (code.flags[i])
      ++hit;
    else
      ++falseCount;
  }
  // The limits are truncated shares of code.N. The tests go from the surest level down, and at
  // each level too many false attributes beat enough hits. With code.N = 10 the limit for 0.55 is
  // 5 and for 0.6 is 6: 7 hits with 6 false give wrong at level 2, 7 hits with 5 false give right
  // at level 2.
  auto t = [&](float r) { return static_cast<int64_t>(static_cast<float>(code.N) * r); };
  if (falseCount > t(0.8f)) return {false, 1};
  if (hit >= t(0.8f)) return {true, 1};
  if (falseCount > t(0.55f)) return {false, 2};
  if (hit >= t(0.6f)) return {true, 2};
  if (falseCount > t(0.4f)) return {false, 3};
  if (hit >= t(0.4f)) return {true, 3};
  return {false, 3};
}

ContentCut findContent(const QuestionInputs& q) {
  ContentCut cut;
  if (q.sub.AIAnswer_axis.empty() || q.sub.AIAnswer_axis[0].size() < 5) {
    Println("题目", q.number, "has no writing area");
    return cut;
  }
  // The five numbers are page, left, top, width and height, not two corners as in subGridAxis.
  const auto& area = q.sub.AIAnswer_axis[0];
  const int page = pageKey(area[0]);
  const PageShift s = shiftOf(pageShifts(q.model, q.pages.corrected.Start), area[0]);
  const float x = static_cast<float>(area[1] - s.dx), y = static_cast<float>(area[2] - s.dy);
  const int64_t X1 = roundedF(x * q.zoomX), X2 = roundedF((x + static_cast<float>(area[3])) * q.zoomX);
  const int64_t Y1 = roundedF(y * q.zoomY), Y2 = roundedF((y + static_cast<float>(area[4])) * q.zoomY);
  // Both edges count, hence + 1; the height adds 15 more rows. With left 100, width 50 and zoom 2,
  // X1 is 200, X2 is 300 and the cut is 101 wide.
  cut.width = X2 - X1 + 1;
  cut.height = Y2 - Y1 + 16;
  if (cut.width <= 0 || cut.height <= 0 || cut.width > 100000 || cut.height > 100000) {
    Println("题目", q.number, "writing area has no size");
    cut.width = cut.height = 0;
    return cut;
  }
  // Filled with 0 before the page is looked up, so a missing page still gives a blank picture of
  // the full size.
  cut.gray.assign(static_cast<size_t>(cut.width * cut.height), 0);
  cut.red.assign(cut.gray.size(), 0);
  const auto& c = q.pages.corrected;
  auto gray = c.GrayMatrix200DPI.find(page);
  auto red = c.RedMatrix200DPI.find(page);
  auto range = c.Range200DPI.find(page);
  if (gray == c.GrayMatrix200DPI.end() || range == c.Range200DPI.end()) return cut;
  const int64_t stride = roundedF(range->second.W);
  if (stride <= 0) return cut;
  const int64_t rows = static_cast<int64_t>(gray->second.size()) / stride;
  // The red picture is read with the gray picture's index, so one of another size is left out and
  // the red cut stays 0.
  const bool hasRed = red != c.RedMatrix200DPI.end() && red->second.size() == gray->second.size();
  // Areas reaching beyond the page: the outside reads as paper.
  for (int64_t yy = std::max<int64_t>(0, Y1); yy < std::min(rows, Y1 + cut.height); ++yy)
    for (int64_t xx = std::max<int64_t>(0, X1); xx < std::min(stride, X1 + cut.width); ++xx) {
      const size_t src = static_cast<size_t>(yy * stride + xx);
      const size_t dst = static_cast<size_t>((yy - Y1) * cut.width + (xx - X1));
      cut.gray[dst] = gray->second[src];
      if (hasRed) cut.red[dst] = red->second[src];
    }
  return cut;
}

std::string rawSampleFolder(const std::string& prefix, const std::string& word) {
  std::string out = prefix;
  for (unsigned char c : word) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out + "/";
}

WordVerdict handWriteCommon(const QuestionInputs& q, const RecogniserTable& rec) {
  ContentCut cut = findContent(q);
  CharPixels fresh;
  const CharPixels cleaned =
      cut.gray.empty() ? CharPixels{} : gridFilter(cut.gray, {cut.width, cut.height}, 0, 0.95f, fresh);
  // A cleaned picture of another size than the cut counts as no writing too; in both cases the
  // network is not asked.
  if (cleaned.size() != static_cast<size_t>(cut.width * cut.height) || countAbove0(cleaned) < kMinInk)
    return {false, 1};

  WordVerdict verdict{false, 0};
  const auto& answers = q.sub.AIAnswer;
  for (const auto& entry : answers) {
    if (entry.empty() || entry[0].empty()) {
      // No word to compare: it cannot match.
      verdict = {false, 3};
      continue;
    }
    // Anew for every word: the comparison changes the scores.
    std::vector<double> scores =
        rec.english ? rec.english(q.para, cleaned, cut.width, cut.height) : std::vector<double>{};
    if (scores.size() != static_cast<size_t>(kWordCodeSize)) {
      Println("题目", q.number, "English network not loaded: judged wrong for review");
      verdict = {false, 3};
      // Another accepted word would meet the same missing network, so the loop ends.
      break;
    }
    verdict = isWordTrue(entry[0], q.number, scores);
    // The first match ends the loop; without one, the verdict of the last word tried is returned.
    if (verdict.right) break;
  }

  // A sample is exported whatever the verdict and is filed under the first accepted word, even if
  // another one matched.
  if (q.constant.AIRawPicExtractMode == 1 && countAbove0(cut.red) < kMaxRed && !answers.empty() &&
      !answers[0].empty() && !answers[0][0].empty()) {
    const CharPicture sample = EnglishExtract(q.para.EnglishNNPara.get(), cleaned, cut.width, cut.height);
    saveExtractFig(q.context, rawSampleFolder(q.constant.AIRawPicExtractSavePath, answers[0][0]), sample.pixels,
                   {sample.width, sample.height});
  }
  return verdict;
}

void aiJudge(const QuestionInputs& q, SubjectResultInfo& result) { aiJudge(q, result, networkRecognisers()); }

void aiJudge(const QuestionInputs& q, SubjectResultInfo& result, const RecogniserTable& rec) {
  const auto& c = q.pages.corrected;
  const std::map<int, PageShift> shifts = pageShifts(q.model, c.Start);
  const auto& cells = q.sub.subGridAxis;
  const size_t n = cells.size() / 5;
  result.GridDetail = List<JudgeGridInfo>::made();
  result.RecResult = List<int64_t>::made();
  for (size_t i = 0; i < n; ++i) {
    const int64_t page = cells[5 * i];
    const PageShift s = shiftOf(shifts, page);
    const auto r = judgedRectangle(c.ops, pageKey(page), cells[5 * i + 1] - s.dx, cells[5 * i + 2] - s.dy,
                                   cells[5 * i + 3] - s.dx, cells[5 * i + 4] - s.dy);
    JudgeGridInfo g;
    g.GridRange = List<int64_t>{r[0], r[1], r[2], r[3], r[4]};
    g.Score = i < q.sub.subGridScore.size() ? q.sub.subGridScore[i] : 0.0f;
    result.GridDetail.push_back(g);
  }

  const WordVerdict v = handWriteCommon(q, rec);
  // A wrong word leaves ScoreResult untouched, and the mark below follows that score rather than
  // the verdict.
  if (v.right) result.ScoreResult = q.sub.subScore;
  result.AIConfidenceLevel = v.level;
  Println("题目", q.number, "ScoreResult", result.ScoreResult, "AIConfidenceLevel", result.AIConfidenceLevel);

  const auto& area = q.sub.subRange;
  if (area.size() < 5) {
    Println("题目", q.number, "has no question area for its mark");
    return;
  }
  const int page = pageKey(area[0]);
  const PageShift s = shiftOf(shifts, area[0]);
  const auto r = judgedRectangle(c.ops, page, area[1] - s.dx, area[2] - s.dy, area[3] - s.dx, area[4] - s.dy);
  // judgedRectangle gives [index, minX, minY, maxX - minX + 1, maxY - minY + 1].
  const int64_t spanX = r[3] - 1, spanY = r[4] - 1;
  MarkInfo mark;
  mark.RedMarkType = result.ScoreResult > 0 ? 1 : 2;
  mark.PageName = r[0];
  // A rectangle from 10 with width 21 has span 20 and its centre at 20.
  mark.XYPosition = List<int64_t>{r[1] + spanX / 2, r[2] + spanY / 2};
  result.RedMark.push_back(mark);
}

}  // namespace pw
