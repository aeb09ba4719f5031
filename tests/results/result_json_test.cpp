/*
 * Checks the JSON text of sheet results and scan records against exact strings, in both
 * directions. One filled record and one golden string form a pair: the record is written and
 * compared with the string, then the string is read into a new record and written again, so a loss
 * on either side shows as a text difference. Further tests cover default records, non-finite
 * floats, loosely spelled input and the scan record types. Key order, escapes and number forms are
 * all compared, so changing any of them in the writer means changing the golden strings too.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json.h"
#include "result_info.h"
#include "scan_records.h"

namespace {

using pw::List;

// A sheet with every field set, lists null and [] side by side, and lists of lists.
pw::ResultInfo fullResult() {
  pw::ResultInfo r;
  r.ScoreAllResult = 12.5f;
  r.ScorePosition = {0, 826, 350};
  r.PageRange = {0, 2480, 3508, 1, 2480, 3507};
  r.StudentNumber.IsRec = 1;
  r.StudentNumber.Mode = 2;
  r.StudentNumber.NumberLength = 2;
  pw::NoDetailInfo d0;
  d0.RecResult = 3;
  d0.X = {10, 30};
  d0.Y = {5, 5};
  d0.W = {12, 12};
  d0.H = {8, 8};
  pw::NoDetailInfo d1;  // from the code: no bubbles
  d1.RecResult = -1;
  r.StudentNumber.NoDetail = {d0, d1};

  pw::SubjectResultInfo q1;
  q1.ScoreResult = 2;
  q1.FullMarks = 4;
  q1.SubjectName = "1<2>&3";
  q1.SubjectType = 1;
  q1.JudgeType = pw::MultiSelection;
  q1.MultiselectionCalcMode = pw::CalcPerChosen;
  // 0.1f is not exactly 0.1, yet the golden text has 0.1: the writer has to print the short float
  // form, not the digits of the value widened to double.
  q1.MultiselectionCalcStp = 0.1f;
  q1.SubjectRange = {0, 100, 200, 300, 40};
  pw::JudgeGridInfo g0;
  g0.GridRange = {0, 110, 205, 20, 12};
  g0.Score = 1.5f;
  pw::JudgeGridInfo g1;  // no measure filled it
  g1.Score = 1000;
  q1.GridDetail = {g0, g1};
  q1.RecResult = {0};
  // The text is given as UTF-8 bytes here and as the character itself in the golden string, so it
  // must be written unescaped and this source file must stay UTF-8.
  q1.RedMark = {pw::MarkInfo{pw::MarkHalfRight, 1, {120, 210}, "\xe5\xa5\xbd"}};
  q1.AIConfidenceLevel = pw::ConfidenceModerate;
  q1.ExtraTag = {0, 400, 200, 20, 20};
  q1.ExtraTagResult = 1;

  pw::SubjectResultInfo q2;  // judge type 4: created empty lists
  q2.SubjectName = "2";
  q2.JudgeType = pw::OnlineMarked;
  // made() gives a list that is empty but not null and is written as []. A list left at its
  // default is written as null, as q2.SubGridDetail shows.
  q2.SubjectRange = List<int64_t>::made();
  q2.GridDetail = List<pw::JudgeGridInfo>::made();
  q2.RecResult = List<int64_t>::made();
  q2.RedMark = {pw::MarkInfo{}};

  pw::SubjectResultInfo q3;  // per sub-question lists, one of them empty
  q3.SubjectName = "3";
  q3.JudgeType = pw::HandJudgeMultiGrid;
  q3.ScoreResult = 0.3f;
  q3.SubjectRange = List<int64_t>::made();
  // The second inner list is made on purpose: it has to appear as [] inside the outer list, giving
  // [[{...}],[]].
  q3.SubGridDetail = {List<pw::JudgeGridInfo>{g0}, List<pw::JudgeGridInfo>::made()};
  q3.SubRecResult = {List<int64_t>{1, 2}, List<int64_t>::made()};
  q3.ScoreVersion = {7};

  r.SubjectResult = {q1, q2, q3};
  r.PicAddr = {"a/0.png"};
  r.PicFormat = 1;
  r.StNo = "0012";
  r.StName = "\xe5\xbc\xa0\xe4\xb8\x89";
  r.DpiValue = {1.0254f, 0.99f};
  r.DpiVersion = 1;
  r.AbsenceAxis = {0, 100, 200, 30, 20};
  r.IsAbsenceMarked = 1;
  return r;
}

const char* kFullGolden =
    R"({"ScoreAllResult":12.5,"ScorePosition":[0,826,350],"PageRange":[0,2480,3508,1,2480,3507],)"
    R"("StudentNumber":{"IsRec":1,"Mode":2,"NumberLength":2,"NoDetail":[)"
    R"({"RecResult":3,"X":[10,30],"Y":[5,5],"W":[12,12],"H":[8,8]},)"
    R"({"RecResult":-1,"X":null,"Y":null,"W":null,"H":null}]},)"
    R"("SubjectResult":[)"
    R"({"ScoreResult":2,"FullMarks":4,"SubjectName":"1\u003c2\u003e\u00263","SubjectType":1,"JudgeType":2,)"
    R"("MultiselectionCalcMode":2,"MultiselectionCalcStp":0.1,"SubjectRange":[0,100,200,300,40],)"
    R"("GridDetail":[{"GridRange":[0,110,205,20,12],"Score":1.5},{"GridRange":null,"Score":1000}],)"
    R"("RecResult":[0],"SubGridDetail":null,"SubRecResult":null,)"
    R"("RedMark":[{"RedMarkType":5,"PageName":1,"XYPosition":[120,210],"Msg":"好"}],)"
    R"("HandWritenScore":0,"HandWritenProb":0,"AIConfidenceLevel":2,"ScoreVersion":null,)"
    R"("ExtraTag":[0,400,200,20,20],"ExtraTagResult":1},)"
    R"({"ScoreResult":0,"FullMarks":0,"SubjectName":"2","SubjectType":0,"JudgeType":4,)"
    R"("MultiselectionCalcMode":0,"MultiselectionCalcStp":0,"SubjectRange":[],"GridDetail":[],)"
    R"("RecResult":[],"SubGridDetail":null,"SubRecResult":null,)"
    R"("RedMark":[{"RedMarkType":0,"PageName":0,"XYPosition":null,"Msg":""}],)"
    R"("HandWritenScore":0,"HandWritenProb":0,"AIConfidenceLevel":0,"ScoreVersion":null,)"
    R"("ExtraTag":null,"ExtraTagResult":0},)"
    R"({"ScoreResult":0.3,"FullMarks":0,"SubjectName":"3","SubjectType":0,"JudgeType":10,)"
    R"("MultiselectionCalcMode":0,"MultiselectionCalcStp":0,"SubjectRange":[],"GridDetail":null,)"
    R"("RecResult":null,"SubGridDetail":[[{"GridRange":[0,110,205,20,12],"Score":1.5}],[]],)"
    R"("SubRecResult":[[1,2],[]],"RedMark":null,)"
    R"("HandWritenScore":0,"HandWritenProb":0,"AIConfidenceLevel":0,"ScoreVersion":[7],)"
    R"("ExtraTag":null,"ExtraTagResult":0}],)"
    R"("PicAddr":["a/0.png"],"PicFormat":1,"StNo":"0012","StName":"张三","DpiValue":[1.0254,0.99],)"
    R"("DpiVersion":1,"AbsenceAxis":[0,100,200,30,20],"IsAbsenceMarked":1})";

}  // namespace

// The writer is checked first against the hand-built record, then the reader by writing what it
// read. Comparing text avoids a field-by-field comparison of the nested records.
TEST(ResultJson, FullRecordMatchesGoldenAndReadsBack) {
  EXPECT_EQ(pw::toJson(fullResult()), kFullGolden);

  pw::ResultInfo back;
  // fromJson returns an empty text on success and an error text otherwise. The ASSERT stops the
  // test here, because the checks below index into lists that a failed read may not have filled.
  ASSERT_EQ(pw::fromJson(kFullGolden, back), "");
  EXPECT_EQ(pw::toJson(back), kFullGolden);
  // Spot checks on what a reader needs: null versus [] survive the trip.
  ASSERT_EQ(back.SubjectResult.size(), 3u);
  EXPECT_TRUE(back.SubjectResult[0].SubGridDetail.isNull());
  // isNull() and empty() are separate questions: this list has no elements, yet it must not have
  // become null on the way.
  EXPECT_FALSE(back.SubjectResult[1].GridDetail.isNull());
  EXPECT_TRUE(back.SubjectResult[1].GridDetail.empty());
  EXPECT_TRUE(back.SubjectResult[0].GridDetail[1].GridRange.isNull());
  EXPECT_FALSE(back.SubjectResult[2].SubRecResult[1].isNull());
  EXPECT_EQ(back.SubjectResult[0].SubjectName, "1<2>&3");
  EXPECT_FLOAT_EQ(back.DpiValue[0], 1.0254f);
}

// With nothing set, numbers are written as 0, texts as "" and lists as null, while the nested
// StudentNumber is still written as a full object. No key is left out.
TEST(ResultJson, EmptyRecordWritesZerosAndNulls) {
  EXPECT_EQ(pw::toJson(pw::ResultInfo{}),
            R"({"ScoreAllResult":0,"ScorePosition":null,"PageRange":null,)"
            R"("StudentNumber":{"IsRec":0,"Mode":0,"NumberLength":0,"NoDetail":null},)"
            R"("SubjectResult":null,"PicAddr":null,"PicFormat":0,"StNo":"","StName":"","DpiValue":null,)"
            R"("DpiVersion":0,"AbsenceAxis":null,"IsAbsenceMarked":0})");
  pw::ResultInfo noQuestions;
  noQuestions.SubjectResult = List<pw::SubjectResultInfo>::made();
  EXPECT_NE(pw::toJson(noQuestions).find(R"("SubjectResult":[])"), std::string::npos);
}

// JSON has no form for NaN or infinity, so the writer puts 0 in their place, at the top level and
// inside a list alike. The final read shows that the result is still valid input.
TEST(ResultJson, NonFiniteScoresAreWrittenAsZero) {
  pw::ResultInfo r;
  r.ScoreAllResult = std::numeric_limits<float>::quiet_NaN();
  pw::SubjectResultInfo q;
  q.ScoreResult = std::numeric_limits<float>::infinity();
  r.SubjectResult = {q};
  std::string json = pw::toJson(r);
  // rfind with position 0 can only match at the very start, which makes this a prefix check. The
  // comma in the pattern matters: without it a value such as 0.5 would pass as well.
  EXPECT_EQ(json.rfind(R"({"ScoreAllResult":0,)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("SubjectResult":[{"ScoreResult":0,)"), std::string::npos) << json;
  pw::ResultInfo back;
  EXPECT_EQ(pw::fromJson(json, back), "");
}

TEST(ResultJson, ReadingIgnoresCaseAndUnknownKeysAndKeepsMissingFields) {
  pw::ResultInfo r;
  // Three spellings of keys are mixed here, "Extra" matches no field and has to be skipped with
  // its nested object, and the null for StNo has to leave an empty text.
  ASSERT_EQ(pw::fromJson(R"({"scoreallresult":7.5,"SUBJECTRESULT":[{"subjectname":"9","judgetype":8,)"
                         R"("AIConfidenceLevel":3}],"Extra":{"x":1},"StNo":null})",
                         r),
            "");
  EXPECT_FLOAT_EQ(r.ScoreAllResult, 7.5f);
  ASSERT_EQ(r.SubjectResult.size(), 1u);
  EXPECT_EQ(r.SubjectResult[0].SubjectName, "9");
  EXPECT_EQ(r.SubjectResult[0].JudgeType, pw::AIJudge);
  EXPECT_EQ(r.SubjectResult[0].AIConfidenceLevel, pw::ConfidenceLow);
  EXPECT_TRUE(r.SubjectResult[0].GridDetail.isNull());
  EXPECT_TRUE(r.PageRange.isNull());
  EXPECT_EQ(r.StNo, "");
  // A wrong kind is an error, not a silent zero.
  EXPECT_NE(pw::fromJson(R"({"PicFormat":"1"})", r), "");
  // A number with a fraction is refused in this list, although 1.5 is valid JSON and the other two
  // elements would fit.
  EXPECT_NE(pw::fromJson(R"({"ScorePosition":[0,1.5,2]})", r), "");
}

// Unlike the lists of ResultInfo, a list left at its default is written here as [] and not as
// null. StudentNo, which is never set below, shows the same inside a record.
TEST(ScanRecordsJson, SummaryWritesEmptyListsAsBrackets) {
  pw::ScanBeforePrintInfoArray none;
  EXPECT_EQ(pw::toJson(none), R"({"PageCnt":0,"ScanResult":[]})");

  pw::ScanBeforePrintInfoArray arr;
  arr.PageCnt = 1;
  pw::ScanBeforePrintInfo s;
  s.Id = 1;
  s.Uuid = "12345670";
  s.SimilarityState = 93;
  s.SaveFileName = "R_0_1";
  arr.ScanResult = {s};
  const char* golden = R"({"PageCnt":1,"ScanResult":[{"Id":1,"Uuid":"12345670","StudentNo":[],"PageStartNo":0,)"
                       R"("PageAngle":0,"SimilarityState":93,"SaveFileName":"R_0_1"}]})";
  EXPECT_EQ(pw::toJson(arr), golden);
  pw::ScanBeforePrintInfoArray back;
  ASSERT_EQ(pw::fromJson(golden, back), "");
  EXPECT_EQ(pw::toJson(back), golden);
}

// The default holds six zeros. Reading has to replace them, not append: seven values in the input
// give a size of 7, not 13.
TEST(ScanRecordsJson, QrCodeInfoStartsWithSixZeroPoints) {
  EXPECT_EQ(pw::toJson(pw::QrCodeInfo{}),
            R"({"PointsOut":[0,0,0,0,0,0],"Str":"","QrAtIdx":0,"Alpha1":0,"Alpha2":0,"Alpha3":0})");
  pw::QrCodeInfo q;
  ASSERT_EQ(pw::fromJson(R"({"PointsOut":[100,300,100,100,300,110,96],"Str":"1234","QrAtIdx":1,)"
                         R"("Alpha1":1.4312,"Alpha3":270})",
                         q),
            "");
  EXPECT_EQ(q.PointsOut.size(), 7u);
  EXPECT_EQ(q.QrAtIdx, 1);
  EXPECT_EQ(q.Alpha3, 270);
  EXPECT_FLOAT_EQ(q.Alpha1, 1.4312f);
}
