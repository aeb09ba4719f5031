// The QR code reader's entry point: finds and decodes the QR codes of one page picture
// under a fixed series of binarisation thresholds and accepts only the two payloads the
// system prints, the paper code and the student-number code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace pw {

// Brightness thresholds tried in this order (a pixel is black when its brightness is at
// most the threshold).
inline constexpr std::array<int, 19> binarizerTH = {128, 120, 136, 112, 144, 104, 152, 96, 160, 88,
                                                    168, 80,  176, 72,  184, 64,  192, 56, 48};

// The payload printed on a paper: 19 to 25 ASCII digits whose bit-0, bit-1 and bit-2 sums
// over all digits (the last one, the check digit, included) are each even.
struct PaperCode {
  std::string text;

  // The text without its check digit.
  std::string paperKey() const { return text.substr(0, text.size() - 1); }

  // Has the text the form (19..25 digits, no blank)? Then sums gets the three bit sums.
  static bool hasForm(std::string_view text, std::array<int, 3>* sums = nullptr);
  // A paper code when the form holds and all three sums are even.
  static std::optional<PaperCode> parse(std::string_view text);
};

// The paper key of a paper-code reading as the runs hold it (QrCodeInfo::Str): the part after
// its last "/", the whole text without one. The one place that says what a reading's key is.
std::string paperKeyFromCode(std::string_view reading);

// The payload of a student-number code: either "word digits" (exactly one blank, fewer than
// 20 digits after it, possibly none) or one word of fewer than 19 digits.
struct StudentNoCode {
  std::string value;

  static std::optional<StudentNoCode> parse(std::string_view text);
};

struct QrSearchResult {
  // Finder centres bottom-left, top-left, top-right as x, y pairs in page pixels, then the
  // threshold that read the code; all zero when none was accepted.
  std::vector<float> paperPoints = std::vector<float>(7, 0.0f);
  std::string paperKey;
  std::vector<float> studentPoints = std::vector<float>(7, 0.0f);
  std::string studentNo;
  int thresholdIdx = 0;  // index into binarizerTH of the threshold tried last

  template <class V>
  void visit(V& v) {
    v("paperPoints", paperPoints);
    v("paperKey", paperKey);
    v("studentPoints", studentPoints);
    v("studentNo", studentNo);
    v("thresholdIdx", thresholdIdx);
  }
};

// Searches gray (width x height darkness bytes) from threshold index startIndex on.
// mode 1: paper code (a student-number code met on the way is kept too); mode 2: student-
// number code only. rowStep: every rowStep-th row is scanned for finder patterns.
// exhaustive: lifts the work limits and tries 125 half-pixel variants of every triple.
QrSearchResult QrSearch(const GrayMatrix& gray, int width, int height, int startIndex, int mode, int rowStep,
                        bool exhaustive);

// One decoded symbol as found by QrScanAll.
struct QrScanHit {
  std::string text;
  std::array<double, 6> points{};  // bottom-left, top-left, top-right
  int thresholdIdx = 0;
};

// Every distinct text that decodes on the page, over all thresholds and all candidates,
// without the payload tests and without the work limits; in the order first found.
std::vector<QrScanHit> QrScanAll(const GrayMatrix& gray, int width, int height, int rowStep, bool exhaustive);

}  // namespace pw
