// Scanning routes: the lists a scan starts from, sheets recorded with their upload addresses,
// their processing (cut-outs of the AI-judged questions) and submission, image-only pairs and
// template downloads.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "codec.h"
#include "crypto.h"
#include "csv.h"
#include "server.h"

namespace ws {

// Takes a scanned sheet from its first record to its submission. record checks the request, writes
// the sheet and returns signed addresses for the client's uploads; process then refuses a sheet
// whose uploads are missing, cuts out its AI-judged questions and marks it processed; submitStatus
// accepts only processed sheets. Pictures go through cutPage, which holds a PixelLease on the
// budget that all requests share while it works on a decoded page. Image-only pairs take a shorter
// way, with two uploads and a submission but no processing.
json Server::record(const httplib::Request& req, const Auth& a, bool union_) {
  json b = parseBody(req);
  if (!b.is_object()) badRequest();
  // Noted before the checks, so the thread's request state holds what was sent even when a check
  // below ends the request; an absent image_uuid and a null one both read as null.
  t_req.hasImage = true;
  t_req.imageUuidSent = b.contains("image_uuid") ? b["image_uuid"] : json(nullptr);
  std::string paper, user, exam;
  if (union_) {
    exam = str(b, "exam_uuid");
    paper = str(b, "paper_uuid");
    needHex(exam);
    needDigits(paper);
    // The paper sent must be the exam's own. The user comes from the caller's Auth here; the other
    // branch takes it from the body and so checks its school.
    if (unionExamPaper(exam, a.school) != paper) badRequest();
    user = a.user;
  } else {
    user = str(b, "user_id");
    paper = str(b, "paper_id");
    needHex(user);
    needDigits(paper);
    userInSchool(user, a.school);
    paperVisible(paper, a.school);
  }
  const json& sections = b.contains("sections") ? b["sections"] : json();
  if (!sections.is_array() || sections.empty() || sections.size() > 8) badRequest();
  // A set, so pages 1, 0, 1 yield two addresses, for page 0 and then page 1.
  std::set<int64_t> pages;
  int64_t section = -1;
  for (const auto& s : sections) {
    if (!s.is_object() || !s.contains("page") || !s["page"].is_number_integer()) badRequest();
    int64_t p = s["page"].get<int64_t>();
    if (p < 0 || p > 7) badRequest();
    pages.insert(p);
    if (s.contains("section") && s["section"].is_number_integer()) section = s["section"].get<int64_t>();
  }
  // The last section given counts. With none given it is still -1, and the request is refused.
  if (section < 0 || section > 99) badRequest();
  const std::optional<std::string> studentNumber = studentNumberOf(b);
  const json answers = b.contains("answers") && b["answers"].is_array() ? b["answers"] : json::array();
  for (const auto& an : answers)
    if (!an.is_object() || !an.contains("number") || !an["number"].is_string() || !an.contains("judge_type") ||
        !an["judge_type"].is_number_integer())
      badRequest();
  int picFormat = b.contains("PicFormat") && b["PicFormat"].is_number_integer() ? b["PicFormat"].get<int>() : 0;
  int absence = b.contains("absence") && b["absence"].is_number_integer() ? b["absence"].get<int>() : 0;

  Tx tx(db_);
  std::string image;
  if (b.contains("image_uuid") && !b["image_uuid"].is_null()) {
    image = str(b, "image_uuid");
    needHex(image);
    Sheet s = sheetOf(image, a.school);
    if (s.paper != paper) badRequest();
    // A re-post keeps the id and hands out fresh addresses: the old uploads are dropped.
    for (const SheetPage& p : db_.sheetPages(image)) {
      std::remove(d_.blobPath(p.blob).c_str());
      db_.dropBlob(p.blob);
    }
    std::remove(d_.blobPath(s.jsonBlob).c_str());
    db_.dropBlob(s.jsonBlob);
    // Last of the drops, since the page rows gave the loop its blob ids. Cut-outs go as well: they
    // were made from the pictures just dropped.
    db_.dropSheetPagesAndCutouts(image);
  } else {
    image = randomHex(16);
  }
  const std::string jsonBlob = d_.newBlob();
  NewSheet sheet;
  sheet.uuid = image;
  sheet.paper = paper;
  sheet.school = a.school;
  sheet.user = user;
  sheet.exam = exam;
  sheet.section = section;
  sheet.studentNumber = studentNumber.value_or("");
  sheet.absence = absence;
  sheet.picFormat = picFormat;
  sheet.answers = answers.dump();
  sheet.jsonBlob = jsonBlob;
  sheet.created = d_.now();
  db_.putSheet(sheet);
  json urls = json::array();
  for (int64_t p : pages) {
    std::string blob = d_.newBlob();
    db_.addSheetPage(image, p, blob);
    urls.push_back({{"url", signedUrl("PUT", blob)}, {"page", p}});
  }
  tx.commit();
  return {{"image_uuid", image}, {"json_url", signedUrl("PUT", jsonBlob)}, {"image_urls", urls}};
}

// A rectangle of a sheet's page that becomes a cut-out of a question.
struct CutBox {
  size_t sheet;  // index into the request's entries
  std::string number;
  // Kept as sent, so a box may reach past the picture; cutPage clips it.
  int64_t page, x, y, w, h;
};

namespace {

// Holds pixels of the budget until it goes.
class PixelLease {
 public:
  // Blocks until the budget has room. The destructor gives the share back on every way out,
  // exceptions included, and copying is barred because a copy would give it back twice.
  PixelLease(PixelBudget& b, long long n) : b_(b), n_(n) { b_.take(n_); }
  ~PixelLease() { b_.give(n_); }
  PixelLease(const PixelLease&) = delete;
  PixelLease& operator=(const PixelLease&) = delete;

 private:
  PixelBudget& b_;
  long long n_;
};

}  // namespace

void PixelBudget::take(long long n) {
  std::unique_lock<std::mutex> g(mu_);
  // With a cap of 100 and 70 in use, a request for 40 waits until use falls to 60. An n above the
  // cap would wait forever; cutPage refuses such pictures first.
  cv_.wait(g, [&] { return used_ + n <= cap_; });
  used_ += n;
}

void PixelBudget::give(long long n) {
  {
    std::lock_guard<std::mutex> g(mu_);
    used_ -= n;
  }
  // Waiters want different amounts, so all are woken: a single wake-up could reach one that still
  // does not fit while another that would fit sleeps on.
  cv_.notify_all();
}

// Cuts the boxes of one page out of its picture: the picture is decoded once, within the
// service's pixel budget, and each cut-out is stored as soon as it is made. Returns the blob of
// each box (empty where nothing could be cut) through `blobs`, and every blob written through
// `written`.
void Server::cutPage(const std::string& sheet, int64_t page, const std::vector<const CutBox*>& boxes,
                     std::map<const CutBox*, std::string>& blobs, std::vector<std::string>& written) {
  std::optional<std::string> pageBlob = db_.sheetPageBlob(sheet, page);
  std::string bytes;
  if (!pageBlob || !d_.readBlob(*pageBlob, bytes)) return;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int w = 0, h = 0;
  // Gets the dimensions ahead of decodePicture, so the share is taken before the memory for the
  // pixels is.
  if (!pw::pictureSize(data, bytes.size(), w, h).empty()) return;
  const long long pixels = static_cast<long long>(w) * h;
  if (pixels > pw::kMaxPicturePixels) return;  // the decoder refuses it too
  // Declared before img, so that img frees its pixels first and only then is the share given back.
  PixelLease lease(pixels_, pixels);
  pw::RgbImage img;
  if (!pw::decodePicture(data, bytes.size(), img).empty() || img.empty()) return;
  bytes.clear();
  bytes.shrink_to_fit();
  for (const CutBox* b : boxes) {
    // On a picture 1000 wide, x 950 with w 100 becomes 950 to 1000, and x -20 with w 50 becomes 0
    // to 30. A box wholly outside ends up empty and is skipped.
    int64_t x0 = std::clamp<int64_t>(b->x, 0, img.width), y0 = std::clamp<int64_t>(b->y, 0, img.height);
    int64_t x1 = std::clamp<int64_t>(b->x + b->w, 0, img.width), y1 = std::clamp<int64_t>(b->y + b->h, 0, img.height);
    if (x1 <= x0 || y1 <= y0) continue;
    std::vector<uint8_t> jpg;
    if (!pw::encodeJpegRegion(img, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                              static_cast<int>(y1 - y0), 85, jpg)
             .empty())
      continue;
    const std::string id = d_.storeBlob(std::string(jpg.begin(), jpg.end()));
    written.push_back(id);
    blobs[b] = id;
  }
}

// Works in stages: check every entry, gather all boxes, cut the pictures, write the rows. One bad
// or incomplete entry therefore refuses the whole request before any picture is decoded.
void Server::process(const json& body, const Auth& a) {
  if (!body.is_array() || body.empty()) badRequest();
  std::vector<Sheet> sheets;
  for (const auto& e : body) {
    if (!e.is_object()) badRequest();
    const std::string paper = str(e, "uuid"), image = str(e, "image_uuid");
    needDigits(paper);
    needHex(image);
    if (e.contains("questions") && !e["questions"].is_array()) badRequest();
    Sheet s = sheetOf(image, a.school);
    if (s.paper != paper) badRequest();
    if (!db_.blobStored(s.jsonBlob)) notComplete();
    if (db_.sheetPagesMissing(image)) notComplete();
    sheets.push_back(s);
  }
  // Every box of the request is counted before any picture is decoded.
  std::vector<CutBox> boxes;
  std::vector<std::set<std::string>> cutQuestions(body.size());  // the network-judged questions of each sheet
  for (size_t i = 0; i < body.size(); ++i) {
    const json answers = effectiveAnswers(sheets[i].uuid);
    for (const auto& q : body[i].value("questions", json::array())) {
      const std::string number = str(q, "number");
      bool judged = false;
      for (const auto& ans : answers)
        judged |= ans.value("number", std::string()) == number && networkJudged(ans.value("judge_type", -1));
      // insert also rejects a repeat, so only the first entry of a question in a sheet counts. A
      // question without usable boxes stays in the set, and its old cut-outs are dropped below.
      if (!judged || !cutQuestions[i].insert(number).second) continue;
      const json range = q.contains("range") ? q["range"] : json();
      if (!range.is_array()) continue;
      // range is a flat list of page, x, y, w, h. Of 12 values, k takes 0 and 5 and the last two
      // are ignored.
      for (size_t k = 0; k + 4 < range.size(); k += 5) {
        int64_t v[5];
        for (int n = 0; n < 5; ++n) v[n] = range[k + n].is_number() ? range[k + n].get<int64_t>() : -1;
        // A value that is not a number reads as -1, which rules the box out as page, width or
        // height. A negative x or y passes, to be clipped later.
        if (v[0] < 0 || v[3] <= 0 || v[4] <= 0) continue;
        boxes.push_back({i, number, v[0], v[1], v[2], v[3], v[4]});
        if (boxes.size() > kMaxCutouts) fail(400, 400006, "裁剪区域过多");
      }
    }
  }
  // Each page is decoded once, however many boxes lie on it; the cut-outs are stored first and
  // their rows written in one transaction, so a failed write leaves the sheets as they were.
  std::map<const CutBox*, std::string> blobs;
  std::vector<std::string> written;
  try {
    for (size_t i = 0; i < body.size(); ++i) {
      std::map<int64_t, std::vector<const CutBox*>> byPage;
      // The pointers serve as keys in blobs, so boxes must not grow or move from here on.
      for (const CutBox& b : boxes)
        if (b.sheet == i) byPage[b.page].push_back(&b);
      for (const auto& [page, onPage] : byPage) cutPage(sheets[i].uuid, page, onPage, blobs, written);
    }
    // Opened only after the cutting, so this transaction is not held open while a page waits for
    // its share of pixels.
    Tx tx(db_);
    for (size_t i = 0; i < body.size(); ++i) {
      // Processing again replaces the cut-outs of the questions sent; those of other questions
      // stay.
      for (const std::string& number : cutQuestions[i]) db_.dropCutouts(sheets[i].uuid, number);
      // Indexes count stored cut-outs only: if the second of three boxes fails, the others get 0
      // and 1.
      std::map<std::string, int> next;
      for (const CutBox& b : boxes) {
        auto it = blobs.find(&b);
        if (b.sheet == i && it != blobs.end()) db_.addCutout(sheets[i].uuid, b.number, next[b.number]++, it->second);
      }
      db_.markProcessed(sheets[i].uuid);
    }
    tx.commit();
  } catch (...) {
    // The blobs were stored before the transaction began, so its rollback does not take them. Each
    // drop has its own catch, so a failed one neither stops the rest nor replaces the error
    // rethrown below.
    for (const std::string& id : written) {
      try {
        d_.dropBlob(id);
      } catch (const std::exception&) {
        // A row that cannot go keeps its file: nothing refers to it, and it is whole.
      }
    }
    throw;
  }
}

// Checks every id before marking the first, so one sheet of another paper or not yet processed
// refuses them all.
void Server::submitStatus(const json& b, const Auth& a, bool union_) {
  if (!b.is_object() || !b.contains("image_ids") || !b["image_ids"].is_array()) badRequest();
  const std::string paper = str(b, "paper_id");
  needDigits(paper);
  if (union_) {
    const std::string exam = str(b, "exam_uuid");
    needHex(exam);
    unionExamPaper(exam, a.school);
  } else {
    const std::string user = str(b, "user_id");
    needHex(user);
    userInSchool(user, a.school);
  }
  paperVisible(paper, a.school);
  const std::vector<std::string> ids = hexIds(b, "image_ids");
  for (const std::string& id : ids) {
    Sheet s = sheetOf(id, a.school);
    if (s.paper != paper) badRequest();
    if (s.processed == 0) notComplete();
  }
  Tx tx(db_);
  for (const std::string& id : ids) db_.markSubmitted(id);
  tx.commit();
}

void Server::listUsers(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json users = json::array();
  for (const Named& u : db_.usersOf(a.school)) users.push_back({{"id", u.id}, {"name", u.name}});
  reply(res, 200, {{"users", users}});
}

void Server::listUnionExams(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  json list = json::array();
  for (const ExamListing& e : db_.examsOf(a.school))
    list.push_back({{"uuid", e.exam}, {"paper_uuid", e.paper}, {"paper_name", e.paperName}});
  reply(res, 200, {{"exam_infos", list}});
}

void Server::listPaperThumbnails(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  int page = intParam(req, "page", 1, 1, 1000000), per = intParam(req, "per_page", 20, 1, 1000);
  const std::vector<PaperListing> all = db_.thirdPartyPapers(a.school);
  json items = json::array();
  // Page 3 of 20 starts at index 40. A page past the end gives no items, while total still counts
  // the whole list.
  for (size_t i = static_cast<size_t>(page - 1) * per; i < all.size() && items.size() < size_t(per); ++i)
    items.push_back({{"uuid", all[i].uuid}, {"paper_name", all[i].name}, {"create_time", isoTime(all[i].created)}});
  reply(res, 200, {{"items", items}, {"total", all.size()}});
}

void Server::recordSheet(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  reply(res, 200, record(req, a, false));
}

void Server::recordUnionSheet(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  reply(res, 200, record(req, a, true));
}

void Server::processSheet(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  process(parseBody(req), a);
  reply(res, 200, json::object());
}

void Server::submitSheets(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  submitStatus(parseBody(req), a, false);
  reply(res, 204, nullptr);
}

void Server::submitUnionSheets(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  submitStatus(parseBody(req), a, true);
  reply(res, 204, nullptr);
}

void Server::startImagePair(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  std::string user = param(req, "user_id");
  const std::string name = param(req, "name");
  if (name != "img.jpg" && name != "img.jpeg" && name != "img.bmp") badRequest();
  // user_id may be empty, and the pair is then stored with an empty user.
  if (!user.empty()) {
    needHex(user);
    userInSchool(user, a.school);
  }
  const std::string uuid = randomHex(16);
  const std::string b0 = d_.newBlob(), b1 = d_.newBlob();
  db_.addPair(uuid, a.school, user, name, b0, b1);
  reply(res, 200, {{"uuid", uuid}, {"signed_urls", {signedUrl("PUT", b0), signedUrl("PUT", b1)}}});
}

// Marks nothing until both pictures of every pair have arrived and each pair is known to belong to
// the caller's school.
void Server::submitImagePairs(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::vector<std::string> ids = hexIds(parseBody(req), "ids");
  for (const std::string& id : ids) {
    std::optional<Pair> p = db_.pair(id);
    if (!p) notFound();
    if (p->school != a.school) forbidden();
    for (const std::string& blob : {p->blob0, p->blob1})
      if (!db_.blobStored(blob)) notComplete();
  }
  for (const std::string& id : ids) db_.markPairSubmitted(id);
  reply(res, 204, nullptr);
}

void Server::listTemplateFiles(const httplib::Request& req, httplib::Response& res, const Auth& a) {
  const std::string paper = req.matches[1].str();
  needDigits(paper);
  paperVisible(paper, a.school);
  std::vector<std::string> keys;
  {
    // Copied under the lock, so the file reads below do not hold up the fault handling that shares
    // the mutex.
    std::lock_guard<std::mutex> g(faultMu_);
    keys = templetKeys_;
  }
  json files = json::array();
  for (const TemplateFile& t : db_.templateFiles(paper)) {
    json f = {{"name", t.name}, {"size", t.size}, {"sha256", t.sha256}, {"signed_url", signedUrl("GET", t.blob)}};
    // A second address per entry, on a copy of the file, so a client's key preference shows in the log.
    for (const std::string& k : keys) {
      std::string bytes;
      if (!d_.readBlob(t.blob, bytes)) continue;
      f[k] = signedUrl("GET", d_.storeBlob(bytes));
    }
    files.push_back(f);
  }
  reply(res, 200, {{"uuid", paper}, {"files", files}});
}

}  // namespace ws
