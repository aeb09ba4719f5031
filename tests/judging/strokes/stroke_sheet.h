// A sheet drawn in the test for the stroke judges: white pages, ink and red pixels set by
// hand, a model whose start point lies at (30, 20) and a log saying page p came from picture
// p + 1 moved by (100, 50). With Start at (30 - dx, 20 - dy) a layout point (x, y) lies at
// (x - dx, y - dy) on the page and its source pixel is (x - dx + 100, y - dy + 50).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "model_tables.h"
#include "pic_correct.h"
#include "score_extract.h"
#include "run_para.h"
#include "settings.h"

namespace stroketest {

constexpr int64_t kSrcX = 100, kSrcY = 50;
constexpr uint16_t kStartX = 30, kStartY = 20;
inline const std::string kKey = "123456789012345670";

struct Sheet {
  int64_t width, height, dx, dy;
  std::shared_ptr<pw::HwModelInfo> model = std::make_shared<pw::HwModelInfo>();
  pw::PicCorrectResult c;
  std::map<int, pw::PageSize> src{{1, pw::PageSize{3000, 3000}}, {2, pw::PageSize{3000, 3000}}};
  pw::HwAxisInfo layout;
  pw::SystemParaInfo para;
  pw::SystemConstantInfo constant;
  // The run context's part that the sheets share; held by pointer so that a sheet can be moved.
  std::shared_ptr<pw::SheetContext> context = std::make_shared<pw::SheetContext>();

  Sheet(int64_t w, int64_t h, int pages = 1, int64_t shiftX = 6, int64_t shiftY = 4)
      : width(w), height(h), dx(shiftX), dy(shiftY) {
    for (int p = 0; p < pages; ++p) {
      c.GrayMatrix[p] = pw::GrayMatrix(static_cast<size_t>(w * h), 0);
      c.GrayMatrixEliminate[p] = c.GrayMatrix[p];
      c.RedMatrix[p] = pw::RedMatrix(static_cast<size_t>(w * h), 0);
      c.Range[p] = pw::PageSize{static_cast<float>(w), static_cast<float>(h)};
      c.Start[p] = {kStartX - shiftX, kStartY - shiftY};
      model->model_startPoint[p][0] = pw::StartPoint{kStartX, kStartY};
      pw::appendPageOp(c.ops, p, pw::kTranslationOp, {static_cast<float>(p + 1), kSrcX, kSrcY});
    }
    para.HwModelDB[kKey] = model;
    para.HwAxisDB[kKey] = std::make_shared<pw::HwAxisInfo>();
  }

  // Layout pixel (x, y) of a page; pixels off the page are left alone.
  void set(std::map<int, std::vector<uint8_t>>& m, int page, int64_t x, int64_t y, uint8_t v) {
    const int64_t px = x - dx, py = y - dy;
    if (px < 0 || py < 0 || px >= width || py >= height) return;
    m[page][static_cast<size_t>(py * width + px)] = v;
  }
  void ink(int64_t x, int64_t y, uint8_t v = 200, int page = 0) {
    set(c.GrayMatrix, page, x, y, v);
    set(c.GrayMatrixEliminate, page, x, y, v);
  }
  void redInk(int64_t x, int64_t y, int page = 0) {
    ink(x, y, 150, page);
    set(c.RedMatrix, page, x, y, 255);
  }
  void inkRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v = 200) {
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) ink(x, y, v);
  }
  // A red pen stroke two pixels thick from (x0, y0) to (x1, y1), layout pixels.
  void stroke(double x0, double y0, double x1, double y1, int page = 0) {
    const double len = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
    for (int64_t k = 0; k <= static_cast<int64_t>(len); ++k) {
      const double f = len == 0 ? 0 : k / len;
      const int64_t x = std::lround(x0 + f * (x1 - x0)), y = std::lround(y0 + f * (y1 - y0));
      redInk(x, y, page);
      if (steep)
        redInk(x + 1, y, page);
      else
        redInk(x, y + 1, page);
    }
  }

  void question(const std::string& number, const pw::subAxisInfo& sub) {
    layout.SubAxisDB[number] = sub;
    para.HwAxisDB[kKey]->SubAxisDB[number] = sub;
  }

  pw::SheetPages pages() const { return pw::SheetPages{c, src}; }

  pw::SubjectResultInfo judge(const std::string& number) {
    static const std::string answer;
    const pw::SheetPages pg = pages();
    const pw::QuestionInputs q{
        answer, number, kKey, pw::kInkThreshold, pg,      layout.SubAxisDB.at(number), *model, layout,
        1.0f,   1.0f,   para, constant,          *context};
    return pw::subJudge(q);
  }
};

// The judged rectangle of layout box [x1, y1, x2, y2] of page p.
inline std::vector<int64_t> judged(int64_t x1, int64_t y1, int64_t x2, int64_t y2, const Sheet& s, int p = 0) {
  return {p + 1, x1 - s.dx + kSrcX, y1 - s.dy + kSrcY, x2 - x1 + 1, y2 - y1 + 1};
}

}  // namespace stroketest
