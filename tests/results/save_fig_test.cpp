/*
 * Runs the saving of result pictures from input queue to disk: synthetic sheets are put into a
 * queue, SaveFig works on its own thread, and the tests check both the reported messages and the
 * files. Sheets in mode 0 are reported as five texts on one queue, those in modes 2 and 4 as a
 * record on another, and an end message closes a run. PNG pages are decoded and compared pixel by
 * pixel with a colour rule restated here. Other tests call the rendering and the sample picture
 * saving directly, without the thread.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "bands.h"
#include "codec.h"
#include "json.h"
#include "png_test_util.h"
#include "recog_run_state.h"
#include "save_fig.h"

namespace fs = std::filesystem;
using pwtest::flatten;

namespace {

// A fresh folder per test under the system's temp folder.
class TempDir {
 public:
  // mkdtemp replaces the six X in place, so it needs a writable buffer that outlives the call. If
  // it fails, path_ stays empty and the destructor removes nothing.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pw-results-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal through ec instead of throwing out
    // of a destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A trailing slash in s is kept. Job folders rely on this, because file names are appended to
  // them directly, as in job + "R_7_4_0.png".
  std::string operator/(const std::string& s) const { return path_ + "/" + s; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One page of a sheet. Both matrices are stored row by row and have the same length, width times
// height.
struct Side {
  pw::GrayMatrix gray;
  pw::RedMatrix red;
  pw::PageSize size;
};

// A w x h side whose darkness walks 0..255 and whose every seventh pixel is red ink.
Side makeSide(int w, int h, int seed) {
  Side s;
  s.size = {static_cast<float>(w), static_cast<float>(h)};
  s.gray.resize(static_cast<size_t>(w) * h);
  s.red.resize(s.gray.size());
  for (size_t i = 0; i < s.gray.size(); ++i) {
    // 37 and 256 share no factor, so any 256 pixels in a row take all 256 levels. With seed 0 the
    // values run 0, 37, 74, and pixel 7 gives 259 % 256 = 3. Another seed shifts levels and red
    // pixels, so mixed-up pages are noticed.
    s.gray[i] = static_cast<uint8_t>((i * 37 + static_cast<size_t>(seed)) % 256);
    s.red[i] = (i + static_cast<size_t>(seed)) % 7 == 0 ? 255 : 0;
  }
  return s;
}

// Red is tested first, so any nonzero mask value wins over the darkness. The limits are exclusive:
// 80 gives 0, 81 gives 1, 150 still gives 1 and 151 gives 2.
uint8_t expectedIndex(uint8_t d, uint8_t r) { return r ? 3 : d > 150 ? 2 : d > 80 ? 1 : 0; }

// Runs SaveFig on a thread for the length of a test. The thread uses in and context by reference,
// so both have to outlive it: it is started in the constructor body, once the members exist, and
// joined before they are destroyed.
struct TaskRun {
  std::shared_ptr<pw::BoundedQueue<pw::PaperResultChanInfo>> results =
      std::make_shared<pw::BoundedQueue<pw::PaperResultChanInfo>>(100);
  std::shared_ptr<pw::BoundedQueue<pw::ScanResultChanInfo>> scanResults =
      std::make_shared<pw::BoundedQueue<pw::ScanResultChanInfo>>(100);
  pw::BoundedQueue<pw::saveFigChanInfo> in{100};
  pw::SheetContext context;  // the run context's part: the host check and the folder lock
  std::thread task;

  TaskRun() {
    task = std::thread([this] { pw::SaveFig(context, in, results, scanResults); });
  }
  ~TaskRun() {
    // Closing the input lets the task return in tests that send no end marker; without it the join
    // would wait forever. A test that has joined the thread itself leaves it not joinable.
    in.close();
    if (task.joinable()) task.join();
  }
};

std::shared_ptr<pw::SystemParaInfo> runState(int64_t mode) {
  auto p = std::make_shared<pw::SystemParaInfo>();
  p->RecogMode = mode;
  return p;
}

// Format 1 gives .png files and format 2 .Jpeg files; the quality matters to the JPEG test, which
// passes its own.
std::shared_ptr<pw::SystemConstantInfo> settings(int64_t format, int64_t quality = 50) {
  auto c = std::make_shared<pw::SystemConstantInfo>();
  c->picSaveFormat = format;
  c->figQuality = quality;
  return c;
}

// Builds a complete message that saves without error, which tests then alter. The index of a side
// becomes its key in the source maps and the last number of its file name. RandID, uuid and MaxId
// give the base name, here R_7_4, while the scan modes take Id 9 from the record instead.
pw::saveFigChanInfo sheet(const std::string& folder, const std::vector<Side>& sides, int64_t mode, int64_t format = 1) {
  pw::saveFigChanInfo m;
  for (size_t i = 0; i < sides.size(); ++i) {
    m.sources.gray[static_cast<int>(i)] = sides[i].gray;
    m.sources.red[static_cast<int>(i)] = sides[i].red;
    m.sources.size[static_cast<int>(i)] = sides[i].size;
  }
  m.hwSaveData.ResultSavePath = folder;
  m.hwSaveData.RandID = "R";
  m.hwSaveData.MaxId = 4;
  m.sysPara = runState(mode);
  m.sysConstant = settings(format);
  m.uuid = "12345677";
  m.similarityState = 93;
  m.paperNo = 5;
  m.resultCase = std::make_shared<pw::ResultInfo>();
  m.resultCase->ScoreAllResult = 3.5f;
  m.resultCase->DpiVersion = 1;
  m.sPrintInfo = std::make_shared<pw::ScanBeforePrintInfo>();
  m.sPrintInfo->Id = 9;
  return m;
}

// Carries no pictures and no results. The mode still has to be set, since it decides which of the
// two queues receives the closing message.
pw::saveFigChanInfo endMarker(int64_t mode, int64_t pageCnt) {
  pw::saveFigChanInfo m;
  m.endFlag = 1;
  m.sysPara = runState(mode);
  m.pageCnt = pageCnt;
  return m;
}

// The ASSERTs return from this helper only, so the calling test goes on with its other checks.
void expectIndexPicture(const std::string& file, const Side& side) {
  auto bytes = pwtest::readFile(file);
  ASSERT_FALSE(bytes.empty()) << file;
  auto dec = pwtest::decodePng(bytes, true);
  ASSERT_TRUE(dec.ok) << file;
  EXPECT_EQ(dec.depth, 2);
  EXPECT_EQ(dec.colorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(dec.width, static_cast<uint32_t>(side.size.W + 0.5f));
  EXPECT_EQ(dec.height, static_cast<uint32_t>(side.size.H + 0.5f));
  // Mismatches are counted and reported once, so a wrong picture gives one failure instead of one
  // for each pixel.
  size_t bad = 0;
  for (uint32_t y = 0; y < dec.height; ++y)
    for (uint32_t x = 0; x < dec.width; ++x) {
      size_t i = static_cast<size_t>(y) * dec.width + x;
      if (dec.rows[y][x] != expectedIndex(side.gray[i], side.red[i])) ++bad;
    }
  EXPECT_EQ(bad, 0u) << file;
}

}  // namespace

TEST(ResultPictures, FourColourThresholds) {
  struct Case {
    uint8_t d, r, index;
    std::array<uint8_t, 4> rgba;
  };
  // The values sit on both sides of each limit. In colour a pixel becomes 255 minus its darkness,
  // so 80 gives 175 and 81 gives 174; the last two rows show that a mask of 1 is as red as 255.
  const Case cases[] = {
      {0, 0, 0, {255, 255, 255, 255}},   {80, 0, 0, {175, 175, 175, 255}},  {81, 0, 1, {174, 174, 174, 255}},
      {150, 0, 1, {105, 105, 105, 255}}, {151, 0, 2, {104, 104, 104, 255}}, {255, 0, 2, {0, 0, 0, 255}},
      {0, 255, 3, {255, 0, 0, 255}},     {200, 1, 3, {255, 0, 0, 255}},
  };
  const int w = static_cast<int>(std::size(cases));
  pw::GrayMatrix gray;
  pw::RedMatrix red;
  for (const auto& c : cases) {
    gray.push_back(c.d);
    red.push_back(c.r);
  }
  // The fill value 9 occurs in no expected result, so a pixel that was never written fails the
  // comparison.
  std::vector<uint8_t> index(static_cast<size_t>(w), 9), colour(static_cast<size_t>(w) * 4, 9);
  // The last argument selects the output: 1 fills the palette indexes, 2 the four-byte colours.
  // The buffer that is not selected may be null.
  pw::imageMatrixSaveCase(nullptr, index.data(), gray, red, 0, 1, w, 1);
  pw::imageMatrixSaveCase(colour.data(), nullptr, gray, red, 0, 1, w, 2);
  for (int i = 0; i < w; ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(index[static_cast<size_t>(i)], c.index) << "darkness " << int(c.d) << " red " << int(c.r);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(colour[static_cast<size_t>(i) * 4 + k], c.rgba[k]) << i;
  }
}

TEST(ResultPictures, EveryLevelWithAndWithoutRedInWideRows) {
  // Every darkness with red masks 0, 1 and 255, in one row long enough for the wide form and a
  // rest after it.
  pw::GrayMatrix gray;
  pw::RedMatrix red;
  for (int m : {0, 1, 255})
    for (int d = 0; d < 256; ++d) gray.push_back(uint8_t(d)), red.push_back(uint8_t(m));
  // The loops above give 3 * 256 = 768 pixels, which divides evenly into blocks of 16, 32 or 64.
  // These five make 773, so a rest is left over, and their levels lie around the limits.
  for (int d : {81, 80, 151, 150, 7}) gray.push_back(uint8_t(d)), red.push_back(0);
  const int w = static_cast<int>(gray.size());
  std::vector<uint8_t> index(gray.size(), 9);
  pw::imageMatrixSaveCase(nullptr, index.data(), gray, red, 0, 1, w, 1);
  int differ = 0;
  for (size_t i = 0; i < gray.size(); ++i) differ += index[i] != expectedIndex(gray[i], red[i]);
  EXPECT_EQ(differ, 0);
}

TEST(ResultPictures, BandsCoverEveryRowAndAShortMatrixFailsThePicture) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  multiCaseNum.set(3);
  Side s = makeSide(13, 10, 1);
  // index needs its full 13 * 10 = 130 entries beforehand, while colour may stay empty for the
  // palette format.
  std::vector<uint8_t> colour, index(130, 0);
  ASSERT_TRUE(pw::imageMatrixSaveMain(colour, index, s.gray, s.red, 13, 10, 1, multiCaseNum.get()));
  for (size_t i = 0; i < index.size(); ++i) ASSERT_EQ(index[i], expectedIndex(s.gray[i], s.red[i])) << i;

  s.gray.resize(100);  // rows 8 and 9 missing: the last band faults, the others finish
  // Cleared so that values left by the first call cannot be mistaken for the work of this one.
  std::fill(index.begin(), index.end(), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pw::imageMatrixSaveMain(colour, index, s.gray, s.red, 13, 10, 1, multiCaseNum.get()));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("imageMatrixSaveCase模块处理有异常, 异常信息是:"), std::string::npos) << log;
  EXPECT_EQ(index[0], expectedIndex(s.gray[0], s.red[0]));
}

TEST(SaveFig, CodedSheetNamesPicturesAndReportsFiveTexts) {
  TempDir tmp;
  const std::string job = tmp / "job/paper/";  // missing: made by the task
  std::vector<Side> sides = {makeSide(31, 17, 0), makeSide(29, 23, 3)};
  TaskRun run;
  pw::saveFigChanInfo m = sheet(job, sides, 0);
  // Taken before the put, because m is moved into the queue and its result must not be used
  // afterwards.
  const std::string json = pw::toJson(*m.resultCase);
  testing::internal::CaptureStdout();
  run.in.put(std::move(m));

  auto r = run.results->take();
  ASSERT_TRUE(r);
  // The five texts are the uuid, the base name without page number or extension, the result JSON,
  // the similarity state and the paper number.
  EXPECT_EQ(*r, (pw::PaperResultChanInfo{"12345677", "R_7_4", json, "93", "5"}));
  expectIndexPicture(job + "R_7_4_0.png", sides[0]);
  expectIndexPicture(job + "R_7_4_1.png", sides[1]);
  EXPECT_EQ(run.scanResults->size(), 0u);

  // The end marker: five empty texts, no timing line of its own, and the task ends.
  run.in.put(endMarker(0, 1));
  auto end = run.results->take();
  // Joined before the captured output is read, so that everything the task prints is in the log.
  run.task.join();
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, pw::PaperResultChanInfo{});
  // One sheet and one end marker went through, so a second timing line would have to come from the
  // marker.
  size_t first = log.find("图像存储时间:");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("图像存储时间:", first + 1), std::string::npos) << log;
}

TEST(SaveFig, ScanFirstSheetFillsItsRecordAndEndsWithMinusOne) {
  for (int64_t mode : {2, 4}) {
    TempDir tmp;
    const std::string job = tmp.path() + "/";
    std::vector<Side> sides = {makeSide(8, 6, 1), makeSide(8, 6, 2)};
    TaskRun run;
    pw::saveFigChanInfo m = sheet(job, sides, mode);
    m.pageCnt = 3;
    // Keeps a second reference to the record, since m is moved away. The report has to carry this
    // same object, and the fields filled in by the task are read through it.
    auto record = m.sPrintInfo;
    run.in.put(std::move(m));
    auto r = run.scanResults->take();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Stat, 1);
    EXPECT_EQ(r->PageCnt, 3);
    ASSERT_EQ(r->SPrintInfo, record);
    // The number comes from the Id of the record, 9, and not from MaxId, which sheet() set to 4.
    EXPECT_EQ(record->SaveFileName, "R_7_9");
    EXPECT_EQ(record->SimilarityState, 93);
    expectIndexPicture(job + "R_7_9_0.png", sides[0]);
    expectIndexPicture(job + "R_7_9_1.png", sides[1]);

    run.in.put(endMarker(mode, 3));
    auto end = run.scanResults->take();
    ASSERT_TRUE(end);
    // The closing message is told apart by Stat -1 and a null record, where a sheet has Stat 1.
    // The page count is still passed on.
    EXPECT_EQ(end->Stat, -1);
    EXPECT_EQ(end->SPrintInfo, nullptr);
    EXPECT_EQ(end->PageCnt, 3);
    run.task.join();
    EXPECT_EQ(run.results->size(), 0u);
  }
}

TEST(SaveFig, SheetsAreReportedInOrderAndMissingRecordGivesNull) {
  TempDir tmp;
  TaskRun run;
  for (int64_t i = 0; i < 5; ++i) {
    pw::saveFigChanInfo m = sheet(tmp.path() + "/", {makeSide(5, 5, static_cast<int>(i))}, 0);
    m.hwSaveData.MaxId = i;
    m.paperNo = i + 1;
    // Without a result the sheet is still reported in its turn, with the JSON text null in third
    // place.
    if (i == 2) m.resultCase.reset();
    run.in.put(std::move(m));
  }
  run.in.put(endMarker(0, 5));
  for (int64_t i = 0; i < 5; ++i) {
    auto r = run.results->take();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1], "R_7_" + std::to_string(i));
    EXPECT_EQ((*r)[4], std::to_string(i + 1));
    if (i == 2) {
      EXPECT_EQ((*r)[2], "null");
    }
  }
  auto end = run.results->take();
  ASSERT_TRUE(end);
  EXPECT_TRUE((*end)[0].empty());
}

TEST(SaveFig, SheetsWrittenSideBySideAreReportedInBatchOrder) {
  TempDir tmp;
  TaskRun run;
  // A large first sheet and small ones after it: the small ones are written first, reported
  // after it. Sheet 5 reuses sheet 3's name: its pictures replace sheet 3's.
  std::vector<std::vector<Side>> sides;
  for (int i = 0; i < 7; ++i) {
    // The first sheet has 1400 * 1900 = 2,660,000 pixels a page, the second 10 * 7 = 70. Every
    // size differs in width, so expectIndexPicture also notices a picture taken from another
    // sheet.
    const int w = i == 0 ? 1400 : 9 + i, h = i == 0 ? 1900 : 7;
    sides.push_back({makeSide(w, h, i), makeSide(w, h, 50 + i)});
  }
  const int64_t ids[] = {0, 1, 2, 3, 4, 3, 6};
  for (int i = 0; i < 7; ++i) {
    pw::saveFigChanInfo m = sheet(tmp.path() + "/", sides[static_cast<size_t>(i)], 0);
    m.hwSaveData.MaxId = ids[i];
    m.paperNo = i + 1;
    run.in.put(std::move(m));
  }
  for (int i = 0; i < 7; ++i) {
    // The limited wait turns a missing report into a failure instead of a test that hangs.
    auto r = run.results->takeFor(std::chrono::seconds(60));
    ASSERT_TRUE(r) << i;
    EXPECT_EQ((*r)[1], "R_7_" + std::to_string(ids[i])) << i;
    EXPECT_EQ((*r)[3], "93") << i;
    EXPECT_EQ((*r)[4], std::to_string(i + 1));
  }
  // No further message came, yet every written sheet was reported; then the end marker.
  run.in.put(endMarker(0, 7));
  auto end = run.results->takeFor(std::chrono::seconds(60));
  ASSERT_TRUE(end);
  EXPECT_TRUE((*end)[0].empty());
  expectIndexPicture(tmp / "R_7_0_0.png", sides[0][0]);
  expectIndexPicture(tmp / "R_7_0_1.png", sides[0][1]);
  // Sheet 5 is 14 pixels wide and sheet 3 is 12, so a file left over from sheet 3 would fail on
  // the width already.
  expectIndexPicture(tmp / "R_7_3_0.png", sides[5][0]);
  expectIndexPicture(tmp / "R_7_6_1.png", sides[6][1]);
}

TEST(SaveFig, UnwritablePicturesAreReportedAsAbnormal) {
  TempDir tmp;
  std::ofstream(tmp / "blocker") << "x";  // a file where the job folder should be
  struct Case {
    const char* what;
    std::function<void(pw::saveFigChanInfo&)> spoil;
  };
  // Each entry spoils one thing in an otherwise good message. The order matters, because the index
  // names the job folder: the short matrix is entry 1 and writes to j1.
  const Case cases[] = {
      {"folder cannot be made", [&](pw::saveFigChanInfo& m) { m.hwSaveData.ResultSavePath = tmp / "blocker/job/"; }},
      {"matrix shorter than its size", [](pw::saveFigChanInfo& m) { m.sources.gray[1].resize(10); }},
      {"size not a picture",
       [](pw::saveFigChanInfo& m) { m.sources.size[0].W = std::numeric_limits<float>::quiet_NaN(); }},
      {"missing red mask", [](pw::saveFigChanInfo& m) { m.sources.red.erase(1); }},
      {"batch prefix with a separator", [](pw::saveFigChanInfo& m) { m.hwSaveData.RandID = "../R"; }},
  };
  for (const auto& c : cases) {
    const std::string job = tmp / (std::string("j") + std::to_string(&c - cases) + "/");
    TaskRun run;
    pw::saveFigChanInfo m = sheet(job, {makeSide(9, 9, 0), makeSide(9, 9, 1)}, 0);
    // The NaN checks that the result JSON is still written properly, with 0 as score, when the
    // pictures fail.
    m.resultCase->ScoreAllResult = std::numeric_limits<float>::quiet_NaN();
    c.spoil(m);
    // Worked out after spoiling, so the changed prefix is included, and before the move, which
    // takes the fields away.
    const std::string base = pw::resultBaseName(m.hwSaveData.RandID, m.uuid, m.hwSaveData.MaxId);
    testing::internal::CaptureStdout();
    run.in.put(std::move(m));
    auto r = run.results->take();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ((*r)[0], "12345677") << c.what;
    EXPECT_EQ((*r)[1], base) << c.what;
    // State 0 replaces the 93 from the message. This is how a reader of the queue learns that
    // pictures are missing; the other texts stay as usual.
    EXPECT_EQ((*r)[3], "0") << c.what;
    EXPECT_EQ((*r)[2].rfind(R"({"ScoreAllResult":0,)", 0), 0u) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp / "R_7_4_0.png"));
  EXPECT_FALSE(fs::exists(tmp / "j1/R_7_4_1.png"));  // no incomplete picture left behind
  // Only page 1 of that sheet was cut short, so page 0 is written in full and stays, although the
  // sheet is reported as abnormal.
  EXPECT_TRUE(fs::exists(tmp / "j1/R_7_4_0.png"));
}

// Once the host has gone, a sheet still on its way gets no picture: its run is over, and no one
// would collect it. The sheet before that keeps its pictures.
TEST(SaveFig, NoPictureIsWrittenOnceTheHostHasGone) {
  TempDir tmp;
  // Atomic because the test thread changes it while the task thread may read it. Being static, it
  // can be used in the lambda without a capture.
  static std::atomic<bool> hostThere{true};
  // Declared before run, so it is destroyed after the thread has been joined; the context is given
  // only its address.
  const std::function<bool()> check = [] { return hostThere.load(); };
  TaskRun run;
  run.context.setHostCheck(&check);
  testing::internal::CaptureStdout();
  run.in.put(sheet(tmp / "before/", {makeSide(9, 9, 0), makeSide(9, 9, 1)}, 0));
  // Waiting for this report makes sure the first sheet is finished before the flag changes.
  // Otherwise its pictures could be refused too.
  ASSERT_TRUE(run.results->take());
  hostThere = false;
  run.in.put(sheet(tmp / "after/", {makeSide(9, 9, 2), makeSide(9, 9, 3)}, 0));
  // The sheet is still reported, so whoever waits on the queue is not left hanging.
  ASSERT_TRUE(run.results->take());
  const std::string log = testing::internal::GetCapturedStdout();
  run.context.setHostCheck(nullptr);
  EXPECT_TRUE(fs::exists(tmp / "before/R_7_4_0.png"));
  EXPECT_TRUE(fs::exists(tmp / "before/R_7_4_1.png"));
  EXPECT_FALSE(fs::exists(tmp / "after/R_7_4_0.png"));
  EXPECT_FALSE(fs::exists(tmp / "after/R_7_4_1.png"));
  EXPECT_NE(log.find("result picture not written, the host has gone"), std::string::npos) << log;
}

TEST(SaveFig, JpegFormatWritesTheRenderedPictureAtTheConfiguredQuality) {
  TempDir tmp;
  const std::string job = tmp.path() + "/";
  Side side = makeSide(40, 30, 5);
  for (int64_t quality : {50, 90}) {
    TaskRun run;
    pw::saveFigChanInfo m = sheet(job, {side}, 0, 2);
    m.sysConstant = settings(2, quality);
    // Using the quality as MaxId keeps the two files apart: R_7_50_0.Jpeg and R_7_90_0.Jpeg.
    m.hwSaveData.MaxId = quality;
    run.in.put(std::move(m));
    ASSERT_TRUE(run.results->take());
    const std::string file = job + "R_7_" + std::to_string(quality) + "_0.Jpeg";
    auto bytes = pwtest::readFile(file);
    ASSERT_FALSE(bytes.empty());

    // The same picture built from the colour rule and encoded at that quality.
    pw::RgbImage img;
    img.width = 40;
    img.height = 30;
    for (size_t i = 0; i < side.gray.size(); ++i) {
      // JPEG pages keep every gray level as 255 minus the darkness, unlike PNG pages with their
      // four palette entries.
      uint8_t v = static_cast<uint8_t>(255 - side.gray[i]);
      if (side.red[i])
        img.rgba.insert(img.rgba.end(), {255, 0, 0, 255});
      else
        img.rgba.insert(img.rgba.end(), {v, v, v, 255});
    }
    std::vector<uint8_t> expected;
    ASSERT_EQ(pw::encodeJpeg(img, static_cast<int>(quality), expected), "");
    // The files are compared byte for byte, so the task has to use the same encoder with exactly
    // this quality.
    EXPECT_EQ(bytes, expected) << quality;
  }
  EXPECT_FALSE(fs::exists(job + "R_7_50_0.png"));
}

TEST(SaveExtractFig, NumbersFilesAfterTheFilesAlreadyThere) {
  const pw::SheetContext context;  // no host check: the host counts as there
  TempDir tmp;
  const std::string folder = tmp / "a/";
  fs::create_directory(folder);
  std::ofstream(folder + "0.png") << "x";
  std::ofstream(folder + "note.txt") << "x";
  // The folder now holds two files and one subfolder. The next number is 2, so the subfolder is
  // not counted.
  fs::create_directory(folder + "sub");
  const std::vector<uint8_t> sample = {0, 10, 255, 128, 1, 200};
  // The size is width, then height. Samples hold darkness and are stored inverted: 10 becomes 245
  // and 128 becomes 127.
  pw::saveExtractFig(context, folder, sample, {3, 2});
  auto dec = pwtest::decodePng(pwtest::readFile(folder + "2.png"), false);
  ASSERT_TRUE(dec.ok);
  EXPECT_EQ(dec.depth, 8);
  EXPECT_EQ(dec.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(dec.width, 3u);
  EXPECT_EQ(dec.height, 2u);
  EXPECT_EQ(flatten(dec.rows), (std::vector<uint8_t>{255, 245, 0, 127, 254, 55}));
}

TEST(SaveExtractFig, MakesTheFolderAndNeverOverwrites) {
  const pw::SheetContext context;  // no host check: the host counts as there
  TempDir tmp;
  const std::string folder = tmp / "word/";
  const std::vector<uint8_t> sample(4, 0);
  pw::saveExtractFig(context, folder, sample, {2, 2});
  EXPECT_TRUE(fs::exists(folder + "0.png"));
  // Two files, one of them already named 2.png: the next sample goes to 3.png.
  fs::rename(folder + "0.png", folder + "2.png");
  std::ofstream(folder + "x") << "keep";
  const auto before = pwtest::readFile(folder + "2.png");
  // This sample is all 255 and is stored as 0, while the first one was all 0, so an overwritten
  // 2.png would differ from the copy read before.
  pw::saveExtractFig(context, folder, std::vector<uint8_t>(4, 255), {2, 2});
  EXPECT_EQ(pwtest::readFile(folder + "2.png"), before);
  auto dec = pwtest::decodePng(pwtest::readFile(folder + "3.png"), false);
  ASSERT_TRUE(dec.ok);
  EXPECT_EQ(flatten(dec.rows), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(SaveExtractFig, RefusesBadFoldersAndSizesLeavingNothing) {
  const pw::SheetContext context;  // no host check: the host counts as there
  TempDir tmp;
  fs::create_directory(tmp / "in");
  struct Case {
    std::string folder;
    std::vector<int64_t> size;
    const char* log;
  };
  // Refused paths contain a .. or . part or lack the closing slash. in/deep/er/ fails because its
  // parent is missing: only the last folder is created. For sizes, 3 * 2 = 6 does not match the
  // four samples, and -2 * -2 does give 4, so the sign needs its own check.
  const Case cases[] = {
      {tmp / "in/../out/", {2, 2}, "路径解析失败"},    {tmp / "in/./x/", {2, 2}, "路径解析失败"},
      {tmp / "in/x", {2, 2}, "路径解析失败"},          {tmp / "in/deep/er/", {2, 2}, "创建文件夹失败"},
      {tmp / "in/big/", {3, 2}, "样本图片尺寸不合法"}, {tmp / "in/neg/", {-2, -2}, "样本图片尺寸不合法"},
      {tmp / "in/one/", {4}, "样本图片尺寸不合法"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    pw::saveExtractFig(context, c.folder, std::vector<uint8_t>(4, 9), c.size);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.folder << ": " << log;
  }
  EXPECT_FALSE(fs::exists(tmp / "out"));
  // Also shows that a bad size is refused before its folder is made, since in/big, in/neg and
  // in/one do not exist.
  EXPECT_TRUE(fs::is_empty(tmp / "in"));
}
