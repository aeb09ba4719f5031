#include "nn_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "seeded.h"

namespace nntest {

std::map<std::string, std::vector<double>> readGolden(const std::string& name) {
  std::ifstream in(std::string(NN_GOLDEN_DIR) + "/" + name);
  if (!in) throw std::runtime_error("no golden file " + name);
  std::map<std::string, std::vector<double>> out;
  std::string block;
  size_t count = 0;
  while (in >> block >> count) {
    std::vector<double>& v = out[block];
    for (size_t i = 0; i < count; ++i) {
      std::string t;
      in >> t;
      v.push_back(std::stod(t));
    }
  }
  return out;
}

std::vector<double> toWorking(const std::vector<double>& natural, int64_t c, int64_t h, int64_t w) {
  std::vector<double> out(natural.size());
  for (int64_t k = 0; k < c; ++k)
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) out[(k * w + x) * h + y] = natural[(k * h + y) * w + x];
  return out;
}

std::vector<double> toNatural(const std::vector<double>& working, int64_t c, int64_t h, int64_t w) {
  std::vector<double> out(working.size());
  for (int64_t k = 0; k < c; ++k)
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) out[(k * h + y) * w + x] = working[(k * w + x) * h + y];
  return out;
}

std::vector<double> fixture(uint64_t seed, uint64_t stream, size_t count, int64_t kmax) {
  std::vector<double> v(count);
  const uint64_t span = static_cast<uint64_t>(2 * kmax + 1);
  for (size_t p = 0; p < count; ++p)
    v[p] = static_cast<double>(static_cast<int64_t>(pw::nnkit::draw(seed, stream, p) % span) - kmax) / 1024.0;
  return v;
}

std::string freshFolder(const std::string& name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("pw-nn-" + name + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  return tmpl + "/";
}

WorkingDirectory::WorkingDirectory(const std::string& dir) {
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace nntest
