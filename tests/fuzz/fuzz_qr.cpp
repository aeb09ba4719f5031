// QrSearch on a small darkness matrix: the first two bytes give the width, the rest the pixels.
#include <cstddef>
#include <cstdint>

#include "qr_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = 1 + (data[0] | (data[1] & 0x0f) << 8) % 160;
  const size_t pixels = size - 2;
  const int height = static_cast<int>(pixels / static_cast<size_t>(width));
  if (height < 1 || height > 160) return 0;
  pw::GrayMatrix gray(data + 2, data + 2 + static_cast<size_t>(width) * height);
  pw::QrSearch(gray, width, height, 0, 1 + (data[1] >> 7), 1 + ((data[1] >> 4) & 3), false);
  return 0;
}
