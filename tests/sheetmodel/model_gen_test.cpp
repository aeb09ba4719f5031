// Model pages and feature points: picture names and their precedence, the two selection
// rules, and whole builds from template folders with their failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec.h"
#include "log.h"
#include "model_fixtures.h"
#include "model_gen.h"
#include "page_matrix.h"
#include "qr_search.h"

namespace pw {
namespace {

using modeltest::Page;
using modeltest::TempDir;

constexpr const char* kKey = "3141592653589793231";  // uuid "314159265358979323", section "1"

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the reading task of one page and returns its record and the log.
modelGenChanInfo readPage(const std::string& folder, int page, const std::string& key, std::string* log,
                          int64_t recogMode = 0, const HwAxisInfo& layout = {}) {
  HwSaveInfo save;
  save.ModelDataPath = folder;
  SystemConstantInfo settings;
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  BoundedQueue<modelGenChanInfo> q(1);
  testing::internal::CaptureStdout();
  readModelFile(q, page, save, layout, 64, key, recogMode, settings, multiCaseNum.get());
  *log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(q.size(), 1u);
  return q.tryTake().value_or(modelGenChanInfo{});
}

Page boxPage(int w, int h, int x0, int y0, int x1, int y1) {
  Page p(w, h);
  p.box(x0, y0, x1, y1);
  return p;
}

TEST(ModelPictures, NamesInOrder) {
  const std::vector<ModelPictureName> n = modelPictureNames(kKey, 12);
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0].name, "314159265358979323_1_12.png");
  EXPECT_TRUE(n[0].png);
  EXPECT_EQ(n[1].name, "3141592653589793231_12.Jpeg");
  EXPECT_EQ(n[2].name, "3141592653589793231_12.jpg");
  EXPECT_EQ(n[3].name, "3141592653589793231_12.jpeg");
  EXPECT_EQ(n[4].name, "3141592653589793231_12.Jpg");
  EXPECT_FALSE(n[4].png);
  const std::vector<ModelPictureName> v = model200dpiNames(kKey);
  EXPECT_EQ(v[0].name, "314159265358979323_1_0_200dpi.png");
  EXPECT_EQ(v[2].name, "3141592653589793231_0_200dpi.jpg");
}

TEST(ModelPictures, PngFirstThenJpegExtensionsInOrder) {
  TempDir dir;
  // Both names of page 0: the PNG wins.
  modeltest::writePngPage(dir.path() + "314159265358979323_1_0.png", boxPage(60, 50, 10, 10, 20, 30));
  modeltest::writeJpegPage(dir.path() + "3141592653589793231_0.jpg", boxPage(60, 50, 30, 5, 50, 15));
  std::string log;
  modelGenChanInfo r = readPage(dir.path(), 0, kKey, &log);
  EXPECT_EQ(r.sta, 0);
  EXPECT_EQ(r.coreRange, (std::vector<int64_t>{10, 19, 10, 29}));
  EXPECT_EQ(count(log, "读入文件名："), 1u);

  // Only the fourth extension: every earlier name is tried and its failure logged.
  modeltest::writeJpegPage(dir.path() + "3141592653589793231_1.Jpg", boxPage(60, 50, 30, 5, 50, 15));
  r = readPage(dir.path(), 1, kKey, &log);
  EXPECT_EQ(r.sta, 0);
  EXPECT_EQ(r.idx, 1);
  EXPECT_EQ(count(log, "读入文件名："), 5u);
  EXPECT_EQ(count(log, "模板文件1读取失败:"), 1u);
  EXPECT_EQ(count(log, "模板文件2读取失败："), 3u);
  EXPECT_NE(log.find("3141592653589793231_1.Jpg"), std::string::npos);
  EXPECT_EQ(r.sMatrixData.Width, 60);
  EXPECT_EQ(r.sMatrixData.Height, 50);
}

TEST(ModelPictures, NamesWithOtherCapitalsAreFoundWhenTheExactOnesAreMissing) {
  TempDir dir;
  modeltest::writeJpegPage(dir.path() + "3141592653589793231_0.JPG", boxPage(40, 40, 5, 5, 9, 9));
  modeltest::writePngPage(dir.path() + "314159265358979323_1_1.PNG", boxPage(40, 40, 5, 5, 9, 9));
  std::string log;
  EXPECT_EQ(readPage(dir.path(), 0, kKey, &log).sta, 0);
  EXPECT_NE(log.find("3141592653589793231_0.JPG"), std::string::npos);
  const modelGenChanInfo r = readPage(dir.path(), 1, kKey, &log);
  EXPECT_EQ(r.sta, 0);
  EXPECT_EQ(r.coreRange, (std::vector<int64_t>{5, 8, 5, 8}));
}

TEST(ModelPictures, FailuresGiveTheFailureRecord) {
  TempDir dir;
  std::string log;
  // Nothing there.
  modelGenChanInfo r = readPage(dir.path(), 3, kKey, &log);
  EXPECT_EQ(r.sta, -1);
  EXPECT_EQ(r.idx, 0);
  EXPECT_TRUE(r.coreRange.empty());
  EXPECT_TRUE(r.sMatrixData.empty());
  EXPECT_NE(log.find("读入文件异常"), std::string::npos);
  // A PNG under a JPEG name fails to decode.
  modeltest::writePngPage(dir.path() + "3141592653589793231_0.jpg", boxPage(40, 40, 5, 5, 9, 9));
  r = readPage(dir.path(), 0, kKey, &log);
  EXPECT_EQ(r.sta, -1);
  EXPECT_NE(log.find("解码Jpeg文件异常"), std::string::npos);
  // A truncated PNG.
  modeltest::writePngPage(dir.path() + "314159265358979323_1_2.png", boxPage(40, 40, 5, 5, 9, 9));
  std::vector<uint8_t> bytes = modeltest::readBytes(dir.path() + "314159265358979323_1_2.png");
  bytes.resize(bytes.size() / 2);
  modeltest::writeBytes(dir.path() + "314159265358979323_1_2.png", bytes);
  EXPECT_EQ(readPage(dir.path(), 2, kKey, &log).sta, -1);
  // A key that would lead out of the template folder is never opened there.
  std::filesystem::create_directory(dir.path() + "sub");
  modeltest::writeJpegPage(dir.path() + "x_0.jpg", boxPage(40, 40, 5, 5, 9, 9));
  r = readPage(dir.path() + "sub/", 0, "../x", &log);
  EXPECT_EQ(r.sta, -1);
}

TEST(ModelPictures, TransparentPixelsLieOnWhitePaper) {
  TempDir dir;
  // Transparent black everywhere, one opaque black box.
  const int w = 50, h = 40;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 10; y <= 20; ++y)
    for (int x = 12; x <= 30; ++x) rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = 255;
  modeltest::writePngRgba(dir.path() + "314159265358979323_1_0.png", w, h, rgba);
  std::string log;
  const modelGenChanInfo r = readPage(dir.path(), 0, kKey, &log);
  ASSERT_EQ(r.sta, 0);
  EXPECT_EQ(r.coreRange, (std::vector<int64_t>{12, 29, 10, 19}));
  EXPECT_EQ(r.xVector.size(), 18u * 10u);
}

// ---- Selection of papers made with the add-in ----

TEST(ModelPoints, BlackPointDecisionBoxAndBottomMargin) {
  SystemConstantInfo settings;
  struct Case {
    const char* what;
    Page page;
    std::vector<int64_t> core;
    size_t points;
  };
  Page faint(30, 30);
  faint.box(3, 3, 10, 10, 63);
  faint.box(20, 20, 22, 22, 64);
  const Case cases[] = {
      {"blank page", Page(30, 30), {0, 0, 0, 0}, 0},
      {"below the threshold", faint, {20, 21, 20, 21}, 4},
      // Bottom row 39: rows from the top up to 38; the last column is never visited.
      {"bottom row 39", boxPage(60, 60, 5, 10, 20, 39), {5, 19, 10, 38}, 15u * 29},
      // Bottom row 40: lowered to 20, rows 10..19.
      {"bottom row 40", boxPage(60, 60, 5, 10, 20, 40), {5, 19, 10, 19}, 15u * 10},
  };
  for (const Case& c : cases) {
    const FeaturePoints fp = blackPointDecision(0, c.page.d, c.page.w, c.page.h, 64, settings);
    EXPECT_EQ(fp.coreRange, c.core) << c.what;
    EXPECT_EQ(fp.xVector.size(), c.points) << c.what;
    EXPECT_EQ(fp.yVector.size(), c.points) << c.what;
  }
  // Points come in row order.
  const FeaturePoints fp = blackPointDecision(0, boxPage(10, 10, 2, 3, 5, 6).d, 10, 10, 64, settings);
  EXPECT_EQ(fp.xVector[0], 2);
  EXPECT_EQ(fp.yVector[0], 3);
  EXPECT_EQ(fp.xVector[3], 2);
  EXPECT_EQ(fp.yVector[3], 4);
  EXPECT_THROW(blackPointDecision(0, GrayMatrix(5), 10, 10, 64, settings), std::invalid_argument);
}

TEST(ModelPoints, BlackPointDecisionMargins) {
  const Page page = boxPage(120, 120, 0, 0, 99, 30);  // selected: columns 0..98, rows 0..29
  SystemConstantInfo settings;
  settings.LeftShift = {0, 40, 0, 0};
  settings.RightShift = {0, 30, 0, 0};
  settings.UpShift = {0, 0, 0, 0};
  settings.DownShift = {0, 0, 0, 0};
  // Page 0 never uses margins.
  EXPECT_EQ(blackPointDecision(0, page.d, page.w, page.h, 64, settings).coreRange,
            (std::vector<int64_t>{0, 98, 0, 29}));
  // Page 1: 40 + 30 > 50, both lowered by 10 and written back; the window is
  // x from trunc(0.3 * 99) = 29 up to 98 - trunc(99 * 20 / 100) + 1 = 80 (excluded).
  const FeaturePoints fp = blackPointDecision(1, page.d, page.w, page.h, 64, settings);
  EXPECT_EQ(settings.LeftShift[1], 30);
  EXPECT_EQ(settings.RightShift[1], 20);
  EXPECT_EQ(fp.coreRange, (std::vector<int64_t>{29, 79, 0, 29}));
  EXPECT_EQ(fp.xVector.size(), 51u * 30);
  // A page without margin entries keeps its selection.
  EXPECT_EQ(blackPointDecision(6, page.d, page.w, page.h, 64, settings).coreRange,
            (std::vector<int64_t>{0, 98, 0, 29}));
}

// ---- Selection of papers made elsewhere ----

SrcMatrixInfo srcOf(const Page& p, int bands) {
  RgbImage img;
  img.width = p.w;
  img.height = p.h;
  img.rgba.resize(static_cast<size_t>(p.w) * p.h * 4);
  for (size_t i = 0; i < p.d.size(); ++i) {
    img.rgba[4 * i] = img.rgba[4 * i + 1] = img.rgba[4 * i + 2] = static_cast<uint8_t>(255 - p.d[i]);
    img.rgba[4 * i + 3] = 255;
  }
  GrayStats st = ReadJpgSta(img, bands);
  return DriverFigOp(img.rgba, PixelLayout::Rgba, st.gray, st.hist, st.width, st.height, bands);
}

TEST(ModelPoints, AnyHwAxisGenWindows) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  const Page page = boxPage(200, 200, 80, 50, 119, 149);
  const SrcMatrixInfo src = srcOf(page, multiCaseNum.get());
  // Window from the 98 % projection: columns 80..120, rows 51..149 (see the sums of the
  // middle-out walk); the core range is the window itself.
  HwAxisInfo layout;
  FeaturePoints fp = anyHwAxisGen(src, 200, 200, 64, 0, layout, multiCaseNum.get());
  EXPECT_EQ(fp.coreRange, (std::vector<int64_t>{80, 120, 51, 149}));
  EXPECT_EQ(fp.xVector.size(), 40u * 99);

  // Window from the layout for pages 0 and 1; page 2 falls back to the projection.
  layout.pageRange = {60, 40, 50, 30, 0, 0, 500, 500};
  fp = anyHwAxisGen(src, 200, 200, 64, 0, layout, multiCaseNum.get());
  EXPECT_EQ(fp.coreRange, (std::vector<int64_t>{60, 110, 40, 70}));
  EXPECT_EQ(fp.xVector.size(), 31u * 21);  // columns 80..110, rows 50..70
  fp = anyHwAxisGen(src, 200, 200, 64, 1, layout, multiCaseNum.get());
  EXPECT_EQ(fp.coreRange, (std::vector<int64_t>{10, 190, 10, 190}));  // clamped 5 % from the borders
  fp = anyHwAxisGen(src, 200, 200, 64, 2, layout, multiCaseNum.get());
  EXPECT_EQ(fp.coreRange, (std::vector<int64_t>{80, 120, 51, 149}));
}

TEST(ModelPoints, AnyHwAxisGenOnTinyAndOddPages) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  // Under 10 px the border clamp is 0 and the inclusive loops would reach past the page.
  Page tiny(6, 5);
  tiny.box(0, 0, 5, 4);
  FeaturePoints fp = anyHwAxisGen(srcOf(tiny, multiCaseNum.get()), 6, 5, 64, 0, HwAxisInfo{}, multiCaseNum.get());
  for (size_t i = 0; i < fp.xVector.size(); ++i) {
    EXPECT_LT(fp.xVector[i], 6);
    EXPECT_LT(fp.yVector[i], 5);
  }
  HwAxisInfo layout;
  layout.pageRange = {5, 4, 1000, 1000};
  fp = anyHwAxisGen(srcOf(tiny, multiCaseNum.get()), 6, 5, 64, 0, layout, multiCaseNum.get());
  EXPECT_EQ(fp.xVector.size(), 1u);  // (5, 4) only: the clamp is 0 on a page this small
  // A layout window off the page, or inverted, selects nothing.
  const Page page = boxPage(100, 100, 0, 0, 99, 99);
  layout.pageRange = {500, 500, 10, 10};
  EXPECT_TRUE(
      anyHwAxisGen(srcOf(page, multiCaseNum.get()), 100, 100, 64, 0, layout, multiCaseNum.get()).xVector.empty());
  layout.pageRange = {50, 50, -30, -30};
  EXPECT_TRUE(
      anyHwAxisGen(srcOf(page, multiCaseNum.get()), 100, 100, 64, 0, layout, multiCaseNum.get()).xVector.empty());
  layout.pageRange = {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX};
  EXPECT_TRUE(
      anyHwAxisGen(srcOf(page, multiCaseNum.get()), 100, 100, 64, 0, layout, multiCaseNum.get()).xVector.empty());
}

// ---- Whole builds ----

struct BuildOut {
  ModelGenResult r;
  std::string log;
};

BuildOut buildModel(modeltest::Run& run, const std::string& key) {
  BuildOut out;
  testing::internal::CaptureStdout();
  out.r = ModelGenMain(run.para, run.settings, key, run.bands);
  out.log = testing::internal::GetCapturedStdout();
  return out;
}

TEST(ModelBuild, GeneratedPapers) {
  for (int pages : {1, 2, 4}) {
    TempDir dir;
    modeltest::GeneratedPaper g = modeltest::generatePaper(dir.path() + "out", pages, 100, 7);
    BuildOut b = buildModel(g.run, g.key);
    ASSERT_EQ(b.r.status, 0) << b.log;
    ASSERT_TRUE(b.r.model);
    const HwModelInfo& m = *b.r.model;
    EXPECT_EQ(m.angles.size(), 401u);
    EXPECT_EQ(m.Model_Coarse_FP.sets(), 45u * 45 * 41);
    EXPECT_EQ(m.Model_Coarse.sets(), (43u + 23u * static_cast<unsigned>(pages - 1)) * 401u);
    EXPECT_EQ(m.Model_Exact.sets(), 21u * static_cast<unsigned>(pages));
    EXPECT_EQ(m.Model_All.sets(), static_cast<size_t>(pages));
    // Two A3 sides of four pages never get half sets; the A4 pages are narrower than 1001 px
    // at 100 dpi.
    EXPECT_EQ(m.BigPaper.sets(), 0u);
    EXPECT_EQ(g.run.para.HwModelFailDB.count(g.key), 0u);
    // The finder centres lie where the paper code is: inside page 0's core.
    const FinderCentres& f = m.fpPointsDB.at(0);
    EXPECT_GT(f[2], -1.0f);
    EXPECT_GT(f[3], -1.0f);
    EXPECT_NE(b.log.find("模板二维码搜索耗时:"), std::string::npos);
  }
}

TEST(ModelBuild, CodeFoundOnlyIn200DpiVariantGivesHalfItsCentres) {
  TempDir dir;
  const std::string code = modeltest::paperCodeFor(11);
  const std::string key = code.substr(0, code.size() - 1);
  const std::string uuid = key.substr(0, key.size() - 1), sec = key.substr(key.size() - 1);
  // Model page 0 with a box where the code would be, and the variant with the code.
  modeltest::writePngPage(dir.path() + uuid + "_" + sec + "_0.png", boxPage(300, 300, 40, 40, 120, 120));
  const Page variant = modeltest::pageWithCode(600, 600, 80, 80, 3, code);
  modeltest::writePngPage(dir.path() + uuid + "_" + sec + "_0_200dpi.png", variant);
  const QrSearchResult direct = QrSearch(variant.d, variant.w, variant.h, 0, 1, 1, true);
  ASSERT_FALSE(direct.paperKey.empty());

  modeltest::Run run = modeltest::makeRun(key, dir.path(), 1, 0, {}, 200);
  BuildOut b = buildModel(run, key);
  EXPECT_EQ(b.r.status, 0) << b.log;
  EXPECT_NE(b.log.find("200dpi模板二维码搜索耗时:"), std::string::npos);
  const StartPoint st = b.r.model->model_startPoint.at(0).at(0);
  const FinderCentres& f = b.r.model->fpPointsDB.at(0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(f[2 * i], direct.paperPoints[2 * i] / 2.0f - st[0]);
    EXPECT_FLOAT_EQ(f[2 * i + 1], direct.paperPoints[2 * i + 1] / 2.0f - st[1]);
  }

  // Without picture_dpi 200 the variant is not read and the build fails for the code.
  modeltest::Run run100 = modeltest::makeRun(key, dir.path(), 1, 0, {}, 100);
  BuildOut c = buildModel(run100, key);
  EXPECT_EQ(c.r.status, -1);
  EXPECT_NE(c.log.find("模型文件的二维码识别异常"), std::string::npos);
  EXPECT_EQ(c.log.find("200dpi"), std::string::npos);
  EXPECT_EQ(c.r.model->Model_Coarse_FP.sets(), 45u * 45 * 41);  // built all the same

  // A variant that is missing is logged, and the first search stands.
  TempDir bare;
  modeltest::writePngPage(bare.path() + uuid + "_" + sec + "_0.png", boxPage(300, 300, 40, 40, 120, 120));
  modeltest::Run runBare = modeltest::makeRun(key, bare.path(), 1, 0, {}, 200);
  BuildOut d = buildModel(runBare, key);
  EXPECT_EQ(d.r.status, -1);
  EXPECT_NE(d.log.find("读入200dpi文件异常"), std::string::npos);
}

TEST(ModelBuild, FailedBuildIsRememberedForTheRun) {
  TempDir dir;
  modeltest::GeneratedPaper g = modeltest::generatePaper(dir.path() + "out", 2, 100, 3);
  // Page 1's picture is missing.
  for (const auto& e : std::filesystem::directory_iterator(g.folder)) {
    const std::string name = e.path().filename().string();
    if (name.find("_1.") != std::string::npos) std::filesystem::remove(e.path());
  }
  BuildOut first = buildModel(g.run, g.key);
  EXPECT_EQ(first.r.status, -1);
  EXPECT_NE(first.log.find("读入文件异常"), std::string::npos);
  EXPECT_EQ(g.run.para.HwModelFailDB.count(g.key), 1u);
  // What was built is returned: page 0's tables.
  EXPECT_TRUE(first.r.model->Model_Exact.containsFirst(0));
  EXPECT_FALSE(first.r.model->Model_Exact.containsFirst(1));
  // The next sheet of the run does not rebuild the same failure.
  BuildOut again = buildModel(g.run, g.key);
  EXPECT_EQ(again.r.status, -1);
  EXPECT_EQ(again.log.find("读入文件名："), std::string::npos);
  // A new run starts afresh.
  modeltest::Run fresh = modeltest::makeRun(g.key, g.folder, 0, 0);
  fresh.para.HwAxisDB = g.run.para.HwAxisDB;
  EXPECT_EQ(buildModel(fresh, g.key).r.status, -1);
  EXPECT_EQ(fresh.para.HwModelFailDB.count(g.key), 1u);
}

TEST(ModelBuild, RefusedBeforeAnyReading) {
  TempDir dir;
  // No layout for the key.
  modeltest::Run run = modeltest::makeRun("999", dir.path(), 1, 0);
  BuildOut b = buildModel(run, "1234");
  EXPECT_EQ(b.r.status, -1);
  ASSERT_TRUE(b.r.model);
  EXPECT_EQ(b.r.model->Model_All.sets(), 0u);
  // No pages.
  modeltest::Run none = modeltest::makeRun("999", dir.path(), 0, 0);
  EXPECT_EQ(buildModel(none, "999").r.status, -1);
  // A page count beyond the folder's files (a broken layout) is refused at once.
  modeltest::writePngPage(dir.path() + "99_9_0.png", boxPage(40, 40, 5, 5, 9, 9));
  modeltest::Run many = modeltest::makeRun("999", dir.path(), 1000000000, 0);
  b = buildModel(many, "999");
  EXPECT_EQ(b.r.status, -1);
  EXPECT_NE(b.log.find("ModelGenMain模块处理有异常, 异常信息:"), std::string::npos);
  EXPECT_EQ(b.log.find("读入文件名："), std::string::npos);
  // A turn table too short for the sets of turn index 40.
  modeltest::Run shortTurns = modeltest::makeRun("999", dir.path(), 1, 0);
  shortTurns.settings.mgAnglesLen = 21;
  b = buildModel(shortTurns, "999");
  EXPECT_EQ(b.r.status, -1);
  EXPECT_NE(b.log.find("ModelGenMain模块处理有异常, 异常信息:"), std::string::npos);
  EXPECT_EQ(b.log.find("读入文件名："), std::string::npos);
}

TEST(ModelBuild, PapersMadeElsewhereUseTheLayoutWindows) {
  TempDir dir;
  const std::string key = "55555555555555";
  Page p0(200, 160), p1(200, 160);
  p0.box(30, 30, 170, 40);
  p0.box(30, 100, 100, 130);
  p1.box(50, 20, 150, 140);
  modeltest::writePngPage(dir.path() + "5555555555555_5_0.png", p0);
  modeltest::writeJpegPage(dir.path() + key + "_1.jpeg", p1);
  modeltest::Run run = modeltest::makeRun(key, dir.path(), 2, 1, {20, 20, 160, 120});
  BuildOut b = buildModel(run, key);
  ASSERT_EQ(b.r.status, 0) << b.log;
  const HwModelInfo& m = *b.r.model;
  EXPECT_EQ(m.Model_Coarse_FP.sets(), 0u);
  EXPECT_TRUE(m.fpPointsDB.empty());
  EXPECT_EQ(b.log.find("模板二维码"), std::string::npos);
  // Page 0's window comes from the layout: start point (20, 20) at offset 0.
  EXPECT_EQ(m.model_startPoint.at(0).at(0), (StartPoint{20, 20}));
  EXPECT_EQ(m.model_startPoint.at(1).size(), 23u);
  EXPECT_EQ(m.Model_Coarse.sets(), (43u + 23u) * 401u);
}

}  // namespace
}  // namespace pw
