/*
 * Finds QR symbols on a page matrix by trying the entries of binarizerTH in turn and reading the
 * decoded texts as student numbers or paper codes. Under each threshold the page goes through
 * finder centres, corner triples, sampling and decoding, then a callback judges the text and may
 * stop the search. One scan map per call serves all thresholds. QrSearch stops at the text its
 * mode wants and turns exceptions into a log line with both texts empty, while QrScanAll gathers
 * distinct texts and lets exceptions through.
 */
#include "qr_search.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

#include "decoder.h"
#include "finder.h"
#include "log.h"
#include "sampling.h"

namespace pw {

namespace {

// fpMatch tries centres three at a time, so its work grows with the cube of their number: 200
// centres already make 1,313,400 combinations.
constexpr size_t kMaxCentresMode2 = 200;
constexpr size_t kMaxTriples = 1000;
// The finder keeps run positions and totals within 16 bits, so a longer side would not fit its
// arithmetic.
constexpr int kMaxSide = 32767;
constexpr const char* kFaultLine = "QrSearch模块处理有异常，异常信息是：";

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty when the page can be searched, else why not.
std::string checkPage(const GrayMatrix& gray, int width, int height) {
  // Negative sides must be refused before the casts to size_t below, which would turn them into
  // huge values. A zero side passes and simply yields no centres.
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    return "page size " + std::to_string(width) + "x" + std::to_string(height) + " refused";
  }
  if (gray.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return "page matrix holds " + std::to_string(gray.size()) + " bytes, fewer than " + std::to_string(width) + "x" +
           std::to_string(height);
  }
  return {};
}

// Runs finder search, matching, sampling and decoding for the page under its threshold and
// hands each decoded text to onText, in the order of the triples; onText returns true to
// end the search. Returns true when onText asked to stop.
bool searchBilevel(const qr::BilevelPage& page, const qr::ScanMap& map, int rowStep, bool exhaustive, bool limitCentres,
                   bool limitTriples, const std::function<bool(const qr::FinderTriple&, const std::string&)>& onText) {
  std::vector<qr::FinderCentre> centres = qr::fpSearchMain(page, rowStep, &map);
  // False here means only that this threshold is given up; the caller goes on to the next one.
  if (limitCentres && centres.size() > kMaxCentresMode2) return false;
  std::vector<qr::FinderTriple> triples =
      qr::fpMatch(centres, page.width, page.height, exhaustive, limitTriples ? kMaxTriples : SIZE_MAX);
  // fpMatch stops at triple 1001, so a larger size means the limit was passed and the list is
  // incomplete.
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

// Slots 0 to 5 take x and y of the bottom-left, top-left and top-right centres, slot 6 the
// threshold value itself, not its index.
void setPoints(std::vector<float>& pts, const qr::FinderTriple& t, int threshold) {
  pts.assign(7, 0.0f);
  for (size_t k = 0; k < 6; ++k) pts[k] = static_cast<float>(t.p[k]);
  pts[6] = static_cast<float>(threshold);
}

// The darkness page under one threshold, read in place.
qr::BilevelPage pageUnder(const GrayMatrix& gray, int width, int height, int threshold) {
  // The bytes hold darkness, so the threshold is mirrored: at 100 a pixel is black from byte 155
  // up.
  return {gray.data(), width, height, 255 - threshold};
}

// One scan map of the darkness page for the searches under all thresholds.
qr::ScanMap scanMapOf(const GrayMatrix& gray, int width, int height, int rowStep) {
  // The 0 is a filler: the map stores the darkest bytes and ignores darkTH, which is why it fits
  // every threshold.
  return qr::ScanMap(pageUnder(gray, width, height, 0), rowStep);
}

}  // namespace

std::string paperKeyFromCode(std::string_view reading) {
  const size_t slash = reading.rfind('/');
  return std::string(slash == std::string_view::npos ? reading : reading.substr(slash + 1));
}

// Sums are written only when the form holds. They count how many digits have bit 1, 2 or 4 set;
// bit 8 is left out, so 8 counts like 0 and 9 like 1.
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
  // Each of the three counts must be even: eighteen zeros and a 3 give 1, 1, 0 and are refused.
  if (sums[0] % 2 != 0 || sums[1] % 2 != 0 || sums[2] % 2 != 0) return std::nullopt;
  return PaperCode{std::string(text)};
}

std::optional<StudentNoCode> StudentNoCode::parse(std::string_view text) {
  size_t blanks = static_cast<size_t>(std::count(text.begin(), text.end(), ' '));
  // With one blank only the part after it is checked and kept, so "7 123" gives "123". Without a
  // blank the limit is 18 digits, as 19 is where paper codes begin.
  if (blanks == 1) {
    std::string_view second = text.substr(text.find(' ') + 1);
    if (second.size() < 20 && allDigits(second)) return StudentNoCode{std::string(second)};
    return std::nullopt;
  }
  if (blanks == 0 && text.size() < 19 && allDigits(text)) return StudentNoCode{std::string(text)};
  return std::nullopt;
}

QrSearchResult QrSearch(const GrayMatrix& gray, int width, int height, int startIndex, int mode, int rowStep,
                        bool exhaustive) {
  QrSearchResult r;
  try {
    std::string bad = checkPage(gray, width, height);
    if (bad.empty() && mode != 1 && mode != 2) bad = "search mode " + std::to_string(mode) + " unknown";
    if (bad.empty() && rowStep < 1) bad = "row step " + std::to_string(rowStep) + " below 1";
    if (!bad.empty()) throw std::invalid_argument(bad);

    const qr::ScanMap map = scanMapOf(gray, width, height, rowStep);
    for (int i = std::max(startIndex, 0); i < static_cast<int>(binarizerTH.size()); ++i) {
      // Set before the search, so without a hit it ends at the last threshold tried.
      r.thresholdIdx = i;
      const int th = binarizerTH[static_cast<size_t>(i)];
      bool done =
          searchBilevel(pageUnder(gray, width, height, th), map, rowStep, exhaustive, mode == 2 && !exhaustive,
                        !exhaustive, [&](const qr::FinderTriple& t, const std::string& text) {
                          // Mode 1 notes the student number and keeps looking for a paper code,
                          // also under later thresholds; a later student number replaces an
                          // earlier one.
                          if (auto student = StudentNoCode::parse(text)) {
                            r.studentNo = student->value;
                            setPoints(r.studentPoints, t, th);
                            return mode == 2;
                          }
                          std::array<int, 3> sums{};
                          if (mode != 1 || text.find(' ') != std::string::npos || !PaperCode::hasForm(text, &sums))
                            return false;
                          if (sums[0] % 2 != 0 || sums[1] % 2 != 0 || sums[2] % 2 != 0) {
                            Println("奇偶校验异常", sums[0], sums[1], sums[2]);
                            return false;
                          }
                          // Form and parity are already checked here, separately from parse so
                          // that a parity failure can be logged.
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
  const qr::ScanMap map = scanMapOf(gray, width, height, rowStep);
  for (int i = 0; i < static_cast<int>(binarizerTH.size()); ++i) {
    const qr::BilevelPage page = pageUnder(gray, width, height, binarizerTH[static_cast<size_t>(i)]);
    searchBilevel(page, map, rowStep, exhaustive, false, false,
                  [&](const qr::FinderTriple& t, const std::string& text) {
                    // Thresholds run in ascending index, so a text keeps the points and index of
                    // its first sighting. Returning false keeps the search going.
                    if (seen.insert(text).second) hits.push_back({text, t.p, i});
                    return false;
                  });
  }
  return hits;
}

}  // namespace pw
