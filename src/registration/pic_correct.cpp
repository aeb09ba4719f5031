/*
 * Turns the matched pages of a sheet by the turn in their match entries, places each model page's
 * exact points again near the matched offset and draws them as a picture. picCorrect checks the
 * pages, appends a rotation step for each to the log, and then runs one picCorrectCase per page in
 * parallel, with each task filling its own result slot. On a big-paper page, bigPaperMatch looks
 * for the two halves separately and genOwnAxis moves the layout coordinates with them. The sheet's
 * layout copy is the one object the page tasks both write to, so that step holds layoutMutex.
 */
#include "pic_correct.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "bands.h"
#include "file_io.h"
#include "geometry.h"
#include "log.h"
#include "model_view.h"
#include "page_checks.h"
#include "page_filter.h"
#include "run_state.h"
#include "scratch_page.h"
#include "search_core.h"

namespace pw {

namespace {

using regpage::hasPage;
using regpage::hasSteps;

// Rounds a size to whole pixels, so 1653.6 becomes 1654. The cast cuts toward zero, so this is
// rounding to nearest only for values that are not negative: -0.7 gives 0.
int wholeOf(float v) { return static_cast<int>(v + 0.5f); }

// One line on standard output only: the offset check is a diagnostic, not a log entry for
// the debugger.
void diagnosticLine(const std::string& text) {
  const std::string line = text + "\n";
  writeAll(STDOUT_FILENO, line.data(), line.size());
}

// Marks the set's points placed at (dx, dy) with 255. Points off the page, including those
// past its right or left edge, are left out rather than wrapped into another row.
void markPoints(pw::GrayMatrix& M, int W, int H, const FeatureSet& set, int64_t dx, int64_t dy) {
  for (size_t k = 0; k < set.size; ++k) {
    const int64_t x = static_cast<int64_t>(set.x[k]) + dx;
    const int64_t y = static_cast<int64_t>(set.y[k]) + dy;
    // x and y are tested separately because a test of the flat index alone would let a point wrap:
    // with W = 100, the point (100, 0) has index 100, which is the first pixel of row 1.
    if (x < 0 || x >= W || y < 0 || y >= H) continue;
    M[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] = 255;
  }
}

// An origin stored in the model wins. Without one the left half starts at the page's start point
// and the right half lies halfWidth further right: start {120, 80} with halfWidth 700 gives {820,
// 80}.
std::array<int, 2> halfOrigin(const HwModelInfo& model, int page, int half, std::array<int, 2> pageStart,
                              int halfWidth) {
  if (auto o = mv::bigPaperOrigin(model, page, half)) return *o;
  return half == 0 ? pageStart : std::array<int, 2>{pageStart[0] + halfWidth, pageStart[1]};
}

// Width of the page's exact set at turn 0, halved (16-bit arithmetic).
int halfWidthOf(const FeatureSet& exact) {
  // The difference is kept modulo 65536 before halving, and the integer division drops the half
  // pixel of an odd width: 1401 gives 700.
  const uint16_t w = static_cast<uint16_t>(exact.range[1] - exact.range[0]);
  return w / 2;
}

}  // namespace

BigPaperMatch bigPaperMatch(const pw::GrayMatrix& inkPage, const std::array<int64_t, 4>& window,
                            const HwModelInfo& model, int page, int half, int width, int height,
                            const SystemConstantInfo&, int bands) {
  const std::vector<int16_t>& angles = mv::angles(model);
  std::vector<int> candidates;
  if (!angles.empty()) {
    // Candidates fan out from the first table value: with angles[0] = 0 the tenths of a degree
    // tried are 0, 1, -1, 2, -2 and so on up to 19 and -19. Values the table lacks are skipped.
    // The order matters, because the walk stops early and ties go to the earlier candidate.
    for (int j = 0; j < 20; ++j) {
      if (auto k = regcore::indexOfValue(angles, angles[0] + j)) candidates.push_back(*k);
      if (j > 0) {
        if (auto k = regcore::indexOfValue(angles, angles[0] - j)) candidates.push_back(*k);
      }
    }
  }
  std::vector<regcore::CompareJob> jobs;
  for (int k : candidates) {
    regcore::CompareJob job;
    job.kernel = regcore::Kernel::ExactNolimit;
    job.window = window;
    job.set = mv::bigPaperSet(model, page, half, k);
    jobs.push_back(job);
  }
  auto walked =
      regcore::batchedWalk(regcore::InkPage{&inkPage, width, height, bands}, jobs, regcore::turnBatchSize(bands));
  BigPaperMatch out;
  for (size_t i = 0; i < walked.size(); ++i) {
    // Element i of walked belongs to candidates[i], which turns the job number back into a turn
    // index. An empty element is a job without a result. The strict comparison keeps the first of
    // equal values, and a score of 0 leaves best at {0, 0, 0}.
    if (walked[i] && walked[i]->value > out.value) {
      out.value = walked[i]->value;
      out.best = {candidates[i], walked[i]->x, walked[i]->y};
    }
  }
  Println("idx:", page, half == 0 ? "左匹配度：" : "右匹配度：", out.value, out.best);
  return out;
}

void genOwnAxis(int page, int halfWidth, int64_t xIdx, int64_t yIdx, const MatchEntry& left, const MatchEntry& right,
                const HwModelInfo& model, HwAxisInfo& layout) {
  const auto start = mv::startPoint(model, page, 0);
  // Without a start point there is nothing to measure the shifts from, so the layout keeps its
  // coordinates.
  if (!start) return;
  const std::vector<int16_t>& angles = mv::angles(model);
  const int l = (*start)[0], m = (*start)[1];
  struct Half {
    float a = 0;
    std::array<float, 2> frame{0, 0};
    std::array<int, 2> origin{0, 0};
    int64_t dx = 0, dy = 0;
  };
  auto halfOf = [&](int h, const MatchEntry& e) {
    Half r;
    // A turn index outside the table leaves the half's angle at 0, so its points are only shifted.
    if (e[0] >= 0 && static_cast<size_t>(e[0]) < angles.size()) {
      r.a = static_cast<float>(angles[static_cast<size_t>(e[0])]) / 10.0f;
    }
    r.frame = mv::bigPaperOldRange(model, page, h, static_cast<int>(e[0])).value_or(std::array<float, 2>{0, 0});
    r.origin = halfOrigin(model, page, h, {l, m}, halfWidth);
    r.dx = e[1];
    r.dy = e[2];
    return r;
  };
  const Half L = halfOf(0, left), R = halfOf(1, right);
  // A point of the half, relative to the half's origin, turned with the half and put where
  // the half was found; then expressed as a layout point of the whole-page placement.
  auto move = [&](const Half& h, int64_t& x, int64_t& y) {
    // The half's offset already contains the distance from the page's start point to the half's
    // origin, so l is added here and not the origin. With l = 120, right origin 820, xIdx = 30, dx
    // = 733 and no turn, x = 900 becomes 80 + 120 + 733 - 30 = 903: the half was found 3 pixels
    // right of its expected place.
    std::vector<float> p = rotatePointsFloat(
        -h.a, h.frame[0], h.frame[1], {static_cast<float>(x - h.origin[0]), static_cast<float>(y - h.origin[1])});
    // Rounded to the nearest pixel also left of or above the half's origin (a corner in
    // the gutter between the halves).
    x = static_cast<int64_t>(std::floor(p[0] + 0.5f)) + l + h.dx - xIdx;
    y = static_cast<int64_t>(std::floor(p[1] + 0.5f)) + m + h.dy - yIdx;
  };
  if (page == 0) {
    for (std::vector<int64_t>& boxes : layout.stNo) {
      // The boxes are flat x, y pairs, and they all move with the left half wherever they lie. A
      // single value left over at the end is not touched.
      for (size_t k = 0; k + 1 < boxes.size(); k += 2) move(L, boxes[k], boxes[k + 1]);
    }
  }
  for (auto& [number, sub] : layout.SubAxisDB) {
    std::vector<int64_t>& cells = sub.subGridAxis;
    // A cell takes five values: its page index, then x and y of two corners. The loop condition
    // leaves out an incomplete group at the end.
    for (size_t c = 0; c + 4 < cells.size(); c += 5) {
      if (cells[c] != page) continue;
      for (size_t corner : {c + 1, c + 3}) {
        // The half is chosen per corner from the x before the move, so the two corners of a cell
        // that spans the middle can follow different halves.
        const Half& h = cells[corner] < l + halfWidth ? L : R;
        move(h, cells[corner], cells[corner + 1]);
      }
    }
  }
}

picCorrectChanInfo picCorrectCase(const MatchEntry& entry, const pw::GrayMatrix& modelGray,
                                  const pw::RedMatrix& modelRed, PageSize modelSize, const pw::GrayMatrix& scanGray,
                                  const pw::RedMatrix& scanRed, PageSize scanSize, const HwModelInfo& model,
                                  HwAxisInfo& layout, int idx, const SystemConstantInfo& constant,
                                  std::mutex& layoutMutex, int bands, bool scanPages) {
  const char* stage = "picCorrectCase";
  const std::vector<int16_t>& angles = mv::angles(model);
  // The table holds tenths of a degree, so the value 7 is a turn of 0.7 degrees. at() throws on an
  // index outside the table; picCorrect has checked the index before it starts the page tasks.
  const float a = static_cast<float>(angles.at(static_cast<size_t>(entry[0]))) / 10.0f;
  picCorrectChanInfo out;
  out.idx = idx;
  // The four turns are independent of each other.
  PageSize turned, turned200, redSize, redSize200;
  // Each task writes its own status element and its own output page, so the four need no lock. The
  // statuses are read only after runParallel has returned.
  int status[4] = {0, 0, 0, 0};
  if (scanPages) {
    runParallel(
        {[&] { status[0] = rotateFloat(a, modelGray, modelSize.W, modelSize.H, out.GrayMatrix, turned, bands); },
         [&] { status[1] = rotateFloat(a, scanGray, scanSize.W, scanSize.H, out.GrayMatrix200DPI, turned200, bands); },
         [&] { status[2] = rotateFloat(a, scanRed, scanSize.W, scanSize.H, out.RedMatrix200DPI, redSize200, bands); },
         [&] { status[3] = rotateRedFloat(a, modelRed, modelSize.W, modelSize.H, out.RedMatrix, redSize); }});
  } else {
    // Checked as the turns would check them, so that a sheet fails here as it would with them.
    status[1] = rotatedSize(a, scanGray.size(), scanSize.W, scanSize.H, turned200);
    status[2] = rotatedSize(a, scanRed.size(), scanSize.W, scanSize.H, redSize200);
    runParallel(
        {[&] { status[0] = rotateFloat(a, modelGray, modelSize.W, modelSize.H, out.GrayMatrix, turned, bands); },
         [&] { status[3] = rotateRedFloat(a, modelRed, modelSize.W, modelSize.H, out.RedMatrix, redSize); }});
  }
  if (status[0] != 0 || status[1] != 0 || status[2] != 0 || status[3] != 0) {
    failSheet(stage, "page " + std::to_string(idx) + " cannot be turned");
  }
  out.Range = turned;
  out.Range200DPI = turned200;
  // The ranges keep the fractional sizes of the turn, while the pixel buffers and the comparison
  // below need whole ones.
  const int W = wholeOf(turned.W), H = wholeOf(turned.H);
  ScratchPage inkScratch;
  pw::GrayMatrix& ink = inkScratch.get();
  if (pageNormalization(out.GrayMatrix, W, H, ink, bands) != 0) failSheet(stage, "turned page has no ink map");

  const std::optional<FeatureSet> exact = mv::exactSet(model, idx, 0);
  if (!exact) failSheet(stage, "the model has no page " + std::to_string(idx));
  const int64_t x0 = entry[1], y0 = entry[2];
  regcore::CompareJob job;
  job.kernel = regcore::Kernel::ExactNolimit;
  // The matched offset is only a starting point: 31 by 31 offsets around it are compared on the
  // turned page. The set is the one of turn index 0, since the page itself has now been turned.
  job.window = {x0 - 15, x0 + 15, y0 - 15, y0 + 15};
  job.set = exact;
  const regcore::CompareResult c =
      regcore::compareRows(regcore::InkPage{&ink, W, H, bands}, job, static_cast<int>(regcore::turnBatchSize(bands)));
  const int64_t xIdx = c.x, yIdx = c.y;
  // A shift of up to 2 pixels in either direction passes silently. A larger one is printed, and
  // the new offset is used all the same.
  if (std::llabs(x0 - xIdx) > 2 || std::llabs(y0 - yIdx) > 2) {
    diagnosticLine(sprintln("idx:", idx, "ref_value_out:", c.value, "x0,y0:", x0, y0, "xIdx,yIdx:", xIdx, yIdx));
  }
  out.Start = {xIdx, yIdx};
  out.SimilarityDegree = c.value;

  pw::GrayMatrix M(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
  if (!mv::hasBigPaper(model, idx)) {
    markPoints(M, W, H, *exact, xIdx, yIdx);
  } else {
    const auto start = mv::startPoint(model, idx, 0);
    if (!start) failSheet(stage, "the model has no start point of page " + std::to_string(idx));
    const int d = halfWidthOf(*exact);
    MatchEntry halves[2];
    for (int h = 0; h < 2; ++h) {
      // Each half is looked for where it lies when the page lies as a whole.
      const std::array<int, 2> o = halfOrigin(model, idx, h, *start, d);
      // The half's expected offset is the whole page's offset plus the distance from the start
      // point to the half's origin: origin x 820, start x 120 and xIdx 30 give 730. The search
      // window then reaches 10 pixels to each side.
      const int64_t cx = o[0] - (*start)[0] + xIdx, cy = o[1] - (*start)[1] + yIdx;
      BigPaperMatch bm = bigPaperMatch(ink, {cx - 10, cx + 10, cy - 10, cy + 10}, model, idx, h, W, H, constant, bands);
      // A half that matches nowhere stays with the whole page.
      halves[h] = bm.value > 0 ? bm.best : MatchEntry{0, cx, cy};
      if (auto set = mv::bigPaperSet(model, idx, h, static_cast<int>(halves[h][0]))) {
        markPoints(M, W, H, *set, halves[h][1], halves[h][2]);
      }
    }
    // The page tasks of a sheet share one layout, so its coordinates change only under this lock.
    // The searches for the halves are finished by now and did not hold it.
    std::lock_guard lock(layoutMutex);
    genOwnAxis(idx, d, xIdx, yIdx, halves[0], halves[1], model, layout);
  }
  out.GrayMatrixEliminate = out.GrayMatrix;
  // The copy has to come before the move, after which the contents of M can no longer be relied
  // on.
  out.ModelRawMatrix = M;
  out.ModelMatrix = std::move(M);
  return out;
}

HwAxisInfo copyHwAxis(const std::string& paperKey, const SystemParaInfo& para) {
  // Every list of the record is a value: the copy shares nothing with the table entry.
  HwAxisInfo copy = regstate::layoutOf(para, paperKey, "copyHwAxis");
  copy.pageRotate.clear();
  copy.pictureDpi = 0;
  return copy;
}

std::vector<std::vector<int64_t>> copy2DInt(const std::vector<std::vector<int64_t>>& in) { return in; }
std::vector<std::vector<float>> copy2DFloat32(const std::vector<std::vector<float>>& in) { return in; }
std::vector<std::vector<std::string>> copy2DString(const std::vector<std::vector<std::string>>& in) { return in; }

PicCorrectResult picCorrect(const PageSet& scan, const PageSet& model, PageOpLog ops, const MatchTable& match,
                            const std::string& paperKey, const SystemParaInfo& para, const SystemConstantInfo& constant,
                            std::mutex& layoutMutex, int bands, bool scanPages) {
  const char* stage = "picCorrect";
  const HwModelInfo& mdl = regstate::modelOf(para, paperKey, stage);
  const int pageNum = regstate::pageNumOf(para, paperKey, stage);
  const std::vector<int16_t>& angles = mv::angles(mdl);
  PicCorrectResult out;
  out.layout = copyHwAxis(paperKey, para);

  // All pages are checked before the log grows or a task starts, so one bad page fails the whole
  // sheet here. The lookups with at() and the turn indexing in the loops below rely on these
  // checks.
  for (int i = 0; i < pageNum; ++i) {
    const std::string page = "page " + std::to_string(i);
    if (!hasPage(scan, i) || !hasPage(model, i)) failSheet(stage, "the sheet has no " + page);
    if (!hasSteps(ops, i)) failSheet(stage, page + " has no recorded steps");
    auto e = match.find(i);
    if (e == match.end()) failSheet(stage, page + " has no match entry");
    if (e->second[0] < 0 || static_cast<size_t>(e->second[0]) >= angles.size()) {
      failSheet(stage, page + " has a turn outside the turn table");
    }
    if (!mv::exactSet(mdl, i, 0)) failSheet(stage, "the model has no " + page);
  }
  for (int i = 0; i < pageNum; ++i) {
    const float a = static_cast<float>(angles[static_cast<size_t>(match.at(i)[0])]) / 10.0f;
    // The new step carries on the first parameter of the page's last step, so it must be read
    // before the append makes the rotation the last one. The logged size is the one before the
    // turn.
    const float source = ops.pageOpsPara.at(i).rbegin()->second.at(0);
    const PageSize sz = model.size.at(i);
    appendPageOp(ops, i, constant.rotateOp, {source, a, sz.W, sz.H});
  }
  // Sized before the tasks start, so that each task can write to its own element while the vector
  // never reallocates.
  std::vector<picCorrectChanInfo> results(static_cast<size_t>(pageNum));
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < pageNum; ++i) {
    tasks.emplace_back([&, i] {
      results[static_cast<size_t>(i)] =
          picCorrectCase(match.at(i), model.gray.at(i), model.red.at(i), model.size.at(i), scan.gray.at(i),
                         scan.red.at(i), scan.size.at(i), mdl, out.layout, i, constant, layoutMutex, bands, scanPages);
    });
  }
  runParallel(tasks);
  for (picCorrectChanInfo& r : results) {
    // The pages are moved into the maps rather than copied, so r holds no usable pixels after this
    // pass.
    const int i = r.idx;
    out.ModelMatrix[i] = std::move(r.ModelMatrix);
    out.ModelRawMatrix[i] = std::move(r.ModelRawMatrix);
    out.GrayMatrix200DPI[i] = std::move(r.GrayMatrix200DPI);
    out.RedMatrix200DPI[i] = std::move(r.RedMatrix200DPI);
    out.GrayMatrix[i] = std::move(r.GrayMatrix);
    out.GrayMatrixEliminate[i] = std::move(r.GrayMatrixEliminate);
    out.RedMatrix[i] = std::move(r.RedMatrix);
    out.Range200DPI[i] = r.Range200DPI;
    out.Range[i] = r.Range;
    out.Start[i] = r.Start;
    out.SimilarityDegree[i] = r.SimilarityDegree;
  }
  out.ops = std::move(ops);
  return out;
}

}  // namespace pw
