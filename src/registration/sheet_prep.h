// First steps of registering one scanned sheet against its paper's model: filter both sides
// and turn them upright by the paper code's quarter turn (hwPreOp), then lay them out as the
// model's A4 pages, cutting A3 sides in two, with step 0 of every page's PageOpLog
// (hwA4Order, cutToA4).
#pragma once

#include <string>
#include <vector>

#include "types.h"
#include "reg_error.h"
#include "run_para.h"
#include "scan_records.h"
#include "settings.h"

namespace pw {

struct HwModelInfo;

struct PreOpResult {
  PageSet pages;                    // 0: the side with the paper code, 1: the other side
  std::vector<float> finderPoints;  // the code's three finder centres in the upright frame
};

// Builds, filters and turns the sides. The side with the code is turned by
// (360 - Alpha3) mod 360 degrees, the other by Alpha3; with more than two sides the last
// side without the code is key 1. Throws RegistrationError when the side with the code
// cannot be built; a broken other side is kept as an empty page (size 0 x 0).
PreOpResult hwPreOp(const std::vector<SrcMatrixInfo>& sides, const QrCodeInfo& paperCode, const std::string& paperKey,
                    const SystemParaInfo& para, int bands);

struct A4Pages {
  PageSet pages;  // keyed 0 .. n - 1
  PageOpLog ops;  // step 0 of every page: the translation into its side
};

// Lays the upright sides out as the model's pages: one page, two A4 sides, or A3 sides
// cut in two. Throws RegistrationError when the paper has no layout or model, when the
// finder distances give no usable print scale, or when a side the layout needs is missing.
A4Pages hwA4Order(PageSet sides, const std::vector<float>& finderPoints, const std::string& paperKey,
                  const SystemParaInfo& para, int bands);

// Cuts side 0 into pages 0 and 1 and side 1 into pages 2 and 3, each page as wide as the
// side less the A4 width at print scale `scale`. Throws RegistrationError when that width
// is not inside a side or a side is missing.
A4Pages cutToA4(const PageSet& sides, const HwModelInfo& model, int pageNum, float scale, int bands);

}  // namespace pw
