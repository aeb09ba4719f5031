// The layout reader: the layout file and the picture-area file, split at the first zero byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  std::string_view layout = all.substr(0, cut);
  std::string_view pics = cut == std::string_view::npos ? std::string_view("{}") : all.substr(cut + 1);
  pw::ReadAxisResult r = pw::ReadAxisText(layout, pics);
  if (r.status != 0 && !r.table.empty()) __builtin_trap();
  return 0;
}
