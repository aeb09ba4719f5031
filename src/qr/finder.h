// Finder-pattern search on a bilevel page and the grouping of finder centres into
// candidate symbols (corner triples).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pw::qr {

struct FinderCentre {
  double x = 0;           // column, page pixels
  double y = 0;           // row
  double moduleSize = 0;  // estimated
};

// Centres of one candidate symbol: bottom-left (x, y), top-left (x, y), top-right (x, y).
struct FinderTriple {
  std::array<double, 6> p{};
};

// Result of one cross-check: centre coordinate and total run length; -1 and 0 on failure.
struct CrossCheck {
  double centre = -1;
  int total = 0;
};

// A page as the search stages read it: width x height bytes, black where a byte reaches
// darkTH. With the default a bilevel page (0 white, 1 black); the search reads a darkness
// page in place under each threshold's darkTH instead of binarising a copy.
struct BilevelPage {
  const uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int darkTH = 1;

  bool black(int col, int row) const { return bits[static_cast<size_t>(row) * width + col] >= darkTH; }
};

// The darkest byte of every block of kBlock pixels on the rows that fpSearchMain scans
// (other rows are left zero). Under a darkTH above it a block is white throughout, and the
// row scan passes it as one white run; built once, it serves all thresholds of a page.
class ScanMap {
 public:
  static constexpr int kBlock = 32;

  ScanMap(const BilevelPage& page, int rowStep);

  // Made for this page's bytes, size and row step (any darkTH).
  bool fits(const BilevelPage& page, int rowStep) const;
  const uint8_t* row(int r) const { return darkest_.data() + static_cast<size_t>(r) * static_cast<size_t>(blocks_); }
  int blocks() const { return blocks_; }

 private:
  const uint8_t* bits_;
  int width_, height_, rowStep_, blocks_;
  std::vector<uint8_t> darkest_;
};

bool foundPatternCross(const int stateCount[5]);
CrossCheck crossCheckVertical(int startRow, int col, int originalTotal, const BilevelPage& page);
CrossCheck crossCheckHorizontal(int startCol, int row, int originalTotal, const BilevelPage& page);

// Confirms a candidate that ended at column endCol of row `row`; a confirmed sighting is
// appended to `sightings` (duplicates are merged later). False when not confirmed.
bool handlePossibleCenter(const int stateCount[5], int endCol, int row, const BilevelPage& page,
                          std::vector<FinderCentre>& sightings);

// Scans every rowStep-th row in bands of rows; centres come out in row order of the bands
// and, within a band, in the order seen. A sighting within 1.5 modules (each axis) of a
// centre already listed is the same pattern and is dropped. The scan makes its own map
// unless it is given one that fits.
std::vector<FinderCentre> fpSearchMain(const BilevelPage& page, int rowStep, const ScanMap* map = nullptr);

// Groups centres into triples of a right isosceles shape, in the order found. With the
// exhaustive flag each triple is replaced by its 125 half-pixel variants. Matching stops
// once more than maxTriples triples are found (a caller that refuses so many need not
// wait for all of them).
std::vector<FinderTriple> fpMatch(const std::vector<FinderCentre>& centres, int width, int height, bool exhaustive,
                                  size_t maxTriples = SIZE_MAX);

}  // namespace pw::qr
