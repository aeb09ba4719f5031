#include "picture_queues.h"

namespace pw {

std::wstring scanPath;
int32_t scanStartIdx = 0;
std::atomic<int32_t> scanFilenameIdx{0};
std::wstring file_pattern;
int32_t pattern_replace = 0;
std::optional<size_t> scanImgExtPos;
int32_t scanImgExt = 0;

size_t decodedBytes(const SrcMatrixInfo& side) {
  // Never 0: every waiting side counts as one entry, and an entry is given back by its bytes.
  const size_t n = side.SrcGrayMatrix.size() + side.SrcRedAxis.size() * sizeof(side.SrcRedAxis[0]);
  return n > 0 ? n : 1;
}

PictureQueues& pictureQueues() {
  static PictureQueues* q = new PictureQueues();
  return *q;
}

}  // namespace pw
