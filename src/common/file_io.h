// The worker's one way to read a whole file and to write a buffer whole. (platform, below this
// kit, keeps its own for the INI files and process pipes.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pw {

inline constexpr size_t kNoFileLimit = std::numeric_limits<size_t>::max();

// Reads the whole regular file at path into out. Returns an empty text on success, else what
// went wrong, naming the path ("open P: reason", "P is not a regular file", "read P: reason",
// "P is larger than N bytes"); out is then empty. A file over maxBytes is refused from its size,
// before any of it is read. Folders and other special files are refused.
// opened, when given, is set when the path named a regular file that could be opened (its read
// may still have failed).
std::string readWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes = kNoFileLimit,
                          bool* opened = nullptr);
std::string readWholeFile(const std::string& path, std::string& out, size_t maxBytes = kNoFileLimit,
                          bool* opened = nullptr);

// Writes n bytes to fd, going on after short writes and interruptions. False (errno set) when
// a write fails.
bool writeAll(int fd, const void* data, size_t n);

}  // namespace pw
