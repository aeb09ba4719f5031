// Steps of the box-row segmentation, open to tests that need to see a step's own answer.
#pragma once

#include <cstdint>

#include "hanzi_segment.h"

namespace pw::hanzi_detail {

// The grid search of a row placed at (X0, Y0) with width Wd, cell height H, n boxes and pitch
// estimate pitchF on a page of row stride W: the crop origin (ox, oy).
void gridSearch(const HanziBytes& page, int64_t W, int64_t X0, int64_t Y0, int64_t Wd, int64_t H, int64_t n,
                float pitchF, int64_t& ox, int64_t& oy);

// The separator search on a crop of Wc columns: pitch S, start column O (moved one pitch left
// when past half a pitch) and line width L.
void separatorSearch(const HanziBytes& crop, int64_t Wc, int64_t n, int64_t cw, int64_t& S, int64_t& O, int64_t& L);

}  // namespace pw::hanzi_detail
