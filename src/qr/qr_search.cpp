#include "qr_search.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

#include "bands.h"
#include "decoder.h"
#include "finder.h"
#include "log.h"
#include "sampling.h"

namespace pw {

namespace {

constexpr int kBinarizeBands = 8;
constexpr size_t kMaxCentresMode2 = 200;
constexpr size_t kMaxTriples = 1000;
constexpr int kMaxSide = 32767;
constexpr const char* kFaultLine = "QrSearch模块处理有异常，异常信息是：";

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty when the page can be searched, else why not.
std::string checkPage(const GrayMatrix& gray, int width, int height) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    return "page size " + std::to_string(width) + "x" + std::to_string(height) + " refused";
  }
  if (gray.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return "page matrix holds " + std::to_string(gray.size()) + " bytes, fewer than " + std::to_string(width) + "x" +
           std::to_string(height);
  }
  return {};
}

// The band kernel: black where the darkness reaches darkTH.
void binarizerCase(const GrayMatrix& gray, std::vector<uint8_t>& bilevel, int width, int darkTH, int firstRow,
                   int endRow) {
  size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(width);
  size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(width);
  const uint8_t* src = gray.data();
  uint8_t* dst = bilevel.data();
  for (size_t k = begin; k < end; ++k) dst[k] = static_cast<int>(src[k]) >= darkTH ? 1 : 0;
}

// Runs finder search, matching, sampling and decoding for the current bilevel page and
// hands each decoded text to onText, in the order of the triples; onText returns true to
// end the search. Returns true when onText asked to stop.
bool searchBilevel(const qr::BilevelPage& page, int rowStep, bool exhaustive, bool limitCentres, bool limitTriples,
                   const std::function<bool(const qr::FinderTriple&, const std::string&)>& onText) {
  std::vector<qr::FinderCentre> centres = qr::fpSearchMain(page, rowStep);
  if (limitCentres && centres.size() > kMaxCentresMode2) return false;
  std::vector<qr::FinderTriple> triples =
      qr::fpMatch(centres, page.width, page.height, exhaustive, limitTriples ? kMaxTriples : SIZE_MAX);
  if (limitTriples && triples.size() > kMaxTriples) return false;
  for (const qr::FinderTriple& t : triples) {
    qr::SampledSymbol s = qr::processFPInfo(t, page);
    if (s.status < 0) continue;
    std::string text = qr::qrDecoder(s.d, s.d * s.d, std::move(s.bits));
    if (text.empty()) continue;
    if (onText(s.points, text)) return true;
  }
  return false;
}

void setPoints(std::vector<float>& pts, const qr::FinderTriple& t, int threshold) {
  pts.assign(7, 0.0f);
  for (size_t k = 0; k < 6; ++k) pts[k] = static_cast<float>(t.p[k]);
  pts[6] = static_cast<float>(threshold);
}

}  // namespace

std::string paperKeyFromCode(std::string_view reading) {
  const size_t slash = reading.rfind('/');
  return std::string(slash == std::string_view::npos ? reading : reading.substr(slash + 1));
}

bool PaperCode::hasForm(std::string_view text, std::array<int, 3>* sums) {
  if (text.size() < 19 || text.size() > 25 || !allDigits(text)) return false;
  if (sums != nullptr) {
    *sums = {0, 0, 0};
    for (char c : text) {
      int v = c - '0';
      (*sums)[0] += v & 1;
      (*sums)[1] += (v >> 1) & 1;
      (*sums)[2] += (v >> 2) & 1;
    }
  }
  return true;
}

std::optional<PaperCode> PaperCode::parse(std::string_view text) {
  std::array<int, 3> sums{};
  if (!hasForm(text, &sums)) return std::nullopt;
  if (sums[0] % 2 != 0 || sums[1] % 2 != 0 || sums[2] % 2 != 0) return std::nullopt;
  return PaperCode{std::string(text)};
}

std::optional<StudentNoCode> StudentNoCode::parse(std::string_view text) {
  size_t blanks = static_cast<size_t>(std::count(text.begin(), text.end(), ' '));
  if (blanks == 1) {
    std::string_view second = text.substr(text.find(' ') + 1);
    if (second.size() < 20 && allDigits(second)) return StudentNoCode{std::string(second)};
    return std::nullopt;
  }
  if (blanks == 0 && text.size() < 19 && allDigits(text)) return StudentNoCode{std::string(text)};
  return std::nullopt;
}

void binarizerMain(const GrayMatrix& gray, int width, int height, int threshold, std::vector<uint8_t>& bilevel) {
  std::string bad = checkPage(gray, width, height);
  if (!bad.empty()) throw std::invalid_argument(bad);
  bilevel.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  int darkTH = 255 - threshold;
  runBands(height, [&](int first, int end) { binarizerCase(gray, bilevel, width, darkTH, first, end); },
           kBinarizeBands);
}

QrSearchResult QrSearch(const GrayMatrix& gray, int width, int height, int startIndex, int mode, int rowStep,
                        bool exhaustive) {
  QrSearchResult r;
  try {
    std::string bad = checkPage(gray, width, height);
    if (bad.empty() && mode != 1 && mode != 2) bad = "search mode " + std::to_string(mode) + " unknown";
    if (bad.empty() && rowStep < 1) bad = "row step " + std::to_string(rowStep) + " below 1";
    if (!bad.empty()) throw std::invalid_argument(bad);

    std::vector<uint8_t> bilevel(static_cast<size_t>(width) * static_cast<size_t>(height));
    qr::BilevelPage page{bilevel.data(), width, height};
    for (int i = std::max(startIndex, 0); i < static_cast<int>(binarizerTH.size()); ++i) {
      r.thresholdIdx = i;
      const int th = binarizerTH[static_cast<size_t>(i)];
      binarizerMain(gray, width, height, th, bilevel);
      bool done = searchBilevel(
          page, rowStep, exhaustive, mode == 2 && !exhaustive, !exhaustive,
          [&](const qr::FinderTriple& t, const std::string& text) {
            if (auto student = StudentNoCode::parse(text)) {
              r.studentNo = student->value;
              setPoints(r.studentPoints, t, th);
              return mode == 2;
            }
            std::array<int, 3> sums{};
            if (mode != 1 || text.find(' ') != std::string::npos || !PaperCode::hasForm(text, &sums)) return false;
            if (sums[0] % 2 != 0 || sums[1] % 2 != 0 || sums[2] % 2 != 0) {
              Println("奇偶校验异常", sums[0], sums[1], sums[2]);
              return false;
            }
            r.paperKey = PaperCode{text}.paperKey();
            setPoints(r.paperPoints, t, th);
            return true;
          });
      if (done) return r;
    }
  } catch (const std::exception& e) {
    Println(std::string(kFaultLine) + e.what());
    r.paperKey.clear();
    r.studentNo.clear();
  } catch (...) {
    Println(std::string(kFaultLine) + "unknown fault");
    r.paperKey.clear();
    r.studentNo.clear();
  }
  return r;
}

std::vector<QrScanHit> QrScanAll(const GrayMatrix& gray, int width, int height, int rowStep, bool exhaustive) {
  std::string bad = checkPage(gray, width, height);
  if (bad.empty() && rowStep < 1) bad = "row step " + std::to_string(rowStep) + " below 1";
  if (!bad.empty()) throw std::invalid_argument(bad);
  std::vector<QrScanHit> hits;
  std::set<std::string> seen;
  std::vector<uint8_t> bilevel(static_cast<size_t>(width) * static_cast<size_t>(height));
  qr::BilevelPage page{bilevel.data(), width, height};
  for (int i = 0; i < static_cast<int>(binarizerTH.size()); ++i) {
    binarizerMain(gray, width, height, binarizerTH[static_cast<size_t>(i)], bilevel);
    searchBilevel(page, rowStep, exhaustive, false, false, [&](const qr::FinderTriple& t, const std::string& text) {
      if (seen.insert(text).second) hits.push_back({text, t.p, i});
      return false;
    });
  }
  return hits;
}

}  // namespace pw
