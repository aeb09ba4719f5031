/*
 * Builds the feature tables of one paper key from its model page pictures. ModelGenMain starts one
 * builder thread and a reader thread per layout page; readers decode a picture, pick its feature
 * points and queue a record. modelGen takes as many records as the layout has pages, in whatever
 * order they arrive, so a page that failed must still deliver one. Builder scales and shifts the
 * points, turns them by the model's angles and files the sets, and the tables are sealed after the
 * last page. One failed page fails the model, and its key is then noted so later calls give up at
 * once.
 */
#include "model_gen.h"

#include <dirent.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "codec.h"
#include "file_io.h"
#include "geometry.h"
#include "log.h"
#include "page_matrix.h"
#include "qr_search.h"

namespace pw {

// ---- Model picture names ----

namespace {

// The section is the key's last character: "abc1" splits into "abc" and "1". An empty key gives
// two empty parts; without that check size() - 1 would wrap and substr in sectionOf would throw.
std::string uuidOf(const std::string& key) { return key.empty() ? std::string() : key.substr(0, key.size() - 1); }
std::string sectionOf(const std::string& key) { return key.empty() ? std::string() : key.substr(key.size() - 1); }

// The order is the order in which readModelPicture tries the names. For key "abc1" and stem "0"
// the PNG name is "abc_1_0.png", with the section set apart, while the other names begin "abc1_0"
// and take their endings from jpgPostFix. The flag later picks the decoder, so the format follows
// from the name and not from the file's content.
std::vector<ModelPictureName> namesWith(const std::string& paperKey, const std::string& stem) {
  std::vector<ModelPictureName> out;
  out.push_back({uuidOf(paperKey) + "_" + sectionOf(paperKey) + "_" + stem + ".png", true});
  for (const std::string& ext : jpgPostFix) out.push_back({paperKey + "_" + stem + ext, false});
  return out;
}

// Folds A-Z only; bytes of multi-byte characters have to match exactly. The casts to unsigned char
// keep bytes above 127 out of negative values in the comparisons.
bool asciiEqualFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A name of the template folder's own: never a path into another folder.
bool plainFileName(const std::string& name) {
  // The name is appended to the folder as it is, and part of it comes from the paper key. A slash
  // would lead out of the folder, and a NUL would cut the path short once it is passed on as a C
  // string.
  return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
         name != "..";
}

// The folder's file names, sorted, for the case-blind look-up; listed is false when the
// folder cannot be read.
std::vector<std::string> folderEntries(const std::string& folder, bool* listed = nullptr) {
  std::vector<std::string> names;
  // An empty folder means the current directory, which matches readModelPicture, where folder +
  // name is then a relative path.
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listed) *listed = d != nullptr;
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  // readdir gives no fixed order. Sorting makes the choice between several spellings of one name
  // the same on each run; capitals sort before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<ModelPictureName> modelPictureNames(const std::string& paperKey, int page) {
  return namesWith(paperKey, std::to_string(page));
}

std::vector<ModelPictureName> model200dpiNames(const std::string& paperKey) { return namesWith(paperKey, "0_200dpi"); }

// Ends with status 0 and the page, -1 when no name could be opened, or -2 when the opened file
// could not be decoded or gave an empty page. The first file that opens decides: if it fails to
// decode, the remaining names are not tried. The folder must end with its separator, since names
// are appended directly.
ModelPicture readModelPicture(const std::string& folder, const std::vector<ModelPictureName>& names,
                              const char* noFileText, const char* decodeFailText, int bands) {
  ModelPicture out;
  std::vector<uint8_t> bytes;
  bool opened = false, png = false;

  // The flag `first` only chooses the log text. On success the outer variables opened and png are
  // set, which ends both search loops and selects the decoder.
  auto tryOpen = [&](const std::string& name, bool isPng, bool first) {
    const std::string path = folder + name;
    Println("读入文件名：", path);
    std::string err =
        plainFileName(name) ? readWholeFile(path, bytes) : "not a file name of the template folder: " + name;
    if (err.empty()) {
      opened = true;
      png = isPng;
      return true;
    }
    if (first) {
      Println("模板文件1读取失败:", err);
    } else {
      Println("模板文件2读取失败：", err);
    }
    return false;
  };

  for (size_t i = 0; i < names.size() && !opened; ++i) tryOpen(names[i].name, names[i].png, i == 0);
  if (!opened) {
    // Templates made on Windows may spell the names with other capitals.
    const std::vector<std::string> entries = folderEntries(folder);
    for (size_t i = 0; i < names.size() && !opened; ++i) {
      for (const std::string& e : entries) {
        // The exact spelling was already tried in the first pass, so it is skipped here. With
        // "abc_1_0.png" wanted, an entry "ABC_1_0.PNG" is opened under its own spelling but keeps
        // the PNG flag of the wanted name.
        if (e != names[i].name && asciiEqualFold(e, names[i].name) && tryOpen(e, names[i].png, i == 0)) break;
      }
    }
  }
  if (!opened) {
    Println(noFileText);
    out.status = -1;
    return out;
  }

  RgbImage picture;
  const std::string err =
      png ? decodePng(bytes.data(), bytes.size(), picture) : decodeJpeg(bytes.data(), bytes.size(), picture);
  bytes = {};
  SrcMatrixInfo page;
  if (err.empty()) {
    // The decoders hand out RGBA with transparency already laid on white paper.
    GrayStats stats = ReadJpgSta(picture, bands);
    page = DriverFigOp(picture.rgba, PixelLayout::Rgba, std::move(stats.gray), std::move(stats.hist), stats.width,
                       stats.height, bands);
  }
  // An empty page counts as a decoding failure too, so status 0 goes only with a page that has
  // content.
  if (!err.empty() || page.empty()) {
    Println(decodeFailText);
    out.status = -2;
    return out;
  }
  out.status = 0;
  out.page = std::move(page);
  return out;
}

// ---- Feature points ----

namespace {

// The scans below compute row pointers as data + y * width, so a matrix whose size differs from
// width x height would be read out of bounds. Throwing here ends up as a failed record in
// readModelFile.
void checkPage(const GrayMatrix& gray, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      gray.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw std::invalid_argument("page matrix of " + std::to_string(gray.size()) + " bytes for " +
                                std::to_string(width) + "x" + std::to_string(height));
  }
}

// Every pixel of [x0, x1) x [y0, y1) (clamped to the page) with darkness >= th, and the
// bounding box of those points.
FeaturePoints selectInk(const GrayMatrix& gray, int width, int height, uint8_t th, int64_t x0, int64_t x1, int64_t y0,
                        int64_t y1) {
  // x1 and y1 are exclusive, but the resulting coreRange [minX, maxX, minY, maxY] is inclusive and
  // tight around the chosen points. With no ink in the box both lists are empty and the range is
  // four zeros, which looks the same as a single point at (0, 0); the list size tells them apart.
  FeaturePoints fp;
  fp.xVector.reserve(100000);
  fp.yVector.reserve(100000);
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, width);
  y1 = std::min<int64_t>(y1, height);
  int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool any = false;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* row = gray.data() + y * width;
    for (int64_t x = x0; x < x1; ++x) {
      if (row[x] < th) continue;
      fp.xVector.push_back(static_cast<uint16_t>(x));
      fp.yVector.push_back(static_cast<uint16_t>(y));
      if (!any) {
        minX = maxX = x;
        minY = maxY = y;
        any = true;
      } else {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        maxY = y;  // rows ascend
      }
    }
  }
  fp.coreRange = {minX, maxX, minY, maxY};
  return fp;
}

// A page without an entry counts as shift 0. Together with setEntry, which ignores pages beyond
// the list, this lets the shift lists be shorter than the page count.
int64_t entryOr0(const std::vector<int64_t>& v, int p) {
  return p >= 0 && static_cast<size_t>(p) < v.size() ? v[static_cast<size_t>(p)] : 0;
}

void setEntry(std::vector<int64_t>& v, int p, int64_t value) {
  if (p >= 0 && static_cast<size_t>(p) < v.size()) v[static_cast<size_t>(p)] = value;
}

// Two opposite shifts (percent of the ink span) take at most 50 together: the excess comes off
// both alike, and the page's entries keep what is left.
void capShifts(int64_t& a, int64_t& b, std::vector<int64_t>& aEntries, std::vector<int64_t>& bEntries, int p) {
  if (a + b <= 50) return;
  // Shifts of 40 and 30 add up to 70, so d = 10 and they become 30 and 20. The difference between
  // the two sides stays as it was.
  const int64_t d = (a + b - 50) / 2;
  a -= d;
  b -= d;
  setEntry(aEntries, p, a);
  setEntry(bEntries, p, b);
}

// Keeps layout numbers far from the int64 limits, so sums of two cannot overflow.
int64_t tame(int64_t v) {
  // At 2^40 the limit lies far above picture coordinates, yet the sum of two clamped values is at
  // most 2^41. Real layout numbers therefore pass unchanged.
  constexpr int64_t lim = int64_t{1} << 40;
  return std::clamp(v, -lim, lim);
}

}  // namespace

// Used for recognition modes 0 and 2. It finds the ink's bounding box, selects the points in it,
// and on pages other than 0 cuts the box further by the page's shift percentages. The settings are
// written to when two shifts have to be capped, and readers of several pages share them; a call
// changes just its own page's entries and does not resize the lists.
FeaturePoints blackPointDecision(int page, const GrayMatrix& gray, int width, int height, uint8_t inkTH,
                                 SystemConstantInfo& settings) {
  checkPage(gray, width, height);
  // Ink box.
  int64_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  bool any = false;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = gray.data() + y * width;
    int64_t first = -1, last = -1;
    for (int64_t x = 0; x < width; ++x) {
      if (row[x] >= inkTH) {
        if (first < 0) first = x;
        last = x;
      }
    }
    // Rows without ink leave the box alone. Since rows ascend, yMin is set once at the first inked
    // row and yMax moves on with each later one.
    if (first < 0) continue;
    if (!any) {
      xMin = first;
      xMax = last;
      yMin = y;
      any = true;
    } else {
      xMin = std::min(xMin, first);
      xMax = std::max(xMax, last);
    }
    yMax = y;
  }
  // The bottom margin, and the last ink column, are left out.
  if (yMax >= 40) yMax -= 20;
  // The maxima are passed as exclusive bounds. With ink in rows 100 to 3000, yMax becomes 2980 and
  // the last row selected is 2979. A blank page passes zeros and gets no points.
  FeaturePoints fp = selectInk(gray, width, height, inkTH, xMin, xMax, yMin, yMax);

  int64_t left = entryOr0(settings.LeftShift, page), right = entryOr0(settings.RightShift, page);
  int64_t up = entryOr0(settings.UpShift, page), down = entryOr0(settings.DownShift, page);
  if (page != 0 && (left != 0 || right != 0 || up != 0 || down != 0)) {
    capShifts(left, right, settings.LeftShift, settings.RightShift, page);
    capShifts(up, down, settings.UpShift, settings.DownShift, page);
    // The percentages refer to the span of the first selection, not to the page width. With minX
    // 100 and maxX 1099 the span is 1000; left 25 gives x0 = 350, right 20 gives x1 = 1099 - 200 +
    // 1 = 900, so columns 350 to 899 remain. The second selection then computes a new, tight core
    // range.
    const int64_t minX = fp.coreRange[0], maxX = fp.coreRange[1], minY = fp.coreRange[2], maxY = fp.coreRange[3];
    const float w1 = static_cast<float>(maxX - minX + 1), h1 = static_cast<float>(maxY - minY + 1);
    const int64_t x0 = minX + static_cast<int64_t>(static_cast<float>(left) / 100.0f * w1);
    const int64_t x1 = maxX - static_cast<int64_t>(w1 * static_cast<float>(right) / 100.0f) + 1;
    const int64_t y0 = minY + static_cast<int64_t>(static_cast<float>(up) / 100.0f * h1);
    const int64_t y1 = maxY - static_cast<int64_t>(h1 * static_cast<float>(down) / 100.0f) + 1;
    fp = selectInk(gray, width, height, inkTH, x0, x1, y0, y1);
  }
  return fp;
}

// Used for the modes that blackPointDecision does not serve. Points are pixels darker than a fixed
// 99 after the background is removed; inkTH plays no part. The area comes from the layout's
// pageRange, or from the distribution of darkness when the layout has no range for this page.
// Unlike in selectInk, coreRange holds the limits of the area, not the bounding box of the points
// found.
FeaturePoints anyHwAxisGen(const SrcMatrixInfo& page, int width, int height, uint8_t inkTH, int pageIdx,
                           const HwAxisInfo& layout, int bands) {
  (void)inkTH;
  checkPage(page.SrcGrayMatrix, width, height);
  // A copy is worked on because the background removal changes the matrix in place, while the
  // caller still hands the untouched page to the builder.
  std::vector<SrcMatrixInfo> one{page};
  one[0].Width = width;
  one[0].Height = height;
  backgroundColorEliminate(one, {}, bands);
  const GrayMatrix& D = one[0].SrcGrayMatrix;

  int64_t left = 0, right = 0, top = 0, bottom = 0;
  // pageRange holds four values x, y, w, h per page, so page 2 needs at least 12 values and starts
  // at index 8.
  if (pageIdx >= 0 && layout.pageRange.size() >= 4 * (static_cast<size_t>(pageIdx) + 1)) {
    const size_t b = 4 * static_cast<size_t>(pageIdx);
    const int64_t x = tame(layout.pageRange[b]), y = tame(layout.pageRange[b + 1]);
    const int64_t w = tame(layout.pageRange[b + 2]), h = tame(layout.pageRange[b + 3]);
    left = x;
    right = x + w;
    top = y;
    bottom = y + h;
  } else {
    // A 1% border on each side is kept out of the sums, so dark picture edges do not pull on the
    // span. A width of 1000 gives a border of 10 and 980 column sums.
    const int64_t mx = static_cast<int64_t>(0.01f * static_cast<float>(width) + 0.5f);
    const int64_t my = static_cast<int64_t>(0.01f * static_cast<float>(height) + 0.5f);
    const int64_t nCols = std::max<int64_t>(width - 2 * mx, 0), nRows = std::max<int64_t>(height - 2 * my, 0);
    std::vector<int64_t> cols(static_cast<size_t>(nCols), 0), rows(static_cast<size_t>(nRows), 0);
    int64_t S = 0;
    for (int64_t r = 0; r < nRows; ++r) {
      const uint8_t* row = D.data() + (r + my) * width + mx;
      int64_t rs = 0;
      for (int64_t c = 0; c < nCols; ++c) {
        cols[static_cast<size_t>(c)] += row[c];
        rs += row[c];
      }
      rows[static_cast<size_t>(r)] = rs;
      S += rs;
    }
    // The same target serves columns and rows, because both lists of sums add up to S.
    const int64_t target = static_cast<int64_t>(0.98f * static_cast<float>(S) + 0.5f);
    // Grows a span around the middle sum until it holds the target.
    auto span = [target](const std::vector<int64_t>& sums, int64_t margin, int64_t& lo, int64_t& hi) {
      // With 980 sums and margin 10 the middle is c = 490; stopping after 300 steps gives lo = 200
      // and hi = 800 in page coordinates. If the target is not reached, the span ends one step
      // short of c, which keeps c - j and c + j inside the list. Lists of fewer than four sums
      // allow no step and give lo = hi = margin.
      const int64_t c = static_cast<int64_t>(sums.size()) / 2;
      int64_t running = sums.empty() ? 0 : sums[static_cast<size_t>(c)];
      int64_t used = 0;
      for (int64_t j = 1; j < c; ++j) {
        running += sums[static_cast<size_t>(c - j)] + sums[static_cast<size_t>(c + j)];
        used = j;
        if (running >= target) break;
      }
      if (used == 0) {
        lo = hi = margin;
      } else {
        lo = margin + c - used;
        hi = margin + c + used;
      }
    };
    span(cols, mx, left, right);
    span(rows, my, top, bottom);
  }
  // Whichever way the area was found, it keeps 5% away from the page edges: on a width of 1000,
  // left is at least 50 and right at most 950. An area lying wholly in that border ends with its
  // limits crossed and gives no points.
  const int64_t hx = static_cast<int64_t>(0.5f + 0.05f * static_cast<float>(width));
  const int64_t hy = static_cast<int64_t>(0.5f + 0.05f * static_cast<float>(height));
  left = std::max(left, hx);
  right = std::min<int64_t>(right, width - hx);
  top = std::max(top, hy);
  bottom = std::min<int64_t>(bottom, height - hy);

  FeaturePoints fp;
  fp.coreRange = {left, right, top, bottom};
  // Room for a tenth of the page's pixels is a guess at the ink, not a limit; the lists grow if
  // there is more.
  const size_t room = static_cast<size_t>(width) * static_cast<size_t>(height) / 10;
  fp.xVector.reserve(room);
  fp.yVector.reserve(room);
  // Inclusive bounds, kept inside the page (on pages under 10 px the clamp above leaves
  // right = width and bottom = height).
  const int64_t x1 = std::min<int64_t>(right, width - 1), y1 = std::min<int64_t>(bottom, height - 1);
  for (int64_t y = std::max<int64_t>(top, 0); y <= y1; ++y) {
    const uint8_t* row = D.data() + y * width;
    for (int64_t x = std::max<int64_t>(left, 0); x <= x1; ++x) {
      if (row[x] > 99) {
        fp.xVector.push_back(static_cast<uint16_t>(x));
        fp.yVector.push_back(static_cast<uint16_t>(y));
      }
    }
  }
  return fp;
}

// ---- Reading task ----

namespace {

// The state a reader starts from and returns to on a fault. A negative sta is what modelGen checks
// first, so the idx of 0 is not taken for page 0.
modelGenChanInfo failureRecord() {
  modelGenChanInfo r;
  r.sta = -1;
  r.idx = 0;
  return r;
}

// Sends rec, and never lets a fault in the sending leave the builder waiting for it.
void sendRecord(BoundedQueue<modelGenChanInfo>& reply, modelGenChanInfo rec) {
  try {
    reply.put(std::move(rec));
  } catch (...) {
    // Closing the queue makes the builder's take come back without a record instead of waiting for
    // one that cannot arrive.
    reply.close();
  }
}

}  // namespace

// Body of one reader thread. No exception may leave it, as that would end the process, so faults
// turn into a failed record. Exactly one record is handed to sendRecord per call, because modelGen
// counts records to know when it is done.
void readModelFile(BoundedQueue<modelGenChanInfo>& reply, int page, const HwSaveInfo& save, const HwAxisInfo& layout,
                   uint8_t modelGenGrayTH, const std::string& paperKey, int64_t recogMode, SystemConstantInfo& settings,
                   int bands) {
  modelGenChanInfo rec = failureRecord();
  try {
    ModelPicture pic = readModelPicture(save.ModelDataPath, modelPictureNames(paperKey, page), "读入文件异常",
                                        "解码Jpeg文件异常", bands);
    if (pic.status == 0) {
      const SrcMatrixInfo& m = pic.page;
      // Checked before the points are picked, so a layout that does not fit its picture fails the
      // model here rather than giving odd results on the sheets judged later.
      if (const std::string why = layoutOutsidePage(layout, page, m.Width, m.Height); !why.empty())
        throw std::invalid_argument(why);
      FeaturePoints fp = (recogMode == 0 || recogMode == 2)
                             ? blackPointDecision(page, m.SrcGrayMatrix, m.Width, m.Height, modelGenGrayTH, settings)
                             : anyHwAxisGen(m, m.Width, m.Height, modelGenGrayTH, page, layout, bands);
      rec.coreRange = std::move(fp.coreRange);
      rec.xVector = std::move(fp.xVector);
      rec.yVector = std::move(fp.yVector);
      // Moved last, since m refers to pic.page. The matrix travels with the points because
      // codeFinder searches page 0 for the paper code.
      rec.sMatrixData = std::move(pic.page);
      rec.sta = 0;
      rec.idx = page;
    }
  } catch (const std::exception& e) {
    rec = failureRecord();
    Println("ModelGenMain模块处理有异常, 异常信息:", e.what());
  } catch (...) {
    rec = failureRecord();
    Println("ModelGenMain模块处理有异常, 异常信息:", "unknown fault");
  }
  sendRecord(reply, std::move(rec));
}

// ---- Table builder ----

namespace {

// Chooses the function that runTurns falls back on when turning a set directly fails; the direct
// way is the same for the three.
enum class TurnTask { Gen, Base, Part };

// One point list to be turned by turns 0 .. turns - 1; the set of turn a is filed under key
// with a written at key position turnPos (-1: the turn is not part of the key).
struct TurnBatch {
  // Coordinates are relative to the set's own start point, and W and H are its size before
  // turning. Both lists must have equal length: a set takes xs.size() places in the x block and in
  // the y block. The scale is used by the Gen fallback alone.
  std::vector<uint16_t> xs, ys;
  float W = 0, H = 0;
  SetKey key{};
  int turnPos = 2;
  int turns = 0;
  scaleOffset scale = 0;
};

struct TurnOutcome {
  bool ok = false;
  float w = 0, h = 0;  // W', H'
};

class Builder {
 public:
  Builder(HwModelInfo& model, const HwAxisInfo& layout, const HwSaveInfo& save, const std::string& key,
          int64_t recogMode, const SystemConstantInfo& settings, int bands)
      : model_(model),
        layout_(layout),
        save_(save),
        key_(key),
        recogMode_(recogMode),
        settings_(settings),
        bands_(bands) {}

  // Builds every table family of one page; false when something of it failed.
  bool page(const modelGenChanInfo& rec);

 private:
  // One page's feature points: all of them, the coarse sample and the core range.
  struct PagePoints {
    // X and Y point into the page record, so a PagePoints may not outlive the Builder::page call
    // that fills it. The core range is inclusive.
    int p = 0;
    const std::vector<uint16_t>* X = nullptr;
    const std::vector<uint16_t>* Y = nullptr;
    std::vector<uint16_t> cx, cy;  // the coarse sample, in page coordinates
    int64_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  };

  // The code page's tables over the grid of x and y print scales (Model_Coarse_FP) with the
  // finder centres and start points of every grid point.
  bool fpTables(const PagePoints& pts, const std::vector<float>& finder);
  // The coarse sets of every x offset (Model_Coarse), with the code page's finder centres.
  bool coarseTables(const PagePoints& pts, bool codePage, const std::vector<float>& finder);
  // The exact sets at model scale (Model_Exact) and the untouched all-points set (Model_All).
  bool exactTables(const PagePoints& pts);
  // The left and right halves of a big page (BigPaper) and their sizes before turning.
  bool bigPaperTables(const PagePoints& pts);

  // Turns every batch on the pool and files the sets; false when any turn failed.
  bool runTurns(TurnTask task, int page, std::vector<TurnBatch>& batches, FeatureTable& table,
                std::vector<std::vector<TurnOutcome>>* outcomes = nullptr);
  bool codeFinder(const modelGenChanInfo& rec, std::vector<float>& finder);

  // The references are not copied, so what they refer to must live as long as the Builder.
  // modelGen creates it from its own parameters and drops it before sealing the tables.
  HwModelInfo& model_;
  const HwAxisInfo& layout_;
  const HwSaveInfo& save_;
  const std::string& key_;
  const int64_t recogMode_;
  const SystemConstantInfo& settings_;
  const int bands_;  // the band count of the pictures' operations
};

// Works in three phases: lay out a job per batch and turn, turn the sets in parallel, then file
// them one after another. A failed turn is left out of the table and makes the result false, but
// the other sets are still filed.
bool Builder::runTurns(TurnTask task, int page, std::vector<TurnBatch>& batches, FeatureTable& table,
                       std::vector<std::vector<TurnOutcome>>* outcomes) {
  struct Job {
    uint32_t batch;
    int a;
    size_t offset;
  };
  std::vector<Job> jobs;
  size_t total = 0;
  for (uint32_t b = 0; b < batches.size(); ++b) {
    for (int a = 0; a < batches[b].turns; ++a) {
      // Jobs get consecutive stretches of one block. Two batches of 500 points with 3 turns make
      // six jobs at offsets 0, 500, up to 2500, and a total of 3000. As the stretches do not
      // overlap, the parallel jobs can write without a lock.
      jobs.push_back(Job{b, a, total});
      total += batches[b].xs.size();
    }
  }
  const uint32_t block = table.addBlock(total);
  uint16_t* bx = table.blockX(block);
  uint16_t* by = table.blockY(block);
  // A slot per job, written by that job alone and read after the parallel loop has ended.
  std::vector<TurnOutcome> done(jobs.size());
  const std::vector<int16_t>& angles = model_.angles;

  // The running sums of each turn, built once for the largest page of the call instead of
  // once per set (they were most of a model's build time).
  int reach = 0, turns = 0;
  for (const TurnBatch& b : batches) {
    // Sizes that are not finite or exceed the picture limit are left out, so one bad batch cannot
    // blow up the sums built for the others.
    if (std::isfinite(b.W) && std::isfinite(b.H) && b.W <= kMaxPictureSide && b.H <= kMaxPictureSide)
      reach = std::max({reach, static_cast<int>(b.W), static_cast<int>(b.H)});
    turns = std::max(turns, b.turns);
  }
  // Turns beyond the angle table get no sums. Jobs asking for them go to the fallback below.
  turns = std::min(turns, static_cast<int>(angles.size()));
  std::vector<TurnSums> sums(static_cast<size_t>(std::max(turns, 0)));
  tbb::parallel_for(0, static_cast<int>(sums.size()), [&](int a) {
    sums[static_cast<size_t>(a)] = makeTurnSums(setTurnDegrees(angles, static_cast<size_t>(a)), reach);
  });

  tbb::parallel_for(tbb::blocked_range<size_t>(0, jobs.size()), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t j = r.begin(); j != r.end(); ++j) {
      const Job& job = jobs[j];
      const TurnBatch& b = batches[job.batch];
      if (job.a < static_cast<int>(sums.size()) && b.xs.size() == b.ys.size()) {
        PageSize turned;
        // The block holds the turned coordinates as the 16-bit pattern rotateImage gives.
        if (rotateImage(sums[static_cast<size_t>(job.a)], b.W, b.H, b.xs.data(), b.ys.data(), b.xs.size(),
                        reinterpret_cast<int16_t*>(bx + job.offset), reinterpret_cast<int16_t*>(by + job.offset),
                        turned) == 0) {
          done[j] = TurnOutcome{true, turned.W, turned.H};
          continue;
        }
        // A failing set goes the long way, which reports why.
      }
      std::optional<rotateGenChanInfo> reply;
      switch (task) {
        case TurnTask::Gen:
          rotateGen(reply, page, job.a, b.W, b.H, b.xs, b.ys, angles, b.scale);
          break;
        case TurnTask::Base:
          rotateGenBase(reply, page, job.a, b.W, b.H, b.xs, b.ys, angles);
          break;
        case TurnTask::Part:
          rotateGenPart(reply, page, job.a, b.W, b.H, b.xs, b.ys, angles);
          break;
      }
      // A missing reply or lists of another length leave done[j].ok false. The length check also
      // keeps the copies from running into the stretch of the next job.
      if (!reply || reply->xRotatedVector.size() != b.xs.size() || reply->yRotatedVector.size() != b.xs.size()) {
        continue;
      }
      std::copy(reply->xRotatedVector.begin(), reply->xRotatedVector.end(), bx + job.offset);
      std::copy(reply->yRotatedVector.begin(), reply->yRotatedVector.end(), by + job.offset);
      done[j] = TurnOutcome{true, reply->new_width, reply->new_height};
    }
  });

  bool ok = true;
  if (outcomes) {
    outcomes->assign(batches.size(), {});
    // Sized for the turns of each batch in advance, so a failed turn keeps its default entry with
    // ok false and callers can index by turn.
    for (size_t b = 0; b < batches.size(); ++b) (*outcomes)[b].resize(static_cast<size_t>(batches[b].turns));
  }
  // Filing happens on the calling thread in job order, so the table needs no locking and its sets
  // come in the same order whatever the pool did.
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    if (!done[j].ok) {
      ok = false;
      continue;
    }
    const TurnBatch& b = batches[job.batch];
    SetKey key = b.key;
    if (b.turnPos >= 0) key[static_cast<size_t>(b.turnPos)] = job.a;
    // The range is [0, w, 0, h] with the turned size plus one cut to an integer: a width of 800.5
    // gives 801.
    const std::array<uint16_t, 4> range{0, static_cast<uint16_t>(static_cast<int64_t>(done[j].w + 1.0f)), 0,
                                        static_cast<uint16_t>(static_cast<int64_t>(done[j].h + 1.0f))};
    table.add(key, block, static_cast<uint32_t>(job.offset), static_cast<uint32_t>(b.xs.size()), range);
    if (outcomes) (*outcomes)[job.batch][static_cast<size_t>(job.a)] = done[j];
  }
  return ok;
}

// The paper code's finder centres of model page 0 (six values and the threshold); false
// when no paper code was read.
bool Builder::codeFinder(const modelGenChanInfo& rec, std::vector<float>& finder) {
  const SrcMatrixInfo& m = rec.sMatrixData;
  Stopwatch sw;
  QrSearchResult qr = QrSearch(m.SrcGrayMatrix, m.Width, m.Height, 0, 1, 1, true);
  Println("模板二维码搜索耗时:", sw.elapsed(), "str:", qr.paperKey, "points:", qr.paperPoints);
  std::string text = qr.paperKey;
  finder = qr.paperPoints;
  // The second search runs only if the model page gave no code and the layout states 200 dpi. It
  // reads a separate picture of the same page.
  if (text.empty() && layout_.pictureDpi == 200) {
    ModelPicture v = readModelPicture(save_.ModelDataPath, model200dpiNames(key_), "读入200dpi文件异常",
                                      "200dpi文件解码Jpeg文件异常", bands_);
    if (v.status == 0) {
      Stopwatch sw2;
      QrSearchResult qr2 = QrSearch(v.page.SrcGrayMatrix, v.page.Width, v.page.Height, 0, 1, 1, true);
      std::vector<float> pts = qr2.paperPoints;
      // Brings the centres back to the model page's pixels, for example 640 to 320. Just the six
      // coordinates are halved; the seventh value is a threshold, not a position.
      for (size_t i = 0; i < 6 && i < pts.size(); ++i) pts[i] /= 2.0f;
      Println("200dpi模板二维码搜索耗时:", sw2.elapsed(), "str:", qr2.paperKey, "points:", pts);
      text = qr2.paperKey;
      finder = pts;
    }
  }
  // fpTables and coarseTables read finder[0] to finder[5] without a check, and run even when no
  // code was found, so the list is brought to seven values in either case.
  finder.resize(7, 0.0f);
  if (text.empty()) {
    Println("模型文件的二维码识别异常");
    return false;
  }
  return true;
}

// Runs the table families one by one and goes on after a failure, so the log shows what else is
// wrong with the page. Faults in the record itself throw instead, which ends the build in
// modelGen.
bool Builder::page(const modelGenChanInfo& rec) {
  if (rec.coreRange.size() < 4 || rec.xVector.size() != rec.yVector.size()) {
    throw std::invalid_argument("page record without core range or with unequal point lists");
  }
  PagePoints pts;
  pts.p = static_cast<int>(rec.idx);
  pts.X = &rec.xVector;
  pts.Y = &rec.yVector;
  pts.xMin = rec.coreRange[0];
  pts.xMax = rec.coreRange[1];
  pts.yMin = rec.coreRange[2];
  pts.yMax = rec.coreRange[3];
  const size_t n = rec.xVector.size();
  // One coarse sample is drawn per page and used by both fpTables and coarseTables; exactTables
  // and bigPaperTables draw their own from the full lists.
  for (uint32_t i : samplingIndices(n, settings_.feature500, static_cast<int64_t>(n) - 1)) {
    pts.cx.push_back(rec.xVector[i]);
    pts.cy.push_back(rec.yVector[i]);
  }
  const bool codePage = (recogMode_ == 0 || recogMode_ == 2) && pts.p == 0;

  bool ok = true;
  std::vector<float> finder(7, 0.0f);
  if (codePage) {
    if (!codeFinder(rec, finder)) ok = false;
    if (!fpTables(pts, finder)) ok = false;
  }
  if (!coarseTables(pts, codePage, finder)) ok = false;
  if (!exactTables(pts)) ok = false;
  if (isBigPage(layout_.pageNum, pts.xMin, pts.xMax, recogMode_)) {
    Println("大试卷模式");
    if (!bigPaperTables(pts)) ok = false;
  }
  return ok;
}

// For each pair (s, t) the coarse sample is scaled in x by a factor of both and in y by a factor
// of s alone, then moved so the scaled core range starts at 0. The sets are filed under {s, t,
// turn}.
bool Builder::fpTables(const PagePoints& pts, const std::vector<float>& finder) {
  const std::vector<uint16_t>& cx = pts.cx;
  const std::vector<uint16_t>& cy = pts.cy;
  std::vector<TurnBatch> batches;
  batches.reserve(45 * 45);
  for (int s = -kFpScaleMax; s <= kFpScaleMax; s += kScaleStep) {
    for (int t = -kFpScaleMax; t <= kFpScaleMax; t += kScaleStep) {
      const float xs = fpXScale(s, t), ys = fpYScale(s);
      // Minimum and points are scaled and rounded in the same way before subtracting, so no point
      // falls below 0. With xMin 100 and a scale of 1.02 the start is 102; a point at 150 goes to
      // 153 and is stored as 51.
      const int64_t xStart = static_cast<int64_t>(0.5f + static_cast<float>(pts.xMin) * xs);
      const int64_t yStart = static_cast<int64_t>(0.5f + static_cast<float>(pts.yMin) * ys);
      const uint16_t xS = static_cast<uint16_t>(xStart), yS = static_cast<uint16_t>(yStart);
      FinderCentres fc{};
      for (int i = 0; i < 3; ++i) {
        // The centres are scaled and shifted like the points, so both share one origin, but they
        // stay unrounded.
        fc[2 * i] = finder[2 * i] * xs - static_cast<float>(xS);
        fc[2 * i + 1] = finder[2 * i + 1] * ys - static_cast<float>(yS);
      }
      model_.fpPointsDB_FP[s][t] = fc;
      model_.model_startPoint_FP[s][t] = StartPoint{xS, yS};
      TurnBatch b;
      b.xs.resize(cx.size());
      b.ys.resize(cy.size());
      for (size_t i = 0; i < cx.size(); ++i) {
        b.xs[i] = static_cast<uint16_t>(static_cast<int64_t>(0.5f + static_cast<float>(cx[i]) * xs) - xStart);
        b.ys[i] = static_cast<uint16_t>(static_cast<int64_t>(0.5f + static_cast<float>(cy[i]) * ys) - yStart);
      }
      // The size counts both end pixels. With the start at 102 and xMax 1000 at scale 1.02, the
      // width is 1020 - 102 + 1 = 919.
      b.W = static_cast<float>(
          static_cast<uint16_t>(static_cast<int64_t>(0.5f + static_cast<float>(pts.xMax) * xs) - xStart + 1));
      b.H = static_cast<float>(
          static_cast<uint16_t>(static_cast<int64_t>(0.5f + static_cast<float>(pts.yMax) * ys) - yStart + 1));
      b.key = {s, t, 0};
      b.turnPos = 2;
      b.turns = kFpTurns;
      b.scale = t;
      batches.push_back(std::move(b));
    }
  }
  return runTurns(TurnTask::Gen, pts.p, batches, model_.Model_Coarse_FP);
}

// Differs from fpTables in that only x is scaled; y is merely moved to start at 0. The sets are
// filed under {p, o, turn} for the whole angle table, and the range of offsets depends on the
// page.
bool Builder::coarseTables(const PagePoints& pts, bool codePage, const std::vector<float>& finder) {
  const int p = pts.p;
  const std::vector<uint16_t>& cx = pts.cx;
  const std::vector<uint16_t>& cy = pts.cy;
  const int oMax = coarseOffsetMax(p);
  std::vector<TurnBatch> batches;
  for (int o = -oMax; o <= oMax; o += kScaleStep) {
    const float sc = scaleOf(o);
    const int64_t xStart = static_cast<int64_t>(0.5f + static_cast<float>(pts.xMin) * sc);
    const int64_t yStart = pts.yMin;
    const uint16_t xS = static_cast<uint16_t>(xStart), yS = static_cast<uint16_t>(yStart);
    // fpPointsDB is keyed by the offset alone, with no page in the key, so only the code page may
    // write it. The start points below are kept per page.
    if (codePage) {
      FinderCentres fc{};
      for (int i = 0; i < 3; ++i) {
        fc[2 * i] = finder[2 * i] * sc - static_cast<float>(xS);
        fc[2 * i + 1] = finder[2 * i + 1] - static_cast<float>(yS);
      }
      model_.fpPointsDB[o] = fc;
    }
    model_.model_startPoint[p][o] = StartPoint{xS, yS};
    TurnBatch b;
    b.xs.resize(cx.size());
    b.ys.resize(cy.size());
    for (size_t i = 0; i < cx.size(); ++i) {
      b.xs[i] = static_cast<uint16_t>(static_cast<int64_t>(0.5f + static_cast<float>(cx[i]) * sc) - xStart);
      b.ys[i] = static_cast<uint16_t>(static_cast<int64_t>(cy[i]) - yStart);
    }
    b.W = static_cast<float>(
        static_cast<uint16_t>(static_cast<int64_t>(0.5f + static_cast<float>(pts.xMax) * sc) - xStart + 1));
    b.H = static_cast<float>(static_cast<uint16_t>(pts.yMax - yStart + 1));
    b.key = {p, o, 0};
    b.turnPos = 2;
    b.turns = static_cast<int>(model_.angles.size());
    b.scale = o;
    batches.push_back(std::move(b));
  }
  return runTurns(TurnTask::Gen, p, batches, model_.Model_Coarse);
}

// Uses one sample of at most the featureMax setting's choosing, unscaled, for both tables.
// Model_Exact gets it at kExactTurns turns under {p, turn, 0}; Model_All gets the same sample at
// turn 0 only, under {p, 0, 0}.
bool Builder::exactTables(const PagePoints& pts) {
  const std::vector<uint16_t>& X = *pts.X;
  const std::vector<uint16_t>& Y = *pts.Y;
  TurnBatch b;
  const std::vector<uint32_t> idx = samplingIndices(X.size(), settings_.featureMax, static_cast<int64_t>(X.size()));
  b.xs.resize(idx.size());
  b.ys.resize(idx.size());
  for (size_t i = 0; i < idx.size(); ++i) {
    b.xs[i] = static_cast<uint16_t>(X[idx[i]] - pts.xMin);
    b.ys[i] = static_cast<uint16_t>(Y[idx[i]] - pts.yMin);
  }
  b.W = static_cast<float>(pts.xMax - pts.xMin + 1);
  b.H = static_cast<float>(pts.yMax - pts.yMin + 1);
  b.key = {pts.p, 0, 0};
  b.turnPos = 1;
  b.turns = kExactTurns;
  // The batch is copied here, not moved, because b is changed and used again for Model_All.
  std::vector<TurnBatch> exact{b};
  bool ok = runTurns(TurnTask::Base, pts.p, exact, model_.Model_Exact);
  b.turnPos = -1;
  b.turns = 1;
  std::vector<TurnBatch> all{std::move(b)};
  if (!runTurns(TurnTask::Base, pts.p, all, model_.Model_All)) ok = false;
  return ok;
}

// Splits the full point lists, gives each half its own origin and files the turned samples under
// {p, half, turn}, with half 0 on the left.
bool Builder::bigPaperTables(const PagePoints& pts) {
  const int p = pts.p;
  const std::vector<uint16_t>& X = *pts.X;
  const std::vector<uint16_t>& Y = *pts.Y;
  // For a core range of 100 to 1099 the divide is 600: points up to and including column 600 go
  // left, those from 601 on go right.
  const int64_t divide = pts.xMin + (pts.xMax - pts.xMin + 1) / 2;
  std::vector<uint32_t> half[2];
  for (uint32_t i = 0; i < X.size(); ++i) half[X[i] > divide ? 1 : 0].push_back(i);
  std::vector<TurnBatch> batches;
  for (int h = 0; h < 2; ++h) {
    uint16_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    // The box is taken over the whole half before sampling, so start point and size do not depend
    // on which points the sample picks. A half without points keeps zeros and becomes an empty set
    // of size 1 x 1.
    if (!half[h].empty()) {
      minX = maxX = X[half[h][0]];
      minY = maxY = Y[half[h][0]];
      for (uint32_t i : half[h]) {
        minX = std::min(minX, X[i]);
        maxX = std::max(maxX, X[i]);
        minY = std::min(minY, Y[i]);
        maxY = std::max(maxY, Y[i]);
      }
    }
    model_.BigPaper_startPoint[p][h] = StartPoint{minX, minY};
    TurnBatch b;
    for (uint32_t k : samplingIndices(half[h].size(), settings_.feature10000, static_cast<int64_t>(half[h].size()))) {
      // The sampled indices count within the half, so they are first mapped back to positions in
      // the page's lists.
      const uint32_t i = half[h][k];
      b.xs.push_back(static_cast<uint16_t>(X[i] - minX));
      b.ys.push_back(static_cast<uint16_t>(Y[i] - minY));
    }
    b.W = static_cast<float>(static_cast<uint16_t>(maxX - minX + 1));
    b.H = static_cast<float>(static_cast<uint16_t>(maxY - minY + 1));
    b.key = {p, h, 0};
    b.turnPos = 2;
    b.turns = kFpTurns;
    batches.push_back(std::move(b));
  }
  std::vector<std::vector<TurnOutcome>> outcomes;
  const bool ok = runTurns(TurnTask::Part, p, batches, model_.BigPaper, &outcomes);
  for (int h = 0; h < 2; ++h) {
    for (int a = 0; a < kFpTurns; ++a) {
      if (outcomes[static_cast<size_t>(h)][static_cast<size_t>(a)].ok) {
        // Stores the size before turning, which is the same for each turn of a half, and only for
        // turns whose set was filed. A missing entry therefore marks a missing set.
        model_.BigPaper_oldrange[p][h][a] = {batches[static_cast<size_t>(h)].W, batches[static_cast<size_t>(h)].H};
      }
    }
  }
  return ok;
}

// Called when no more sets will be added, after failures as well, so a partly built model is
// sealed too.
void sealTables(HwModelInfo& model) {
  model.Model_Coarse_FP.seal();
  model.Model_Coarse.seal();
  model.Model_Exact.seal();
  model.Model_All.seal();
  model.BigPaper.seal();
}

}  // namespace

// Body of the builder thread. It takes one record per layout page and puts one status into done,
// or closes done if that fails, so the caller is not left without an answer. A failed page sets
// the status to -1 but the loop goes on with the rest.
void modelGen(BoundedQueue<modelGenChanInfo>& pages, BoundedQueue<int>& done, const HwSaveInfo& save,
              HwModelInfo& model, const HwAxisInfo& layout, const std::string& paperKey, int64_t mgAnglesLen,
              uint8_t modelGenGrayTH, int64_t recogMode, const SystemParaInfo& para, const SystemConstantInfo& settings,
              int bands) {
  (void)mgAnglesLen;
  (void)modelGenGrayTH;
  (void)para;
  int status = 0;
  try {
    Builder builder(model, layout, save, paperKey, recogMode, settings, bands);
    std::vector<bool> seen(static_cast<size_t>(std::max<int64_t>(layout.pageNum, 0)), false);
    for (int64_t taken = 0; taken < layout.pageNum; ++taken) {
      std::optional<modelGenChanInfo> rec = pages.take();
      if (!rec) {  // a reader could not deliver: nothing more will come
        status = -1;
        break;
      }
      if (rec->sta < 0) {
        status = -1;
        continue;
      }
      // The index is checked against the layout before it is used on `seen`. A repeated page is
      // refused because its sets would be filed twice under the same keys.
      if (rec->idx < 0 || rec->idx >= layout.pageNum || seen[static_cast<size_t>(rec->idx)]) {
        status = -1;  // not a page of this paper, or one already built
        continue;
      }
      seen[static_cast<size_t>(rec->idx)] = true;
      if (!builder.page(*rec)) status = -1;
    }
  } catch (const std::exception& e) {
    status = -1;
    Println("ModelGenMain模块处理有异常, 异常信息:", e.what());
  } catch (...) {
    status = -1;
    Println("ModelGenMain模块处理有异常, 异常信息:", "unknown fault");
  }
  // Readers still waiting to deliver must not block once the builder has gone.
  if (status < 0) pages.close();
  try {
    sealTables(model);
  } catch (...) {
    status = -1;
  }
  try {
    done.put(status);
  } catch (...) {
    done.close();
  }
}

// Runs the whole build and returns after its threads have ended. The model pointer is set even on
// failure, when the tables may be partial, so callers must look at the status. The layout is used
// through a plain pointer, so the entry in para.HwAxisDB has to stay in place during the call.
ModelGenResult ModelGenMain(SystemParaInfo& para, SystemConstantInfo& settings, const std::string& paperKey,
                            int bands) {
  ModelGenResult result;
  result.model = std::make_shared<HwModelInfo>();
  int status = -1;
  try {
    if (para.HwModelFailDB.count(paperKey) != 0) {
      Println("模型生成已失败, 本批次不再重复生成:", paperKey);
      return result;
    }
    HwSaveInfo save;
    if (auto it = para.HwSaveDB.find(paperKey); it != para.HwSaveDB.end()) save = it->second;
    // A key without a layout gets this empty one. Its page count is 0, so no threads start, the
    // status stays -1 and the key is noted as failed.
    static const HwAxisInfo kNoLayout;
    const HwAxisInfo* layout = &kNoLayout;
    if (auto it = para.HwAxisDB.find(paperKey); it != para.HwAxisDB.end() && it->second) layout = it->second.get();

    // fpTables and bigPaperTables ask for kFpTurns turns, and a shorter angle table would leave
    // those sets without an angle.
    if (settings.mgAnglesLen < kFpTurns) {
      throw std::invalid_argument("turn table of " + std::to_string(settings.mgAnglesLen) + " entries; at least " +
                                  std::to_string(kFpTurns) + " are needed");
    }
    result.model->angles = makeAngles(settings.mgAnglesLen);

    // Every model page has its own picture: a layout claiming more pages than the template
    // folder holds files cannot be read, and a task per claimed page would only take time.
    bool listed = false;
    const size_t files = folderEntries(save.ModelDataPath, &listed).size();
    // The count includes files that are not pictures, so this is just an upper bound: 40 pages
    // against 3 files are refused, 3 against 40 pass. If the folder cannot be listed, the check is
    // skipped and the readers report the missing files.
    if (listed && layout->pageNum > static_cast<int64_t>(files)) {
      throw std::invalid_argument("the layout has " + std::to_string(layout->pageNum) + " pages, the template folder " +
                                  std::to_string(files) + " files");
    }

    BoundedQueue<modelGenChanInfo> reply(4);
    BoundedQueue<int> done(1);
    if (layout->pageNum > 0) {
      std::thread builder;
      std::vector<std::thread> readers;
      // Whatever happens below, no task outlives this call.
      struct Joiner {
        BoundedQueue<modelGenChanInfo>& q;
        std::thread& b;
        std::vector<std::thread>& r;
        // Closing comes first, since a reader waiting to deliver would otherwise never finish and
        // the join would hang. Joining is needed on exceptions too: destroying a thread that is
        // still joinable ends the process. The joiner is declared after the queue and the threads,
        // so it is destroyed before them.
        ~Joiner() {
          q.close();
          if (b.joinable()) b.join();
          for (auto& t : r)
            if (t.joinable()) t.join();
        }
      } joiner{reply, builder, readers};

      HwModelInfo& model = *result.model;
      const int64_t recogMode = para.RecogMode;
      const SystemParaInfo& cpara = para;
      builder = std::thread([&] {
        modelGen(reply, done, save, model, *layout, paperKey, settings.mgAnglesLen, settings.modelGenGrayTH, recogMode,
                 cpara, settings, bands);
      });
      readers.reserve(static_cast<size_t>(std::min<int64_t>(layout->pageNum, 1024)));
      // A closed queue means the builder has given up, so no further readers are started. The page
      // number is captured by value because the loop changes it while the threads run.
      for (int64_t p = 0; p < layout->pageNum && !reply.closed(); ++p) {
        try {
          readers.emplace_back([&, p] {
            readModelFile(reply, static_cast<int>(p), save, *layout, settings.modelGenGrayTH, paperKey, recogMode,
                          settings, bands);
          });
        } catch (const std::system_error& e) {
          // No thread for this page: it counts as unread.
          Println("ModelGenMain模块处理有异常, 异常信息:", e.what());
          // Stands in for the reader that could not start; without this record the builder would
          // wait for one page too many.
          sendRecord(reply, failureRecord());
        }
      }
      builder.join();
      // The builder has ended by now, so its status is either there or will not come, and there is
      // nothing to wait for. No status counts as failure.
      std::optional<int> s = done.tryTake();
      status = s ? *s : -1;
    }
  } catch (const std::exception& e) {
    Println("ModelGenMain模块处理有异常, 异常信息:", e.what());
    status = -1;
  } catch (...) {
    Println("ModelGenMain模块处理有异常, 异常信息:", "unknown fault");
    status = -1;
  }
  result.status = status < 0 ? -1 : 0;
  // Makes the next call for this key return at the check near the top instead of reading the
  // pictures again.
  if (result.status < 0) para.HwModelFailDB.insert(paperKey);
  return result;
}

}  // namespace pw
