// Peak resident memory of one Mode 0 print job of many sheets: every sheet's two result
// pictures (200-dpi A4, paletted PNG as the result-picture task writes them) placed under their
// red results, then output.pdf written.
//
//   print_memory SHEETS WORK_DIR
//
// WORK_DIR must not exist; it is removed at the end. Prints sheets, result, seconds, PDF size in
// MB and peak RSS in MB on standard error; the printing log goes to standard output.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "png_writer.h"
#include "printer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 1654;
constexpr int kH = 2339;

// A result picture: white paper, grey lines of "text", a black box and a red tick per sheet.
std::string resultPicture(int variant) {
  std::vector<uint8_t> idx(static_cast<size_t>(kW) * kH, 0);
  for (int y = 200; y < kH - 200; y += 40)
    for (int x = 150; x < kW - 150; ++x)
      if ((x / 7 + y + variant) % 5 != 0) idx[static_cast<size_t>(y) * kW + x] = 1;
  for (int y = 100; y < 160; ++y)
    for (int x = 100 + variant * 10; x < 400 + variant * 10; ++x) idx[static_cast<size_t>(y) * kW + x] = 2;
  for (int i = 0; i < 80; ++i) idx[static_cast<size_t>(600 + i) * kW + 800 + i / 2] = 3;
  pw::myPNG::Palette palette = {{255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}};
  std::ostringstream out;
  if (pw::myPNG::Encode(out, idx, kW, kH, palette)) return "";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: print_memory SHEETS WORK_DIR\n");
    return 3;
  }
  const int sheets = std::atoi(argv[1]);
  const std::string dir = argv[2];
  if (sheets <= 0 || fs::exists(dir)) {
    std::fprintf(stderr, "print_memory: a positive number of sheets and a new folder\n");
    return 3;
  }
  fs::create_directories(dir);
  // Eight distinct pictures, each file written once per side it stands for, as a real job
  // names one file per side.
  std::vector<std::string> pictures;
  for (int v = 0; v < 8; ++v) pictures.push_back(resultPicture(v));
  pw::printJsonInfo job;
  job.Mode = 0;
  std::vector<pw::printDataInfo> data;
  for (int s = 0; s < sheets; ++s) {
    pw::printDataInfo d;
    d.Result.PageRange = {0, kW, kH, 1, kW, kH};
    d.Result.DpiValue = {1.0f, 1.0f};
    d.Result.DpiVersion = 1;
    d.Result.ScorePosition = {0, 1300, 150};
    d.Result.ScoreAllResult = static_cast<float>(s % 100);
    d.Result.SubjectResult = pw::List<pw::SubjectResultInfo>::made();
    for (int side = 0; side < 2; ++side) {
      const std::string path = dir + "/s" + std::to_string(s) + "_" + std::to_string(side) + ".png";
      std::ofstream(path, std::ios::binary) << pictures[static_cast<size_t>((s * 2 + side) % 8)];
      d.Result.PicAddr.push_back(path);
    }
    data.push_back(std::move(d));
  }
  job.PData = pw::List<pw::printDataInfo>(std::move(data));
  const std::string text = pw::toJson(job);
  job = {};

  const auto start = std::chrono::steady_clock::now();
  const int result = pw::cbMakePrinterOutput(text, dir);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::error_code ec;
  const double pdfMb = static_cast<double>(fs::file_size(dir + "/output.pdf", ec)) / 1048576.0;
  std::fprintf(stderr, "sheets %d result %d seconds %.1f pdf_mb %.1f peak_rss_mb %ld\n", sheets, result, seconds,
               ec ? 0.0 : pdfMb, ru.ru_maxrss / 1024);
  fs::remove_all(dir, ec);
  return result;
}
