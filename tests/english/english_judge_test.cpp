// The judge of type 8 on drawn sheets: cut, cleaning threshold, accepted answers in turn, the
// score, mark, answer cells and the raw sample export; the recognition on a seeded network.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "english_judge.h"
#include "english_recog.h"
#include "nn_layers.h"
#include "nn_params.h"
#include "seeded.h"
#include "stroke_sheet.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

struct WordSheet : stroketest::Sheet {
  WordSheet() : Sheet(300, 200) {
    c.GrayMatrix200DPI[0] = GrayMatrix(static_cast<size_t>(width * height), 0);
    c.RedMatrix200DPI[0] = RedMatrix(static_cast<size_t>(width * height), 0);
    c.Range200DPI[0] = PageSize{static_cast<float>(width), static_cast<float>(height)};
  }
  // Layout pixel (x, y) of the 200-DPI page (zoom 1).
  void ink200(int64_t x, int64_t y, uint8_t v = 200) { set(c.GrayMatrix200DPI, 0, x, y, v); }
  void red200(int64_t x, int64_t y) { set(c.RedMatrix200DPI, 0, x, y, 255); }

  // A type-8 question: area 20..219 x 30..109, writing area at (40, 40) of 160 x 40, one cell.
  subAxisInfo word(std::vector<std::vector<std::string>> answers, float score = 4) {
    subAxisInfo sub;
    sub.SubCorrectType = AIJudge;
    sub.subRange = {0, 20, 30, 219, 109};
    sub.subGridAxis = {0, 40, 40, 199, 79};
    sub.subGridScore = {score};
    sub.subScore = score;
    sub.AIAnswer = std::move(answers);
    sub.AIAnswer_axis = {{0, 40, 40, 160, 40}};
    return sub;
  }

  SubjectResultInfo run(const subAxisInfo& sub, const RecogniserTable& rec) {
    question("8", sub);
    static const std::string answer;
    const SheetPages pg = pages();
    const QuestionInputs q{
        answer, "8",  stroketest::kKey, kInkThreshold, pg, layout.SubAxisDB.at("8"), *model, layout, 1.0f,
        1.0f,   para, constant,         *context};
    SubjectResultInfo r;
    aiJudge(q, r, rec);
    return r;
  }
};

// Scores that match word exactly.
std::vector<double> exact(const std::string& word) {
  const WordCode code = Unigram(word, -1);
  std::vector<double> s(780);
  for (size_t i = 0; i < 780; ++i) s[i] = code.flags[i] ? 0.9 : 0.1;
  return s;
}

// A recogniser that always sees `seen` and counts its calls.
RecogniserTable seeing(const std::string& seen, std::atomic<int>& calls) {
  RecogniserTable t;
  t.english = [seen, &calls](const NetworkStore&, const CharPixels&, int64_t, int64_t) {
    ++calls;
    return seen.empty() ? std::vector<double>{} : exact(seen);
  };
  return t;
}

// A word of ink: a bar of n pixels along row 60 from column 60.
void bar(WordSheet& s, int n) {
  for (int i = 0; i < n; ++i) s.ink200(60 + i, 60);
}

}  // namespace

TEST(AiJudge, AcceptedAnswersInTurn) {
  struct Case {
    std::vector<std::vector<std::string>> answers;
    std::string seen;  // "" = the network is not loaded
    float score;
    int calls;
    float scoreResult;
    int64_t level;
    int64_t mark;
  } cases[] = {
      {{{"cat"}, {"dog"}}, "cat", 4, 1, 4, 1, MarkRight},  // first matches: no second pass
      {{{"dog"}, {"cat"}}, "cat", 4, 2, 4, 1, MarkRight},  // the network runs again for the second
      {{{"dog"}, {"pig"}}, "cat", 4, 2, 0, 1, MarkWrong},
      {{{"cat"}}, "cat", 0, 1, 0, 1, MarkWrong},      // subScore 0: right yet a cross
      {{}, "cat", 4, 0, 0, 0, MarkWrong},             // no accepted answer: level 0
      {{{}, {"cat"}}, "cat", 4, 1, 4, 1, MarkRight},  // an entry without text cannot match
      {{{}}, "cat", 4, 0, 0, 3, MarkWrong},
      {{{"cat"}, {"dog"}}, "", 4, 1, 0, 3, MarkWrong},  // network not loaded: low level, once
  };
  for (const Case& k : cases) {
    WordSheet s;
    bar(s, 40);
    std::atomic<int> calls{0};
    const SubjectResultInfo r = s.run(s.word(k.answers, k.score), seeing(k.seen, calls));
    const std::string what =
        (k.answers.empty() || k.answers[0].empty() ? std::string("-") : k.answers[0][0]) + " seen " + k.seen;
    EXPECT_EQ(calls.load(), k.calls) << what;
    EXPECT_EQ(r.ScoreResult, k.scoreResult) << what;
    EXPECT_EQ(r.AIConfidenceLevel, k.level) << what;
    ASSERT_EQ(r.RedMark.size(), 1u) << what;
    EXPECT_EQ(r.RedMark[0].RedMarkType, k.mark) << what;
  }
}

TEST(AiJudge, CellsAndMarkPlace) {
  WordSheet s;
  bar(s, 40);
  std::atomic<int> calls{0};
  const SubjectResultInfo r = s.run(s.word({{"cat"}}), seeing("cat", calls));
  ASSERT_EQ(r.GridDetail.size(), 1u);
  EXPECT_EQ(std::vector<int64_t>(r.GridDetail[0].GridRange), stroketest::judged(40, 40, 199, 79, s));
  EXPECT_EQ(r.GridDetail[0].Score, 4.0f);
  EXPECT_TRUE(r.RecResult.empty() && !r.RecResult.isNull());
  ASSERT_EQ(r.RedMark.size(), 1u);
  EXPECT_EQ(r.RedMark[0].PageName, 1);
  // Middle of 20..219 x 30..109, shifted and mapped to the source picture.
  EXPECT_EQ(std::vector<int64_t>(r.RedMark[0].XYPosition),
            (std::vector<int64_t>{20 - s.dx + stroketest::kSrcX + 99, 30 - s.dy + stroketest::kSrcY + 39}));
}

TEST(AiJudge, NearlyEmptyAreaIsWrongWithoutRecognition) {
  struct Case {
    int ink;
    int calls;
    float score;
  } cases[] = {{0, 0, 0}, {19, 0, 0}, {20, 1, 4}};
  for (const Case& k : cases) {
    WordSheet s;
    bar(s, k.ink);
    s.ink200(120, 70, 60);  // faint: cleaned away
    std::atomic<int> calls{0};
    const SubjectResultInfo r = s.run(s.word({{"cat"}}), seeing("cat", calls));
    EXPECT_EQ(calls.load(), k.calls) << k.ink;
    EXPECT_EQ(r.ScoreResult, k.score) << k.ink;
    EXPECT_EQ(r.AIConfidenceLevel, 1) << k.ink;
  }
}

TEST(AiJudge, AreasBeyondThePageAndNarrowAreas) {
  struct Case {
    std::vector<int64_t> area;
  } cases[] = {
      {{0, 250, 170, 200, 80}},  // past the bottom right
      {{0, -50, -30, 120, 60}},  // past the top left
      {{0, 40, 40, 9, 40}},      // 10 columns
      {{0, 40, 40, -5, 40}},     // no width
      {{3, 40, 40, 160, 40}},    // a page the sheet lacks
  };
  for (const Case& k : cases) {
    WordSheet s;
    for (int64_t y = 0; y < 200; y += 3)
      for (int64_t x = 0; x < 300; ++x) s.ink200(x, y);
    subAxisInfo sub = s.word({{"cat"}});
    sub.AIAnswer_axis = {k.area};
    RecogniserTable real;
    real.english = [](const NetworkStore&, const CharPixels& pic, int64_t w, int64_t h) {
      // The real preparation runs on every cut; the scores say "cat".
      const CharPicture p = EnglishExtract(nullptr, pic, w, h);
      EXPECT_EQ(p.pixels.size(), 128u * 32u);
      return exact("cat");
    };
    const SubjectResultInfo r = s.run(sub, real);
    EXPECT_EQ(r.RedMark.size(), 1u);
  }
}

TEST(AiJudge, RawSampleExport) {
  const fs::path root = fs::path(::testing::TempDir()) / ("english_export_" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Case {
    std::vector<std::vector<std::string>> answers;
    int red;             // red pixels in the area
    std::string folder;  // "" = nothing exported
  } cases[] = {
      {{{"cat"}}, 0, "cat"},
      {{{"cat"}}, 4, "cat"},
      {{{"cat"}}, 5, ""},             // marked by the teacher
      {{{"../x"}}, 0, "%2E%2E%2Fx"},  // stays under the prefix
      {{{"/x"}}, 0, "%2Fx"},
      {{{"caf\xC3\xA9 au"}}, 0, "caf\xC3\xA9%20au"},
      {{{""}}, 0, ""},
      {{}, 0, ""},
  };
  int n = 0;
  for (const Case& k : cases) {
    const fs::path prefix = root / std::to_string(n++);
    fs::create_directories(prefix);
    WordSheet s;
    bar(s, 40);
    for (int i = 0; i < k.red; ++i) s.red200(60 + i, 61);
    s.constant.AIRawPicExtractMode = 1;
    s.constant.AIRawPicExtractSavePath = prefix.string() + "/";
    std::atomic<int> calls{0};
    s.run(s.word(k.answers), seeing("dog", calls));
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root / std::to_string(n - 1)))
      if (e.is_regular_file()) files.push_back(e.path());
    if (k.folder.empty()) {
      EXPECT_TRUE(files.empty()) << k.red;
    } else {
      ASSERT_EQ(files.size(), 1u) << k.folder;
      EXPECT_EQ(files[0], prefix / k.folder / "0.png");
    }
  }
  // Mode 0 exports nothing.
  WordSheet s;
  bar(s, 40);
  s.constant.AIRawPicExtractSavePath = (root / "off").string() + "/";
  std::atomic<int> calls{0};
  s.run(s.word({{"cat"}}), seeing("cat", calls));
  EXPECT_FALSE(fs::exists(root / "off"));
  fs::remove_all(root);
}

TEST(AiJudge, SubJudgeWithoutNetworkIsWrongAtLevelThree) {
  WordSheet s;
  bar(s, 40);
  s.question("8", s.word({{"cat"}}));
  const SubjectResultInfo r = s.judge("8");
  EXPECT_EQ(r.ScoreResult, 0.0f);
  EXPECT_EQ(r.AIConfidenceLevel, 3);
  ASSERT_EQ(r.RedMark.size(), 1u);
  EXPECT_EQ(r.RedMark[0].RedMarkType, MarkWrong);
}

TEST(EnglishRecog, SeededNetworkPass) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("english_seeded_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_EQ(nnkit::writeSeededParams(nnkit::Net::kEnglish, 7, dir.string()), "");
  EnglishRecNet net;
  setEnglishShapes(net);
  ASSERT_EQ(EnglishNNParaLoad(net, (dir / "nnPara").string()), 0);
  const int64_t w = 400, h = 80;
  CharPixels pic(static_cast<size_t>(w * h), 0);
  for (int64_t x = 50; x < 350; ++x)
    for (int64_t y = 20; y < 50; ++y)
      if ((x / 7 + y / 5) % 3 == 0) pic[static_cast<size_t>(y * w + x)] = 210;
  const CharPixels before = pic;
  const std::vector<double> scores = EnglishRecog(net, pic, w, h);
  EXPECT_EQ(pic, before);
  ASSERT_EQ(scores.size(), 780u);
  for (double v : scores) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
  const CharPicture prepared = EnglishExtract(&net, pic, w, h);
  const NetworkInput in = regularization2(prepared.pixels, prepared.width, prepared.height);
  EXPECT_EQ(EnglishNNCompute(net, in.values, in.h, in.w), scores);
  // A missing record gives no scores.
  EXPECT_TRUE(EnglishRecog(std::shared_ptr<EnglishRecNet>{}, pic, w, h).empty());
  fs::remove_all(dir);
}
