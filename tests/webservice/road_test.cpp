// Signed addresses, the record -> uploads -> processing -> status road, re-posts, image-only
// pairs, templates and parallel uploads.
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "codec.h"
#include "common.h"
#include "sheetgen.h"

namespace pw::test {
namespace {

namespace fs = std::filesystem;

// mt19937's output is fixed by the C++ standard, so a seed gives the same bytes on every run and
// platform, and a failed comparison can be repeated. Only the low byte of each 32-bit draw is
// kept.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g() & 0xff);
  return s;
}

// Makes a real JPEG of a colour gradient. Calls that differ in shade encode different pixels, so
// two pages of one sheet are not the same picture.
std::string jpegPicture(int w, int h, int shade) {
  pw::RgbImage img;
  img.width = w;
  img.height = h;
  // The cast comes first so that the product is formed in size_t and not in int. The buffer holds
  // four bytes for each pixel.
  img.rgba.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding: with w = 60, pixel x = 5, y = 2 starts at byte (2
      // * 60 + 5) * 4 = 500.
      uint8_t* p = img.rgba.data() + (size_t(y) * w + x) * 4;
      // The mask makes the red ramp wrap at 256, so pictures wider than that repeat it instead of
      // overflowing the byte.
      p[0] = uint8_t((x + shade) & 0xff);
      p[1] = uint8_t(y & 0xff);
      p[2] = uint8_t(shade);
      p[3] = 255;
    }
  std::vector<uint8_t> out;
  pw::encodeJpeg(img, 90, out);
  return std::string(out.begin(), out.end());
}

// Shared start for the road tests: a logged-in teacher, that teacher's id and the uuid of one of
// the papers, which nearly every record body below needs.
class RoadTest : public ServiceTest {
 protected:
  // The base SetUp must come first, since it brings up the service that the login and the two
  // lookups talk to.
  void SetUp() override {
    ServiceTest::SetUp();
    a = wang();
    user = userId(a);
    paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  }
  // The 0 only lets the member be constructed before there is a service; SetUp assigns the
  // logged-in client over it.
  Api a{0};
  std::string user, paper;
};

// The altered and misused attempts all run against one address before its single proper use. The
// final 200 shows that the address itself was good, so each refusal came from what was changed,
// and that the refused attempts did not use it up.
TEST_F(RoadTest, SignedAddressesRefuseTamperingExpiryWrongMethodAndTokens) {
  json rec = a.post("/answerimage/full/url", recordBody(user, paper, "20240101", json::array())).j();
  const std::string url = rec["json_url"];
  ASSERT_NE(url.find("op=put"), std::string::npos);
  // rfind with position 0 can only match at the very start, so this is a prefix test: the address
  // has to point at this service's own port and its blob path.
  ASSERT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(ws.port()) + "/blobs/", 0), 0u);

  std::string tampered = url;
  // Swaps the last character for one that is sure to differ: a '0' becomes '1' and anything else
  // becomes '0'.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(a.signedPut(tampered, "{}").status, 403);
  std::string otherExpiry = url;
  // The 8 is the length of "expires=", so e is the first character of the value.
  size_t e = otherExpiry.find("expires=") + 8;
  // A digit is replaced by another digit, so the address stays well formed and of the same length.
  // What has to be noticed is that the expiry no longer matches the signature.
  otherExpiry[e + 3] = otherExpiry[e + 3] == '9' ? '8' : '9';
  EXPECT_EQ(a.signedPut(otherExpiry, "{}").status, 403);
  EXPECT_EQ(a.signedGet(url).status, 403) << "a PUT address does not read";
  // The address is still valid here, and the expected answer is 400, not 403: the request is
  // refused for the extra header and not for its signature.
  EXPECT_EQ(a.signedPut(url, "{}", {{"Authorization", "Bearer " + a.token}}).status, 400)
      << "a token must never reach storage";
  // Only the content type differs from the accepted call on the next line, which uses the helper's
  // default.
  EXPECT_EQ(a.signedPut(url, "{}", {}, "text/plain").status, 400);
  EXPECT_EQ(a.signedPut(url, "{}").status, 200);

  // Expired after 15 minutes.
  json rec2 = a.post("/answerimage/full/url", recordBody(user, paper, "20240102", json::array())).j();
  // 15 minutes are 900 seconds, so 901 puts the service's clock one second past the limit without
  // a real wait.
  ws.advanceClock(901);
  login(a, "wang", "Wang2024");
  EXPECT_EQ(a.signedPut(rec2["json_url"], "{}").status, 403);
}

// Checks both sides of the size limit: 5 MiB of random bytes have to survive the round trip, and
// one byte over 32 MiB has to be refused.
TEST_F(RoadTest, PicturesOfFiveMegabytesComeBackByteExactAndOversizeIsRefused) {
  // The last argument asks for a single page, so the record hands out one picture address instead
  // of the two seen in the tests that leave it out.
  json rec = a.post("/answerimage/full/url", recordBody(user, paper, "20240101", json::array(), 1)).j();
  const std::string big = randomBytes(5u << 20, 7);
  ASSERT_EQ(a.signedPut(rec["image_urls"][0]["url"], big).status, 200);
  ASSERT_EQ(a.signedPut(rec["json_url"], "{\"a\":1}").status, 200);
  // The reading addresses come from the details request. The ones handed out with the record are
  // for PUT only.
  json details = a.get("/answerimage/" + rec["image_uuid"].get<std::string>() + "/full").j();
  ASSERT_EQ(details["content"]["image_urls"].size(), 1u);
  Reply got = a.signedGet(details["content"]["image_urls"][0]["url"]);
  ASSERT_EQ(got.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(got.body == big);
  EXPECT_EQ(a.signedGet(details["content"]["json_url"]).body, "{\"a\":1}");

  json rec2 = a.post("/answerimage/full/url", recordBody(user, paper, "20240102", json::array(), 1)).j();
  // (32 << 20) + 1 is 33,554,433 bytes, the smallest body above 32 MiB.
  EXPECT_EQ(a.signedPut(rec2["image_urls"][0]["url"], std::string((32u << 20) + 1, 'x')).status, 413);
  // The refused upload left nothing: the address still takes a proper picture.
  EXPECT_EQ(a.signedPut(rec2["image_urls"][0]["url"], "ok").status, 200);
}

// Walks one sheet through the whole road and tries each step too early as well. The order of the
// calls is the test: process answers 409 until the JSON and both pictures are there, status
// answers 409 until process has succeeded, and the list stays empty until status has been
// accepted.
TEST_F(RoadTest, RecordUploadsProcessStatusAndList) {
  // Question 1 has judge type 0, no answer and unknown 1; question 2 has judge type 1 and an
  // answer. The totals expected from the list further down are worked out from these two.
  json answers = json::array({{{"number", "1"}, {"judge_type", 0}, {"answer", ""}, {"unknown", 1}},
                              {{"number", "2"}, {"judge_type", 1}, {"answer", "1"}, {"unknown", 0}}});
  Reply r = a.post("/answerimage/full/url", recordBody(user, paper, "20240101", answers));
  ASSERT_EQ(r.status, 200) << r.body;
  json rec = r.j();
  const std::string image = rec["image_uuid"];
  ASSERT_EQ(rec["image_urls"].size(), 2u);
  EXPECT_EQ(rec["image_urls"][1]["page"], 1);
  json process =
      json::array({{{"uuid", paper},
                    {"image_uuid", image},
                    {"questions", json::array({{{"section", 0}, {"number", "1"}, {"range", {0, 1, 1, 5, 5}}}})}}});
  // Built once and sent twice: refused before processing, accepted after it with nothing changed
  // in the body.
  json status = {{"image_ids", {image}}, {"paper_id", paper}, {"user_id", user}, {"status", 1}};

  EXPECT_EQ(a.post("/answers/images/process", process).status, 409) << "nothing uploaded";
  ASSERT_EQ(a.signedPut(rec["json_url"], "{}").status, 200);
  ASSERT_EQ(a.signedPut(rec["image_urls"][0]["url"], jpegPicture(60, 40, 1)).status, 200);
  // The JSON and the first page are stored at this point, so the missing second page alone has to
  // hold the request back.
  EXPECT_EQ(a.post("/answers/images/process", process).status, 409) << "one picture missing";
  EXPECT_EQ(a.post("/answerimage/full/status", status).status, 409) << "not processed";
  ASSERT_EQ(a.signedPut(rec["image_urls"][1]["url"], jpegPicture(60, 40, 2)).status, 200);
  EXPECT_EQ(a.get("/answerimage/full/list?user_id=" + user + "&paper_id=" + paper).j()["answers_list"].size(), 0u)
      << "not submitted yet";
  EXPECT_EQ(a.post("/answers/images/process", process).status, 200);
  EXPECT_EQ(a.post("/answerimage/full/status", status).status, 204);

  json list = a.get("/answerimage/full/list?user_id=" + user + "&paper_id=" + paper).j()["answers_list"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["student_number"], "20240101");
  ASSERT_EQ(list[0]["content"].size(), 1u);
  EXPECT_EQ(list[0]["content"][0]["image_uuid"], image);
  EXPECT_EQ(list[0]["content"][0]["section"], 0);
  // Question 1 is expected to count here, as judge type 0 without a score, although it was sent
  // with unknown 1. The unknown total on the next line therefore stays 0.
  EXPECT_EQ(list[0]["content"][0]["total_unmanual"], 1);
  EXPECT_EQ(list[0]["content"][0]["total_unknown"], 0);

  // A re-post with the id keeps it and hands out new addresses; the log shows what was sent.
  json again = recordBody(user, paper, "20240101", answers);
  // Apart from this id the body equals the first post, so the id alone makes it a re-post and not
  // a new sheet.
  again["image_uuid"] = image;
  json rec2 = a.post("/answerimage/full/url", again).j();
  EXPECT_EQ(rec2["image_uuid"], image);
  EXPECT_NE(rec2["json_url"], rec["json_url"]);
  EXPECT_NE(rec2["image_urls"][0]["url"], rec["image_urls"][0]["url"]);
  // This address was neither altered nor left to expire; the re-post alone has to end it.
  EXPECT_EQ(a.signedPut(rec["json_url"], "{}").status, 403) << "the old address is gone";
  std::vector<json> sent;
  // The default is the text "absent", so a log entry without the key can be told from one that
  // holds null. The first post, which sent no id, has to be logged as null.
  for (const auto& e : ws.log())
    if (e["path"] == "/answerimage/full/url") sent.push_back(e.value("image_uuid_sent", json("absent")));
  ASSERT_EQ(sent.size(), 2u) << ws.log().dump();
  EXPECT_TRUE(sent[0].is_null());
  EXPECT_EQ(sent[1], image);

  // Someone else's sheet id, or an unknown one, is not taken over.
  json unknown = again;
  // 32 hex characters have the form of a real id, so the answer is 404 for an unknown sheet and
  // not the 400 that a malformed id gets.
  unknown["image_uuid"] = std::string(32, 'e');
  EXPECT_EQ(a.post("/answerimage/full/url", unknown).status, 404);
}

TEST_F(RoadTest, RecordsOfTheWrongShapeAreRefused) {
  // Builds a fresh good body for each call, applies one change and returns the status. No case can
  // inherit damage from another, and the call with an empty change at the end shows that the
  // unchanged body is accepted, so every 400 is due to its one change.
  auto with = [&](const std::function<void(json&)>& change) {
    json b = recordBody(user, paper, "20240101", json::array({{{"number", "1"}, {"judge_type", 0}}}));
    change(b);
    return a.post("/answerimage/full/url", b).status;
  };
  // The text in what is printed when the case fails, since the status alone would not tell which
  // change was let through.
  struct Case {
    const char* what;
    std::function<void(json&)> change;
  } cases[] = {
      {"no sections", [](json& b) { b.erase("sections"); }},
      {"empty sections", [](json& b) { b["sections"] = json::array(); }},
      {"page 8", [](json& b) { b["sections"][0]["page"] = 8; }},
      {"page text", [](json& b) { b["sections"][0]["page"] = "0"; }},
      {"answer not an object", [](json& b) { b["answers"] = {1}; }},
      {"number not a text", [](json& b) { b["answers"][0]["number"] = 1; }},
      {"no judge type", [](json& b) { b["answers"][0].erase("judge_type"); }},
      {"user id of digits", [](json& b) { b["user_id"] = "12345"; }},
      {"paper id of hex", [](json& b) { b["paper_id"] = "abc"; }},
      {"image uuid of digits", [](json& b) { b["image_uuid"] = "1"; }},
  };
  for (const Case& c : cases) EXPECT_EQ(with(c.change), 400) << c.what;
  EXPECT_EQ(a.send("POST", "/answerimage/full/url", nullptr, {}).status, 400) << "no body";
  EXPECT_EQ(a.post("/answers/images/process", json::object()).status, 400);
  // Both ids are well formed, so the number 3 in place of the question array is the thing to
  // refuse: the answer has to be 400 and not one about a missing sheet.
  EXPECT_EQ(a.post("/answers/images/process",
                   json::array({{{"uuid", paper}, {"image_uuid", std::string(32, 'a')}, {"questions", 3}}}))
                .status,
            400);
  // The service goes on after the refusals.
  EXPECT_EQ(with([](json&) {}), 200);
}

// Makes three pairs and leaves the last one without its second page. The submission of all three
// has to fail as a whole, and the same request without the incomplete pair has to pass.
TEST_F(RoadTest, ImageOnlyPairsNeedBothPagesBeforeTheSubmission) {
  // The other names used below differ only in their ending, so the refusal is down to the png
  // type.
  Reply bad = a.get("/anomapaper/paper/url?user_id=" + user + "&name=img.png");
  EXPECT_EQ(bad.status, 400);
  std::vector<std::string> ids;
  for (const char* name : {"img.jpg", "img.jpeg", "img.bmp"}) {
    Reply r = a.get("/anomapaper/paper/url?user_id=" + user + "&name=" + name);
    ASSERT_EQ(r.status, 200) << name;
    json j = r.j();
    ASSERT_EQ(j["signed_urls"].size(), 2u);
    ids.push_back(j["uuid"]);
    EXPECT_EQ(a.signedPut(j["signed_urls"][0], jpegPicture(20, 20, 3)).status, 200);
    // The id has already been added, so the size is 1, 2 and 3 in the three rounds and only the
    // third pair stays without its second page.
    if (ids.size() < 3) {
      EXPECT_EQ(a.signedPut(j["signed_urls"][1], jpegPicture(20, 20, 4)).status, 200);
    }
  }
  EXPECT_EQ(a.get("/anomapaper/paper/url?user_id=&name=img.jpg").status, 200) << "the union road sends no teacher";
  EXPECT_EQ(a.post("/anomapaper/paper/update", {{"status", 1}, {"ids", ids}}).status, 409);
  // Drops the incomplete pair, which is the last one added. The two complete pairs can still be
  // submitted after the 409.
  ids.pop_back();
  EXPECT_EQ(a.post("/anomapaper/paper/update", {{"status", 1}, {"ids", ids}}).status, 204);
}

// Twenty threads each create a record and upload one picture; the main thread then reads
// everything back. Shared data needs no lock, because the vectors have their full size before the
// first thread starts and each thread touches only its own index.
TEST_F(RoadTest, TwentyParallelUploadsLoseNothing) {
  std::vector<std::string> images(20), pictures(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // Lengths run from 200000 to 219000 and the seeds differ too, so a picture stored under the
    // wrong record cannot pass for the right one. It is filled before the thread that reads it
    // starts.
    pictures[i] = randomBytes(200000 + i * 1000, 100 + i);
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      // Each thread works on its own copy of the client, which already carries the login.
      Api c = a;
      // i % 8 + 1 gives the last digit 1 to 8, so threads 0, 8 and 16 all post for student
      // 20240101. Parallel records of one student have to stay apart as well.
      json rec = c.post("/answerimage/full/url",
                        recordBody(user, paper, "2024010" + std::to_string(i % 8 + 1), json::array(), 1))
                     .j();
      // A failure in the thread leaves images[i] empty; the main thread reports it with the index
      // after the join.
      if (!rec.contains("image_uuid")) return;
      if (c.signedPut(rec["image_urls"][0]["url"], pictures[i]).status == 200) images[i] = rec["image_uuid"];
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(images[i].empty()) << i;
    json d = a.get("/answerimage/" + images[i] + "/full").j();
    Reply got = a.signedGet(d["content"]["image_urls"][0]["url"]);
    EXPECT_TRUE(got.body == pictures[i]) << i;
  }
}

// Takes the same steps as an ordinary sheet, but creates and submits the record through the union
// addresses. Processing in between uses the shared request.
TEST_F(RoadTest, UnionExamRecordsGoThroughTheirOwnRequests) {
  json exam = a.get("/unionexam/all/list").j()["exam_infos"][0];
  json body = recordBody(user, exam["paper_uuid"], "20240101", json::array(), 1);
  // The union record names exam_uuid and paper_uuid in place of user_id and paper_id, so the
  // ordinary keys are taken out before the others are set.
  body.erase("user_id");
  body.erase("paper_id");
  body["exam_uuid"] = exam["uuid"];
  body["paper_uuid"] = exam["paper_uuid"];
  Reply r = a.post("/aif/union", body);
  ASSERT_EQ(r.status, 200) << r.body;
  json rec = r.j();
  ASSERT_EQ(a.signedPut(rec["json_url"], "{}").status, 200);
  ASSERT_EQ(a.signedPut(rec["image_urls"][0]["url"], "x").status, 200);
  // An empty question list is valid here; the paper and the image id are enough to process the
  // sheet.
  ASSERT_EQ(
      a.post("/answers/images/process",
             json::array(
                 {{{"uuid", exam["paper_uuid"]}, {"image_uuid", rec["image_uuid"]}, {"questions", json::array()}}}))
          .status,
      200);
  EXPECT_EQ(a.post("/aif/status/union", {{"image_ids", {rec["image_uuid"]}},
                                         {"paper_id", exam["paper_uuid"]},
                                         {"exam_uuid", exam["uuid"]},
                                         {"status", 1}})
                .status,
            204);
  // The east school shares the exam; a school outside it would not.
  Api aduo = api();
  login(aduo, "aduo", "Aduo2024");
  EXPECT_EQ(aduo.get("/unionexam/all/list").j()["exam_infos"].size(), 1u);
}

// A template folder made by the sheet generator, imported with --paper.
class TemplateTest : public ServiceTest {
 protected:
  // Does not call the base SetUp, because the service must be started with the import options, and
  // the folder they name has to be generated first.
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters in place, so this has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/pw-templet.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    gen = tmpl;
    pw::sheetgen::Options o;
    o.seed = 41;
    o.sheets = 0;
    o.pages = 2;
    pw::sheetgen::Truth t;
    ASSERT_EQ(pw::sheetgen::generate(o, gen + "/out", &t), "");
    // generate fills the truth, so the uuid can be read only after it has succeeded.
    uuid = t.Uuid;
    ASSERT_EQ(ws.start({"--paper", gen + "/out/template", "--paper-owner", "li", "--third-party"}), "");
  }
  void TearDown() override {
    ServiceTest::TearDown();
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // tear-down.
    std::error_code ec;
    fs::remove_all(gen, ec);
  }
  std::string gen, uuid;
};

// Compares the service's answer with the folder on disk in both directions: the number of files
// has to match, and each listed name has to exist there with the same bytes.
TEST_F(TemplateTest, TemplateFilesAreByteIdenticalToTheImportedFolder) {
  Api a = wang();
  Reply r = a.get("/templets/" + uuid);
  ASSERT_EQ(r.status, 200) << r.body;
  json j = r.j();
  EXPECT_EQ(j["uuid"], uuid);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(gen + "/out/template")) names.insert(e.path().filename().string());
  ASSERT_EQ(j["files"].size(), names.size());
  for (const auto& f : j["files"]) {
    ASSERT_TRUE(names.count(f["name"])) << f["name"];
    std::ifstream in(gen + "/out/template/" + f["name"].get<std::string>(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Reply got = a.signedGet(f["signed_url"]);
    ASSERT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == ss.str()) << f["name"];
    EXPECT_EQ(f["size"], ss.str().size());
    // Only the form is checked: a SHA-256 digest is 32 bytes, which makes 64 hex characters.
    EXPECT_EQ(f["sha256"].get<std::string>().size(), 64u);
  }
  // The imported paper is li's paper made elsewhere.
  bool listed = false;
  const json thumbs = a.get("/papers/list/thumbnails?page=1&per_page=650").j();
  for (const auto& p : thumbs["items"]) listed |= p["uuid"] == uuid;
  EXPECT_TRUE(listed);

  // A second address key per entry, on its own copy of the file.
  ws.setTempletKeys({"scan_zip_url"});
  // The listing has to be fetched again, as the one above was made before the extra key was set.
  json k = a.get("/templets/" + uuid).j();
  for (const auto& f : k["files"]) {
    ASSERT_TRUE(f.contains("scan_zip_url"));
    // "/blobs/" is 7 characters long, so 39 takes in the 32 that follow it. The two addresses must
    // differ there, in the stored object they name, and not merely in their signature.
    EXPECT_NE(a.pathOf(f["scan_zip_url"]).substr(0, 39), a.pathOf(f["signed_url"]).substr(0, 39));
    EXPECT_EQ(a.signedGet(f["scan_zip_url"]).body, a.signedGet(f["signed_url"]).body);
  }
  // An unknown id made of digits gives 404, while a letter among them makes the id malformed and
  // gives 400.
  EXPECT_EQ(a.get("/templets/1234").status, 404);
  EXPECT_EQ(a.get("/templets/12a4").status, 400);
}

// A generated paper with Hanzi and word questions: their expected answers live in ai_answer
// only, and the AI question list still shows them.
class GeneratedAiPaperTest : public ServiceTest {
 protected:
  void SetUp() override {}  // the test starts the service with its paper
};

// Rebuilds the expected text of each AI question from the generated JSON.txt and compares it with
// what the list request returns, so the layout file is the reference.
TEST_F(GeneratedAiPaperTest, AiQuestionListShowsTheAcceptedTexts) {
  char tmpl[] = "/tmp/pw-templet.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string gen = tmpl;
  pw::sheetgen::Options o;
  o.seed = 43;
  o.sheets = 0;
  o.pages = 1;
  o.judgeTypes = {0, 6, 7, 8};
  pw::sheetgen::Truth t;
  ASSERT_EQ(pw::sheetgen::generate(o, gen + "/out", &t), "");
  ASSERT_EQ(ws.start({"--paper", gen + "/out/template", "--paper-owner", "wang"}), "");
  std::map<std::string, json> accepted;  // number -> ai_answer of every AI question
  std::ifstream in(gen + "/out/template/JSON.txt", std::ios::binary);
  const json layout = json::parse(in);
  for (const auto& sec : layout["sections"])
    for (const auto& q : sec["questions"])
      if (q["judge_type"].get<int>() >= 6) accepted[q["number"]] = q;
  // Without this check a paper with no AI questions would match an empty list and prove nothing.
  ASSERT_FALSE(accepted.empty());

  Api a = wang();
  const json list = a.get("/papers/" + t.Uuid + "/questions?type=1").j();
  ASSERT_EQ(list.size(), accepted.size()) << list.dump();
  for (const auto& q : list) {
    // at throws for a number that is not among the collected questions, so a question that does
    // not belong in the list fails the test here.
    const json& layoutQ = accepted.at(q["number"]);
    // Fill-in questions keep their answer text; the others show their accepted texts.
    std::string want = layoutQ["answer"];
    if (!want.empty()) {
      EXPECT_EQ(q["answer"], want);
      continue;
    }
    // Each entry is a list of alternatives. They are joined with "/" and the entries with "；", so
    // [["a","b"],["c"]] becomes "a/b；c".
    for (const auto& entry : layoutQ["ai_answer"]) {
      std::string alts;
      for (const auto& w : entry) alts += (alts.empty() ? "" : "/") + w.get<std::string>();
      want += (want.empty() ? "" : "；") + alts;
    }
    // Keeps two empty texts from counting as a match on the next line.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(q["answer"], want) << q.dump();
  }
  std::error_code ec;
  fs::remove_all(gen, ec);
}

}  // namespace
}  // namespace pw::test

namespace pw::test {
namespace {

// A generated batch's students and a scan host's output folder as submitted sheets.
class ImportTest : public ServiceTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pw-import.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    gen = tmpl;
    pw::sheetgen::Options o;
    o.seed = 52;
    o.sheets = 3;
    ASSERT_EQ(pw::sheetgen::generate(o, gen + "/paper", &truth), "");
    // The host's output: records/<seq>.json and the paper's job folder with <seq>_<side>.png.
    fs::create_directories(gen + "/out/records");
    fs::create_directories(gen + "/out/" + truth.Uuid);
    const std::string number = truth.Sheets[0].StudentNumber;
    json digits = json::array();
    // One object for each digit of the number, in reading order; subtracting '0' turns the
    // character into its value.
    for (char c : number) digits.push_back({{"RecResult", c - '0'}});
    // Subject 1 has judge type 1 and no recognised result; subject 2 has judge type 0 with a
    // result and the score 2.5. The test expects the first to count as unknown and the second not
    // to count as unmanual.
    json result = {{"StudentNumber", {{"IsRec", 1}, {"NumberLength", number.size()}, {"NoDetail", digits}}},
                   {"SubjectResult",
                    {{{"SubjectName", "1"}, {"JudgeType", 1}, {"RecResult", json::array()}, {"ScoreResult", 0}},
                     {{"SubjectName", "2"}, {"JudgeType", 0}, {"RecResult", {1}}, {"ScoreResult", 2.5}}}},
                   {"PicFormat", 1},
                   {"IsAbsenceMarked", 0}};
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the service starts and imports it.
    std::ofstream(gen + "/out/records/1.json") << result.dump();
    // The contents are plain words and not pictures, so the test can tell the sides apart and see
    // that the bytes come through the import unchanged.
    std::ofstream(gen + "/out/" + truth.Uuid + "/1_0.png", std::ios::binary) << "front";
    std::ofstream(gen + "/out/" + truth.Uuid + "/1_1.png", std::ios::binary) << "back";
    // Started last, because the options name files that have to exist by then.
    ASSERT_EQ(ws.start({"--paper", gen + "/paper/template", "--students-from", gen + "/paper/truth.json",
                        "--import-results", gen + "/out", "--for", "wang"}),
              "");
  }
  void TearDown() override {
    ServiceTest::TearDown();
    std::error_code ec;
    fs::remove_all(gen, ec);
  }
  std::string gen;
  pw::sheetgen::Truth truth;
};

TEST_F(ImportTest, ResultsBecomeSubmittedSheetsOfTheUser) {
  Api a = wang();
  const std::string user = userId(a);
  json list = a.get("/answerimage/full/list?user_id=" + user + "&paper_id=" + truth.Uuid).j()["answers_list"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["student_number"], truth.Sheets[0].StudentNumber);
  EXPECT_EQ(list[0]["content"][0]["total_unknown"], 1);
  EXPECT_EQ(list[0]["content"][0]["total_unmanual"], 0);
  json d = a.get("/answerimage/" + list[0]["content"][0]["image_uuid"].get<std::string>() + "/full").j()["content"];
  ASSERT_EQ(d["image_urls"].size(), 2u);
  // This is the PicFormat of the result file.
  EXPECT_EQ(d["image_urls"][0]["format"], 1);
  EXPECT_EQ(a.signedGet(d["image_urls"][0]["url"]).body, "front");
  EXPECT_EQ(a.signedGet(d["image_urls"][1]["url"]).body, "back");
  // The truth's students joined the first class; the other two are missing.
  const json students = a.get("/students/list/full?force=1").j();
  // Each comparison adds 0 or 1, so 3 means that every generated student is found once in the
  // class list.
  int found = 0;
  for (const auto& s : students["full_list"])
    for (const auto& t : truth.Sheets) found += s["number"] == t.StudentNumber;
  EXPECT_EQ(found, 3);
  json missing = a.get("/answerimage/full/missing/list?paper_uuid=" + truth.Uuid + "&download=0&class_only=0").j();
  // The count starts from sheet 1, because sheet 0 is the one whose result was imported and which
  // is therefore not missing.
  int truthMissing = 0;
  for (const auto& m : missing["missing_list"])
    for (size_t i = 1; i < truth.Sheets.size(); ++i)
      truthMissing += m["student_number"] == truth.Sheets[i].StudentNumber;
  EXPECT_EQ(truthMissing, 2);
}

}  // namespace
}  // namespace pw::test
