#include "save_fig.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "bands.h"
#include "codec.h"
#include "cpu_features.h"
#include "file_io.h"
#include "json.h"
#include "log.h"
#include "numeric.h"
#include "page_matrix.h"
#include "recog_run_state.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PW_SAVE_AVX2 1
#endif

namespace pw {

bool sendSheetResult(RunState& run, saveFigChanInfo msg) {
  if (!run.outbox) return run.context->saveFigChan.put(std::move(msg));
  if (run.outbox->msg) return false;
  run.outbox->msg = std::move(msg);
  return true;
}

namespace fs = std::filesystem;

namespace {

constexpr int64_t kJpegFormat = 2;

std::string errnoText(int e) { return std::strerror(e); }

// Fills and closes a file just opened for writing. Returns an empty text or the file
// system's error text; a file that could not be written whole is removed.
std::string finishFile(int fd, const std::string& path, const uint8_t* data, size_t size) {
  bool ok = writeAll(fd, data, size);
  int e = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(path.c_str());
    return errnoText(e);
  }
  return "";
}

// Writes a whole file, replacing one of the same name.
std::string writeFileReplacing(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errnoText(errno);
  return finishFile(fd, path, data, size);
}

// A file name of its own: not empty, no separator, not "." or "..".
bool isPlainName(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

// A folder text ending in "/" with no "." or ".." component: sample folders are named after
// expected answers, which come from the layout and must not lead elsewhere.
bool isPlainFolder(const std::string& folder) {
  if (folder.empty() || folder.back() != '/' || folder.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start < folder.size()) {
    size_t slash = folder.find('/', start);
    std::string part = folder.substr(start, slash - start);
    if (part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

struct PngMemory {
  std::vector<uint8_t>* out;
};

void pngWriteToMemory(png_structp png, png_bytep data, png_size_t len) {
  auto* mem = static_cast<PngMemory*>(png_get_io_ptr(png));
  mem->out->insert(mem->out->end(), data, data + len);
}

void pngFlushNothing(png_structp) {}

// 8-bit grey PNG of w x h brightness bytes into out. No C++ object with a destructor lives
// across the setjmp below, so libpng's error jump is safe.
bool encodeGrayPng(const uint8_t* gray, int w, int h, std::vector<uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  PngMemory mem{&out};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &mem, pngWriteToMemory, pngFlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(gray + static_cast<size_t>(y) * static_cast<size_t>(w)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// One judged sheet on its way: its pictures are written on a task of their own, its report
// leaves after those of the sheets before it.
struct PendingSheet {
  saveFigChanInfo msg;
  std::string baseName;
  std::string folder;
  std::future<bool> written;      // every picture written whole
  std::atomic<bool> done{false};  // the writing has ended (written's result follows at once)
  Stopwatch sw;
};

// Writes the sheet's pictures; false when one of them is missing or failed.
bool writePictures(SheetContext& context, const saveFigChanInfo& msg, const std::string& baseName,
                   const std::string& folder) {
  const int64_t format = msg.sysConstant ? msg.sysConstant->picSaveFormat : 1;
  const int64_t quality = msg.sysConstant ? msg.sysConstant->figQuality : 0;
  const std::string ext = format == kJpegFormat ? ".Jpeg" : ".png";

  std::atomic<bool> allSaved{true};
  bool canWrite = true;
  if (!isPlainName(baseName)) {
    Println("结果图片名称不合法, 图片不保存:", baseName);
    canWrite = false;
  } else if (!folder.empty()) {
    std::lock_guard lock(context.folderMaking);
    std::error_code ec;
    if (!fs::exists(folder, ec) && !ec) fs::create_directories(folder, ec);
    if (ec) {
      Println("创建结果图片文件夹失败:", folder, ec.message());
      canWrite = false;
    }
  }

  const PageSet& src = msg.sources;
  const size_t n = src.gray.size();
  if (!canWrite) {
    if (n > 0) allSaved = false;
  } else {
    std::vector<std::function<void()>> jobs;
    jobs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const int key = static_cast<int>(i);
      std::string fileName = folder + baseName + "_" + std::to_string(i) + ext;
      auto g = src.gray.find(key);
      auto r = src.red.find(key);
      auto s = src.size.find(key);
      if (g == src.gray.end() || r == src.red.end() || s == src.size.end()) {
        Println("结果图片缺少源图数据, 图片不保存:", fileName);
        allSaved = false;
        continue;
      }
      jobs.emplace_back([&, fileName, g, r, s] {
        if (!context.hostStillThere()) {
          Println("result picture not written, the host has gone:", fileName);
          allSaved = false;
          return;
        }
        bool ok = false;
        try {
          ok = saveSrcFig(fileName, g->second, r->second, s->second, format, quality, context.multiCaseNum.get());
        } catch (const std::exception& e) {
          Println("saveSrcFig模块处理有异常, 异常信息是:", e);
        } catch (...) {
          Println("saveSrcFig模块处理有异常, 异常信息是:", "unknown");
        }
        if (!ok) allSaved = false;
      });
    }
    runParallel(jobs);
  }
  return allSaved;
}

// Reports a sheet whose pictures are written.
void report(PendingSheet& p, BoundedQueue<PaperResultChanInfo>& resultChan,
            BoundedQueue<ScanResultChanInfo>& scanResultChan) {
  saveFigChanInfo& msg = p.msg;
  const int64_t mode = msg.sysPara ? msg.sysPara->RecogMode : 0;
  const bool scanFirst = mode == 2 || mode == 4;
  bool allSaved = false;
  try {
    allSaved = p.written.get();
  } catch (const std::exception& e) {
    Println("SaveFig模块处理有异常, 异常信息是:", e);
  } catch (...) {
    Println("SaveFig模块处理有异常, 异常信息是:", "unknown");
  }
  // A sheet whose pictures are missing is reported as abnormal, never as a clean success.
  const int64_t state = allSaved ? msg.similarityState : 0;

  if (scanFirst) {
    msg.sPrintInfo->SimilarityState = state;
    msg.sPrintInfo->SaveFileName = p.baseName;
    scanResultChan.put(ScanResultChanInfo{1, msg.sPrintInfo, msg.pageCnt});
  } else {
    std::string json = msg.resultCase ? toJson(*msg.resultCase) : std::string("null");
    resultChan.put(
        PaperResultChanInfo{msg.uuid, p.baseName, std::move(json), std::to_string(state), std::to_string(msg.paperNo)});
  }
  Println("图像存储时间:", p.sw.elapsed());
}

// The sheets whose pictures are being written, oldest first. Several sheets' pictures are
// written side by side (each picture's compression runs on one core, and with several sheets
// judged at once one writer fell behind); the reports still leave in batch order.
class PictureWriters {
 public:
  // in: the queue SaveFig waits on, woken when a sheet's pictures are written.
  PictureWriters(SheetContext& context, BoundedQueue<saveFigChanInfo>& in,
                 BoundedQueue<PaperResultChanInfo>& resultChan, BoundedQueue<ScanResultChanInfo>& scanResultChan)
      : context_(context), in_(in), resultChan_(resultChan), scanResultChan_(scanResultChan) {}
  ~PictureWriters() {
    try {
      drain();
    } catch (...) {
      Println("SaveFig模块处理有异常, 异常信息是:", "unknown");
    }
  }

  // Takes one message. Returns true for the end marker, passed on after every sheet before it.
  bool take(saveFigChanInfo msg) {
    const int64_t mode = msg.sysPara ? msg.sysPara->RecogMode : 0;
    const bool scanFirst = mode == 2 || mode == 4;
    if (msg.endFlag == 1) {
      drain();
      if (scanFirst)
        scanResultChan_.put(ScanResultChanInfo{-1, nullptr, msg.pageCnt});
      else
        resultChan_.put(PaperResultChanInfo{});
      return true;
    }
    // Five texts with an empty paper key would read as the end of the batch.
    if (msg.uuid.empty()) {
      Println("结果消息缺少试卷编号, 该试卷不保存也不上报, 试卷序号:", msg.paperNo);
      return false;
    }
    if (scanFirst && !msg.sPrintInfo) {
      Println("结果消息缺少先扫描后打印记录, 该试卷不上报, 试卷序号:", msg.paperNo);
      return false;
    }
    auto p = std::make_unique<PendingSheet>();
    const int64_t sheetId = scanFirst ? msg.sPrintInfo->Id : msg.hwSaveData.MaxId;
    p->baseName = resultBaseName(msg.hwSaveData.RandID, msg.uuid, sheetId);
    p->folder = msg.hwSaveData.ResultSavePath;
    // Pictures of one name are written one after the other, as they came.
    for (const auto& q : pending_) {
      if (q->baseName == p->baseName && q->folder == p->folder) {
        drain();
        break;
      }
    }
    while (pending_.size() >= kWriters) reportOldest();
    p->msg = std::move(msg);
    PendingSheet* raw = p.get();
    p->written = std::async(std::launch::async, [raw, in = &in_, context = &context_] {
      // Said on every way out, a failure too, so that the sheet is reported without delay.
      struct Ended {
        PendingSheet* sheet;
        BoundedQueue<saveFigChanInfo>* queue;
        ~Ended() {
          sheet->done.store(true, std::memory_order_release);
          queue->wake();
        }
      } ended{raw, in};
      return writePictures(*context, raw->msg, raw->baseName, raw->folder);
    });
    pending_.push_back(std::move(p));
    reportWritten();
    return false;
  }

  // Reports the oldest sheets whose pictures are written.
  void reportWritten() {
    while (!pending_.empty() && pending_.front()->done.load(std::memory_order_acquire)) {
      reportOldest();
    }
  }

  bool busy() const { return !pending_.empty(); }

  void drain() {
    while (!pending_.empty()) reportOldest();
  }

 private:
  static constexpr size_t kWriters = 4;

  void reportOldest() {
    std::unique_ptr<PendingSheet> p = std::move(pending_.front());
    pending_.pop_front();
    report(*p, resultChan_, scanResultChan_);
  }

  SheetContext& context_;
  BoundedQueue<saveFigChanInfo>& in_;
  BoundedQueue<PaperResultChanInfo>& resultChan_;
  BoundedQueue<ScanResultChanInfo>& scanResultChan_;
  std::deque<std::unique_ptr<PendingSheet>> pending_;
};

}  // namespace

const myPNG::Palette& resultPalette() {
  static const myPNG::Palette palette = {
      {255, 255, 255, 255},
      {128, 128, 128, 255},
      {0, 0, 0, 255},
      {255, 0, 0, 255},
  };
  return palette;
}

std::string resultBaseName(const std::string& randId, const std::string& paperKey, int64_t sheetId) {
  std::string section = paperKey.empty() ? std::string() : paperKey.substr(paperKey.size() - 1);
  return randId + "_" + section + "_" + std::to_string(sheetId);
}

namespace {

#if PW_SAVE_AVX2
// The palette index of 32 pixels at a time: 3 for red ink, else 2 above darkness 150, 1 above
// 80, 0 below. Returns how many were done.
__attribute__((target("avx2"))) size_t paletteRowAvx2(uint8_t* out, const uint8_t* d, const uint8_t* r, size_t w) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1), three = _mm256_set1_epi8(3);
  const __m256i from81 = _mm256_set1_epi8(static_cast<char>(81)), from151 = _mm256_set1_epi8(static_cast<char>(151));
  size_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + x));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x));
    // v >= k as unsigned bytes: max(v, k) == v.
    const __m256i over80 = _mm256_cmpeq_epi8(_mm256_max_epu8(v, from81), v);
    const __m256i over150 = _mm256_cmpeq_epi8(_mm256_max_epu8(v, from151), v);
    const __m256i level = _mm256_add_epi8(_mm256_and_si256(over80, one), _mm256_and_si256(over150, one));
    const __m256i idx = _mm256_blendv_epi8(three, level, _mm256_cmpeq_epi8(m, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), idx);
  }
  return x;
}
#endif

}  // namespace

void imageMatrixSaveCase(uint8_t* colour, uint8_t* index, const GrayMatrix& page, const RedMatrix& red, int begin,
                         int end, int width, int64_t format) {
  const size_t w = static_cast<size_t>(width);
  const size_t need = static_cast<size_t>(end) * w;
  if (page.size() < need || red.size() < need)
    throw std::out_of_range("matrix of " + std::to_string(std::min(page.size(), red.size())) +
                            " bytes is shorter than rows up to " + std::to_string(end) + " of width " +
                            std::to_string(width));
  for (size_t y = static_cast<size_t>(begin); y < static_cast<size_t>(end); ++y) {
    const uint8_t* d = page.data() + y * w;
    const uint8_t* r = red.data() + y * w;
    if (format == kJpegFormat) {
      uint8_t* out = colour + y * w * 4;
      for (size_t x = 0; x < w; ++x, out += 4) {
        if (r[x] != 0) {
          out[0] = 255;
          out[1] = 0;
          out[2] = 0;
        } else {
          uint8_t v = static_cast<uint8_t>(255 - d[x]);
          out[0] = out[1] = out[2] = v;
        }
        out[3] = 255;
      }
    } else {
      uint8_t* out = index + y * w;
      size_t x = 0;
#if PW_SAVE_AVX2
      if (haveAvx2()) x = paletteRowAvx2(out, d, r, w);
#endif
      for (; x < w; ++x) {
        if (r[x] != 0)
          out[x] = 3;
        else if (d[x] > 150)
          out[x] = 2;
        else if (d[x] > 80)
          out[x] = 1;
        else
          out[x] = 0;
      }
    }
  }
}

bool imageMatrixSaveMain(std::vector<uint8_t>& colour, std::vector<uint8_t>& index, const GrayMatrix& page,
                         const RedMatrix& red, int width, int height, int64_t format, int bands) {
  std::atomic<bool> ok{true};
  // Each band catches its own fault, so every band counts as finished.
  runBands(height, bands, [&](int begin, int end) {
    try {
      imageMatrixSaveCase(colour.data(), index.data(), page, red, begin, end, width, format);
    } catch (const std::exception& e) {
      Println("imageMatrixSaveCase模块处理有异常, 异常信息是:", e);
      ok = false;
    }
  });
  return ok;
}

bool saveSrcFig(const std::string& fileName, const GrayMatrix& src, const RedMatrix& red, PageSize size,
                int64_t picSaveFormat, int64_t figQuality, int bands) {
  int w = 0, h = 0;
  if (!truncToInt(size.W + 0.5f, w, 1, kMaxPictureSide) || !truncToInt(size.H + 0.5f, h, 1, kMaxPictureSide)) {
    Println("结果图片尺寸不合法, 图片不保存:", fileName, size.W, size.H);
    return false;
  }
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint8_t> colour, index;
  if (picSaveFormat == kJpegFormat)
    colour.assign(pixels * 4, 0);
  else
    index.assign(pixels, 0);
  if (!imageMatrixSaveMain(colour, index, src, red, w, h, picSaveFormat, bands)) {
    Println("结果图片不完整, 图片不保存:", fileName);
    return false;
  }

  std::string err;
  if (picSaveFormat == kJpegFormat) {
    RgbImage img;
    img.width = w;
    img.height = h;
    img.rgba = std::move(colour);
    std::vector<uint8_t> jpeg;
    int q = static_cast<int>(clampTo<int64_t>(figQuality, 1, 100));
    err = encodeJpeg(img, q, jpeg);
    if (!err.empty()) {
      Println("结果图片编码失败:", fileName, err);
      return false;
    }
    err = writeFileReplacing(fileName, jpeg.data(), jpeg.size());
  } else {
    std::ostringstream png;
    myPNG::Error e = myPNG::Encode(png, index, w, h, resultPalette());
    if (e) {
      Println("结果图片编码失败:", fileName, e.message());
      return false;
    }
    std::string_view bytes = png.view();
    err = writeFileReplacing(fileName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  if (!err.empty()) {
    Println(err, fileName);
    return false;
  }
  return true;
}

void SaveFig(SheetContext& context, BoundedQueue<saveFigChanInfo>& in,
             std::shared_ptr<BoundedQueue<PaperResultChanInfo>> resultChan,
             std::shared_ptr<BoundedQueue<ScanResultChanInfo>> scanResultChan) {
  PictureWriters writers(context, in, *resultChan, *scanResultChan);
  for (;;) {
    std::optional<saveFigChanInfo> msg;
    if (writers.busy()) {
      // A written sheet is reported at once even when no further sheet comes: its writer
      // wakes this wait.
      msg = in.takeOrWake();
      if (!msg) {
        if (in.closed()) return;
        try {
          writers.reportWritten();
        } catch (const std::exception& e) {
          Println("SaveFig模块处理有异常, 异常信息是:", e);
        }
        continue;
      }
    } else {
      msg = in.take();
      if (!msg) return;
    }
    try {
      if (writers.take(std::move(*msg))) return;
    } catch (const std::exception& e) {
      Println("SaveFig模块处理有异常, 异常信息是:", e);
    } catch (...) {
      Println("SaveFig模块处理有异常, 异常信息是:", "unknown");
    }
  }
}

void SaveFig(SheetContext& context, std::shared_ptr<BoundedQueue<PaperResultChanInfo>> resultChan,
             std::shared_ptr<BoundedQueue<ScanResultChanInfo>> scanResultChan) {
  SaveFig(context, context.saveFigChan, std::move(resultChan), std::move(scanResultChan));
}

void saveExtractFig(const SheetContext& context, const std::string& folder, const std::vector<uint8_t>& sample,
                    const std::vector<int64_t>& size) {
  if (!context.hostStillThere()) return;  // the run is over for a host that has gone
  if (!isPlainFolder(folder)) {
    Println("路径解析失败", folder);
    return;
  }
  int w = 0, h = 0;
  if (size.size() < 2 || !truncToInt(size[0], w, 1, kMaxPictureSide) || !truncToInt(size[1], h, 1, kMaxPictureSide) ||
      sample.size() / static_cast<size_t>(w) < static_cast<size_t>(h)) {
    Println("样本图片尺寸不合法, 不保存:", folder, size, sample.size());
    return;
  }

  PathCheck check = PathExists(folder);
  if (!check.error.empty()) {
    Println("路径解析失败");
    return;
  }
  std::error_code ec;
  if (!check.exists && ::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && fs::is_directory(folder, ec))) {
    Println("创建文件夹失败");
    return;
  }

  int64_t count = 0;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    Println("路径解析失败");
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (st.type() != fs::file_type::directory) ++count;
  }
  if (ec) {
    Println("路径解析失败");
    return;
  }

  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint8_t> gray(pixels);
  for (size_t i = 0; i < pixels; ++i) gray[i] = static_cast<uint8_t>(255 - sample[i]);
  std::vector<uint8_t> png;
  if (!encodeGrayPng(gray.data(), w, h, png)) {
    Println("样本图片编码失败:", folder);
    return;
  }

  // Exclusive creation: a sample written in the meantime by another task keeps its file.
  for (int64_t k = count; k < count + 10000; ++k) {
    std::string path = folder + std::to_string(k) + ".png";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Println(errnoText(errno), path);
      return;
    }
    std::string err = finishFile(fd, path, png.data(), png.size());
    if (!err.empty()) Println(err, path);
    return;
  }
  Println("样本图片文件名已用尽:", folder);
}

}  // namespace pw
