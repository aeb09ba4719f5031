// Binary PGM files (P5, maxval 255) holding ink darkness, 0 = paper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pw::handglyphs {

// "" on success, else why the file cannot be read (not P5, maxval not 255, short, too large).
std::string readPgm(const std::string& path, std::vector<uint8_t>& pixels, int64_t& width, int64_t& height);
std::string writePgm(const std::string& path, const std::vector<uint8_t>& pixels, int64_t width, int64_t height);

}  // namespace pw::handglyphs
