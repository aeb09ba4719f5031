// The result-record codec: whatever reads must write and read back to the same text.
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
  if (!pw::fromJson(once, again).empty() || pw::toJson(again) != once) __builtin_trap();
  return 0;
}
