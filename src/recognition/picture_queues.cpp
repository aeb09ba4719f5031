#include "picture_queues.h"

namespace pw {

size_t decodedBytes(const SrcMatrixInfo& side) {
  // Never 0: every waiting side counts as one entry, and an entry is given back by its bytes.
  const size_t n = side.SrcGrayMatrix.size() + side.SrcRedAxis.size() * sizeof(side.SrcRedAxis[0]);
  return n > 0 ? n : 1;
}

}  // namespace pw
