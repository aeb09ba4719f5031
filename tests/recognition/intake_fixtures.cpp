/*
 * Builds picture data in memory and on disk for the intake tests, and plays the host that the
 * intake reports to. Bitmaps are assembled byte by byte, so a test controls row order, padding and
 * the gap before the pixels. The host side records what it is sent under a mutex and answers from
 * fields the test sets. All of it works on one run context per process, so pictures left in its
 * queue, and the budget they hold, carry over until they are taken.
 */
#include "intake_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "codec.h"
#include "intake.h"

namespace pwtest {

namespace {

// Stores the lowest byte first, as bitmap headers need: 40 becomes 28 00 00 00 in hex. The caller
// makes sure four bytes exist from this position.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

}  // namespace

// Fields not set here stay zero, which includes the compression field, so the pixels count as
// uncompressed. A negative height keeps its bit pattern through the cast and marks rows stored top
// first.
std::vector<uint8_t> makeDibHeader(int32_t w, int32_t h, uint16_t bpp, uint32_t clrUsed, size_t extraBytes) {
  std::vector<uint8_t> d(40 + extraBytes, 0);
  put32(d, 0, 40);
  put32(d, 4, static_cast<uint32_t>(w));
  put32(d, 8, static_cast<uint32_t>(h));
  put16(d, 12, 1);
  put16(d, 14, bpp);
  put32(d, 32, clrUsed);
  return d;
}

std::vector<uint8_t> makeDib24(int w, int h, bool topDown, const std::function<Bgr(int, int)>& pixel) {
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16, a width
  // of 4 needs 12 and gets no fill.
  const size_t stride = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
  std::vector<uint8_t> d = makeDibHeader(w, topDown ? -h : h, 24, 0, stride * static_cast<size_t>(h));
  for (int stored = 0; stored < h; ++stored) {
    // The callback is always asked in picture coordinates with y = 0 at the top. For a bottom-up
    // bitmap of height 3, the first stored row is y = 2.
    const int y = topDown ? stored : h - 1 - stored;
    uint8_t* row = d.data() + 40 + static_cast<size_t>(stored) * stride;
    for (int x = 0; x < w; ++x) {
      Bgr c = pixel(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
    // Fill bytes that a careless reader would take for pixels.
    for (size_t f = 3 * static_cast<size_t>(w); f < stride; ++f) row[f] = 0x5A;
  }
  return d;
}

// Puts the 14-byte file header in front and opens a gap between the bitmap header and what follows
// it. A 56-byte bitmap with a 40-byte header and a gap of 8 gives a file size of 78 and a pixel
// offset of 62. Input too short to hold its own header size is treated as having a 40-byte header,
// and the copy stops at its end.
std::vector<uint8_t> makeBmpFile(const std::vector<uint8_t>& dib, uint32_t gap) {
  const uint32_t headerBytes = dib.size() >= 4 ? dib[0] | (dib[1] << 8) | (dib[2] << 16) | (dib[3] << 24) : 40;
  std::vector<uint8_t> f(14, 0);
  f[0] = 'B';
  f[1] = 'M';
  put32(f, 2, static_cast<uint32_t>(14 + dib.size() + gap));
  put32(f, 10, 14 + headerBytes + gap);
  f.insert(f.end(), dib.begin(), dib.begin() + std::min<size_t>(headerBytes, dib.size()));
  f.insert(f.end(), gap, 0xEE);
  if (dib.size() > headerBytes) f.insert(f.end(), dib.begin() + headerBytes, dib.end());
  return f;
}

std::vector<uint8_t> makeJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  pw::RgbImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = r;
    img.rgba[i + 1] = g;
    img.rgba[i + 2] = b;
    img.rgba[i + 3] = 255;
  }
  std::vector<uint8_t> out;
  std::string err = pw::encodeJpeg(img, 95, out);
  if (!err.empty()) throw std::runtime_error("jpeg: " + err);
  return out;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well, because writing to a stream that did not open leaves it in the
  // failed state.
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

namespace {
// Folders made by freshFolder, removed when the test process ends: generated batches are large.
struct MadeFolders {
  std::mutex m;
  std::vector<std::filesystem::path> paths;
  ~MadeFolders() {
    // The error code keeps a folder that can't be removed from throwing out of a destructor at
    // process exit.
    std::error_code ec;
    for (const auto& p : paths) std::filesystem::remove_all(p, ec);
  }
};
MadeFolders& madeFolders() {
  static MadeFolders folders;
  return folders;
}
}  // namespace

// The process id keeps test programs running side by side apart. Within one process, asking for
// the same name again empties the earlier folder. The returned path ends in a slash, so callers
// can append file names directly.
std::string freshFolder(const std::string& name) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  fs::path p = fs::path(tmp && *tmp ? tmp : "/tmp") / ("pw-intake-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  {
    std::lock_guard lk(madeFolders().m);
    madeFolders().paths.push_back(p);
  }
  return p.string() + "/";
}

pw::SrcMatrixInfo loadBmpSide(const std::string& path) {
  std::vector<uint8_t> f = readFile(path);
  if (f.size() < 14) throw std::runtime_error("short BMP " + path);
  const uint32_t off = f[10] | (f[11] << 8) | (f[12] << 16) | (f[13] << 24);
  // The offset in the file counts from its first byte, but the reader gets the data after the
  // 14-byte file header, so an offset of 62 is passed as 48.
  return pw::ExtractRGB(f.data() + 14, f.size() - 14, context()->multiCaseNum.get(), off - 14);
}

// The callbacks hold a pointer to this recorder, so the link may be used only while the recorder
// exists.
HostRecorder::HostRecorder() {
  link.PostNotify = [this](UINT msg, WPARAM w, LPARAM l) {
    std::lock_guard lk(m_);
    posts_.push_back({msg, w, l});
  };
  link.GetConfig = [this](int) {
    pw::ConfigResult r;
    r.text = config;
    r.failed = configFailed;
    return r;
  };
  link.QueryFormatModel = [this](std::string_view key) {
    {
      std::lock_guard lk(m_);
      requests_.emplace_back(key);
    }
    return templates ? templates(std::string(key)) : pw::FormatModelResult{"", "", true};
  };
  link.WriteCheckJob = [this](std::string_view key, std::string_view seq, int quality, std::string_view json) {
    std::lock_guard lk(m_);
    // The views are turned into strings because the text they point to need not outlive the call.
    jobs_.push_back({std::string(key), std::string(seq), std::string(json), quality});
    return pw::CheckJobResult::kSent;
  };
  link.cbExitScan = [this] {
    std::lock_guard lk(m_);
    ++exitScans_;
  };
  // There is no window of our own to post to, and no window thread to keep answering: a full
  // queue gives up at once.
  link.PostSelf = [](UINT, WPARAM, LPARAM) {};
  link.KeepWaiting = [] { return false; };
}

std::vector<Post> HostRecorder::posts() const {
  std::lock_guard lk(m_);
  return posts_;
}
std::vector<CheckJob> HostRecorder::jobs() const {
  std::lock_guard lk(m_);
  return jobs_;
}
std::vector<std::string> HostRecorder::templateRequests() const {
  std::lock_guard lk(m_);
  return requests_;
}
int HostRecorder::exitScans() const {
  std::lock_guard lk(m_);
  return exitScans_;
}

const std::shared_ptr<pw::RunContext>& context() {
  static const std::shared_ptr<pw::RunContext> c = std::make_shared<pw::RunContext>();
  return c;
}

namespace {
// What a taken picture held of the decoded-side budget goes back, as the run's own take does.
void giveBack(const pw::driverChanInfo& d) {
  // Without this the budget would stay used up in the shared context and later tests would have
  // less of it.
  if (d.budgetBytes > 0) context()->pictureQueues.decoded.release(d.budgetBytes);
}
}  // namespace

// Takes what is queued at this moment and doesn't wait, so pictures still being decoded are
// missed.
std::vector<pw::driverChanInfo> takeAll() {
  std::vector<pw::driverChanInfo> out;
  while (auto d = context()->pictureQueues.driverChan.tryTake()) {
    giveBack(*d);
    out.push_back(std::move(*d));
  }
  return out;
}

std::vector<pw::driverChanInfo> takeN(size_t n) {
  std::vector<pw::driverChanInfo> out;
  while (out.size() < n) {
    // The ten seconds apply to each picture, not to the whole call. When one doesn't come, the
    // result is shorter than n, so callers check its size.
    auto d = context()->pictureQueues.driverChan.takeFor(std::chrono::seconds(10));
    if (!d) break;
    giveBack(*d);
    out.push_back(std::move(*d));
  }
  return out;
}

}  // namespace pwtest
