#include "fill_measure.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "log.h"

namespace pw {

namespace {

using Wide = __int128;  // rectangle arithmetic on layout values that may be anything

int64_t narrow(Wide v) { return static_cast<int64_t>(v); }

// The next window start (top row or left column) whose part inside the picture differs
// from the part at `pos`: while the window starts above/left of the picture and already
// reaches its far side, every start up to 0 sees the same pixels.
Wide nextStart(Wide pos, int64_t size, int64_t extent) {
  if (pos < 0 && pos + extent - 1 >= size - 1) return 0;
  return pos + 1;
}

}  // namespace

int64_t markingCount(int64_t w, int64_t h, float ratio) {
  if (w < 1 || h < 1) return 1;
  const float product = static_cast<float>(static_cast<Wide>(w) * h);
  const float count = product * ratio + 0.5f;
  if (!std::isfinite(count) || count >= 9.2e18f) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(count);
}

int64_t gridFillValue(const GrayMatrix& picture, int64_t stride, int64_t markCount, int64_t xMin, int64_t xMax,
                      int64_t yMin, int64_t yMax, int64_t w, int64_t h, uint8_t inkTH) {
  if (w < 1 || h < 1 || stride < 1) return 0;
  const int64_t W = stride;
  const int64_t H = static_cast<int64_t>(picture.size()) / stride;
  if (H < 1) return 0;

  Wide iLo = yMin, iHi = static_cast<Wide>(yMax) - h + 1;
  Wide jLo = xMin, jHi = static_cast<Wide>(xMax) - w + 1;
  if (iHi < iLo || jHi < jLo) return 0;  // the rectangle cannot hold one window
  // Only windows that reach into the picture can hold ink.
  iLo = std::max<Wide>(iLo, 1 - static_cast<Wide>(h));
  iHi = std::min<Wide>(iHi, H - 1);
  jLo = std::max<Wide>(jLo, 1 - static_cast<Wide>(w));
  jHi = std::min<Wide>(jHi, W - 1);
  if (iHi < iLo || jHi < jLo) return 0;

  // The picture pixels any of these windows covers, as an ink map.
  const int64_t rx0 = narrow(std::max<Wide>(jLo, 0)), rx1 = narrow(std::min<Wide>(jHi + w - 1, W - 1));
  const int64_t ry0 = narrow(std::max<Wide>(iLo, 0)), ry1 = narrow(std::min<Wide>(iHi + h - 1, H - 1));
  const int64_t RW = rx1 - rx0 + 1, RH = ry1 - ry0 + 1;
  std::vector<uint8_t> ink(static_cast<size_t>(RW * RH));
  for (int64_t y = 0; y < RH; ++y) {
    const uint8_t* row = picture.data() + (ry0 + y) * W + rx0;
    uint8_t* out = ink.data() + y * RW;
    for (int64_t x = 0; x < RW; ++x) out[x] = row[x] >= inkTH ? 1 : 0;
  }

  // Ink per column over the current window rows, and its running sums along the row.
  std::vector<int64_t> colSum(static_cast<size_t>(RW), 0), prefix(static_cast<size_t>(RW) + 1, 0);
  int64_t sumTop = 0, sumBot = -1;  // region rows held in colSum

  const int64_t winW = std::min<int64_t>(w, RW), winH = std::min<int64_t>(h, RH);
  std::vector<uint32_t> seen(static_cast<size_t>(winW * winH), 0);
  uint32_t stamp = 0;
  std::vector<int64_t> stack;
  stack.reserve(static_cast<size_t>(winW * winH));

  int64_t best = 0;
  for (Wide i = iLo; i <= iHi; i = nextStart(i, H, h)) {
    const int64_t top = narrow(std::max<Wide>(i, 0)) - ry0;
    const int64_t bot = narrow(std::min<Wide>(i + h - 1, H - 1)) - ry0;
    for (; sumBot < bot; ++sumBot) {
      const uint8_t* row = ink.data() + (sumBot + 1) * RW;
      for (int64_t x = 0; x < RW; ++x) colSum[static_cast<size_t>(x)] += row[x];
    }
    for (; sumTop < top; ++sumTop) {
      const uint8_t* row = ink.data() + sumTop * RW;
      for (int64_t x = 0; x < RW; ++x) colSum[static_cast<size_t>(x)] -= row[x];
    }
    for (int64_t x = 0; x < RW; ++x)
      prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + colSum[static_cast<size_t>(x)];

    for (Wide j = jLo; j <= jHi; j = nextStart(j, W, w)) {
      const int64_t left = narrow(std::max<Wide>(j, 0)) - rx0;
      const int64_t right = narrow(std::min<Wide>(j + w - 1, W - 1)) - rx0;
      const int64_t count = prefix[static_cast<size_t>(right) + 1] - prefix[static_cast<size_t>(left)];
      // No set of this window can reach the marking count or beat the best so far.
      if (count < markCount || count <= best) continue;

      if (++stamp == 0) {
        std::fill(seen.begin(), seen.end(), 0);
        stamp = 1;
      }
      const int64_t ww = right - left + 1;
      int64_t largest = 0, visited = 0;
      for (int64_t y = top; y <= bot && count - visited > largest; ++y) {
        for (int64_t x = left; x <= right; ++x) {
          const int64_t local = (y - top) * ww + (x - left);
          if (!ink[static_cast<size_t>(y * RW + x)] || seen[static_cast<size_t>(local)] == stamp) continue;
          // One 8-connected set, kept inside the window.
          int64_t size = 0;
          seen[static_cast<size_t>(local)] = stamp;
          stack.push_back(local);
          while (!stack.empty()) {
            const int64_t p = stack.back();
            stack.pop_back();
            ++size;
            const int64_t py = p / ww + top, px = p % ww + left;
            for (int64_t ny = std::max(py - 1, top); ny <= std::min(py + 1, bot); ++ny) {
              for (int64_t nx = std::max(px - 1, left); nx <= std::min(px + 1, right); ++nx) {
                const int64_t n = (ny - top) * ww + (nx - left);
                if (ink[static_cast<size_t>(ny * RW + nx)] && seen[static_cast<size_t>(n)] != stamp) {
                  seen[static_cast<size_t>(n)] = stamp;
                  stack.push_back(n);
                }
              }
            }
          }
          visited += size;
          largest = std::max(largest, size);
        }
      }
      if (largest >= markCount && largest > best) best = largest;
    }
  }
  return best;
}

void detectGridFill(BoundedQueue<defectGridFillChanInfo>& reply, int64_t idx, int64_t markCount, int64_t pageNo,
                    int64_t xMin, int64_t xMax, int64_t yMin, int64_t yMax, int64_t w, int64_t h, int64_t stride,
                    uint8_t inkTH, const std::map<int, GrayMatrix>& pictures) {
  defectGridFillChanInfo out{idx, pageNo, xMin, xMax, yMin, yMax, 0};
  try {
    auto page = pageNo >= std::numeric_limits<int>::min() && pageNo <= std::numeric_limits<int>::max()
                    ? pictures.find(static_cast<int>(pageNo))
                    : pictures.end();
    if (w < 1 || h < 1) {
      Println("fill measure: window", w, "x", h, "has no area; box", idx, "on page", pageNo, "is not marked");
    } else if (page == pictures.end()) {
      Println("fill measure: page", pageNo, "is not among the pictures; box", idx, "is not marked");
    } else if (stride < 1 || static_cast<int64_t>(page->second.size()) / stride < 1) {
      Println("fill measure: page", pageNo, "of", page->second.size(), "bytes has no row of", stride, "pixels; box",
              idx, "is not marked");
    } else {
      out.gridValue = gridFillValue(page->second, stride, markCount, xMin, xMax, yMin, yMax, w, h, inkTH);
    }
  } catch (const std::exception& e) {
    // The waiting caller must get its reply whatever happened here.
    Println("fill measure: box", idx, "on page", pageNo, "failed:", e);
    out.gridValue = 0;
  }
  reply.put(out);
}

}  // namespace pw
