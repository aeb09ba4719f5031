// Hostile input that the worker used to judge as if nothing were wrong, through scanhost and the
// real Pagewright: sides scanned without colour, character boxes painted over, scribbled or
// filled with noise, template values no judge can use, and a template of tens of thousands of
// questions. Each case must give the right record or a refusal with its reason, never a normal
// record with a wrong total.
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "batch_checks.h"
#include "canvas.h"
#include "codec.h"
#include "json.h"
#include "occupancy.h"
#include "page_matrix.h"
#include "scanhost_run.h"
#include "twain_app.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pwtest;
using pw::sheetgen::Options;

// ---------------------------------------------------------------- pictures

// A scanned side as the generator wrote it (a 24-bit BMP), as brightness and colour.
struct Side {
  pw::RgbImage picture;
  std::string error;
};

Side readSide(const std::string& path) {
  Side s;
  s.error = pw::loadPicture(path, s.picture);
  return s;
}

// Brightness of each pixel as a scanner in greyscale mode gives it.
std::vector<uint8_t> brightness(const pw::RgbImage& p) {
  std::vector<uint8_t> out(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(255 - pw::darknessOf(p.rgba[4 * i], p.rgba[4 * i + 1], p.rgba[4 * i + 2]));
  return out;
}

std::string writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return f ? "" : "cannot write " + path;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The side again as an 8-bit BMP through a table of 256 greys, bottom row first: what a scanner
// set to greyscale hands over as a DIB.
std::string writeGreyBmp(const pw::RgbImage& p, const std::string& path) {
  const std::vector<uint8_t> grey = brightness(p);
  const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
  const size_t stride = (w + 3) / 4 * 4, table = 256 * 4, offset = 14 + 40 + table;
  std::vector<uint8_t> b(offset + stride * h, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 10, static_cast<uint32_t>(offset));
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(w));
  put32(b, 22, static_cast<uint32_t>(h));
  b[26] = 1;  // planes
  b[28] = 8;  // bits per pixel
  put32(b, 38, 7874);
  put32(b, 42, 7874);  // 200 dpi
  for (size_t i = 0; i < 256; ++i)
    for (size_t c = 0; c < 3; ++c) b[54 + 4 * i + c] = static_cast<uint8_t>(i);
  for (size_t y = 0; y < h; ++y) std::memcpy(&b[offset + (h - 1 - y) * stride], &grey[y * w], w);
  return writeFile(path, b);
}

std::string writeGreyJpeg(const pw::RgbImage& p, const std::string& path) {
  std::vector<uint8_t> out;
  if (std::string err = pw::encodeJpegGray(brightness(p).data(), p.width, p.height, 90, out); !err.empty()) return err;
  return writeFile(path, out);
}

// ---------------------------------------------------------------- records

struct Line {
  std::string seq, student;
  int similarity = -1;
  double total = NAN;
  bool unjudged = false;
};

Line parse(const std::string& text) {
  std::istringstream in(text);
  Line l;
  std::string key, sim, total;
  in >> l.seq >> key >> sim >> l.student >> total;
  l.similarity = std::atoi(sim.c_str());
  l.total = total == "-" ? NAN : std::atof(total.c_str());
  l.unjudged = text.find(" not judged") != std::string::npos;
  return l;
}

// Judge types whose questions the generator marks with the teacher's red pen.
const std::set<int64_t> kRedMarked = {0, 10, 11, 12, 13};

// ---------------------------------------------------------------- sides without colour

struct ColourCase {
  const char* name;
  bool dib;  // the sides travel as DIBs (JPEG compression refused), the grey ones of 8 bits
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourlessSides : public testing::TestWithParam<ColourCase> {};

// Sheet 2 comes from a scanner set to greyscale: its score cells, strokes over blanks and
// hand-written scores cannot be read, so they are not judged, at the lowest confidence, and the
// sheet is abnormal; its choices are judged as usual. The other sheets are not touched.
TEST_P(ColourlessSides, MarksThatCannotBeSeenAreNotJudged) {
  const ColourCase& c = GetParam();
  const std::string dir =
      (fs::temp_directory_path() / ("pw_colourless_" + std::string(c.name) + "_" + std::to_string(getpid()))).string() +
      "/";
  fs::remove_all(dir);
  fs::create_directories(dir + "work");
  Options o = feederBatch(761, {0, 1, 2, 10, 11, 12, 13}, {1, 2, 1, 1, 1, 1, 1});
  o.sheets = 3;
  o.digitNnPara = dir + "work";  // the teacher's digits read back under this parameter set
  pw::sheetgen::Truth truth;
  ASSERT_EQ(pw::sheetgen::generate(o, dir + "gen/", &truth), "");
  const std::string templates = dir + "templates/";
  fs::create_directories(templates);
  fs::rename(dir + "gen/template", templates + truth.Uuid);

  constexpr size_t kGreySheet = 1;
  json pages = json::array();
  for (size_t sheet = 0; sheet < truth.Sheets.size(); ++sheet)
    for (const auto& side : truth.Sheets[sheet].Sides) {
      const std::string from = truth.ScanFolder + side.File;
      std::string to = dir + std::to_string(pages.size() + 1) + ".bmp";
      if (sheet == kGreySheet) {
        const Side s = readSide(from);
        ASSERT_EQ(s.error, "");
        if (!c.dib) to = dir + std::to_string(pages.size() + 1) + ".jpg";
        ASSERT_EQ(c.dib ? writeGreyBmp(s.picture, to) : writeGreyJpeg(s.picture, to), "");
      } else {
        fs::copy_file(from, to);
      }
      pages.push_back(to);
    }
  json source = {{"productName", "Greyscale"}, {"manufacturer", "Test Maker"}, {"pages", pages}};
  if (c.dib) source["refuse"] = {{{"cap", 0x0100}, {"value", 6}}};  // ICAP_COMPRESSION JPEG
  twtest::writeJson(dir + "twain.json", {{"log", dir + "calls.jsonl"}, {"sources", {source}}});

  const pw::test::Road road = pw::test::runScanhost(
      SCANHOST_PATH, dir, "run", {"--templates", templates, "--scanner", "--workdir", dir + "work"},
      {{"PW_MSG_NAMESPACE", std::string("colourless-") + c.name + "-" + std::to_string(getpid())},
       {"PW_TWAIN_CONFIG", dir + "twain.json"}});
  EXPECT_EQ(road.exitCode, 0) << road.log;
  ASSERT_EQ(road.lines.size(), truth.Sheets.size()) << road.log;

  std::map<std::string, size_t> sheetOf;
  for (size_t i = 0; i < truth.Sheets.size(); ++i) sheetOf[truth.Sheets[i].StudentNumber] = i;
  std::set<size_t> seen;
  for (const std::string& text : road.lines) {
    SCOPED_TRACE(text);
    const Line l = parse(text);
    ASSERT_FALSE(l.unjudged);
    ASSERT_EQ(sheetOf.count(l.student), 1u);
    const size_t sheet = sheetOf.at(l.student);
    EXPECT_TRUE(seen.insert(sheet).second);
    const auto& t = truth.Sheets[sheet];
    if (sheet != kGreySheet) {
      EXPECT_GE(l.similarity, 50);
      EXPECT_FLOAT_EQ(l.total, t.TotalScore);
      continue;
    }
    // The desk shows the sheet abnormal.
    EXPECT_EQ(l.similarity, 0);
    auto rec = road.records.find(l.seq.substr(l.seq.find('_')));
    ASSERT_NE(rec, road.records.end());
    pw::ResultInfo r;
    ASSERT_EQ(pw::fromJson(rec->second, r), "");
    float total = 0;
    for (const auto& q : t.Questions) {
      SCOPED_TRACE("question " + q.Number + ", judge type " + std::to_string(q.JudgeType));
      const pw::SubjectResultInfo* got = findQuestion(r, q.Number);
      ASSERT_NE(got, nullptr);
      if (kRedMarked.count(q.JudgeType) == 0) {
        EXPECT_FLOAT_EQ(got->ScoreResult, q.Score);
        total += q.Score;
        continue;
      }
      EXPECT_EQ(got->ScoreResult, 0.0f);
      EXPECT_EQ(got->AIConfidenceLevel, pw::ConfidenceLow);
      EXPECT_TRUE(got->RecResult.empty() && got->SubRecResult.empty());
      ASSERT_EQ(got->RedMark.size(), 1u);
      EXPECT_EQ(got->RedMark[0].RedMarkType, pw::MarkNone);
      EXPECT_NE(got->RedMark[0].Msg.find("without colour"), std::string::npos);
    }
    EXPECT_FLOAT_EQ(r.ScoreAllResult, total);
    EXPECT_FLOAT_EQ(l.total, total);
  }
  EXPECT_EQ(seen.size(), truth.Sheets.size());
  // One line per unjudged question names it and the reason.
  EXPECT_EQ(occurrences(road.log, "was scanned without colour"), kRedMarked.size()) << road.log;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scanner, ColourlessSides,
                         testing::Values(ColourCase{"grey_jpeg", false}, ColourCase{"grey_dib", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- boxes without a character

// What a student leaves in a character box in place of writing: every box of the question
// painted black over its rules, scribbled across, or filled with dark specks.
enum class Blot { kPainted, kScribbled, kNoise };

pw::sheetgen::Shapes blotShapes(Blot how, double x, double y, double w, double h, std::mt19937& rng) {
  using pw::sheetgen::Shape;
  pw::sheetgen::Shapes out;
  const auto ink = pw::sheetgen::kPencil;
  const float x0 = static_cast<float>(x + 2), y0 = static_cast<float>(y + 2);
  const float x1 = static_cast<float>(x + w - 2), y1 = static_cast<float>(y + h - 2);
  switch (how) {
    case Blot::kPainted: {
      // The paint runs a little past the rules: the box's cut then keeps a solid block with a
      // bare margin where the rules were wiped, less than most of the cut.
      const float m = 1.5f;
      out.push_back(Shape{Shape::kBox, static_cast<float>(x) - m, static_cast<float>(y) - m,
                          static_cast<float>(x + w) + m, static_cast<float>(y + h) + m, 1, pw::sheetgen::Rgb{0, 0, 0}});
      break;
    }
    case Blot::kScribbled:
      for (float d = -(y1 - y0); d < x1 - x0; d += 3.0f) {
        out.push_back(Shape{Shape::kSegment, x0 + std::max(d, 0.0f), y0 + std::max(-d, 0.0f),
                            std::min(x1, x0 + d + (y1 - y0)), std::min(y1, y0 + (x1 - x0) - d), 1.2f, ink});
        out.push_back(Shape{Shape::kSegment, x1 - std::max(d, 0.0f), y0 + std::max(-d, 0.0f),
                            std::max(x0, x1 - d - (y1 - y0)), std::min(y1, y0 + (x1 - x0) - d), 1.2f, ink});
      }
      break;
    case Blot::kNoise: {
      std::uniform_real_distribution<float> ux(x0, x1), uy(y0, y1);
      for (int i = 0; i < 260; ++i) {
        const float cx = ux(rng), cy = uy(rng);
        out.push_back(Shape{Shape::kDisc, cx, cy, cx + 1.2f, cy + 1.2f, 1, ink});
      }
      break;
    }
  }
  return out;
}

// Draws over every character box of the sheet's fill-in questions, on the side that holds it.
// Returns "" or what went wrong; `how` gives each question its kind of blot.
std::string blotBoxes(const ScannedBatch& b, const pw::sheetgen::SheetTruth& sheet,
                      const std::map<std::string, Blot>& how) {
  const pw::ReadAxisResult layout = readPaperLayout(b);
  if (layout.status != 0 || layout.table.empty()) return "the layout does not read";
  const pw::HwAxisInfo& axis = layout.table.begin()->second;
  std::mt19937 rng(17);
  for (const auto& side : sheet.Sides) {
    const std::string path = b.pictures + side.File;
    Side s = readSide(path);
    if (!s.error.empty()) return s.error;
    pw::sheetgen::Canvas canvas(s.picture.width, s.picture.height);
    for (size_t i = 0; i < canvas.rgb.size() / 3; ++i)
      for (size_t k = 0; k < 3; ++k) canvas.rgb[3 * i + k] = s.picture.rgba[4 * i + k];
    for (size_t p = 0; p < side.Pages.size(); ++p) {
      const auto& a = side.Affine[p];
      const pw::sheetgen::Affine toScan{a[0], a[1], a[2], a[3], a[4], a[5]};
      for (const auto& [number, kind] : how) {
        const pw::subAxisInfo& q = axis.SubAxisDB.at(number);
        std::vector<int64_t> boxes = q.subAnswerAxis;
        for (const auto& blank : q.AIAnswer_axis) boxes.insert(boxes.end(), blank.begin(), blank.end());
        for (size_t g = 0; g + 5 <= boxes.size(); g += 5) {
          if (boxes[g] != side.Pages[p]) continue;
          pw::sheetgen::draw(canvas,
                             blotShapes(kind, static_cast<double>(boxes[g + 1]), static_cast<double>(boxes[g + 2]),
                                        static_cast<double>(boxes[g + 3]), static_cast<double>(boxes[g + 4]), rng),
                             toScan);
        }
      }
    }
    if (std::string err = pw::sheetgen::writeBmp(canvas, path); !err.empty()) return err;
  }
  return "";
}

// A box painted over, scribbled across or filled with noise holds no character, whatever the
// networks say about it: its question scores 0 at the lowest confidence, through the judges' own
// cut of the box, and every other sheet keeps its truth.
TEST(BlottedBoxes, ScoreNothingAtTheLowestConfidence) {
  Options o = feederBatch(263, {6, 7}, {3, 3});
  o.sheets = 3;
  constexpr size_t kBlotted = 0;
  std::map<std::string, Blot> how;
  ScanSetup setup;
  setup.workdir = true;
  setup.prepare = [](const std::string& dir) {
    for (auto net : {pw::nnkit::Net::kDigit, pw::nnkit::Net::kLetter, pw::nnkit::Net::kHanzi})
      if (std::string err = pw::nnkit::writeOccupancyParams(net, dir); !err.empty()) return err;
    return std::string();
  };
  setup.alter = [&](const ScannedBatch& b) {
    // Questions without a teacher's tick: a tick decides the question before its boxes are read.
    const Blot kinds[] = {Blot::kPainted, Blot::kScribbled, Blot::kNoise};
    for (const auto& q : b.truth.Sheets[kBlotted].Questions)
      if (q.Cells.empty() || q.JudgeType == 7) how[q.Number] = kinds[how.size() % 3];
    return blotBoxes(b, b.truth.Sheets[kBlotted], how);
  };
  std::string error;
  auto b = scanGeneratedBatch("blotted", o, error, setup);
  ASSERT_TRUE(b) << error;
  ASSERT_GE(how.size(), 4u) << "the batch holds questions of both types to blot";
  ASSERT_TRUE(everySheetCameBack(*b));
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordOfEveryQuestion(s));
    SCOPED_TRACE(sheetTrace(s));
    const bool blotted = s.truth == &b->truth.Sheets[kBlotted];
    float total = 0;
    for (const auto& q : s.truth->Questions) {
      SCOPED_TRACE("question " + q.Number + ", judge type " + std::to_string(q.JudgeType));
      const pw::SubjectResultInfo* got = findQuestion(s.result, q.Number);
      ASSERT_NE(got, nullptr);
      if (!blotted || how.count(q.Number) == 0) {
        EXPECT_FLOAT_EQ(got->ScoreResult, q.Score);
        EXPECT_EQ(got->AIConfidenceLevel, q.Level);
        total += q.Score;
        continue;
      }
      EXPECT_EQ(got->ScoreResult, 0.0f);
      EXPECT_EQ(got->AIConfidenceLevel, pw::ConfidenceLow);
    }
    EXPECT_FLOAT_EQ(s.result.ScoreAllResult, total);
  }
  EXPECT_GE(occurrences(b->log, "no character in the box:"), how.size()) << b->log;
}

// ---------------------------------------------------------------- template values

// Rewrites the template's JSON.txt through `change` (its one section's first question of the
// judge type given, and the section).
std::string changeTemplate(const ScannedBatch& b, int64_t judgeType,
                           const std::function<void(json& section, json& question)>& change) {
  const std::string path = b.templates + b.truth.Uuid + "/JSON.txt";
  json layout = json::parse(readText(path), nullptr, false);
  if (layout.is_discarded()) return "JSON.txt does not parse";
  json& section = layout["sections"][0];
  for (json& q : section["questions"])
    if (q["judge_type"] == judgeType) {
      change(section, q);
      std::ofstream(path, std::ios::trunc) << layout.dump();
      return "";
    }
  return "no question of judge type " + std::to_string(judgeType);
}

struct TemplateCase {
  const char* name;
  int64_t judgeType;
  std::function<void(json& section, json& question)> change;
  const char* said;  // what the refusal's log line says
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class TemplateValues : public testing::TestWithParam<TemplateCase> {};

// The paper is refused and each of its sheets comes back not judged, the reason in the log.
TEST_P(TemplateValues, RefuseThePaperWithTheirReason) {
  const TemplateCase& c = GetParam();
  Options o = feederBatch(787, {0, 1, 5, 10}, {1, 1, 1, 1});
  o.sheets = 2;
  ScanSetup setup;
  setup.alter = [&](const ScannedBatch& b) { return changeTemplate(b, c.judgeType, c.change); };
  std::string error;
  auto b = scanGeneratedBatch(std::string("template-") + c.name, o, error, setup);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(b->exitCode, 4) << b->log;
  ASSERT_EQ(b->sheets.size(), b->truth.Sheets.size()) << b->log;
  for (const ScannedSheet& s : b->sheets)
    EXPECT_NE(s.line.find(" not judged"), std::string::npos) << "a normal record from a refused template: " << s.line;
  EXPECT_NE(b->log.find(c.said), std::string::npos) << b->log;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, TemplateValues,
    testing::Values(TemplateCase{"judge_type_99", 1, [](json&, json& q) { q["judge_type"] = 99; }, "has judge type 99"},
                    TemplateCase{"cell_score_3_4e38", 0, [](json&, json& q) { q["check_cells_score"][1] = 3.4e38; },
                                 "check_cells_score 3.4e+38"},
                    TemplateCase{"grid_in_answer_1e999", 5, [](json&, json& q) { q["answer"] = "1e999"; },
                                 "grid-in answer \"1e999\" is no finite number"},
                    TemplateCase{"cut_cell_list", 1,
                                 [](json&, json& q) {
                                   q["check_cells_axis"].erase(q["check_cells_axis"].size() - 1);
                                   q["check_cells_count"] = 0;
                                 },
                                 "check_cells_axis holds"},
                    TemplateCase{"cell_of_no_width", 0, [](json&, json& q) { q["check_cells_axis"][3] = 0; },
                                 "check_cells_axis box 0 measures 0 x"},
                    TemplateCase{"one_number_twice", 10,
                                 [](json& sec, json& q) {
                                   for (json& other : sec["questions"])
                                     if (other["judge_type"] == 1) other["number"] = q["number"];
                                 },
                                 "is numbered twice"},
                    TemplateCase{"negative_student_count", 1,
                                 [](json& sec, json&) { sec["student_number_count"] = -8; },
                                 "student_number_count is -8"},
                    TemplateCase{"cell_off_the_page", 0,
                                 [](json&, json& q) {
                                   q["check_cells_axis"][1] = 790;
                                   q["check_cells_axis"][3] = 60;
                                 },
                                 "check cell [0 790"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- many questions

// Address space of the scan's processes, inherited by scanhost and Pagewright: ample for a run
// on the work pool, far too little for a thread (and its stack) per question.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t bytes) {
    getrlimit(RLIMIT_AS, &old_);
    rlimit l = old_;
    l.rlim_cur = std::min(bytes, old_.rlim_max);
    set_ = setrlimit(RLIMIT_AS, &l) == 0;
  }
  ~AddressSpaceLimit() {
    if (set_) setrlimit(RLIMIT_AS, &old_);
  }
  bool set() const { return set_; }

 private:
  rlimit old_{};
  bool set_ = false;
};

// A template of 20,000 more questions (marked online: nothing to measure) is judged on the
// bounded pool: every sheet gets its record with every question.
TEST(ManyQuestions, TwentyThousandQuestionsAreJudgedOnTheBoundedPool) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  constexpr int kExtra = 20000;
  Options o = feederBatch(811, {0, 1, 2}, {1, 2, 1});
  o.sheets = 2;
  ScanSetup setup;
  setup.alter = [&](const ScannedBatch& b) {
    return changeTemplate(b, 1, [&](json& sec, json&) {
      for (int i = 0; i < kExtra; ++i)
        sec["questions"].push_back({{"number", "x" + std::to_string(i)}, {"judge_type", 4}, {"score", 1}});
    });
  };
  setup.timeout = 600;
  std::string error;
  std::unique_ptr<ScannedBatch> b;
  {
    const AddressSpaceLimit limit(rlim_t{32} << 30);
    ASSERT_TRUE(limit.set());
    b = scanGeneratedBatch("many-questions", o, error, setup);
  }
  ASSERT_TRUE(b) << error;
  ASSERT_TRUE(everySheetCameBack(*b));
  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordReadBack(s));
    SCOPED_TRACE(sheetTrace(s));
    EXPECT_EQ(s.result.SubjectResult.size(), s.truth->Questions.size() + kExtra);
    EXPECT_FLOAT_EQ(s.result.ScoreAllResult, s.truth->TotalScore);
  }
}

}  // namespace
