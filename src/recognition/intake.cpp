#include "intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bands.h"
#include "codec.h"
#include "entry_points.h"
#include "file_io.h"
#include "log.h"
#include "page_matrix.h"
#include "protocol.h"
#include "utf.h"

namespace pw {

namespace {

// Band count of the DIB conversion; fixed, it does not follow the processor count.
constexpr int kDibBands = 10;

uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The window thread must not block on a full queue while driver or the host wait on it.
template <class T>
void putPicture(const HostLink& host, BoundedQueue<T>& q, T item) {
  if (!putFromWindowThread(q, item, host.KeepWaiting))
    Println("intake: queue closed or host gone, picture message dropped");
}

// Window thread: waits until budget can hold n more bytes, answering sent messages meanwhile.
// False when the wait was given up (the shell ends or the host has gone).
bool acquireFromWindowThread(const HostLink& host, ByteBudget& budget, size_t n) {
  for (;;) {
    if (budget.acquireFor(n, std::chrono::milliseconds(5))) return true;
    if (host.KeepWaiting && !host.KeepWaiting()) return false;
  }
}

// A decoded side onto driverChan, charged to the decoded-side budget.
void putDecoded(PictureQueues& queues, const HostLink& host, driverChanInfo d) {
  d.budgetBytes = decodedBytes(d.srcMatrix);
  if (!acquireFromWindowThread(host, queues.decoded, d.budgetBytes)) {
    Println("intake: host gone while the judging was behind, picture message dropped");
    return;
  }
  const size_t charged = d.budgetBytes;
  if (!putFromWindowThread(queues.driverChan, d, host.KeepWaiting)) {
    queues.decoded.release(charged);
    Println("intake: queue closed or host gone, picture message dropped");
  }
}

void postScanProgress(const RunContext& context, const HostLink& host, intptr_t lParam) {
  host.PostNotify(WM_SCAN_PROGRESS, static_cast<uintptr_t>(context.receiveCnt / 2), lParam);
}

// An end marker or a scanner error follows the route of the last picture, so that it reaches
// driverChan behind the JPEG streams that are still being decoded.
void putMarker(RunContext& context, const HostLink& host, int id) {
  if (context.jpegBMPtype == 1) {
    middleLayerChanInfo m;
    m.sta = id;
    putPicture(host, context.pictureQueues.middleLayerChan, std::move(m));
  } else {
    driverChanInfo d;
    d.idx = id;
    putPicture(host, context.pictureQueues.driverChan, std::move(d));
  }
}

void endFolderBatch(RunContext& context, const HostLink& host) {
  context.scanFilenameIdx.store(-1);
  cbTransferredData(context, host, 1);
}

// One JPEG stream onto middleLayerChan, counted as a picture; the bytes are the stream's own.
void takeJpegStream(RunContext& context, const HostLink& host, std::vector<uint8_t> bytes) {
  context.jpegBMPtype = 1;
  ++context.receiveCnt;
  if (context.receiveCnt % 2 == 0) postScanProgress(context, host, 0);
  middleLayerChanInfo m;
  m.sta = 0;
  m.data = std::move(bytes);
  m.budgetBytes = m.data.size() > 0 ? m.data.size() : 1;
  PictureQueues& queues = context.pictureQueues;
  if (!acquireFromWindowThread(host, queues.streams, m.budgetBytes)) {
    Println("intake: host gone while the decoding was behind, picture message dropped");
    return;
  }
  const size_t charged = m.budgetBytes;
  if (!putFromWindowThread(queues.middleLayerChan, m, host.KeepWaiting)) {
    queues.streams.release(charged);
    Println("intake: queue closed or host gone, picture message dropped");
  }
}

// The largest side file the folder road reads, by its format. A picture of more than
// kMaxPicturePixels pixels is refused from its header (and so is one over kMaxPictureSide a
// side), so a file that holds more than a side of that page can need is no side, and is refused
// from its size before any of it is read:
// - a BMP side is read at 24 bits a pixel: 3 bytes a pixel, and each row padded by at most 3
//   bytes;
// - a JPEG side is compressed, but a JPEG of noise at the highest quality can be larger than its
//   pixels: libjpeg-turbo bounds what it writes for a picture by 2 bytes a sample, and the
//   decoder reads four-sample CMYK and YCCK pictures at full resolution, so 8 bytes a pixel.
// Either file may also carry headers, a colour table and metadata (an ICC profile of up to 255
// JPEG segments of 64 KiB, EXIF with its thumbnail): 16 MiB is left for those. The bounds come
// to about 134 MB for a BMP and 330 MB for a JPEG; a scanned side is a few megabytes.
uint64_t largestSideFile(bool jpeg) {
  constexpr uint64_t kMetadataBytes = 16ull << 20;
  const uint64_t pixels = static_cast<uint64_t>(kMaxPicturePixels);
  if (jpeg) return 8 * pixels + kMetadataBytes;
  return 3 * pixels + 3ull * static_cast<uint64_t>(kMaxPictureSide) + kMetadataBytes;
}

// Whether the picture file of a folder batch is there. Only "no such file" ends the batch; a
// file that is there but cannot be read (no permission, a folder, a link that leads nowhere)
// is refused in its place. When even that cannot be told (the folder cannot be searched), why.
enum class FolderEntry { kMissing, kThere, kUnknown };
FolderEntry folderEntry(const std::string& path, std::string& why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return FolderEntry::kThere;
  if (errno == ENOENT || errno == ENOTDIR) return FolderEntry::kMissing;
  why = std::strerror(errno);
  return FolderEntry::kUnknown;
}

}  // namespace

// ---- DIB conversion ----

std::string checkDib(const uint8_t* dib, size_t size, std::optional<size_t> pixelOffset, DibLayout& out) {
  out = DibLayout{};
  if (dib == nullptr || size == 0) return "no picture data";
  BmpInfoHeader hdr;
  if (std::string err = readBmpInfoHeader(dib, size, false, hdr); !err.empty()) return err;
  const uint32_t biSize = hdr.size;
  const int64_t width = hdr.width;
  const int64_t absHeight = hdr.height;
  const unsigned bpp = hdr.bits;
  const uint32_t compression = hdr.compression;
  const uint32_t colorsUsed = hdr.colorsUsed;
  if (width <= 0 || width > kMaxPictureSide) return "width " + std::to_string(width) + " out of range";
  if (absHeight == 0 || absHeight > kMaxPictureSide)
    return "height " + std::to_string(hdr.topDown ? -absHeight : absHeight) + " out of range";
  if (width * absHeight > kMaxPicturePixels)
    return std::to_string(width) + "x" + std::to_string(absHeight) + " pixels exceed the largest page of " +
           std::to_string(kMaxPicturePixels) + " pixels";
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(absHeight);
  out.topDown = hdr.topDown;
  out.bitsPerPixel = static_cast<int>(bpp);
  if (bpp != 24 && bpp != 8) return "depth";
  if (compression != 0)
    return "compressed " + std::to_string(bpp) + "-bit picture (" + std::to_string(compression) + ")";

  // An 8-bit picture's colour table has 256 entries when the header names none.
  uint64_t colours = colorsUsed;
  if (bpp == 8) {
    if (colours == 0) colours = 256;
    if (colours > 256) return "colour table of " + std::to_string(colours) + " entries for 8 bits per pixel";
  }
  const uint64_t tableEnd = static_cast<uint64_t>(biSize) + 4ull * colours;
  uint64_t offset = tableEnd;
  if (pixelOffset) {
    if (*pixelOffset < tableEnd) return "pixel offset inside the header";
    offset = *pixelOffset;
  }
  const uint64_t pixelBytes = bpp / 8;
  const uint64_t stride = (pixelBytes * static_cast<uint64_t>(width) + 3ull) / 4ull * 4ull;
  const uint64_t need =
      offset + stride * static_cast<uint64_t>(absHeight - 1) + pixelBytes * static_cast<uint64_t>(width);
  if (offset > size || need > size) {
    return "pixel rows truncated (" + std::to_string(size) + " bytes, " + std::to_string(need) + " needed)";
  }
  out.pixelOffset = static_cast<size_t>(offset);
  out.stride = static_cast<size_t>(stride);
  if (bpp == 8) {
    out.colourTable = biSize;
    out.colours = static_cast<size_t>(colours);
  }
  return "";
}

void extract24RGBCase(const uint8_t* rows, size_t stride, bool topDown, int width, int height, int rowStart, int rowEnd,
                      uint8_t* rgb, uint8_t* gray, int64_t* hist) {
  try {
    const size_t w = static_cast<size_t>(width);
    for (int r = rowStart; r < rowEnd; ++r) {
      const size_t outRow = static_cast<size_t>(topDown ? r : height - 1 - r);
      const uint8_t* src = rows + static_cast<size_t>(r) * stride;
      uint8_t* dstRgb = rgb + outRow * w * 3;
      uint8_t* dstGray = gray + outRow * w;
      for (size_t x = 0; x < w; ++x) {
        const uint8_t b = src[3 * x], g = src[3 * x + 1], red = src[3 * x + 2];
        dstRgb[3 * x] = red;
        dstRgb[3 * x + 1] = g;
        dstRgb[3 * x + 2] = b;
        const uint8_t d = darknessOf(red, g, b);
        dstGray[x] = d;
        ++hist[d];
      }
    }
  } catch (const std::exception& e) {
    Println("extract24RGBCase模块处理有异常, 异常信息是:", e);
  } catch (...) {
    Println("extract24RGBCase模块处理有异常, 异常信息是:", "unknown");
  }
}

SrcMatrixInfo decodeRGB(const uint8_t* rows, size_t stride, bool topDown, int width, int height, int bands) {
  const std::vector<int> bounds = bandBounds(height, kDibBands);
  if (bounds.empty() || width <= 0) return {};
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> rgb(pixels * 3);
  GrayMatrix gray(pixels);
  const size_t n = bounds.size() - 1;
  std::vector<std::array<int64_t, 256>> hists(n);
  std::vector<std::function<void()>> jobs;
  jobs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    hists[i].fill(0);
    jobs.emplace_back([&, i] {
      extract24RGBCase(rows, stride, topDown, width, height, bounds[i], bounds[i + 1], rgb.data(), gray.data(),
                       hists[i].data());
    });
  }
  runParallel(jobs);
  std::vector<int64_t> hist(256, 0);
  for (const auto& h : hists)
    for (size_t v = 0; v < 256; ++v) hist[v] += h[v];
  return DriverFigOp(rgb, PixelLayout::Rgb, std::move(gray), std::move(hist), width, height, bands);
}

SrcMatrixInfo decodePaletted(const uint8_t* table, size_t colours, const uint8_t* rows, size_t stride, bool topDown,
                             int width, int height, int bands) {
  const std::vector<int> bounds = bandBounds(height, kDibBands);
  if (bounds.empty() || width <= 0 || colours == 0) return {};
  bool grey = true;
  for (size_t i = 0; i < colours; ++i) {
    const uint8_t* e = table + 4 * i;
    if (e[0] != e[1] || e[1] != e[2]) grey = false;
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> rgb(pixels * 3);
  GrayMatrix gray(pixels);
  const size_t n = bounds.size() - 1;
  std::vector<std::array<int64_t, 256>> hists(n);
  std::atomic<bool> pastTable{false};
  std::vector<std::function<void()>> jobs;
  jobs.reserve(n);
  const size_t w = static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i) {
    hists[i].fill(0);
    jobs.emplace_back([&, i] {
      for (int r = bounds[i]; r < bounds[i + 1]; ++r) {
        const size_t outRow = static_cast<size_t>(topDown ? r : height - 1 - r);
        const uint8_t* src = rows + static_cast<size_t>(r) * stride;
        uint8_t* dstRgb = rgb.data() + outRow * w * 3;
        uint8_t* dstGray = gray.data() + outRow * w;
        for (size_t x = 0; x < w; ++x) {
          if (src[x] >= colours) {
            pastTable = true;
            return;
          }
          const uint8_t* e = table + 4 * static_cast<size_t>(src[x]);
          dstRgb[3 * x] = e[2];
          dstRgb[3 * x + 1] = e[1];
          dstRgb[3 * x + 2] = e[0];
          const uint8_t d = darknessOf(e[2], e[1], e[0]);
          dstGray[x] = d;
          ++hists[i][d];
        }
      }
    });
  }
  runParallel(jobs);
  if (pastTable) {
    Println("DIB refused: a pixel names a colour past the table of", colours, "entries");
    return {};
  }
  std::vector<int64_t> hist(256, 0);
  for (const auto& h : hists)
    for (size_t v = 0; v < 256; ++v) hist[v] += h[v];
  SrcMatrixInfo out = DriverFigOp(rgb, PixelLayout::Rgb, std::move(gray), std::move(hist), width, height, bands);
  out.NoColour = grey && !out.empty();
  return out;
}

SrcMatrixInfo ExtractRGB(const uint8_t* dib, size_t size, int bands, std::optional<size_t> pixelOffset) {
  try {
    DibLayout layout;
    const std::string err = checkDib(dib, size, pixelOffset, layout);
    if (err == "depth") {
      Println("DIB of", layout.bitsPerPixel,
              "bits per pixel: only 8- and 24-bit pictures are read, the side stays empty");
      return {};
    }
    if (!err.empty()) {
      Println("DIB refused:", err);
      return {};
    }
    if (layout.bitsPerPixel == 8)
      return decodePaletted(dib + layout.colourTable, layout.colours, dib + layout.pixelOffset, layout.stride,
                            layout.topDown, layout.width, layout.height, bands);
    return decodeRGB(dib + layout.pixelOffset, layout.stride, layout.topDown, layout.width, layout.height, bands);
  } catch (const std::exception& e) {
    Println("ExtractRGB模块处理有异常, 异常信息是:", e);
  } catch (...) {
    Println("ExtractRGB模块处理有异常, 异常信息是:", "unknown");
  }
  return {};
}

// ---- Window-thread entry points ----

int cbTransferredData(RunContext& context, const HostLink& host, int id, const uint8_t* dib, size_t size,
                      std::optional<size_t> pixelOffset) {
  Println(id, "表示结束");
  if (id == 1) {
    postScanProgress(context, host, 1);
    putMarker(context, host, 1);
    return 0;
  }
  if (id == 0) {
    context.jpegBMPtype = 2;
    ++context.receiveCnt;
    if (context.receiveCnt % 2 == 0) postScanProgress(context, host, 0);
    Stopwatch sw;
    driverChanInfo d;
    d.idx = 0;
    d.srcMatrix = ExtractRGB(dib, size, context.multiCaseNum.get(), pixelOffset);
    Println("从驱动中读取数据耗时:", sw.elapsed());
    putDecoded(context.pictureQueues, host, std::move(d));
    return 0;
  }
  if (id > 1) {
    Println("驱动异常");
    host.cbExitScan();
    putMarker(context, host, id);
    return 0;
  }
  driverChanInfo d;
  d.idx = id;
  putPicture(host, context.pictureQueues.driverChan, std::move(d));
  return 0;
}

int cbTransferredJpegData(RunContext& context, const HostLink& host, size_t size, const uint8_t* data) {
  std::vector<uint8_t> bytes;
  try {
    if (data != nullptr && size > 0) bytes.assign(data, data + size);
  } catch (const std::exception& e) {
    // Keeps its place as a picture that fails to decode.
    Println("JPEG stream of", size, "bytes could not be copied:", e);
    bytes.clear();
  }
  takeJpegStream(context, host, std::move(bytes));
  return 0;
}

// Streams that wait together are decoded side by side, this many at most, and go on to
// driverChan in the order they came: with several sheets judged at once, one decoder would
// otherwise keep the judging waiting for pictures.
constexpr size_t kDecodeTogether = 4;

void middleLayer(RunContext& context) {
  PictureQueues& queues = context.pictureQueues;
  // One colour buffer per stream decoded at once, kept from group to group.
  std::vector<RgbImage> scratch(kDecodeTogether);
  for (;;) {
    auto first = queues.takeMiddleLayerChan();
    if (!first) return;
    std::vector<middleLayerChanInfo> group;
    group.push_back(std::move(*first));
    // An end marker closes the group: what comes after it belongs to the next batch.
    while (group.size() < kDecodeTogether && group.back().sta == 0) {
      auto more = queues.tryTakeMiddleLayerChan();
      if (!more) break;
      group.push_back(std::move(*more));
    }
    std::vector<driverChanInfo> out(group.size());
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i].sta != 0) continue;
      jobs.emplace_back([&group, &out, &scratch, &context, i] {
        middleLayerChanInfo& rec = group[i];
        driverChanInfo& d = out[i];
        int status = -1;
        try {
          status = ExtractJpgMem(rec.data.data(), rec.data.size(), d.srcMatrix, scratch[i], context.multiCaseNum.get());
        } catch (...) {
          Println("ExtractJpgMem:", faultText(std::current_exception()));
        }
        rec.data = {};
        if (status != 0) {
          // The side keeps its place, so the sides after it still pair with the right partner.
          Println("jpg图片解码失败");
          d.srcMatrix = SrcMatrixInfo{};
        }
      });
    }
    if (jobs.size() == 1) {
      jobs[0]();
    } else if (!jobs.empty()) {
      runParallel(jobs);
    }
    for (size_t i = 0; i < group.size(); ++i) {
      driverChanInfo& d = out[i];
      if (group[i].sta == 0) {
        d.idx = 0;
        d.budgetBytes = decodedBytes(d.srcMatrix);
        queues.decoded.acquire(d.budgetBytes);
      } else {
        d.idx = group[i].sta;
      }
      queues.driverChan.put(std::move(d));
    }
  }
}

void ensureMiddleLayer(const std::shared_ptr<RunContext>& context) {
  std::call_once(context->middleLayerStarted,
                 [&context] { std::thread([context] { middleLayer(*context); }).detach(); });
}

// ---- Folder mode ----

std::optional<std::wstring> folderPictureName(const std::wstring& pattern, int64_t n) {
  const size_t stars = static_cast<size_t>(std::count(pattern.begin(), pattern.end(), L'*'));
  const std::wstring digits = std::to_wstring(n);
  if (stars == 0) {
    const size_t dot = pattern.rfind(L'.');
    if (dot == std::wstring::npos) return pattern + digits;
    return pattern.substr(0, dot) + digits + L"." + pattern.substr(dot + 1);
  }
  if (n < 0 || digits.size() > stars) return std::nullopt;
  output_debug_info_impl("c=%d,sIdx=%s,pattern_replace=%d\n", static_cast<int>(digits.size()),
                         wideToUtf8(digits).c_str(), static_cast<int>(stars));
  const std::wstring padded = std::wstring(stars - digits.size(), L'0') + digits;
  std::wstring out;
  out.reserve(pattern.size());
  size_t next = 0;
  for (wchar_t c : pattern) out += c == L'*' ? padded[next++] : c;
  return out;
}

void readFolderPicture(RunContext& context, const HostLink& host) {
  int32_t idx = context.scanFilenameIdx.load();
  do {
    if (idx < 0) {
      cbTransferredData(context, host, 1);
      return;
    }
  } while (!context.scanFilenameIdx.compare_exchange_weak(idx, idx + 1));
  const int64_t n = static_cast<int64_t>(idx) + 1 + context.scanStartIdx;

  const auto name = folderPictureName(context.file_pattern, n);
  if (!name) {
    // Writing only some of its digits would read earlier files again.
    Println("picture number", n, "does not fit the file pattern: the batch ends");
    endFolderBatch(context, host);
    return;
  }
  const std::string path = wideToUtf8(context.scanPath + *name);
  std::string why;
  switch (folderEntry(path, why)) {
    case FolderEntry::kMissing:
      endFolderBatch(context, host);
      return;
    case FolderEntry::kUnknown:
      Println("picture file", path, "cannot be looked for (" + why + "): the batch ends");
      endFolderBatch(context, host);
      return;
    case FolderEntry::kThere:
      break;
  }
  output_debug_info_impl("scan file: %s\n", path.c_str());
  // A side that is there but cannot be read keeps its place as an empty side, as a broken
  // picture does: the sheet is reported as not judged, and the batch goes on.
  const bool jpeg = context.scanImgExt == 1;
  std::vector<uint8_t> bytes;
  const std::string err = readWholeFile(path, bytes, static_cast<size_t>(largestSideFile(jpeg)));
  if (!err.empty()) Println("picture file could not be read:", err);

  if (jpeg) {
    takeJpegStream(context, host, std::move(bytes));
  } else if (bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M') {
    // The rows start where the file header says, not necessarily right after the info header.
    const uint32_t offBits = rd32(bytes.data() + 10);
    if (offBits < 14) {
      Println("BMP file", path, "refused: pixel offset", offBits, "inside the file header");
      cbTransferredData(context, host, 0);
    } else {
      cbTransferredData(context, host, 0, bytes.data() + 14, bytes.size() - 14, static_cast<size_t>(offBits) - 14);
    }
  } else {
    if (err.empty()) Println("BMP file", path, "refused: no BMP file header");
    cbTransferredData(context, host, 0);
  }
  host.PostSelf(WM_TRANSFERRED_DATA, 0, 0);
}

}  // namespace pw
