// The review requests: lists and counts from the stored records, corrections, AI answers with
// their cut-outs, missing students, score report, marking rules and deletion.
#include <ctime>
#include <set>

#include "codec.h"
#include "common.h"

namespace pw::test {
namespace {

// Drives the review requests of a running web service over HTTP and checks what the lists, reports
// and rules say afterwards. The fixture logs in, finds one paper with its AI-marked question and
// submits three sheets that differ in student number, score and probability; the expected counts
// below all rest on these three. Tests that post a change read the lists again, so the order of
// steps within them matters. The scan time test at the end starts without these sheets and moves
// the service's clock instead.
class ReviewTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    a = wang();
    user = userId(a);
    json p = paperNamed(a, "高一数学周测");
    paper = p["paper_uuid"];
    rule = p["score_rule_uuid"];
    json qs = a.get("/papers/" + paper + "/questions?type=1").j();
    ASSERT_EQ(qs.size(), 1u) << qs.dump();
    ai = qs[0];
    full = ai["score"].get<double>();
    // A full score of 0 would make the right sheet and the two wrong ones look alike, and the
    // right_wrong filter could not be checked.
    ASSERT_GT(full, 0);
    // Three sheets: two students of class 1 and a number that no student has.
    const std::string pic = flatJpeg(80, 60);
    // Two areas of five numbers each, hence two cut-outs per answer. The 30 and 20 of the first
    // area are the width and height that its cut-out must have.
    json range = {0, 10, 10, 30, 20, 1, 0, 0, 8, 8};
    struct S {
      const char* number;
      double score;
      int prob;
    } sheets[] = {{"20240101", full, 1}, {"20240102", 0, 2}, {"99999999", 0, 3}};
    for (const S& s : sheets) {
      // Questions 1 and 2 are both left open but have different judge types, so each sheet counts
      // 1 in total_unknown and 1 in total_unmanual, not 2 in either.
      json answers = json::array({{{"number", "1"}, {"judge_type", 0}, {"answer", ""}, {"unknown", 1}},
                                  {{"number", "2"}, {"judge_type", 1}, {"answer", ""}, {"unknown", 1}},
                                  {{"number", "3"}, {"judge_type", 2}, {"answer", "0"}, {"unknown", 0}},
                                  {{"number", ai["number"]},
                                   {"judge_type", 6},
                                   {"score", s.score},
                                   {"ai_probability", s.prob},
                                   {"answer", ""}}});
      json questions = json::array({{{"section", 0}, {"number", ai["number"]}, {"range", range}}});
      // Kept in the order of the sheets: images[0] has full marks, images[1] belongs to 20240102,
      // and images[2] has the number without a student.
      images.push_back(submitSheet(a, user, paper, s.number, answers, {pic, pic}, questions));
    }
  }
  // The query is appended as it stands, so it must begin with "&". A failed status is reported
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  json aiList(const std::string& query) {
    Reply r =
        a.get("/answerimage/full/ai/list?paper_uuid=" + paper + "&number=" + ai["number"].get<std::string>() + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.j();
  }
  json sheetList() {
    return a.get("/answerimage/full/list?user_id=" + user + "&paper_id=" + paper).j()["answers_list"];
  }
  Api a{0};
  std::string user, paper, rule;
  json ai;
  double full = 0;
  std::vector<std::string> images;
};

TEST_F(ReviewTest, AiAnswersAreFilteredCountedAndCutOut) {
  json all = aiList("&page=1&per_page=10&right_wrong=2&class_uuid=");
  EXPECT_EQ(all["total"], 3);
  // The sheets were sent with ai_probability 1, 2 and 3, which puts one answer in each group.
  EXPECT_EQ(all["probability"], json({{"high", 1}, {"middle", 1}, {"low", 1}}));
  ASSERT_EQ(all["answer_list"].size(), 3u);
  const json& first = all["answer_list"][0];
  EXPECT_EQ(first["image_uuid"], images[0]);
  EXPECT_EQ(first["student_number"], "20240101");
  EXPECT_EQ(first["name"], "张伟");
  // The number 99999999 matches no student, so the answer is listed with a null name rather than
  // left out.
  EXPECT_TRUE(all["answer_list"][2]["name"].is_null());
  EXPECT_EQ(first["answer_info"]["score"], full);
  EXPECT_EQ(first["answer_info"]["ai_probability"], 1);
  // One cut-out per area of the answer, the picture's own pixels.
  ASSERT_EQ(first["url"].size(), 2u);
  Reply cut = a.signedGet(first["url"][0]);
  pw::RgbImage img;
  ASSERT_EQ(pw::decodePicture(reinterpret_cast<const uint8_t*>(cut.body.data()), cut.body.size(), img), "");
  EXPECT_EQ(img.width, 30);
  EXPECT_EQ(img.height, 20);

  // Of the scores full, 0 and 0, right_wrong=1 keeps the one with full marks and 0 keeps the other
  // two; 2, used above, keeps all three.
  EXPECT_EQ(aiList("&page=1&per_page=10&right_wrong=1&class_uuid=")["total"], 1);
  EXPECT_EQ(aiList("&page=1&per_page=10&right_wrong=0&class_uuid=")["total"], 2);
  // The word null selects answers whose student has no class, while an empty class_uuid does not
  // filter at all.
  json unknown = aiList("&page=1&per_page=10&right_wrong=2&class_uuid=null");
  ASSERT_EQ(unknown["total"], 1);
  EXPECT_EQ(unknown["answer_list"][0]["student_number"], "99999999");
  // With class_only=1 the reply is a plain array of classes. Both known students are in the first,
  // so it yields 2 answers and the second yields 0.
  json classes = a.get("/answerimage/full/missing/list?paper_uuid=" + paper + "&download=0&class_only=1").j();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(aiList("&page=1&per_page=10&right_wrong=2&class_uuid=" + classes[0]["uuid"].get<std::string>())["total"],
            2);
  EXPECT_EQ(aiList("&page=1&per_page=10&right_wrong=2&class_uuid=" + classes[1]["uuid"].get<std::string>())["total"],
            0);
  // Three answers at two per page leave only the third for page 2; the total still counts all of
  // them, not just the page.
  json page2 = aiList("&page=2&per_page=2&right_wrong=2&class_uuid=");
  EXPECT_EQ(page2["total"], 3);
  ASSERT_EQ(page2["answer_list"].size(), 1u);
  EXPECT_EQ(page2["answer_list"][0]["image_uuid"], images[2]);

  // The proofreading correction of one question moves the answer to the right ones.
  EXPECT_EQ(
      a.post("/answerimage/full/" + images[1], {{"answers", {{{"number", ai["number"]}, {"score", full}}}}}).status,
      204);
  EXPECT_EQ(aiList("&page=1&per_page=10&right_wrong=1&class_uuid=")["total"], 2);
  EXPECT_EQ(a.get("/answerimage/full/ai/list?paper_uuid=" + paper +
                  "&number=7&page=1&per_page=10&right_wrong=2"
                  "&class_uuid=12")
                .status,
            400)
      << "bad class id";
}

TEST_F(ReviewTest, SheetListCountsFollowTheCorrections) {
  json list = sheetList();
  ASSERT_EQ(list.size(), 3u);
  for (const auto& st : list) {
    EXPECT_EQ(st["content"][0]["total_unknown"], 1);
    EXPECT_EQ(st["content"][0]["total_unmanual"], 1);
  }
  // One correction names another student and settles both open answers: question 1 through
  // unknown_manual, question 2 through unknown. That brings both counters from 1 to 0.
  json body = {{"student_number", "20240103"},
               {"answers",
                {{{"number", "1"}, {"answer", "2"}, {"score", 3}, {"unknown_manual", 0}},
                 {{"number", "2"}, {"answer", "1"}, {"score", 0}, {"unknown", 0}}}}};
  ASSERT_EQ(a.post("/answerimage/full/" + images[2], body).status, 204);
  list = sheetList();
  EXPECT_EQ(list[2]["content"][0]["total_unknown"], 0);
  EXPECT_EQ(list[2]["content"][0]["total_unmanual"], 0);
  EXPECT_EQ(list[2]["content"][0]["comment"]["code"], "20240103");
  EXPECT_EQ(list[2]["student_number"], "99999999") << "the scanned number stays; the correction is the comment";
  json details = a.get("/answerimage/" + images[2] + "/full").j()["content"];
  // The stored answers are keyed by question number, and the corrected values replace those that
  // were submitted.
  EXPECT_EQ(details["infos"]["answers"]["1"]["answer"], "2");
  EXPECT_EQ(details["infos"]["answers"]["1"]["score"], 3);
  EXPECT_EQ(details["infos"]["answers"]["2"]["unknown"], 0);
  EXPECT_TRUE(details["details"].is_array());
  ASSERT_EQ(details["image_urls"].size(), 2u);
  EXPECT_EQ(details["image_urls"][1]["page"], 1);
  EXPECT_EQ(details["image_urls"][1]["format"], 0);
  EXPECT_EQ(a.signedGet(details["json_url"]).body, R"({"SubjectResult":[]})");

  // Missing students: class 1 is covered; its students without a sheet are listed (the corrected
  // number counts as scanned).
  json missing = a.get("/answerimage/full/missing/list?paper_uuid=" + paper + "&download=0&class_only=0").j();
  ASSERT_EQ(missing["class_names"].size(), 1u);
  EXPECT_EQ(missing["class_names"][0]["name"], "高一(1)班");
  std::set<std::string> numbers;
  for (const auto& m : missing["missing_list"]) {
    numbers.insert(m["student_number"]);
    EXPECT_EQ(m["missing_secs"], json::array({0}));
    EXPECT_EQ(m["class_name"], "高一(1)班");
  }
  // 20240101, 20240102 and the corrected 20240103 have sheets, which leaves five students of the
  // class.
  EXPECT_EQ(numbers.size(), 5u);
  EXPECT_FALSE(numbers.count("20240101"));
  EXPECT_FALSE(numbers.count("20240103"));

  // Deleted sheets leave the list; the paper's answer set is taken with 201.
  EXPECT_EQ(a.post("/answerimage/full/list/delete", {{"ids", {images[1]}}}).status, 204);
  // This comes after the check of missing students, because the deleted sheet is the one of
  // 20240102, who would otherwise be listed as missing too.
  EXPECT_EQ(sheetList().size(), 2u);
  EXPECT_EQ(a.get("/answerimage/" + images[1] + "/full").status, 404);
  EXPECT_EQ(a.post("/papers/" + paper + "/answers", {{"image_uuids", {images[0], images[2]}}}).status, 201);
}

// The scores sent from the review page count as a sync: the paper's row gets its time, so the
// desktop offers the report without counting the scores again.
TEST_F(ReviewTest, SubmittedAnswersStampThePapersSyncTime) {
  // A paper is listed for synchronisation only once its rule is saved; without this step syncTime
  // would find no row.
  ASSERT_EQ(a.post("/scorerules/v2/" + rule, {{"mode", 0}, {"paper_uuid", paper}}).status, 204);
  // Searches by the paper's own number, so exactly one row must come back, and asks the service
  // afresh on each call.
  auto syncTime = [&] {
    json list =
        a.get("/scoreinfos/papers/list/v2?search_text=" + paper + "&score_mode=&start=&end=&page=1&per_page=10&order=0")
            .j();
    EXPECT_EQ(list["length"], 1) << list.dump();
    return list["papers"][0]["sync_time"].get<std::string>();
  };
  EXPECT_EQ(syncTime(), "");
  EXPECT_EQ(a.post("/papers/" + paper + "/answers", {{"image_uuids", json::array({"1a2b"})}}).status, 400)
      << "a sheet id is 32 hex digits";
  EXPECT_EQ(syncTime(), "") << "a refused submission stamps nothing";
  EXPECT_EQ(a.post("/papers/" + paper + "/answers", {{"image_uuids", images}}).status, 201);
  // The moment itself differs from run to run, so only the length of the UTC form is compared, 20
  // characters.
  EXPECT_EQ(syncTime().size(), std::string("2026-01-01T00:00:00Z").size());
}

TEST_F(ReviewTest, ScoreReportIsAZipWithOneCsvOfScores) {
  Reply r = a.get("/statistics/" + paper + "/extraexcel");
  ASSERT_EQ(r.status, 200);
  httplib::Client c("127.0.0.1", ws.port());
  // A fresh client that has not logged in: the signed address alone must be enough to fetch the
  // report.
  auto z = c.Get(a.pathOf(r.j()["signed_url"]).c_str());  // no headers at all
  ASSERT_TRUE(z);
  ASSERT_EQ(z->status, 200);
  const std::string& zip = z->body;
  // The fixed part of a ZIP local file header is 30 bytes long, and the file name starts right
  // after it.
  ASSERT_GT(zip.size(), 30u);
  ASSERT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  // ZIP numbers are little-endian. The cast to uint8_t keeps bytes from 0x80 up from turning
  // negative when they are widened.
  auto le16 = [&](size_t o) { return size_t(uint8_t(zip[o])) | size_t(uint8_t(zip[o + 1])) << 8; };
  auto le32 = [&](size_t o) { return le16(o) | le16(o + 2) << 16; };
  // Method 0 means no compression, so the CSV text can be read straight from the archive below.
  EXPECT_EQ(le16(8), 0u) << "stored";
  // The data follows the name and the extra field: with the 10 letters of "scores.csv" it starts
  // at 40 plus the extra length.
  const size_t nameLen = le16(26), extra = le16(28), size = le32(18);
  EXPECT_EQ(zip.substr(30, nameLen), "scores.csv");
  const std::string csv = zip.substr(30 + nameLen + extra, size);
  EXPECT_NE(csv.find("学号,姓名,分卷,总分"), std::string::npos);
  EXPECT_NE(csv.find("20240101,张伟,0,"), std::string::npos);
  EXPECT_NE(csv.find("99999999,,0,0"), std::string::npos);
  size_t lines = 0;
  for (char ch : csv) lines += ch == '\n';
  // The heading and one line for each of the three sheets, the last also ending in a newline.
  EXPECT_EQ(lines, 4u);
}

TEST_F(ReviewTest, MarkingRulesFromUnsetToSynchronised) {
  json rules = a.get("/scorerules/papers/list").j()["papers"];
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0]["config_status"], 0);
  EXPECT_EQ(rules[3]["exam_uuid"].get<std::string>().size(), 32u) << "the union exam";
  json view = a.get("/scorerules/" + rule).j();
  ASSERT_TRUE(view["config_json"]["question_config"].contains("2"));
  std::string liId;
  const json users = a.get("/users/list/u").j();
  for (const auto& u : users["users"])
    if (u["name"] == "李明") liId = u["id"];
  // Question 2 is to be marked by wang and li, in this order; li's id is looked up by name because
  // it is not known beforehand.
  EXPECT_EQ(view["config_json"]["question_config"]["2"]["mark_by"], json::array({user, liId}));
  // Only the union exam is listed for synchronisation before a rule is saved.
  json before = a.get("/scoreinfos/papers/list/v2?search_text=&score_mode=&start=&end=&page=1&per_page=10&order=0").j();
  EXPECT_EQ(before["length"], 1);
  EXPECT_EQ(a.post("/scorerules/v2/" + rule, {{"mode", 0}, {"paper_uuid", "1"}}).status, 400);
  EXPECT_EQ(a.post("/scorerules/v2/" + rule, {{"mode", 0}, {"paper_uuid", paper}}).status, 204);
  json listed = a.get("/scorerules/papers/list").j()["papers"];
  EXPECT_EQ(listed[0]["config_status"], 1);
  json sync = a.get(
                   "/scoreinfos/papers/list/"
                   "v2?search_text=%E6%95%B0%E5%AD%A6&score_mode=&start=&end=&page=1&per_page=10&order=0")
                  .j();
  ASSERT_EQ(sync["length"], 1);
  const json& p = sync["papers"][0];
  EXPECT_EQ(p["paper_uuid"], paper);
  EXPECT_EQ(p["is_admin"], 1);
  EXPECT_EQ(p["score_mode"], 0);
  EXPECT_EQ(p["total_count"], 3);
  EXPECT_EQ(p["sync_time"], "");
  // Fetching the scores is what stamps the sync time: it is empty just above and must be filled in
  // the list read next.
  EXPECT_EQ(a.get("/aif/scores?paper_id=" + paper).status, 200);
  json after = a.get("/scoreinfos/papers/list/v2?search_text=&score_mode=&start=&end=&page=1&per_page=10&order=1").j();
  EXPECT_EQ(after["length"], 2);
  bool synced = false;
  // Looks through all rows, since the test does not rely on where this order puts the paper.
  for (const auto& q : after["papers"])
    synced |= q["paper_uuid"] == paper && !q["sync_time"].get<std::string>().empty();
  EXPECT_TRUE(synced);
  // Two papers at one per page leave exactly one on page 2.
  EXPECT_EQ(a.get("/scoreinfos/papers/list/v2?search_text=&score_mode=&start=&end=&page=2&per_page=1&order=1")
                .j()["papers"]
                .size(),
            1u);
  // The order as the desktop sends it: "desc" and "asc" list the same papers as 0 and 1; other
  // words are refused. A paper is also found by its number.
  const std::string q = "/scoreinfos/papers/list/v2?search_text=&score_mode=&start=&end=&page=1&per_page=10&order=";
  EXPECT_EQ(a.get(q + "desc").j()["papers"], a.get(q + "0").j()["papers"]);
  EXPECT_EQ(a.get(q + "asc").j()["papers"], after["papers"]);
  EXPECT_EQ(a.get(q + "up").status, 400);
  json byNumber = a.get("/scoreinfos/papers/list/v2?search_text=" + paper +
                        "&score_mode=&start=&end=&page=1&per_page=10&order=desc")
                      .j();
  ASSERT_EQ(byNumber["length"], 1);
  EXPECT_EQ(byNumber["papers"][0]["paper_uuid"], paper);
  // li is no admin and owns none of them.
  Api li = api();
  login(li, "li", "Li2024");
  json liList =
      li.get("/scoreinfos/papers/list/v2?search_text=&score_mode=&start=&end=&page=1&per_page=10&order=0").j();
  // The same list seen by another user: is_admin depends on who asks, and was 1 for wang above.
  for (const auto& q : liList["papers"]) EXPECT_EQ(q["is_admin"], 0);

  // Deleting comes last because the checks above need the rule. The paper then drops out of the
  // rule list, from four entries to three.
  EXPECT_EQ(a.del("/scorerules/" + rule).status, 204);
  EXPECT_EQ(a.get("/scorerules/papers/list").j()["papers"].size(), 3u);
  EXPECT_EQ(a.get("/scorerules/" + rule).status, 404);
}

using ScanTimeTest = ServiceTest;

// Seconds since 1970 for a UTC time such as 2026-01-01T00:00:00Z, or -1 when fewer than six
// numbers can be read.
int64_t unixTime(const std::string& iso) {
  std::tm tm{};
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return -1;
  // struct tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would shift them by the time zone of the machine.
  return static_cast<int64_t>(timegm(&tm));
}

TEST_F(ScanTimeTest, APapersScanTimeIsWhenItsFirstSubmittedSheetWasRecorded) {
  Api a = wang();
  const std::string user = userId(a);
  const std::string paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  auto scanTime = [&] { return unixTime(paperNamed(a, "高一数学周测")["create_time"]); };
  const int64_t started = scanTime();
  // Also catches the -1 of an unreadable time, which would make the comparisons below meaningless.
  ASSERT_GT(started, 0);
  const int64_t day = 24 * 3600;
  // Days later the access token has expired: each step logs in again.
  auto later = [&](int64_t seconds) {
    ws.advanceClock(seconds);
    login(a, "wang", "Wang2024");
  };
  later(3 * day);
  // A sheet recorded but never submitted is no scan of the list yet.
  a.post("/answerimage/full/url", recordBody(user, paper, "20240109", json::array(), 1));
  EXPECT_EQ(scanTime(), started);
  later(day);
  submitSheet(a, user, paper, "20240101", json::array(), {"p0"}, json::array());
  const int64_t scanned = scanTime();
  // The clock was moved by 3 days and then 1 more before this first submission. Real seconds pass
  // as well, so the time may be later than exactly 4 days.
  EXPECT_GE(scanned, started + 4 * day) << "the time of the scan, not of the service's start";
  later(day);
  submitSheet(a, user, paper, "20240102", json::array(), {"p0"}, json::array());
  // The second submission comes a day later, so a time taken from the newest sheet would differ
  // here.
  EXPECT_EQ(scanTime(), scanned) << "a later scan keeps the first one's time";
}

}  // namespace
}  // namespace pw::test
