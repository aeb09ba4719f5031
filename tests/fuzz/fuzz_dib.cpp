// Intake's packed-DIB check and conversion, with the extent the driver message implies.
#include <cstddef>
#include <cstdint>

#include "bands.h"
#include "intake.h"
#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto extent = pw::packedDibSize(data, size);
  const size_t n = extent && *extent <= size ? *extent : size;
  pw::DibLayout layout;
  if (pw::checkDib(data, n, std::nullopt, layout).empty()) {
    if (layout.pixelOffset + layout.stride * static_cast<size_t>(layout.height - 1) + 3u * layout.width > n)
      __builtin_trap();
  }
  const pw::MultiCaseNum multiCaseNum;  // the band count a run context starts with
  pw::SrcMatrixInfo side = pw::ExtractRGB(data, n, multiCaseNum.get());
  (void)side;
  return 0;
}
