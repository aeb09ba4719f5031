// Picture decoders: JPEG, PNG and BMP streams as they come from files and the shared memory.
#include <cstddef>
#include <cstdint>

#include "codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pw::RgbImage img;
  std::string err = pw::decodePicture(data, size, img);
  if (err.empty() && (img.empty() || img.rgba.size() != static_cast<size_t>(img.width) * img.height * 4))
    __builtin_trap();
  return 0;
}
