// A one-page sheet drawn in the test for the score-cell measures and judges: white paper,
// red and dark pixels set by hand, a model whose start point lies at (30, 20) with feature
// points of the test's choosing, and a log saying the page came from picture 1 moved by
// (100, 50). With Start at (30 - dx, 20 - dy) a layout point (x, y) lies at (x - dx, y - dy)
// on the page and its source pixel is (x - dx + 100, y - dy + 50).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "layout.h"
#include "model_tables.h"
#include "pic_correct.h"
#include "score_cells.h"
#include "score_extract.h"
#include "run_para.h"
#include "settings.h"

namespace scoretest {

constexpr int64_t kSrcX = 100, kSrcY = 50, kPicture = 1;
constexpr uint16_t kStartX = 30, kStartY = 20;
inline const std::string kKey = "123456789012345670";

struct Sheet {
  int64_t width, height, dx, dy;
  std::shared_ptr<pw::HwModelInfo> model = std::make_shared<pw::HwModelInfo>();
  pw::PicCorrectResult c;
  std::map<int, pw::PageSize> src{{1, pw::PageSize{2000, 3000}}};
  pw::HwAxisInfo layout;  // the sheet's moved copy
  pw::SystemParaInfo para;
  pw::SystemConstantInfo constant;
  pw::SheetContext context;      // the run context's part that the sheets share
  std::vector<uint16_t> fx, fy;  // feature points, model frame, row order
  std::set<int> noColour;        // pictures scanned without colour

  Sheet(int64_t w, int64_t h, int64_t shiftX = 6, int64_t shiftY = 4) : width(w), height(h), dx(shiftX), dy(shiftY) {
    c.GrayMatrix[0] = pw::GrayMatrix(static_cast<size_t>(w * h), 0);
    c.GrayMatrixEliminate[0] = c.GrayMatrix[0];
    c.RedMatrix[0] = pw::RedMatrix(static_cast<size_t>(w * h), 0);
    c.Range[0] = pw::PageSize{static_cast<float>(w), static_cast<float>(h)};
    c.Start[0] = {kStartX - shiftX, kStartY - shiftY};
    model->model_startPoint[0][0] = pw::StartPoint{kStartX, kStartY};
    pw::appendPageOp(c.ops, 0, pw::kTranslationOp, {static_cast<float>(kPicture), kSrcX, kSrcY});
    para.HwModelDB[kKey] = model;
    para.HwAxisDB[kKey] = std::make_shared<pw::HwAxisInfo>();
  }

  // Sets pixels of the layout rectangle x0..x1 by y0..y1 (inclusive).
  void red(int64_t x0, int64_t y0, int64_t x1, int64_t y1) { set(c.RedMatrix[0], x0, y0, x1, y1, 255); }
  void dark(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v = 200) {
    set(c.GrayMatrix[0], x0, y0, x1, y1, v);
  }
  void set(std::vector<uint8_t>& m, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v) {
    for (int64_t y = y0 - dy; y <= y1 - dy; ++y)
      for (int64_t x = x0 - dx; x <= x1 - dx; ++x) m[static_cast<size_t>(y * width + x)] = v;
  }

  // A feature point of the model page at layout pixel (x, y); add them in row order.
  void feature(int64_t x, int64_t y) {
    fx.push_back(static_cast<uint16_t>(x - kStartX));
    fy.push_back(static_cast<uint16_t>(y - kStartY));
  }
  // Files the feature points as the model's Model_All set of page 0.
  void sealModel() {
    const uint32_t block = model->Model_All.addBlock(fx.size());
    for (size_t i = 0; i < fx.size(); ++i) {
      model->Model_All.blockX(block)[i] = fx[i];
      model->Model_All.blockY(block)[i] = fy[i];
    }
    model->Model_All.add({0, 0, 0}, block, 0, static_cast<uint32_t>(fx.size()), {0, 0, 0, 0});
    model->Model_All.seal();
  }

  // The question in both layouts (the paper key's and the sheet's copy alike).
  void question(const std::string& number, const pw::subAxisInfo& sub) {
    layout.SubAxisDB[number] = sub;
    para.HwAxisDB[kKey]->SubAxisDB[number] = sub;
  }

  pw::SheetPages pages() const { return pw::SheetPages{c, src, &noColour}; }
  pw::ScoreCellPages cellPages() const {
    return pw::ScoreCellPages{c.GrayMatrix, c.RedMatrix, c.Range, c.Start, *model, c.ops};
  }
};

// The judged rectangle of layout cell [x1, y1, x2, y2].
inline std::vector<int64_t> judged(int64_t x1, int64_t y1, int64_t x2, int64_t y2, const Sheet& s) {
  return {kPicture, x1 - s.dx + kSrcX, y1 - s.dy + kSrcY, x2 - x1 + 1, y2 - y1 + 1};
}

}  // namespace scoretest
