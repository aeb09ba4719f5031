/*
 * Turns a scanned batch into the job text for the printer and, beside it, the texts the pages
 * should show, so that a test can compare the two. Sheets are taken in order, and the first
 * unusable one ends the work with error set and json still empty. Online-marked questions get
 * made-up scores, which go into both the copied record and the expected texts, so the two agree.
 */
#include "print_job.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "json.h"
#include "printer.h"

namespace pwtest {

namespace {

// The teacher's scores of the online-marked questions, in turn: a whole one, a half one and
// none, which the page shows as "+3", "+2.5" and "0".
constexpr float kOnlineScores[] = {3.0f, 2.5f, 0.0f};

}  // namespace

std::string scoreText(float score) {
  const float whole = std::trunc(score);
  char buf[32];
  // 2.5 leaves 0.5 and gives "2.5"; 3.05 leaves about 0.05 and gives "3".
  if (score - whole > 0.1f)
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(score));
  else
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(whole));
  return buf;
}

PrintJob buildPrintJob(const ScannedBatch& b) {
  PrintJob out;
  pw::printJsonInfo job;
  job.Mode = 0;
  job.PData = pw::List<pw::printDataInfo>::made();
  for (size_t i = 0; i < b.sheets.size(); ++i) {
    const ScannedSheet& s = b.sheets[i];
    if (!s.readError.empty()) {
      out.error = "record " + s.recordPath + ": " + s.readError;
      return out;
    }
    if (s.pictures.size() != 2) {
      out.error = "sheet " + s.seq + " has not two result pictures";
      return out;
    }
    for (const auto& p : s.pictures)
      if (!std::filesystem::is_regular_file(p)) {
        out.error = "no result picture " + p;
        return out;
      }
    pw::printDataInfo d;
    d.Result = s.result;
    d.Result.PicAddr = pw::List<std::string>(s.pictures);
    // '0' + RecResult is a digit character only for 0 to 9.
    for (const auto& digit : s.result.StudentNumber.NoDetail) d.Result.StNo += char('0' + digit.RecResult);
    d.SBPrintInfo.Id = static_cast<int64_t>(i) + 1;
    d.SBPrintInfo.Uuid = s.paperKey;

    // Drawn per page: the total and the student number first, then the online scores in
    // question order.
    std::map<int, std::string> texts;
    // Without a three-value position the total goes under key -1, which is no picture index.
    const int scorePage = static_cast<int>(d.Result.ScorePosition.size() == 3 ? d.Result.ScorePosition[0] : -1);
    for (auto& q : d.Result.SubjectResult) {
      if (q.JudgeType != pw::OnlineMarked) continue;
      // The counter runs on across sheets: after a sheet with two such questions the next sheet
      // starts with 0.
      q.ScoreResult = kOnlineScores[out.onlineScored++ % 3];
      d.Result.ScoreAllResult += q.ScoreResult;
      const std::string text = q.ScoreResult < 0.01f ? "0" : "+" + scoreText(q.ScoreResult);
      // Ranges come in groups of five led by the picture index; a question with two areas shows
      // its text at both.
      for (size_t k = 0; k + 5 <= q.SubjectRange.size(); k += 5) texts[static_cast<int>(q.SubjectRange[k])] += text;
    }
    // The total is known only after the loop, so it is put in front here: total 5.5, number 12 and
    // "+3" give "5.512+3".
    texts[scorePage] = scoreText(d.Result.ScoreAllResult) + d.Result.StNo + texts[scorePage];
    out.expected.push_back(std::move(texts));
    job.PData.push_back(std::move(d));
  }
  out.json = pw::toJson(job);
  return out;
}

}  // namespace pwtest
