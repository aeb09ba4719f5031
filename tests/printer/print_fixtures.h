// Small builders for print jobs and their pictures.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codec.h"
#include "json.h"
#include "png_writer.h"
#include "printer.h"

namespace pwtest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-printer-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& s) const { return path_ + "/" + s; }
  // The folder as the shell hands it over: with a trailing separator.
  std::string folder() const { return path_ + "/"; }
  const std::string& path() const { return path_; }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Page size used by most tests: at 200 dpi and a mean page of 1600 x 2000 pixels the zoom is
// exactly 0.127 mm per pixel, so page pixel p lands on rendered pixel p / 2 at 100 dpi.
constexpr int64_t kPageW = 1600;
constexpr int64_t kPageH = 2000;
constexpr int kDpi = 100;
constexpr int toRender(int64_t pagePx) { return static_cast<int>(pagePx / 2); }

inline pw::printDataInfo sheet(int64_t w0 = kPageW, int64_t h0 = kPageH, int64_t w1 = kPageW, int64_t h1 = kPageH) {
  pw::printDataInfo d;
  d.Result.PageRange = {0, w0, h0, 1, w1, h1};
  d.Result.DpiValue = {1.0f, 1.0f};
  d.Result.DpiVersion = 1;
  d.Result.SubjectResult = pw::List<pw::SubjectResultInfo>::made();
  return d;
}

inline pw::MarkInfo mark(int64_t type, int64_t page, std::vector<int64_t> xy, std::string msg = "") {
  pw::MarkInfo m;
  m.RedMarkType = type;
  m.PageName = page;
  m.XYPosition = pw::List<int64_t>(std::move(xy));
  m.Msg = std::move(msg);
  return m;
}

// A question that carries only marks.
inline pw::SubjectResultInfo marksQuestion(std::vector<pw::MarkInfo> marks) {
  pw::SubjectResultInfo q;
  q.JudgeType = pw::SingleSelection;
  q.SubjectRange = pw::List<int64_t>::made();
  q.RedMark = pw::List<pw::MarkInfo>(std::move(marks));
  return q;
}

inline pw::SubjectResultInfo onlineQuestion(float score, std::vector<int64_t> ranges) {
  pw::SubjectResultInfo q;
  q.JudgeType = pw::OnlineMarked;
  q.ScoreResult = score;
  q.SubjectRange = pw::List<int64_t>(std::move(ranges));
  q.RedMark = pw::List<pw::MarkInfo>::made();
  return q;
}

inline std::string job(int64_t mode, std::vector<pw::printDataInfo> sheets, int64_t pageCnt = 0) {
  pw::printJsonInfo j;
  j.Mode = mode;
  j.PageCnt = pageCnt;
  j.PData = pw::List<pw::printDataInfo>(std::move(sheets));
  return pw::toJson(j);
}

// Palette of the result pictures: white, grey, black, red.
inline pw::myPNG::Palette resultPalette() {
  return {{255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}};
}

// A w x h result picture, white with a black top-left quarter, as a 2-bit paletted PNG.
inline std::string pngPicture(int w, int h) {
  std::vector<uint8_t> idx(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) idx[static_cast<size_t>(y) * w + x] = 2;
  std::ostringstream out;
  if (pw::myPNG::Encode(out, idx, w, h, resultPalette())) return "";
  return out.str();
}

// The same picture as a greyscale JPEG.
inline std::string jpegPicture(int w, int h) {
  std::vector<uint8_t> gray(static_cast<size_t>(w) * h, 255);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) gray[static_cast<size_t>(y) * w + x] = 0;
  std::vector<uint8_t> bytes;
  if (!pw::encodeJpegGray(gray.data(), w, h, 80, bytes).empty()) return "";
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace pwtest
