// The sheet generator: its layout files read back into the records they were made from,
// its pictures carry readable codes where the truth says so, its scans are what the worker's
// picture-folder road reads, and the same seed gives the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zbar.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "codec.h"
#include "expect.h"
#include "layout.h"
#include "model_gen.h"
#include "page_matrix.h"
#include "qr_search.h"
#include "run_para.h"
#include "settings.h"
#include "sheetgen.h"

namespace pw::sheetgen {
namespace {

namespace fs = std::filesystem;

// Gives each test its own path under the system temp folder. The process id keeps parallel runs
// apart and the atomic counter keeps instances within one process apart. The constructor only
// reserves the name and does not create the folder, so a test can check whether generate() wrote
// anything. The destructor removes the whole tree.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() / ("sheetgen_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    // An earlier process with the same id may have left this path behind. Clearing it guarantees
    // that the path does not exist when the test starts.
    fs::remove_all(path_);
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing a filesystem error, which matters
    // because an exception leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }
  fs::path path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so tests that index into the result check its size first.
std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a failed
// load the test is marked failed but goes on with whatever is in img.
RgbImage load(const fs::path& p) {
  RgbImage img;
  std::string err = loadPicture(p.string(), img);
  EXPECT_TRUE(err.empty()) << p << ": " << err;
  return img;
}

// Row-major, one value per pixel: (x, y) is at y * width + x, the order in which QrSearch gets it
// together with the width and height. The size_t casts make the products 64-bit where size_t is,
// before they can overflow int.
GrayMatrix darknessOfImage(const RgbImage& img) {
  GrayMatrix g(static_cast<size_t>(img.width) * img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, y);
      g[static_cast<size_t>(y) * img.width + x] = darknessOf(p[0], p[1], p[2]);
    }
  return g;
}

// The centre is in picture pixels, whatever size the scanned copy had. It stays at 0, 0 when zbar
// reports no location points for the symbol.
struct ZbarHit {
  std::string text;
  double cx = 0, cy = 0;
};

// y holds one brightness byte per pixel, row-major, width * height in all. scale is the factor
// from this image back to the picture: 1 for the picture itself, 2 for its half-size copy.
std::vector<ZbarHit> zbarScan(const std::vector<uint8_t>& y, int width, int height, double scale) {
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  // The order matters: all symbologies are switched off first, then QR alone is switched on, so
  // that no barcode type can turn stray lines into a hit.
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_t* image = zbar::zbar_image_create();
  zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // zbar works on the caller's buffer, and with a null cleanup handler it does not free it. The
  // vector therefore has to stay alive and unchanged until the image is destroyed.
  zbar::zbar_image_set_data(image, y.data(), y.size(), nullptr);
  zbar::zbar_scan_image(scanner, image);
  std::vector<ZbarHit> hits;
  for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s)) {
    ZbarHit h;
    h.text = zbar::zbar_symbol_get_data(s);
    const unsigned n = zbar::zbar_symbol_get_loc_size(s);
    // The location points lie around the symbol's outline, so their mean is its centre at any turn
    // or skew.
    for (unsigned i = 0; i < n; ++i) {
      h.cx += zbar::zbar_symbol_get_loc_x(s, i);
      h.cy += zbar::zbar_symbol_get_loc_y(s, i);
    }
    if (n) {
      // zbar gives pixel indices, while the centre is wanted in coordinates where pixel i covers i
      // to i + 1, hence the half pixel before scaling. Index 10 in the half-size copy becomes (10
      // + 0.5) * 2 = 21, the middle of picture pixels 20 and 21.
      h.cx = (h.cx / n + 0.5) * scale;
      h.cy = (h.cy / n + 0.5) * scale;
    }
    hits.push_back(h);
  }
  // The symbols belong to the image, so destroying it comes after the loop. The hits outlive it
  // because their text was copied into std::string.
  zbar::zbar_image_destroy(image);
  zbar::zbar_image_scanner_destroy(scanner);
  return hits;
}

// zbar on the picture; zbar misses some slightly skewed symbols with large modules, so a
// half-size copy is tried as well. Centres are in picture pixels (continuous coordinates).
std::vector<ZbarHit> zbarRead(const RgbImage& img) {
  // zbar expects bright paper as high values, the reverse of darkness, so each byte is 255 minus
  // the pixel's darkness.
  std::vector<uint8_t> y(static_cast<size_t>(img.width) * img.height);
  for (int j = 0; j < img.height; ++j)
    for (int i = 0; i < img.width; ++i) {
      const uint8_t* p = img.pixel(i, j);
      y[static_cast<size_t>(j) * img.width + i] = static_cast<uint8_t>(255 - darknessOf(p[0], p[1], p[2]));
    }
  std::vector<ZbarHit> hits = zbarScan(y, img.width, img.height, 1);
  // Integer division drops the last column or row of an odd size, which keeps the 2 x 2 blocks
  // read below inside the picture.
  const int hw = img.width / 2, hh = img.height / 2;
  std::vector<uint8_t> half(static_cast<size_t>(hw) * hh);
  for (int j = 0; j < hh; ++j)
    for (int i = 0; i < hw; ++i) {
      // Each half-size pixel is the mean of a 2 x 2 block, and the added 2 rounds to nearest: 10,
      // 11, 11, 11 sum to 43, and (43 + 2) / 4 gives 11 where 43 / 4 would give 10.
      const size_t at = static_cast<size_t>(2 * j) * img.width + 2 * i;
      half[static_cast<size_t>(j) * hw + i] =
          static_cast<uint8_t>((y[at] + y[at + 1] + y[at + img.width] + y[at + img.width + 1] + 2) / 4);
    }
  for (const ZbarHit& h : zbarScan(half, hw, hh, 2)) {
    // Hits are merged by text alone. A code found at full size keeps that centre, which is the
    // finer one, and the half-size pass only adds texts not yet seen.
    bool known = false;
    for (const ZbarHit& k : hits) known = known || k.text == h.text;
    if (!known) hits.push_back(h);
  }
  return hits;
}

// The pointer leads into hits and is valid only while that vector lives and is not changed. A call
// on a temporary vector may therefore compare the result with null but not read it.
const ZbarHit* findText(const std::vector<ZbarHit>& hits, const std::string& text) {
  for (const ZbarHit& h : hits)
    if (h.text == text) return &h;
  return nullptr;
}

// a holds the top two rows of an affine matrix, row by row, and takes model-page pixels to scan
// pixels. With {0, -1, 100, 1, 0, 0} the point (10, 20) maps to (80, 10), a quarter turn plus a
// shift.
void mapPoint(const List<double>& a, double x, double y, double& ox, double& oy) {
  ox = a[0] * x + a[1] * y + a[2];
  oy = a[3] * x + a[4] * y + a[5];
}

// The side of a sheet that shows a model page, and the page's map onto it.
const SideTruth* sideOf(const SheetTruth& t, int64_t page, size_t& at) {
  // The result points into t.Sides, so subtracting t.Sides.data() gives the side's index. at
  // selects the matching entry of Affine, since Pages and Affine run in parallel. When the page is
  // on no side the result is null and at is left as it was.
  for (const SideTruth& s : t.Sides)
    for (size_t j = 0; j < s.Pages.size(); ++j)
      if (s.Pages[j] == page) {
        at = j;
        return &s;
      }
  return nullptr;
}

// ---------------------------------------------------------------- layout files

TEST(SheetgenLayout, TemplateReadsBackIntoItsRecords) {
  // The same options go to buildLayout(), which returns the records in memory, and to generate(),
  // which writes them to files. The comparisons below hold only because the records depend on
  // nothing but the options and the seed.
  Options o;
  o.seed = 11;
  o.sheets = 0;
  o.sections = 2;
  o.pages = 2;
  o.perType = 2;
  o.student = StudentMode::kBoth;
  ModelAxisInfo made;
  ModelPicInfo madePics;
  ASSERT_EQ(buildLayout(o, made, madePics), "");
  TempDir dir;
  Truth truth;
  ASSERT_EQ(generate(o, dir.str(), &truth), "");

  const std::string layoutText = readBytes(dir.path() / "template" / "JSON.txt");
  const std::string picText = readBytes(dir.path() / "template" / "JSON_PIC_CARD.txt");
  // The desktop reads these keys exactly as written.
  for (const char* key : {"\"multianswer_score\"", "\"score_version\"", "\"extra_tag\"", "\"sections\""})
    EXPECT_NE(layoutText.find(key), std::string::npos) << key;
  // The search is case-sensitive, so this rules out the capitalised spelling of the first key
  // above.
  EXPECT_EQ(layoutText.find("Multianswer_score"), std::string::npos);

  ModelAxisInfo read;
  ModelPicInfo readPics;
  ASSERT_EQ(fromJson(layoutText, read), "");
  ASSERT_EQ(fromJson(picText, readPics), "");
  // Both sides are compared as serialised text, so one check covers every field that toJson()
  // writes.
  EXPECT_EQ(toJson(read), toJson(made));
  EXPECT_EQ(toJson(readPics), toJson(madePics));

  // The names are appended without a separator, so TemplateFolder has to end with one.
  ReadAxisResult r = ReadAxis(truth.TemplateFolder + "JSON.txt", truth.TemplateFolder + "JSON_PIC_CARD.txt");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.table.size(), 2u);
  for (const SectionInfo& sec : made.Sections) {
    // The table is keyed by the uuid directly followed by the section number, which is also how
    // PaperKey is made up.
    const std::string key = made.Uuid + std::to_string(sec.Section);
    SCOPED_TRACE(key);
    ASSERT_EQ(r.table.count(key), 1u);
    const HwAxisInfo& a = r.table.at(key);
    EXPECT_EQ(a.pageNum, 2);
    EXPECT_EQ(a.pictureDpi, 100);
    EXPECT_EQ(a.StNoType, 2);
    ASSERT_EQ(a.stNo.size(), 8u);
    const auto& ax = sec.Student_number_axis;
    // Digit 3, value 7 is flat cell 3 * 10 + 7 = 37. The layout file stores five numbers per cell
    // (page, x, y, width, height), while the reader keeps four per value as inclusive corners.
    // Element 4 * 7 + 2 is thus the right edge, x + width - 1: x 100 and width 20 give 119.
    EXPECT_EQ(a.stNo[3][4 * 7 + 2], ax[5 * 37 + 1] + ax[5 * 37 + 3] - 1);
    EXPECT_EQ(a.absenceAxis.size(), 7u);
    EXPECT_EQ(a.SubAxisDB.size(), sec.Questions.size());
    // Both sections number their questions from 1; each keeps the areas of its own section.
    const SectionPicInfo* pic = nullptr;
    // Question numbers repeat between sections, so the areas have to be picked by section first.
    // Matching by number alone could compare an area with the other section's question.
    for (const SectionPicInfo& ps : madePics.Sections)
      if (ps.Section == sec.Section) pic = &ps;
    ASSERT_NE(pic, nullptr);
    for (const QuestionPicInfo& area : pic->Questions) {
      const subAxisInfo& s = a.SubAxisDB.at(area.Number);
      // The area is stored as page, x, y, width and height, with the page as text, and is read
      // back as page plus inclusive corners. X 50 with W 200 gives a right edge of 249.
      EXPECT_EQ(s.subRange, (std::vector<int64_t>{std::stoll(area.Page), area.X, area.Y, area.X + area.W - 1,
                                                  area.Y + area.H - 1}));
    }
    for (const QuestionInfo& q : sec.Questions) {
      const subAxisInfo& s = a.SubAxisDB.at(q.Number);
      EXPECT_EQ(s.subGridAxis.size(), q.Check_cells_axis.size());
      // Five numbers make one cell here too, so the cell count is the list length divided by 5.
      EXPECT_EQ(static_cast<int64_t>(s.subGridAxis.size() / 5), q.Check_cells_count);
      // These questions are marked against several accepted answer sets. The sets and their scores
      // are parallel lists, two entries each here.
      if (q.Judge_type == 9 || (q.Judge_type == 2 && q.Multiselection_calc_mode == 3)) {
        EXPECT_EQ(s.multiAnswer.size(), 2u) << q.Number;
        EXPECT_EQ(s.multianswerScore.size(), 2u);
      }
      if (q.Judge_type == 5) {
        EXPECT_EQ(s.subInfo.size(), 45u);
        // gridInReading() returns -1 for a grid that holds no value, so a usable parsed answer has
        // to be zero or more.
        EXPECT_GE(s.subSatAnswer.at(0), 0) << q.Answer;
      }
      if (q.Judge_type == 3) {
        // Judge type 3 carries one subInfo entry for each cell.
        EXPECT_EQ(s.subInfo.size(), s.subGridAxis.size() / 5);
      }
    }
  }
}

TEST(SheetgenLayout, PaperCodesAndModelPictureNames) {
  struct Case {
    const char* name;
    int dpi;
    std::string ext;
    bool variant;
    std::string uuid;
    int pages;
  };
  // The 17-digit uuid lies just above the 16 digits that RefusedWithAReason expects to be turned
  // away. The mixed-case extensions check that file names keep the case they were given.
  const std::vector<Case> cases = {
      {"png 100 dpi", 100, ".png", false, "", 1},
      {"png with variant", 100, ".png", true, "12345678901234567", 2},
      {"Jpg 200 dpi", 200, ".Jpg", false, "98765432109876543210123", 4},
      {"Jpeg with variant", 100, ".Jpeg", true, "", 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Options o;
    o.sheets = 0;
    o.modelDpi = tc.dpi;
    o.modelExt = tc.ext;
    o.variant200 = tc.variant;
    o.uuid = tc.uuid;
    o.pages = tc.pages;
    o.sections = 2;
    TempDir dir;
    Truth truth;
    ASSERT_EQ(generate(o, dir.str(), &truth), "");
    ASSERT_EQ(truth.Sections.size(), 2u);
    // With an empty uuid the generator picks its own, so there is nothing to compare. The checks
    // below use truth.Uuid, which is right in both cases.
    if (!tc.uuid.empty()) {
      EXPECT_EQ(truth.Uuid, tc.uuid);
    }
    for (const SectionTruth& s : truth.Sections) {
      EXPECT_EQ(s.PaperKey, truth.Uuid + std::to_string(s.Section));
      // The optional is asserted first because the next line dereferences it.
      ASSERT_TRUE(PaperCode::parse(s.PaperCode).has_value()) << s.PaperCode;
      EXPECT_EQ(PaperCode::parse(s.PaperCode)->paperKey(), s.PaperKey);
      ASSERT_EQ(s.ModelFiles.size(), static_cast<size_t>(tc.pages));
      for (int p = 0; p < tc.pages; ++p) {
        // PNG names put an underscore between uuid and section, other extensions use the joined
        // paper key. For a uuid ending in 7 and section 1, page 0 ends in 7_1_0.png or in
        // 71_0.Jpg.
        const std::string want = tc.ext == ".png"
                                     ? truth.Uuid + "_" + std::to_string(s.Section) + "_" + std::to_string(p) + ".png"
                                     : s.PaperKey + "_" + std::to_string(p) + tc.ext;
        EXPECT_EQ(s.ModelFiles[p], want);
        const std::string bytes = readBytes(fs::path(truth.TemplateFolder) / want);
        ASSERT_GT(bytes.size(), 8u);
        if (tc.ext == ".png") {
          // A PNG signature has the letters PNG as its second to fourth bytes, so the check starts
          // at offset 1.
          EXPECT_EQ(bytes.substr(1, 3), "PNG");
        } else {
          // The cast is needed because char may be signed, and 0xFF would then compare as -1.
          EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);  // a JPEG whatever the extension's case
          EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xD8);
        }
        RgbImage img = load(fs::path(truth.TemplateFolder) / want);
        // The page is A4, 210 x 297 mm, converted at 25.4 mm per inch and rounded: 827 x 1169
        // pixels at 100 dpi and 1654 x 2339 at 200 dpi.
        EXPECT_EQ(img.width, std::lround(210.0 * tc.dpi / 25.4));
        EXPECT_EQ(img.height, std::lround(297.0 * tc.dpi / 25.4));
      }
      if (tc.variant) {
        const std::string want = tc.ext == ".png" ? truth.Uuid + "_" + std::to_string(s.Section) + "_0_200dpi.png"
                                                  : s.PaperKey + "_0_200dpi" + tc.ext;
        EXPECT_EQ(s.VariantFile, want);
        RgbImage img = load(fs::path(truth.TemplateFolder) / want);
        // The variant's width is twice the rounded 100-dpi width, 2 * 827 = 1654, so a model pixel
        // corresponds to exactly two variant pixels across.
        EXPECT_EQ(img.width, 2 * std::lround(210.0 * 100 / 25.4));
      } else {
        EXPECT_EQ(s.VariantFile, "");
      }
    }
    ModelAxisInfo layout;
    ASSERT_EQ(fromJson(readBytes(fs::path(truth.TemplateFolder) / "JSON.txt"), layout), "");
    // With a variant present the layout declares 200 dpi even though the ordinary page files are
    // still 100 dpi, as the size checks above show.
    EXPECT_EQ(layout.Picture_dpi, tc.variant ? 200 : tc.dpi);
  }
}

// ---------------------------------------------------------------- codes on pages

// Every model page 0, its 200-dpi variant and every scanned side with a readable paper code
// decode to the paper code, by our reader and by zbar; a damaged code decodes by neither,
// and the truth's map puts the code where zbar finds it.
void checkCodes(const Options& o) {
  // A failed ASSERT in here returns only from checkCodes(), not from the test that called it. Both
  // callers make it their last statement, so nothing runs on after a failure.
  TempDir dir;
  Truth truth;
  ASSERT_EQ(generate(o, dir.str(), &truth), "");
  for (const SectionTruth& s : truth.Sections) {
    std::vector<std::string> files = {s.ModelFiles[0]};
    if (!s.VariantFile.empty()) files.push_back(s.VariantFile);
    for (const std::string& f : files) {
      SCOPED_TRACE(f);
      RgbImage img = load(fs::path(truth.TemplateFolder) / f);
      EXPECT_NE(findText(zbarRead(img), s.PaperCode), nullptr);
      // As the model builder searches model page 0.
      QrSearchResult r = QrSearch(darknessOfImage(img), img.width, img.height, 0, 1, 1, true);
      // The two readers answer in different forms: zbar returns the code's text, compared with
      // PaperCode, while QrSearch returns the key taken from it, compared with PaperKey.
      EXPECT_EQ(r.paperKey, s.PaperKey);
    }
  }
  for (const SheetTruth& t : truth.Sheets) {
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet));
    // t.Section is a position in truth.Sections, not the section number used in keys and file
    // names.
    const SectionTruth& sec = truth.Sections[static_cast<size_t>(t.Section)];
    const SideTruth& side = t.Sides[static_cast<size_t>(t.CodeSide)];
    // Page 0 must be the first page on the code side, because the position check below uses
    // Affine[0] as page 0's map.
    ASSERT_EQ(side.Pages.at(0), 0);
    RgbImage img = load(fs::path(truth.ScanFolder) / side.File);
    const std::vector<ZbarHit> hits = zbarRead(img);
    const ZbarHit* hit = findText(hits, sec.PaperCode);
    // As the recognition run searches a scanned side.
    QrSearchResult r = QrSearch(darknessOfImage(img), img.width, img.height, 0, 1, 2, false);
    // For a damaged code both readers must come back empty-handed. The position and the student
    // code are then not checked, as there is no hit to measure from.
    if (!t.CodeReadable) {
      EXPECT_EQ(hit, nullptr);
      EXPECT_EQ(r.paperKey, "");
      continue;
    }
    EXPECT_EQ(r.paperKey, sec.PaperKey);
    ASSERT_NE(hit, nullptr);
    double cx, cy;
    const auto& box = sec.CodeBox;
    // CodeBox is x, y, width, height in model-page pixels. Its centre is mapped onto the scan in
    // continuous coordinates, the same kind that zbarScan() returns: x 100 and width 60 give 130
    // before mapping.
    mapPoint(side.Affine[0], box[0] + box[2] / 2.0, box[1] + box[3] / 2.0, cx, cy);
    // Four scan pixels are about half a millimetre at 200 dpi. That leaves room for zbar's
    // whole-pixel corner points, whose rounding counts double when the hit comes from the
    // half-size copy.
    EXPECT_NEAR(hit->cx, cx, 4);
    EXPECT_NEAR(hit->cy, cy, 4);
    if (!t.StudentCode.empty()) {
      EXPECT_NE(findText(hits, t.StudentCode), nullptr);
    }
  }
}

TEST(SheetgenScans, CodesOnA4SidesTurnedSkewedAndDamaged) {
  Options o;
  o.seed = 5;
  o.sheets = 6;
  o.pages = 2;
  o.variant200 = true;
  o.turns = {0, 90, 180, 270};
  o.codeSides = {0, 1};
  o.skew = {-2, 2};
  o.scaleX = {0.96, 1.03};
  o.scaleY = {0.97, 1.02};
  o.shiftX = {-20, 20};
  o.shiftY = {-20, 20};
  // Sheets are numbered from 1 in the options, so this damages the third sheet, truth.Sheets[2].
  o.damaged = {3};
  o.tint = {248, 240, 222};
  o.noise = 5;
  o.jpegScans = true;
  o.student = StudentMode::kCode;
  checkCodes(o);
}

TEST(SheetgenScans, CodesOnA3SidesAtModelResolution200) {
  Options o;
  o.seed = 6;
  o.sheets = 2;
  o.pages = 4;
  o.sections = 2;
  o.modelDpi = 200;
  o.turns = {180};
  o.skew = {-1, 1};
  o.student = StudentMode::kBoth;
  checkCodes(o);
}

// The model builder reads the generated template as the recognition run hands it over:
// every page opens and decodes and page 0 carries the paper code. With picture_dpi 200 and
// the code erased from model page 0, the code is found on the 200-dpi variant.
int buildModel(const Truth& truth, const SectionTruth& sec) {
  // Sets up a run the way recognition would and returns the builder's status, 0 for success and -1
  // for failure. The axis table and the save info must both be filed under the section's paper
  // key, since that key is all ModelGenMain gets to identify the section.
  ReadAxisResult layout = ReadAxis(truth.TemplateFolder + "JSON.txt", truth.TemplateFolder + "JSON_PIC_CARD.txt");
  EXPECT_EQ(layout.status, 0);
  ConfigurePara cfg;
  DefaultConfig(cfg);
  MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  RecogInitResult run = RecogInit(cfg, multiCaseNum);
  // Each entry is copied into its own shared object, so the run does not depend on the local
  // layout result.
  for (auto& [key, a] : layout.table) run.para.HwAxisDB[key] = std::make_shared<HwAxisInfo>(a);
  HwSaveInfo save;
  save.ModelDataPath = truth.TemplateFolder;
  run.para.HwSaveDB[sec.PaperKey] = save;
  ModelGenResult r = ModelGenMain(run.para, run.constant, sec.PaperKey, multiCaseNum.get());
  return r.status;
}

// Builds three times from one template: with everything in place, with the code erased from page
// 0, and with the variant gone as well. Only the last may fail, which shows that the second build
// got its code from the variant.
TEST(SheetgenModel, ModelBuildsFromTheTemplate) {
  Options o;
  o.seed = 8;
  o.sheets = 0;
  o.pages = 2;
  o.variant200 = true;
  TempDir dir;
  Truth truth;
  ASSERT_EQ(generate(o, dir.str(), &truth), "");
  const SectionTruth& sec = truth.Sections[0];
  EXPECT_EQ(buildModel(truth, sec), 0);

  // Erase the code from model page 0: only the variant can give it now.
  const fs::path page0 = fs::path(truth.TemplateFolder) / sec.ModelFiles[0];
  RgbImage img = load(page0);
  // The page is copied into a Canvas because that is what writePng() takes. Pixels inside the code
  // box become white and the rest stay as they were.
  Canvas c(img.width, img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, y);
      uint8_t* q = c.at(x, y);
      // The box is half-open: x 100 with width 60 covers columns 100 to 159.
      const bool inCode = x >= sec.CodeBox[0] && x < sec.CodeBox[0] + sec.CodeBox[2] && y >= sec.CodeBox[1] &&
                          y < sec.CodeBox[1] + sec.CodeBox[3];
      q[0] = inCode ? 255 : p[0];
      q[1] = inCode ? 255 : p[1];
      q[2] = inCode ? 255 : p[2];
    }
  // The page is written back under its own name, so the layout and the folder still agree and only
  // the code is missing.
  ASSERT_EQ(writePng(c, page0.string()), "");
  EXPECT_EQ(buildModel(truth, sec), 0);
  fs::remove(fs::path(truth.TemplateFolder) / sec.VariantFile);
  // Keeps what the failing build prints out of the test log. gtest allows one stdout capture at a
  // time, so it has to be ended below; the EXPECT between does not return early, so that line is
  // always reached.
  testing::internal::CaptureStdout();
  EXPECT_EQ(buildModel(truth, sec), -1);
  testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------- what the truth says

bool darkAt(const RgbImage& img, double x, double y) {
  // Truncation finds the pixel that covers a continuous coordinate: 15.7 lies in pixel 15. Points
  // off the picture count as not dark, so a mark that the truth puts outside the scan fails the
  // test without reading past the buffer.
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  if (ix < 0 || iy < 0 || ix >= img.width || iy >= img.height) return false;
  const uint8_t* p = img.pixel(ix, iy);
  return darknessOf(p[0], p[1], p[2]) > 150;
}

// Takes any two opposite corners. A turned sheet can map a cell's top left to its bottom right, so
// min and max put them in order. The pixels at both ends are counted, and those off the picture
// are skipped. On a skewed sheet the upright rectangle only approximates the tilted cell.
int redAround(const RgbImage& img, double x0, double y0, double x1, double y1) {
  int n = 0;
  for (int y = static_cast<int>(std::min(y0, y1)); y <= static_cast<int>(std::max(y0, y1)); ++y)
    for (int x = static_cast<int>(std::min(x0, x1)); x <= static_cast<int>(std::max(x0, x1)); ++x) {
      if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
      const uint8_t* p = img.pixel(x, y);
      if (isRedInk(p[0], p[1], p[2])) ++n;
    }
  return n;
}

// Takes the cell positions from the layout files as ReadAxis returns them, maps them onto each
// scan with the truth's affine maps, and compares the ink found there with the marks the truth
// lists. A mistake in the layout, the maps or the drawing shows up as a mismatch.
TEST(SheetgenScans, MarksAreWhereTheTruthPutsThem) {
  Options o;
  o.seed = 21;
  o.sheets = 4;
  o.pages = 2;
  o.perType = 2;
  o.turns = {0, 90};
  o.skew = {-1, 1};
  o.absent = {2};
  TempDir dir;
  Truth truth;
  ASSERT_EQ(generate(o, dir.str(), &truth), "");
  ReadAxisResult layout = ReadAxis(truth.TemplateFolder + "JSON.txt", truth.TemplateFolder + "JSON_PIC_CARD.txt");
  ASSERT_EQ(layout.status, 0);
  const HwAxisInfo& a = layout.table.at(truth.Sections[0].PaperKey);
  std::vector<RgbImage> sides;
  for (const SheetTruth& t : truth.Sheets) {
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet));
    sides.clear();
    // The pictures are loaded in the order of t.Sides, which lets the lambda below use a side's
    // index for both lists.
    for (const SideTruth& s : t.Sides) sides.push_back(load(fs::path(truth.ScanFolder) / s.File));
    // Returns the scan that shows a page and sets affine to that page's own map. The page must be
    // on the sheet, because the pointer from sideOf() is used unchecked. Both results refer to
    // data of the current sheet only.
    auto sideImage = [&](int64_t page, const List<double>*& affine) -> const RgbImage& {
      size_t at = 0;
      const SideTruth* s = sideOf(t, page, at);
      affine = &s->Affine[at];
      return sides[static_cast<size_t>(s - t.Sides.data())];
    };
    // Student number bubbles and the absence box, on page 0.
    const List<double>* map0 = nullptr;
    const RgbImage& p0 = sideImage(0, map0);
    for (size_t i = 0; i < a.stNo.size(); ++i)
      for (int d = 0; d < 10; ++d) {
        double x, y;
        // The corners are inclusive, so the centre is (first + last + 1) / 2: pixels 10 to 19
        // cover 10 to 20, with the centre at 15.
        mapPoint(*map0, (a.stNo[i][4 * d] + a.stNo[i][4 * d + 2] + 1) / 2.0,
                 (a.stNo[i][4 * d + 1] + a.stNo[i][4 * d + 3] + 1) / 2.0, x, y);
        // Every bubble is checked, so each digit's column must have its own value dark and the
        // other nine light.
        EXPECT_EQ(darkAt(p0, x, y), t.StudentNumber[i] - '0' == d) << "digit " << i << " value " << d;
      }
    double ax, ay;
    mapPoint(*map0, (a.absenceAxis[1] + a.absenceAxis[3] + 1) / 2.0, (a.absenceAxis[2] + a.absenceAxis[4] + 1) / 2.0,
             ax, ay);
    EXPECT_EQ(darkAt(p0, ax, ay), t.Absent);

    // Summed in question order as float; the final comparison allows a few units in the last
    // place, so it does not rest on how the generator adds.
    float total = 0;
    for (const QuestionTruth& q : t.Questions) {
      SCOPED_TRACE("question " + q.Number);
      total += q.Score;
      const subAxisInfo& s = a.SubAxisDB.at(q.Number);
      const std::set<int64_t> marked(q.Cells.begin(), q.Cells.end());
      // An absent sheet has no marked cells. The loop below still runs, so the cells of its
      // filled-in question types must also be light on the scan.
      if (t.Absent) {
        EXPECT_TRUE(q.Cells.empty());
      }
      for (size_t c = 0; c * 5 < s.subGridAxis.size(); ++c) {
        const int64_t* cell = &s.subGridAxis[5 * c];
        const List<double>* map = nullptr;
        // Side and map are looked up for every cell, since each cell carries its own page number.
        const RgbImage& img = sideImage(cell[0], map);
        double x0, y0, x1, y1, cx, cy;
        mapPoint(*map, cell[1], cell[2], x0, y0);
        // Adding 1 turns the inclusive last pixel into the cell's outer edge, so the mapped
        // corners span the whole cell.
        mapPoint(*map, cell[3] + 1, cell[4] + 1, x1, y1);
        mapPoint(*map, (cell[1] + cell[3] + 1) / 2.0, (cell[2] + cell[4] + 1) / 2.0, cx, cy);
        const bool want = marked.count(static_cast<int64_t>(c)) > 0;
        // The kind of ink decides the check. Type 0 is ticked in red and is counted by area, types
        // 1, 2, 5 and 9 are filled and are tested at the centre, and type 3 is a thin stroke that
        // needs several samples. Other types have no mark check here.
        switch (q.JudgeType) {
          case 0:
            // Other cells may hold a smaller second tick or a dot, never the truth's cells unmarked.
            if (want) EXPECT_GT(redAround(img, x0, y0, x1, y1), 20) << "cell " << c;
            break;
          case 1:
          case 2:
          case 5:
          case 9:
            EXPECT_EQ(darkAt(img, cx, cy), want) << "cell " << c;
            break;
          case 3:
            // The break stroke passes through the cell's centre row near its middle.
            {
              bool dark = false;
              // Samples from 30 to 70 percent of the way across in steps of 5 percent, and one
              // dark sample is enough. In a cell 40 pixels wide that is every 2 pixels from 12 to
              // about 28, so a thin stroke beside the exact centre is still met.
              for (double f = 0.3; f <= 0.7; f += 0.05) dark = dark || darkAt(img, x0 + f * (x1 - x0), cy);
              EXPECT_EQ(dark, want) << "cell " << c;
            }
            break;
          default:
            break;
        }
      }
      if (q.JudgeType == 1) {
        // An unanswered question scores 0; the emptiness test comes first so that Cells[0] is read
        // only when it exists.
        EXPECT_EQ(q.Score, !q.Cells.empty() && q.Cells[0] == s.subAnswer.at(0) ? s.subScore : 0);
      }
      if (q.JudgeType == 0 && s.scoreVersion.empty()) {
        // A question without a tick gets the highest score on its grid, otherwise the first ticked
        // cell decides. With scores 0, 2 and 5, no tick gives 5 and a tick in cell 1 gives 2.
        EXPECT_EQ(q.Score, q.Cells.empty() ? *std::max_element(s.subGridScore.begin(), s.subGridScore.end())
                                           : s.subGridScore.at(static_cast<size_t>(q.Cells[0])));
      }
    }
    EXPECT_FLOAT_EQ(t.TotalScore, total);
  }
}

// Score-cell questions of judge types 0, 10 and 13: cells of at least 6 x 5 mm in the layout,
// the truth's ticked cells red on the scan, and no red at all without red marks.
TEST(SheetgenScans, ScoreCellQuestionsAndTheirRedMarks) {
  for (bool marks : {true, false}) {
    SCOPED_TRACE(marks ? "red marks" : "no red marks");
    Options o;
    o.seed = 25;
    o.sheets = 4;
    o.pages = 2;
    o.judgeTypes = {0, 10, 13};
    // Counts run in parallel with judgeTypes: 2 + 2 + 1 makes the five questions expected below.
    o.perTypeEach = {2, 2, 1};
    o.redMarks = marks;
    o.absent = {2};  // unticked questions of every type
    TempDir dir;
    Truth truth;
    ASSERT_EQ(generate(o, dir.str(), &truth), "");
    ReadAxisResult layout = ReadAxis(truth.TemplateFolder + "JSON.txt", truth.TemplateFolder + "JSON_PIC_CARD.txt");
    ASSERT_EQ(layout.status, 0);
    const HwAxisInfo& a = layout.table.at(truth.Sections[0].PaperKey);
    ASSERT_EQ(a.SubAxisDB.size(), 5u);
    for (const auto& [number, s] : a.SubAxisDB) {
      SCOPED_TRACE("question " + number);
      // Type 10 spreads its cells over several lists, the others use the one grid. Putting both
      // into lists lets the same size checks serve all types.
      std::vector<std::vector<int64_t>> lists{s.subGridAxis};
      if (s.SubCorrectType == 10) {
        EXPECT_TRUE(s.subGridAxis.empty());
        EXPECT_GE(s.subCheckCellsAxis.size(), 2u);
        EXPECT_LE(s.subCheckCellsAxis.size(), 3u);
        EXPECT_EQ(s.scoreVersion.size(), s.subCheckCellsAxis.size());
        EXPECT_EQ(s.subCheckCellsScore.size(), s.subCheckCellsAxis.size());
        lists = s.subCheckCellsAxis;
      } else {
        // Ten numbers are two cells, the fewest that offer a choice of score.
        EXPECT_GE(s.subGridAxis.size(), 10u);
      }
      for (size_t l = 0; l < lists.size(); ++l) {
        const size_t scores = s.SubCorrectType == 10 ? s.subCheckCellsScore[l].size() : s.subGridScore.size();
        // Cells and scores run in parallel, five numbers for each score.
        EXPECT_EQ(lists[l].size(), 5 * scores);
        for (size_t c = 0; c + 5 <= lists[l].size(); c += 5) {
          // At 100 dpi 6 mm is 23.6 pixels, rounded to 24, and 5 mm is 19.7, rounded to 20. The +
          // 1 is there because the corners are inclusive.
          EXPECT_GE(lists[l][c + 3] - lists[l][c + 1] + 1, std::lround(6 * 100 / 25.4));
          EXPECT_GE(lists[l][c + 4] - lists[l][c + 2] + 1, std::lround(5 * 100 / 25.4));
        }
      }
    }
    // Indexed directly by judge type, so 14 entries reach up to type 13. Each set gathers whether
    // questions of that type were ticked, and a size of 2 means both cases occurred.
    std::set<bool> seen[14];
    for (const SheetTruth& t : truth.Sheets) {
      std::vector<RgbImage> sides;
      for (const SideTruth& sd : t.Sides) sides.push_back(load(fs::path(truth.ScanFolder) / sd.File));
      for (const QuestionTruth& q : t.Questions) {
        SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + " question " + q.Number);
        const subAxisInfo& s = a.SubAxisDB.at(q.Number);
        // The first member points into the layout's lists, which stay put while the sheets are
        // checked; the second is a copy of the ticked cell numbers.
        std::vector<std::pair<const std::vector<int64_t>*, std::vector<int64_t>>> runs;  // cells, ticked
        if (q.JudgeType == 10) {
          // Null and empty differ here. Type 10 records its ticks in SubCells and leaves Cells
          // null, the other types do the reverse, and an unticked question has a list that is
          // present but empty.
          EXPECT_TRUE(q.Cells.isNull());
          ASSERT_EQ(q.SubCells.size(), s.subCheckCellsAxis.size());
          for (size_t i = 0; i < q.SubCells.size(); ++i)
            runs.push_back({&s.subCheckCellsAxis[i], std::vector<int64_t>(q.SubCells[i].begin(), q.SubCells[i].end())});
        } else {
          EXPECT_TRUE(q.SubCells.isNull());
          runs.push_back({&s.subGridAxis, std::vector<int64_t>(q.Cells.begin(), q.Cells.end())});
        }
        bool any = false;
        for (const auto& [cells, ticked] : runs) {
          any |= !ticked.empty();
          for (size_t c = 0; c * 5 < cells->size(); ++c) {
            const int64_t* cell = cells->data() + 5 * c;
            size_t at = 0;
            const SideTruth* side = sideOf(t, cell[0], at);
            const RgbImage& img = sides[static_cast<size_t>(side - t.Sides.data())];
            double x0, y0, x1, y1;
            mapPoint(side->Affine[at], cell[1], cell[2], x0, y0);
            mapPoint(side->Affine[at], cell[3] + 1, cell[4] + 1, x1, y1);
            const int red = redAround(img, x0, y0, x1, y1);
            const bool want = std::find(ticked.begin(), ticked.end(), static_cast<int64_t>(c)) != ticked.end();
            // With red marks on, only ticked cells are checked, so red in an unticked cell is
            // tolerated. The strict zero applies to runs without red marks.
            if (want) EXPECT_GT(red, 20) << "cell " << c;
            if (!marks) EXPECT_EQ(red, 0) << "cell " << c;
          }
        }
        seen[q.JudgeType].insert(any);
        if (!marks) EXPECT_FALSE(any);
      }
    }
    // Both outcomes must turn up for each type, otherwise the cell checks above could pass without
    // meeting a single tick. Absent sheet 2 is there to supply the unticked questions.
    if (marks)
      for (int type : {0, 10, 13}) EXPECT_EQ(seen[type].size(), 2u) << "ticked and unticked, type " << type;
  }
}

// ---------------------------------------------------------------- folder-mode files

TEST(SheetgenScans, FilesAreWhatThePictureFolderRoadReads) {
  for (bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "jpeg" : "bmp");
    Options o;
    o.seed = 3;
    o.sheets = 2;
    o.pages = 1;
    o.turns = {90};
    o.jpegScans = jpeg;
    TempDir dir;
    Truth truth;
    ASSERT_EQ(generate(o, dir.str(), &truth), "");
    std::set<std::string> names;
    // Directory order is unspecified, so the names go into a set. Comparing the whole set also
    // catches files that should not be there.
    for (const auto& e : fs::directory_iterator(truth.ScanFolder)) names.insert(e.path().filename().string());
    if (jpeg) {
      EXPECT_EQ(names, (std::set<std::string>{"0001.jpg", "0002.jpg", "0003.jpg", "0004.jpg", "scan.ini"}));
      EXPECT_EQ(readBytes(fs::path(truth.ScanFolder) / "scan.ini"),
                "[scan]\npath=" + truth.ScanFolder + "\nstart=1\npattern=****.jpg\n");
      EXPECT_EQ(truth.ScanPattern, "****.jpg");
    } else {
      EXPECT_EQ(names, (std::set<std::string>{"1", "2", "3", "4"}));
      EXPECT_EQ(truth.ScanPattern, "");
    }
    // Numbering starts at 1 and runs on through sides and sheets: the second sheet's two sides are
    // files 3 and 4. A sheet has two sides even when the model has a single page.
    int n = 0;
    for (const SheetTruth& t : truth.Sheets) {
      ASSERT_EQ(t.Sides.size(), 2u);
      for (const SideTruth& s : t.Sides) {
        ++n;
        // JPEG names are padded to four digits to fit the pattern of four asterisks, so 3 becomes
        // 0003.jpg, while BMP names are the bare number.
        EXPECT_EQ(s.File, jpeg ? (n < 10 ? "000" : "00") + std::to_string(n) + ".jpg" : std::to_string(n));
        const std::string bytes = readBytes(fs::path(truth.ScanFolder) / s.File);
        RgbImage img = load(fs::path(truth.ScanFolder) / s.File);
        // A4 at 200 dpi, turned a quarter: landscape.
        EXPECT_EQ(img.width, 2339);
        EXPECT_EQ(img.height, 1654);
        if (jpeg) continue;
        // Plain 24-bit BMP: the pixel rows follow the 40-byte information header directly.
        ASSERT_GE(bytes.size(), 54u);
        // Reads four bytes as a little-endian number on any host. The inner cast to uint8_t
        // prevents sign extension: 0xF0 in a signed char would otherwise fill the higher bytes
        // with ones.
        auto u32 = [&](size_t at) {
          return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
        };
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        // Offset 10 holds where the pixels start, the 14-byte file header plus the 40-byte
        // information header at offset 14. Offset 28 holds the bits per pixel.
        EXPECT_EQ(u32(10), 54u);
        EXPECT_EQ(u32(14), 40u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[28]), 24);
        // BMP rows are padded to a multiple of 4 bytes: 2339 * 3 = 7017 becomes 7020, and 7020 *
        // 1654 + 54 = 11611134 bytes.
        EXPECT_EQ(bytes.size(), 54u + static_cast<size_t>((2339 * 3 + 3) / 4 * 4) * 1654);
      }
    }
    EXPECT_EQ(n, 4);
  }
}

// ---------------------------------------------------------------- determinism

TEST(SheetgenDeterminism, SameSeedSameBytes) {
  Options o;
  o.seed = 77;
  o.sheets = 2;
  o.pages = 1;
  o.skew = {-1, 1};
  o.noise = 4;
  o.jpegScans = true;
  TempDir a, b, c;
  Truth ta, tb, tc;
  ASSERT_EQ(generate(o, a.str(), &ta), "");
  ASSERT_EQ(generate(o, b.str(), &tb), "");
  o.seed = 78;
  ASSERT_EQ(generate(o, c.str(), &tc), "");
  // Joins each template file's bytes with its name, so a renamed file counts as a difference, and
  // sorts because directory order is unspecified. Scans are taken from the truth's list, which
  // leaves out scan.ini; that file contains its folder's path and would differ between any two
  // runs.
  auto picturesOf = [](const Truth& t) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(t.TemplateFolder))
      files.push_back(readBytes(e.path()) + e.path().filename().string());
    for (const SheetTruth& s : t.Sheets)
      for (const SideTruth& side : s.Sides) files.push_back(readBytes(fs::path(t.ScanFolder) / side.File));
    std::sort(files.begin(), files.end());
    return files;
  };
  // Takes the truth by value, so clearing the folders does not touch the caller's copy. The two
  // paths differ in every run and would hide whether the rest matches.
  auto withoutFolders = [](Truth t) {
    t.TemplateFolder.clear();
    t.ScanFolder.clear();
    return toJson(t);
  };
  // Compared inside EXPECT_TRUE so that a mismatch does not make gtest print whole picture files.
  EXPECT_TRUE(picturesOf(ta) == picturesOf(tb));
  EXPECT_EQ(withoutFolders(ta), withoutFolders(tb));
  EXPECT_NE(withoutFolders(ta), withoutFolders(tc));
  EXPECT_NE(readBytes(fs::path(ta.ScanFolder) / "0001.jpg"), readBytes(fs::path(tc.ScanFolder) / "0001.jpg"));
}

// A sheet given its own geometry gets exactly that; every other sheet, and the rest of that
// sheet, stay as the seed draws them.
TEST(SheetgenDeterminism, GivenGeometryChangesOnlyThatSheet) {
  Options o;
  o.seed = 79;
  o.sheets = 3;
  o.pages = 1;
  o.scaleX = {0.98, 1.02};
  o.scaleY = {0.98, 1.02};
  o.skew = {-1, 1};
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  TempDir a, b;
  Truth drawn, given;
  ASSERT_EQ(generate(o, a.str(), &drawn), "");
  // The fields are sheet number counted from 1, scale x, scale y, skew in degrees, quarter turn
  // and code side. Number 2 therefore changes Sheets[1].
  o.geometry = {{2, 1.013, 0.982, 0.8, 90, 1}};
  ASSERT_EQ(generate(o, b.str(), &given), "");
  ASSERT_EQ(given.Sheets.size(), 3u);
  const SheetTruth& t = given.Sheets[1];
  // Exact comparison of doubles is meant here: given values have to come through without any
  // arithmetic.
  EXPECT_EQ(t.ScaleX, 1.013);
  EXPECT_EQ(t.ScaleY, 0.982);
  EXPECT_EQ(t.Skew, 0.8);
  EXPECT_EQ(t.QuarterTurn, 90);
  EXPECT_EQ(t.CodeSide, 1);
  // These come from the seed, so they show that giving the geometry did not shift the sheet's
  // other random draws.
  EXPECT_EQ(t.ShiftX, drawn.Sheets[1].ShiftX);
  EXPECT_EQ(t.StudentNumber, drawn.Sheets[1].StudentNumber);
  EXPECT_EQ(toJson(t.Questions), toJson(drawn.Sheets[1].Questions));
  // The third sheet matters most, since it follows the changed one and would differ if that sheet
  // used more or fewer random numbers than before.
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(toJson(given.Sheets[i]), toJson(drawn.Sheets[i]));
    EXPECT_EQ(readBytes(fs::path(given.ScanFolder) / given.Sheets[i].Sides[0].File),
              readBytes(fs::path(drawn.ScanFolder) / drawn.Sheets[i].Sides[0].File));
  }
}

// ---------------------------------------------------------------- options

TEST(SheetgenOptions, RefusedWithAReason) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(Options&);
  };
  // Each row spoils the default options in one respect, so a refusal can be traced to that row.
  // NaN has its own row because it compares false with every limit, and a check that only asks
  // whether a value is too small or too large would let it through.
  const std::vector<Case> cases = {
      {"three pages", [](Options& o) { o.pages = 3; }},
      {"eleven sections", [](Options& o) { o.sections = 11; }},
      {"300 dpi", [](Options& o) { o.modelDpi = 300; }},
      {"variant at 200 dpi", [](Options& o) { o.modelDpi = 200, o.variant200 = true; }},
      {"bmp model", [](Options& o) { o.modelExt = ".bmp"; }},
      {"scale range upside down",
       [](Options& o) {
         o.scaleX = {1.1, 0.9};
       }},
      {"turn 45",
       [](Options& o) {
         o.turns = {0, 45};
       }},
      {"no turn", [](Options& o) { o.turns.clear(); }},
      {"code side 2", [](Options& o) { o.codeSides = {2}; }},
      {"damaged sheet past the end", [](Options& o) { o.damaged = {5}; }},
      {"geometry of sheet 0",
       [](Options& o) {
         o.geometry = {{0, 1, 1, 0, 0, 0}};
       }},
      {"geometry scale 1.6",
       [](Options& o) {
         o.geometry = {{1, 1.6, 1, 0, 0, 0}};
       }},
      {"geometry turn 45",
       [](Options& o) {
         o.geometry = {{1, 1, 1, 0, 45, 0}};
       }},
      {"geometry code side 2",
       [](Options& o) {
         o.geometry = {{1, 1, 1, 0, 0, 2}};
       }},
      {"absent sheet 0", [](Options& o) { o.absent = {0}; }},
      {"judge type 14",
       [](Options& o) {
         o.judgeTypes = {1, 14};
       }},
      {"judge type -1",
       [](Options& o) {
         o.judgeTypes = {-1, 1};
       }},
      {"counts for fewer types than listed",
       [](Options& o) {
         o.judgeTypes = {0, 10}, o.perTypeEach = {1};
       }},
      {"uuid too short", [](Options& o) { o.uuid = "1234567890123456"; }},
      {"uuid with a letter", [](Options& o) { o.uuid = "1234567890123456A"; }},
      {"19 student digits", [](Options& o) { o.studentDigits = 19; }},
      {"noise not a number", [](Options& o) { o.noise = std::nan(""); }},
      {"too many questions for one page", [](Options& o) { o.pages = 1, o.perType = 6; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Options o;
    tc.change(o);
    // TempDir leaves the path uncreated, so the exists() check below shows that generate() refused
    // before making the folder.
    TempDir dir;
    EXPECT_NE(generate(o, dir.str()), "");
    EXPECT_FALSE(fs::exists(dir.path())) << "nothing is written for refused options";
  }

  // A folder that already holds files is left alone.
  TempDir dir;
  fs::create_directories(dir.path());
  // The stream is a temporary and closes at the end of this statement, so the text is on disk
  // before generate() runs.
  std::ofstream(dir.path() / "keep.txt") << "mine";
  Options o;
  o.sheets = 1;
  EXPECT_NE(generate(o, dir.str()), "");
  EXPECT_EQ(readBytes(dir.path() / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(dir.path() / "template"));
}

// ---------------------------------------------------------------- expected judging

TEST(SheetgenExpect, MultipleChoiceScores) {
  struct Case {
    std::vector<int> chosen;
    std::vector<int> answer;
    int64_t mode;
    float step;
    float score;
    float want;
  };
  // Used by the mode 3 rows: choosing exactly {1, 3} earns 4 and exactly {2} earns 2, while {1, 2,
  // 3} matches neither set and earns 0.
  const std::vector<std::vector<int>> sets = {{1, 3}, {2}};
  const std::vector<float> setScores = {4, 2};
  // Columns are chosen, answer, mode, step, score and want. Mode 0 pays only for the full answer;
  // modes 1 and 2 pay the step for a single right choice out of two. In the mode 2 row with step
  // 3, two right choices would make 6, but the question is worth 5 and 5 is expected. The unknown
  // mode 7 gives 0.
  const std::vector<Case> cases = {
      {{0}, {0, 2}, 0, 1.5f, 4, 0},    {{0}, {0, 2}, 1, 1.5f, 4, 1.5f},
      {{0}, {0, 2}, 2, 1.5f, 4, 1.5f}, {{0, 2}, {0, 2}, 0, 1.5f, 4, 4},
      {{0, 2}, {0, 2}, 1, 1.5f, 4, 4}, {{0, 2}, {0, 2}, 2, 1.5f, 4, 4},
      {{0, 1}, {0, 2}, 1, 1.5f, 4, 0}, {{}, {0, 2}, 1, 1.5f, 4, 0},
      {{0, 1}, {0, 1, 2}, 2, 3, 5, 5}, {{0}, {0, 2}, 7, 1.5f, 4, 0},
      {{1, 3}, {}, 3, 0, 4, 4},        {{2}, {}, 3, 0, 4, 2},
      {{1, 2, 3}, {}, 3, 0, 4, 0},     {{}, {}, 3, 0, 4, 0},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(multiChoiceScore(tc.chosen, tc.answer, tc.mode, tc.step, tc.score, sets, setScores), tc.want)
        << "mode " << tc.mode << " chosen " << tc.chosen.size();
}

TEST(SheetgenExpect, GridInReadingAndAcceptance) {
  // Stand for the decimal point and the fraction bar, kept negative so that they cannot clash with
  // the digits 0 to 9.
  const int P = -1, B = -2;
  struct Case {
    std::vector<int> v;
    double want;
  };
  // A result of -1 means no valid number: a lone point, two points, a bar with nothing after it, a
  // zero denominator, or a point right before the bar. {1, 2, B, 5} reads as 12 / 5 = 2.4. A
  // leading bar is different and reads as 0.
  const std::vector<Case> cases = {
      {{7}, 7},
      {{P}, -1},
      {{1, 2}, 12},
      {{P, 5}, 0.5},
      {{5, P}, 5},
      {{P, P}, -1},
      {{1, B}, -1},
      {{1, B, 2}, 0.5},
      {{2, B, 3}, 2.0 / 3},
      {{B, 1, 2}, 0},
      {{1, B, 0}, -1},
      {{1, P, 5}, 1.5},
      {{P, 6, 6, 6}, 0.6 + 0.06 + 0.006},
      {{1, P, 2, P}, -1},
      {{1, P, B, 2}, -1},
      {{1, 2, B, 5}, 2.4},
      {{3, 6}, 36},
  };
  for (const Case& tc : cases) EXPECT_DOUBLE_EQ(gridInReading(tc.v), tc.want) << tc.v.size();

  // The last argument is the answer's mode and must be the same in both calls. In mode 0 a
  // three-place rounding or cut of 2/3 still matches, but 0.66 does not match 2/3. For the range
  // 2.5,3 the modes differ at the ends: mode 1 refuses 2.5 and accepts 3, mode 2 refuses 3, and
  // modes 3 and 4 accept 2.5.
  EXPECT_TRUE(gridInAccepts(2.0 / 3, parseSatAnswer("0.667", 0), 0));
  EXPECT_TRUE(gridInAccepts(2.0 / 3, parseSatAnswer("0.666", 0), 0));
  EXPECT_FALSE(gridInAccepts(0.66, parseSatAnswer("2/3", 0), 0));
  EXPECT_TRUE(gridInAccepts(0.5, parseSatAnswer("1/2", 0), 0));
  EXPECT_TRUE(gridInAccepts(2.5, parseSatAnswer("2.5,3", 4), 4));
  EXPECT_FALSE(gridInAccepts(2.5, parseSatAnswer("2.5,3", 1), 1));
  EXPECT_TRUE(gridInAccepts(3, parseSatAnswer("2.5,3", 1), 1));
  EXPECT_FALSE(gridInAccepts(3, parseSatAnswer("2.5,3", 2), 2));
  EXPECT_TRUE(gridInAccepts(2.5, parseSatAnswer("2.5,3", 3), 3));
  // -1 is what gridInReading() gives for an unreadable grid, so it must not be accepted even when
  // the answer text is itself -1.
  EXPECT_FALSE(gridInAccepts(-1, parseSatAnswer("-1", 0), 0));
  EXPECT_FALSE(gridInAccepts(1, parseSatAnswer("5", 1), 1));
}

}  // namespace
}  // namespace pw::sheetgen
