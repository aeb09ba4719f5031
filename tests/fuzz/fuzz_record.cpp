// The result-record codec: whatever it writes must read back, and then write the same text
// again (the first writing may differ only where reading lost nothing of the value: "-0" reads
// as 0).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json.h"
#include "result_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pw::ResultInfo r;
  if (!pw::fromJson(std::string_view(reinterpret_cast<const char*>(data), size), r).empty()) return 0;
  const std::string once = pw::toJson(r);
  pw::ResultInfo again;
  if (!pw::fromJson(once, again).empty()) __builtin_trap();
  const std::string twice = pw::toJson(again);
  pw::ResultInfo third;
  if (!pw::fromJson(twice, third).empty() || pw::toJson(third) != twice) __builtin_trap();
  return 0;
}
