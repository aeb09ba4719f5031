// End to end: a generated batch of hand-written fill-in questions (judge type 7) written in
// natural pen-path digits and letters, scanned by the real Pagewright under scanhost in a
// working folder where nnkit install put the trained digit and letter files. Every sheet gets its
// record, both networks load, and nearly every question gets the score of its ground truth; the
// same for English words (judge type 8) and Chinese answers (judge types 6 and 7) once those
// networks' files are committed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "nnpara_install.h"
#include "scanned_batch.h"

namespace {

using namespace pwtest;
using pw::sheetgen::Options;

const pw::SubjectResultInfo* find(const pw::ResultInfo& r, const std::string& number) {
  for (const auto& q : r.SubjectResult)
    if (q.SubjectName == number) return &q;
  return nullptr;
}

// Scans the batch in a working folder where nnkit install put the trained files: the run ends
// well, every sheet comes back, and none of the load failures is logged.
void scanTrained(const char* name, const Options& o, std::initializer_list<const char*> loadFailures,
                 std::unique_ptr<ScannedBatch>& b) {
  ScanSetup setup;
  setup.workdir = true;
  setup.prepare = [](const std::string& dir) { return pw::nnkit::installTrainedParams(PW_NNPARA_SOURCE_DIR, dir); };
  std::string error;
  b = scanGeneratedBatch(name, o, error, setup);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->exitCode, 0) << b->log;
  ASSERT_EQ(b->sheets.size(), b->truth.Sheets.size()) << b->log;
  for (const char* failure : loadFailures) EXPECT_EQ(b->log.find(failure), std::string::npos) << failure;
}

// The questions of a scanned batch, those whose score is the truth's, the kinds of answer seen
// and what differed; describe names an answer's kind and writes what was written.
struct Tally {
  int questions = 0, same = 0;
  std::set<std::string> seen;
  std::string differ;
};

void tally(const ScannedBatch& b, Tally& t,
           const std::function<std::string(const pw::sheetgen::QuestionTruth&, std::string&)>& describe) {
  for (const ScannedSheet& s : b.sheets) {
    ASSERT_NE(s.truth, nullptr);
    ASSERT_EQ(s.readError, "") << s.recordPath;
    for (const auto& q : s.truth->Questions) {
      std::string written;
      t.seen.insert(describe(q, written));
      const pw::SubjectResultInfo* got = find(s.result, q.Number);
      ASSERT_NE(got, nullptr) << q.Number;
      ++t.questions;
      if (got->ScoreResult == q.Score)
        ++t.same;
      else
        t.differ += "sheet " + std::to_string(s.truth->Sheet) + " question " + q.Number + " " + written + "; ";
    }
  }
}

TEST(TrainedEndToEnd, NaturalWritingIsJudgedAsTheTruth) {
  Options o;
  o.seed = 2626;
  o.sheets = 6;
  o.pages = 2;
  o.judgeTypes = {7};
  o.perType = 6;
  o.naturalGlyphs = true;
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  o.skew = {-1.0, 1.0};
  o.scaleX = {0.98, 1.02};
  o.scaleY = {0.98, 1.02};
  o.noise = 4;
  std::unique_ptr<ScannedBatch> b;
  ASSERT_NO_FATAL_FAILURE(
      scanTrained("trained-natural", o, {"加载手写数字神经网络参数失败！", "加载手写字母神经网络参数失败！"}, b));

  Tally t;
  ASSERT_NO_FATAL_FAILURE(tally(*b, t, [](const pw::sheetgen::QuestionTruth& q, std::string& written) {
    for (const auto& w : q.Written) {
      written += "[" + w + "]";
      // Natural writing holds only digits and letters.
      if (!w.empty()) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(w[0])) && w.size() == 1) << w;
      }
    }
    return std::string(q.Score > 0 ? "right" : "wrong");
  }));
  EXPECT_EQ(t.seen.size(), 2u);
  EXPECT_EQ(t.questions, 36);
  // 34 of the 36 were judged as the truth when the files were made; one more may differ.
  EXPECT_GE(t.same, t.questions - 3) << t.same << " of " << t.questions << " judged as the truth; " << t.differ;
}

// Whether the committed files hold a network: its file `name` is listed in SHA256SUMS.
bool committed(const char* name) {
  std::ifstream in(std::string(PW_NNPARA_SOURCE_DIR) + "/SHA256SUMS");
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(name) != std::string::npos;
}

// Type 8 questions whose students write held-out words of the vocabulary in the natural hand
// (words the network never saw, in a hand it never saw): the trained English files load and at
// least 95 % of the answers are judged as the truth.
TEST(TrainedEndToEnd, NaturalWordsAreJudgedAsTheTruth) {
  if (!committed("13486165565851836484.csv"))  // the first dense layer
    GTEST_SKIP() << "data/nnpara holds no English-word files yet";
  Options o;
  o.seed = 2727;
  o.sheets = 8;
  o.pages = 2;
  o.judgeTypes = {8};
  o.perType = 5;
  o.naturalGlyphs = true;
  o.turns = {0, 180};
  o.skew = {-1.0, 1.0};
  o.noise = 4;
  std::unique_ptr<ScannedBatch> b;
  ASSERT_NO_FATAL_FAILURE(scanTrained("trained-words", o, {"加载手写英语单词神经网络参数失败！"}, b));

  Tally t;
  ASSERT_NO_FATAL_FAILURE(tally(*b, t, [](const pw::sheetgen::QuestionTruth& q, std::string& written) {
    written = q.Written.empty() ? "" : q.Written[0];
    return std::string(written.empty() ? "nothing" : q.Score > 0 ? "right" : "other word");
  }));
  EXPECT_EQ(t.seen.size(), 3u);
  EXPECT_EQ(t.questions, 40);
  std::printf("%d of %d English answers judged as the truth\n", t.same, t.questions);
  EXPECT_GE(t.same * 100, t.questions * 95) << t.same << " of " << t.questions << " judged as the truth; " << t.differ;
}

// A character of three or more UTF-8 bytes: a Chinese one among what students write.
bool chinese(const std::string& w) { return !w.empty() && static_cast<unsigned char>(w[0]) >= 0xE0; }

// Type 6 and 7 questions whose answers hold Chinese characters of the whole table, written as pen
// paths by a hand the network never saw (the stroke medians of 200 characters of the table,
// tests/trained/data): with 100- and 200-dpi models, at least 95 % of the blanks of the questions
// with Chinese writing are judged as the truth (a type 6 blank by its score, a type 7 one by its
// mark).
class ChineseAnswers : public ::testing::TestWithParam<int> {};

TEST_P(ChineseAnswers, AreJudgedAsTheTruth) {
  if (!committed("117526283156714758.csv"))  // the first convolution
    GTEST_SKIP() << "data/nnpara holds no Hanzi files yet";
  Options o;
  o.seed = 3131 + static_cast<uint64_t>(GetParam());
  o.sheets = 8;
  o.pages = 2;
  o.modelDpi = GetParam();
  o.judgeTypes = {6, 7};
  o.perType = 5;
  o.naturalGlyphs = true;
  o.hanziStrokes = PW_HANZI_MEDIANS;
  o.turns = {0, 180};
  o.skew = {-1.0, 1.0};
  o.noise = 4;
  std::unique_ptr<ScannedBatch> b;
  ASSERT_NO_FATAL_FAILURE(scanTrained(GetParam() == 100 ? "trained-hanzi-100" : "trained-hanzi-200", o,
                                      {"加载手写汉字神经网络参数失败！"}, b));

  int blanks = 0, same = 0;
  std::set<std::string> seen;
  std::string differ;
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_EQ(s.readError, "") << s.recordPath;
    for (const auto& q : s.truth->Questions) {
      std::string written;
      bool hanzi = false;
      for (const auto& w : q.Written) {
        written += "[" + w + "]";
        hanzi = hanzi || chinese(w);
      }
      if (!hanzi) continue;
      const pw::SubjectResultInfo* got = find(s.result, q.Number);
      ASSERT_NE(got, nullptr) << q.Number;
      const std::string where = "sheet " + std::to_string(s.truth->Sheet) + " question " + q.Number + " " + written;
      if (q.JudgeType == 6) {
        if (!q.Cells.empty()) continue;  // the teacher's tick decides, not the writing
        seen.insert(q.Score > 0 ? "6 right" : "6 wrong");
        ++blanks;
        if (got->ScoreResult == q.Score)
          ++same;
        else
          differ += where + "; ";
        continue;
      }
      for (size_t k = 0; k < q.Marks.size(); ++k) {
        seen.insert(q.Marks[k].Type == 1 ? "7 right" : "7 wrong");
        ++blanks;
        if (k < got->RedMark.size() && got->RedMark[k].RedMarkType == q.Marks[k].Type)
          ++same;
        else
          differ += where + " blank " + std::to_string(k) + "; ";
      }
    }
  }
  for (const char* what : {"6 right", "7 right", "7 wrong"}) EXPECT_EQ(seen.count(what), 1u) << what;
  std::printf("%d of %d blanks with Chinese writing judged as the truth\n", same, blanks);
  EXPECT_GE(blanks, 30);
  EXPECT_GE(same * 100, blanks * 95) << same << " of " << blanks << " blanks judged as the truth; " << differ;
}

INSTANTIATE_TEST_SUITE_P(TrainedEndToEnd, ChineseAnswers, ::testing::Values(100, 200),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "dpi"; });

}  // namespace
