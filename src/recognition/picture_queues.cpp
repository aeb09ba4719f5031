#include "picture_queues.h"

namespace pw {

std::wstring scanPath;
int32_t scanStartIdx = 0;
std::atomic<int32_t> scanFilenameIdx{0};
std::wstring file_pattern;
int32_t pattern_replace = 0;
std::optional<size_t> scanImgExtPos;
int32_t scanImgExt = 0;

PictureQueues& pictureQueues() {
  static PictureQueues* q = new PictureQueues();
  return *q;
}

}  // namespace pw
