/*
 * Generates a paper with known ground truth, registers its scanned sheets stage by stage against
 * the models, and measures how far the results lie from that truth. makePaper fills a Paper's
 * tables, loadSheet turns one sheet's pictures into page matrices with the paper code located,
 * registerSheet runs scaling, matching and correction, and measure compares the outcome with the
 * generator's figures. The Paper is shared state: its para tables carry on from sheet to sheet, so
 * the order in which sheets are registered matters. The band count is read from the paper's
 * context in each stage and must be set before makePaper.
 */
#include "reg_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "bands.h"
#include "codec.h"
#include "geometry.h"
#include "layout.h"
#include "log.h"
#include "model_gen.h"
#include "model_tables.h"
#include "page_matrix.h"
#include "qr_search.h"
#include "sheet_prep.h"

namespace regtest {

using namespace pw;

// mkdtemp overwrites the X characters in place, so the pattern is copied into a writable buffer
// with its own terminator. When no folder can be made, path_ stays empty, which makePaper reports
// as an error and the destructor takes as nothing to remove.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pw_registration_XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* made = ::mkdtemp(buf.data());
  path_ = made != nullptr ? std::string(made) + "/" : std::string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // With an error_code, a folder that cannot be removed is ignored instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Returns an empty string on success, otherwise a message; a failure part way leaves the tables
// filled so far in out.
std::string makePaper(const sheetgen::Options& options, Paper& out) {
  if (out.dir.path().empty()) return "no temporary folder";
  std::string err = sheetgen::generate(options, out.dir.path() + "out", &out.truth);
  if (!err.empty()) return "generate: " + err;
  ConfigurePara cfg;
  DefaultConfig(cfg);
  MultiCaseNum initCount;  // the tests choose the band count themselves: RecogInit's is not kept
  RecogInitResult init = RecogInit(cfg, initCount);
  out.para = std::move(init.para);
  out.constant = init.constant;
  out.para.RecogMode = 0;
  const std::string folder = out.truth.TemplateFolder;
  ReadAxisResult axis = ReadAxis(folder + "JSON.txt", folder + "JSON_PIC_CARD.txt");
  if (axis.status != 0) return "layout files could not be read";
  // Layout and save entries are entered for the whole paper first, because ModelGenMain is handed
  // para and looks up its paper by key there. HwAxisDB gets its own copy of the layout.
  for (auto& [key, layout] : axis.table) {
    out.para.HwAxisDB[key] = std::make_shared<HwAxisInfo>(layout);
    HwSaveInfo save;
    save.ModelDataPath = folder;
    save.RandID = "test";
    out.para.HwSaveDB[key] = save;
  }
  for (auto& [key, layout] : axis.table) {
    ModelGenResult r = ModelGenMain(out.para, out.constant, key, out.context.multiCaseNum.get());
    if (r.status != 0) return "model of " + key + " could not be built";
    out.para.HwModelDB[key] = r.model;
  }
  return {};
}

// Lists of unequal length are cut to the shorter one: five xs with three ys store three points.
// The set covers its new block from offset 0, so sets added here never share a block.
void addSet(FeatureTable& table, int k0, int k1, int k2, const std::vector<uint16_t>& xs,
            const std::vector<uint16_t>& ys, std::array<uint16_t, 4> range) {
  const size_t n = std::min(xs.size(), ys.size());
  const uint32_t block = table.addBlock(n);
  std::copy(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n), table.blockX(block));
  std::copy(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(n), table.blockY(block));
  table.add(SetKey{k0, k1, k2}, block, 0, static_cast<uint32_t>(n), range);
}

// Enters a ready-made model without layout files or model generation. The layout holds nothing but
// its page count, and entries already under the key are replaced.
void putPaper(SystemParaInfo& para, const std::string& key, std::shared_ptr<HwModelInfo> model, int64_t pageNum) {
  auto layout = std::make_shared<HwAxisInfo>();
  layout->pageNum = pageNum;
  para.HwAxisDB[key] = layout;
  para.HwModelDB[key] = std::move(model);
  para.HwSaveDB[key] = HwSaveInfo{};
}

namespace {

// The paper code's quarter turn and skew as the recognition run reads them from the finder
// centres (bottom-left, top-left, top-right): the quadrant of their centre gives the turn,
// the two edges from the top-left centre the skew.
void codeTurnAndSkew(const std::vector<float>& p, int width, int height, int64_t& alpha3, float& alpha1) {
  const float x0 = p[0], y0 = p[1], x1 = p[2], y1 = p[3], x2 = p[4], y2 = p[5];
  const int cx = static_cast<int>((x0 + x1 + x2) / 3.0f), cy = static_cast<int>((y0 + y1 + y2) / 3.0f);
  // In each branch the divisor is the edge's long component, so a small skew gives a ratio near
  // zero. Upright example in a 1000 by 1400 picture: centres (90,200), (100,100), (200,110)
  // average to (130,136), so alpha3 is 0; both edges give atan(10/100), and alpha1 is about 5.7
  // degrees. A centre exactly on a middle line counts as right or lower.
  auto angle = [](float num, float den) { return std::atan(static_cast<double>(num) / static_cast<double>(den)); };
  double a = 0, b = 0;
  if (cx < width / 2 && cy < height / 2) {
    alpha3 = 0;
    a = angle(x1 - x0, y0 - y1);
    b = angle(y2 - y1, x2 - x1);
  } else if (cx < width / 2) {
    alpha3 = 270;
    a = angle(y0 - y1, x0 - x1);
    b = angle(x2 - x1, y1 - y2);
  } else if (cy < height / 2) {
    alpha3 = 90;
    a = angle(y1 - y0, x1 - x0);
    b = angle(x1 - x2, y2 - y1);
  } else {
    alpha3 = 180;
    a = angle(x0 - x1, y1 - y0);
    b = angle(y1 - y2, x1 - x2);
  }
  alpha1 = static_cast<float>((a * 180.0 / M_PI + b * 180.0 / M_PI) / 2.0);
}

}  // namespace

// Any side that fails ends the load, so positions in out.sides match those in the truth's Sides
// and QrAtIdx can be compared with the generated code side.
std::string loadSheet(const Paper& paper, size_t sheetIndex, Sheet& out) {
  if (sheetIndex >= paper.truth.Sheets.size()) return "no such sheet";
  const sheetgen::SheetTruth& t = paper.truth.Sheets[sheetIndex];
  out = Sheet{};
  const int bands = paper.context.multiCaseNum.get();
  for (const sheetgen::SideTruth& side : t.Sides) {
    RgbImage img;
    std::string err = loadPicture(paper.truth.ScanFolder + side.File, img);
    if (!err.empty()) return side.File + ": " + err;
    GrayStats st = ReadJpgSta(img, bands);
    out.sides.push_back(
        DriverFigOp(img.rgba, PixelLayout::Rgba, std::move(st.gray), std::move(st.hist), st.width, st.height, bands));
    if (out.sides.back().empty()) return side.File + ": no page matrix";
  }
  // The first side with a readable paper code wins and later sides are not searched.
  for (size_t i = 0; i < out.sides.size(); ++i) {
    const SrcMatrixInfo& s = out.sides[i];
    QrSearchResult q = QrSearch(s.SrcGrayMatrix, s.Width, s.Height, 0, 1, 2, false);
    if (q.paperKey.empty()) continue;
    out.paper.PointsOut = q.paperPoints;
    out.paper.Str = q.paperKey;
    out.paper.QrAtIdx = static_cast<int64_t>(i);
    codeTurnAndSkew(q.paperPoints, s.Width, s.Height, out.paper.Alpha3, out.paper.Alpha1);
    break;
  }
  if (out.paper.Str.empty()) return "no paper code found";
  out.key = out.paper.Str;
  // Runs after the code search because it is given the paper code found there.
  BackgroundColorEliminate(out.sides, out.paper, out.student, bands);
  return {};
}

Scaled scaleSheet(Paper& paper, const Sheet& sheet) {
  SystemParaInfo& para = paper.para;
  const SystemConstantInfo& k = paper.constant;
  const int bands = paper.context.multiCaseNum.get();
  Scaled s;
  s.key = sheet.key;
  // Indexing creates an entry for a new key and leaves an existing one alone, so factors kept from
  // an earlier sheet survive for the next.
  para.HwPrintRatioDB[s.key];
  para.HwXYRatioDB[s.key];
  para.HwRotateAngle[s.key];
  para.HwRecogValue[s.key];
  PreOpResult pre = hwPreOp(sheet.sides, sheet.paper, s.key, para, bands);
  A4Pages a4 = hwA4Order(std::move(pre.pages), pre.finderPoints, s.key, para, bands);
  // The scale is estimated on page 0 alone and then applied to the other pages as well.
  s.scale = printRatioSearchMain(sheet.paper.Alpha1, a4.pages.gray.at(0), a4.pages.size.at(0), pre.finderPoints, s.key,
                                 para, k, bands);
  if (pageResize(a4.pages, s.scale.xScale, s.scale.yScale, s.model, bands) != 0) {
    throw RegistrationError("pages cannot be resized to model scale");
  }
  for (const auto& [page, gray] : a4.pages.gray) {
    // The first parameter of a page's latest operation says which side the page came from. It is
    // carried into the resize entry because measure reads it from the last operation. The factors
    // are logged as inverses: a print scale of 1.25 is recorded as 0.8.
    const float source = a4.ops.pageOpsPara.at(page).rbegin()->second.at(0);
    appendPageOp(a4.ops, page, k.resizeOp, {source, 1.0f / s.scale.xScale, 1.0f / s.scale.yScale});
  }
  s.scan = std::move(a4.pages);
  s.ops = std::move(a4.ops);
  return s;
}

Registered registerSheet(Paper& paper, const Sheet& sheet) {
  SystemParaInfo& para = paper.para;
  const SystemConstantInfo& k = paper.constant;
  const int bands = paper.context.multiCaseNum.get();
  Registered r;
  r.key = sheet.key;
  // The number is read before the stages run and MaxId rises only after they finish, so a sheet
  // that throws does not use up a number.
  r.sheetNumber = para.HwSaveDB.at(r.key).MaxId;
  Stopwatch clock;
  Scaled s = scaleSheet(paper, sheet);
  r.scale = s.scale;
  r.scaleTime = clock.elapsed();
  clock.reset();
  // The match table starts with page 0's entry from the scale search.
  MatchedPages m = pageMatchingMain(std::move(s.scan), std::move(s.model), std::move(s.ops), r.scale.xScale,
                                    MatchTable{{0, r.scale.entry}}, r.key, para, k, bands);
  r.match = m.match;
  r.matchTime = clock.elapsed();
  clock.reset();
  r.corrected =
      picCorrect(m.scan, m.model, std::move(m.ops), m.match, r.key, para, k, paper.context.layoutMutex, bands);
  r.correctTime = clock.elapsed();
  para.HwSaveDB.at(r.key).MaxId += 1;
  return r;
}

namespace {

// Finds the side holding a page, with the page's position on it and a source of 0 for the code
// side or 1 for the other. Pages lacking a full six-number transform are passed over; on nullptr
// the outputs are untouched.
const sheetgen::SideTruth* sideOf(const sheetgen::SheetTruth& t, int page, size_t& position, int& source) {
  for (size_t s = 0; s < t.Sides.size(); ++s) {
    const sheetgen::SideTruth& side = t.Sides[s];
    for (size_t j = 0; j < side.Pages.size(); ++j) {
      if (side.Pages[j] != page || j >= side.Affine.size() || side.Affine[j].size() < 6) continue;
      position = j;
      source = static_cast<int64_t>(s) == t.CodeSide ? 0 : 1;
      return &side;
    }
  }
  return nullptr;
}

}  // namespace

bool truthPage(const sheetgen::SheetTruth& t, int page, double& xScale, double& yScale, double& turn) {
  size_t j = 0;
  int source = 0;
  const sheetgen::SideTruth* side = sideOf(t, page, j, source);
  if (side == nullptr) return false;
  const List<double>& A = side->Affine[j];
  // The columns (A[0], A[3]) and (A[1], A[4]) are the images of one model pixel along x and y, so
  // their lengths are the print scales.
  xScale = std::hypot(A[0], A[3]);
  yScale = std::hypot(A[1], A[4]);
  // Taking off the side's quarter turn leaves the residual, brought into (-180, 180]: a direction
  // of -88 with a turn of 270 gives -358, which becomes 2.
  double a = std::atan2(A[3], A[0]) * 180.0 / M_PI - static_cast<double>(side->Turn);
  while (a > 180.0) a -= 360.0;
  while (a <= -180.0) a += 360.0;
  turn = a;
  return true;
}

Accuracy measure(const Paper& paper, const sheetgen::SheetTruth& t, const Registered& r) {
  Accuracy acc;
  const HwModelInfo& model = *paper.para.HwModelDB.at(r.key);
  const HwAxisInfo& shared = *paper.para.HwAxisDB.at(r.key);
  double xs = 0, ys = 0, turn = 0;
  if (truthPage(t, 0, xs, ys, turn)) {
    acc.xScalePerMille = std::fabs(r.scale.xScale / xs - 1.0) * 1000.0;
    acc.yScalePerMille = std::fabs(r.scale.yScale / ys - 1.0) * 1000.0;
  }
  for (const auto& [page, entry] : r.match) {
    if (!truthPage(t, page, xs, ys, turn)) continue;
    // Model angles are in tenths of a degree. The applied angle should cancel the true one, hence
    // the sum: -2.0 applied against a turn of 2.0 is no error.
    const double applied = static_cast<double>(model.angles.at(static_cast<size_t>(entry[0]))) / 10.0;
    acc.turnError.push_back(std::fabs(applied + turn));
  }
  for (const auto& [page, v] : r.corrected.SimilarityDegree) acc.similarity.push_back(v);

  // Every cell corner and area corner of the layout, through the sheet's own layout copy.
  auto corner = [&](int page, int64_t mx, int64_t my, int64_t ox, int64_t oy) {
    // Moves a layout point from the model's start point to the page's start in the corrected scan,
    // before the operation log is undone.
    auto sp = model.model_startPoint.at(page).at(0);
    const auto& start = r.corrected.Start.at(page);
    const float px = static_cast<float>(mx - sp[0] + start[0]);
    const float py = static_cast<float>(my - sp[1] + start[1]);
    int64_t X = 0, Y = 0;
    pointRecover(px, py, r.corrected.ops.pageOpsMode.at(page), r.corrected.ops.pageOpsPara.at(page), X, Y);
    const int found = static_cast<int>(r.corrected.ops.pageOpsPara.at(page).rbegin()->second.at(0));
    int source = 0;
    double tx = 0, ty = 0, sx = 1, sy = 1, tu = 0;
    if (!truthPoint(paper.truth, t, page, static_cast<double>(ox), static_cast<double>(oy), source, tx, ty) ||
        source != found) {
      // A point without truth, or traced to the wrong side, counts as a huge error, so it shows in
      // the maximum instead of dropping out.
      acc.cornerError.push_back(1e9);
      return;
    }
    truthPage(t, page, sx, sy, tu);
    // Dividing by the print scales expresses the error in model pixels: 5 scan pixels at scale
    // 1.25 count as 4.
    acc.cornerError.push_back(std::hypot((static_cast<double>(X) - tx) / sx, (static_cast<double>(Y) - ty) / sy));
  };
  for (const auto& [number, sub] : r.corrected.layout.SubAxisDB) {
    const subAxisInfo& orig = shared.SubAxisDB.at(number);
    // Cells are groups of five numbers, a page and two opposite corners; an incomplete last group
    // is ignored. The same offsets index the shared layout, so both copies must keep the same
    // order.
    for (size_t c = 0; c + 4 < sub.subGridAxis.size(); c += 5) {
      const int page = static_cast<int>(sub.subGridAxis[c]);
      if (!r.corrected.Start.count(page)) continue;
      corner(page, sub.subGridAxis[c + 1], sub.subGridAxis[c + 2], orig.subGridAxis[c + 1], orig.subGridAxis[c + 2]);
      corner(page, sub.subGridAxis[c + 3], sub.subGridAxis[c + 4], orig.subGridAxis[c + 3], orig.subGridAxis[c + 4]);
    }
    for (size_t c = 0; c + 4 < sub.subRange.size(); c += 5) {
      const int page = static_cast<int>(sub.subRange[c]);
      if (!r.corrected.Start.count(page)) continue;
      corner(page, sub.subRange[c + 1], sub.subRange[c + 2], orig.subRange[c + 1], orig.subRange[c + 2]);
      corner(page, sub.subRange[c + 3], sub.subRange[c + 4], orig.subRange[c + 3], orig.subRange[c + 4]);
    }
  }
  if (!acc.cornerError.empty()) {
    std::vector<double> e = acc.cornerError;
    std::sort(e.begin(), e.end());
    // Sorting a copy keeps cornerError in layout order. For an even count this takes the upper
    // middle value: the third of four.
    acc.cornerMedian = e[e.size() / 2];
    acc.cornerMax = e.back();
  }
  return acc;
}

}  // namespace regtest
