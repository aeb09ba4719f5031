/*
 * Takes one scanned sheet from its raw sides to a queued result message. With a paper code, the
 * key comes from the code and the pages are prepared, ordered and scaled; without one, the papers
 * counted in HwShapeDB are tried in turn and the strongest match wins. Both ways end in
 * recogMainOp, which resizes, matches, corrects and scores the pages, sends the message and then
 * raises MaxId. The tables in SystemParaInfo are the state shared between sheets: the scales
 * stored there are what a later code-less sheet is tried with.
 */
#include "recog_driver.h"

#include <cmath>
#include <optional>
#include <utility>

#include "geometry.h"
#include "judge_type.h"
#include "layout.h"
#include "log.h"
#include "model_tables.h"
#include "page_filter.h"
#include "page_matching.h"
#include "pic_correct.h"
#include "print_scale.h"
#include "qr_except.h"
#include "qr_search.h"
#include "reg_error.h"
#include "save_fig.h"
#include "score_extract.h"
#include "sheet_prep.h"

namespace pw {

namespace {

// Refuses NaN, infinity, zero and negative values, because recogMainOp divides by the scale.
bool usableScale(float v) { return std::isfinite(v) && v > 0.0f; }

// The paper's layout, model and save entry must all be there before a sheet is judged.
void requirePaper(const SystemParaInfo& para, const std::string& key, const char* stage) {
  // Once this has passed, the code after it can use at() on these three tables and follow the
  // layout and model pointers without tests of its own.
  auto axis = para.HwAxisDB.find(key);
  auto model = para.HwModelDB.find(key);
  if (axis == para.HwAxisDB.end() || !axis->second)
    throw JudgingError(std::string(stage) + ": no layout for paper " + key);
  if (model == para.HwModelDB.end() || !model->second)
    throw JudgingError(std::string(stage) + ": no model for paper " + key);
  if (para.HwSaveDB.find(key) == para.HwSaveDB.end())
    throw JudgingError(std::string(stage) + ": no save entry for paper " + key);
}

// The same conditions as requirePaper, given as an answer instead of an exception: in the search
// over papers an incomplete one is skipped and must not end the sheet.
bool hasPaper(const SystemParaInfo& para, const std::string& key) {
  auto axis = para.HwAxisDB.find(key);
  auto model = para.HwModelDB.find(key);
  return axis != para.HwAxisDB.end() && axis->second && model != para.HwModelDB.end() && model->second &&
         para.HwSaveDB.count(key) != 0;
}

// The run state a code-less trial of one paper works on: the paper's entries without any
// per-sheet table, so that what the trial stores is thrown away with it and never lands
// in another paper's stored scales. The trial counts as the paper's first sheet: a later
// sheet's page 0 would be matched at the one x-to-y offset of the medians, which is the very
// stretch this sheet never gave.
SystemParaInfo trialState(const SystemParaInfo& para, const std::string& key) {
  // The print scale, x-to-y ratio, angle and match value tables are left empty here on purpose; a
  // table added to SystemParaInfo that a trial needs has to be copied here too.
  SystemParaInfo s;
  s.RecogMode = para.RecogMode;
  s.ModelDataPath = para.ModelDataPath;
  s.ResultSavePath = para.ResultSavePath;
  s.HwSaveDB[key] = para.HwSaveDB.at(key);
  s.HwSaveDB[key].MaxId = 0;
  s.HwModelDB[key] = para.HwModelDB.at(key);
  s.HwAxisDB[key] = para.HwAxisDB.at(key);
  auto shape = para.HwShapeDB.find(key);
  if (shape != para.HwShapeDB.end()) s.HwShapeDB[key] = shape->second;
  return s;
}

// Element 0 of the sheet's list under [key][sheet], the list made with pageNum zeros first.
template <class T>
void storeFirst(SheetTable<T>& table, const std::string& key, int64_t sheet, int64_t pageNum, T v) {
  // A list that is already there keeps its length and its other elements. At least one element is
  // made even for pageNum 0, so list[0] exists; with pageNum 4 and v 1.02 a new list becomes 1.02,
  // 0, 0, 0.
  std::vector<T>& list = table[key][sheet];
  if (list.empty()) list.assign(static_cast<size_t>(std::max<int64_t>(1, pageNum)), T{});
  list[0] = v;
}

// Whether a question of the paper reads the corrected pages at scan scale: the judges that
// read handwriting do, no other step.
bool readsScanScalePages(const HwAxisInfo& layout) {
  for (const auto& [number, sub] : layout.SubAxisDB)
    if (judgeTraits(sub.SubCorrectType).handwriting != 0) return true;
  return false;
}

}  // namespace

int64_t pageAngleOf(int64_t alpha3, int64_t qrAtIdx) {
  // The half turn swaps the two values: 90 gives 270, and 270 gives 450 % 360 = 90. Angles 0 and
  // 180 pass through unchanged, whichever side the code is on.
  if (qrAtIdx == 1 && (alpha3 == 90 || alpha3 == 270)) return (alpha3 + 180) % 360;
  return alpha3;
}

int64_t similarityStateOf(const std::map<int, float>& similarity, float registeredAtLeast) {
  // The start value lies above the similarities expected, and it is what yields 200 for an empty
  // map. Pages at 0.75 and 0.5 with a threshold of 0.25 give 50.
  float lowest = 2.0f;
  for (const auto& [page, v] : similarity) {
    // Written as a negated comparison so that a NaN similarity also counts as not registered.
    if (!(v >= registeredAtLeast)) return 0;
    if (lowest > v) lowest = v;
  }
  const float state = 100.0f * lowest;
  // Casting a non-finite float to an integer is undefined, so such a value becomes state 0.
  if (!std::isfinite(state)) return 0;
  return static_cast<int64_t>(state);
}

// Each stage works on the result of the one before: preparation gives upright pages and finder
// points, ordering gives the A4 pages, and page 0 gives the print scale. The paper's tables get
// their entries before the first stage runs.
void HwOpMain(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, const std::string& answer, const QrCodeInfo& paper,
              const QrCodeInfo& student, const std::shared_ptr<ScanBeforePrintInfo>& sPrint, RunState& run) {
  if (!sPrint || !run.para || !run.constant || !run.context)
    throw JudgingError("HwOpMain: no scan record or run state");
  SystemParaInfo& para = *run.para;
  const SystemConstantInfo& constant = *run.constant;
  const int bands = run.context->multiCaseNum.get();
  const std::string key = paperKeyFromCode(paper.Str);
  requirePaper(para, key, "HwOpMain");

  // The first count is of sheets whose code stands at 0 or 180 degrees, the second of the rest.
  // HwQrCodeExceptMain walks this table for its candidates, so a paper becomes one through the
  // entry made here. The count rises before judging, so it covers sheets that fail later as well.
  std::vector<int64_t>& shape = para.HwShapeDB.try_emplace(key, std::vector<int64_t>{0, 0}).first->second;
  if (shape.size() < 2) shape.resize(2, 0);
  if (paper.Alpha3 == 0 || paper.Alpha3 == 180) {
    ++shape[0];
  } else {
    ++shape[1];
  }
  // try_emplace adds an empty entry for a new paper and leaves what earlier sheets stored as it
  // is.
  para.HwPrintRatioDB.try_emplace(key);
  para.HwXYRatioDB.try_emplace(key);
  para.HwRotateAngle.try_emplace(key);
  para.HwRecogValue.try_emplace(key);

  sPrint->Uuid = key;
  sPrint->PageAngle = pageAngleOf(paper.Alpha3, paper.QrAtIdx);
  sPrint->PageStartNo = paper.QrAtIdx;

  Stopwatch sw;
  PreOpResult pre = hwPreOp(sides, paper, key, para, bands);
  Println("试卷预处理耗时:", sw.elapsed());
  Println("paperInfo.Alpha1:", paper.Alpha1);

  sw.reset();
  // Copied before the next statement moves the pages away; the sides go on to recogMainOp and from
  // there into the result message.
  PageSet sources = pre.pages;
  A4Pages a4 = hwA4Order(std::move(pre.pages), pre.finderPoints, key, para, bands);
  Println("A4页面确定耗时:", sw.elapsed());
  if (a4.pages.gray.count(0) == 0 || a4.pages.size.count(0) == 0)
    throw JudgingError("HwOpMain: the sheet has no page 0");

  sw.reset();
  // The scale is measured on page 0 alone and then used for all pages of the sheet.
  const PrintScaleResult ps = printRatioSearchMain(paper.Alpha1, a4.pages.gray.at(0), a4.pages.size.at(0),
                                                   pre.finderPoints, key, para, constant, bands);
  Println("zoom_xy_ratio:", ps.xyRatio, "zoom_x:", ps.xScale, "zoom_y:", ps.yScale, "matchValueCase:", ps.value,
          "matchIdxCase:", ps.entry);
  Println("打印比例确定耗时:", sw.elapsed());

  // The match table starts with page 0's entry, the one the scale search has just found.
  recogMainOp(answer, sheetNo, std::move(sources), std::move(a4.pages), std::move(a4.ops), ps.xScale, ps.yScale,
              MatchTable{{0, ps.entry}}, student, sPrint, key, run);
}

// The sides are built and filtered once, then each complete paper gets a trial with its own scale,
// search windows and scratch state. The run's tables are written after the loop, for the winning
// paper alone.
void HwQrCodeExceptMain(std::vector<SrcMatrixInfo>& sides, const std::string& answer, int64_t sheetNo,
                        const QrCodeInfo& student, const std::shared_ptr<ScanBeforePrintInfo>& sPrint, RunState& run) {
  if (!sPrint || !run.para || !run.constant || !run.context)
    throw JudgingError("HwQrCodeExceptMain: no scan record or run state");
  SystemParaInfo& para = *run.para;
  const SystemConstantInfo& constant = *run.constant;
  const int bands = run.context->multiCaseNum.get();

  Stopwatch sw;
  PageSet built;
  for (size_t i = 0; i < sides.size(); ++i) {
    const int k = static_cast<int>(i);
    if (imageBuildAndFilter(sides[i], built.gray[k], built.red[k], built.size[k], bands) != 0) {
      throw JudgingError("HwQrCodeExceptMain: side " + std::to_string(i) + " is no usable picture");
    }
    // Sides without colour are remembered by picture index, because scoreExtract is later told
    // which sides these are.
    if (sides[i].NoColour) built.noColour.insert(k);
  }
  Println("图像构建和滤波耗时:", sw.elapsed());

  struct Candidate {
    std::string key;
    FirstPageResult found;
  };
  std::optional<Candidate> best;
  // A trial must score above 0 to win at all. The comparison below is strict, so of two equal
  // matches the paper tried first stays, and a NaN value cannot win.
  float bestValue = 0;
  for (const auto& [key, counts] : para.HwShapeDB) {
    if (!hasPaper(para, key)) {
      Println("paper", key, "has no layout, model or save entry: not tried");
      continue;
    }
    // RegistrationError is the one type caught here, and it costs this paper its trial; a fault of
    // another type ends the whole sheet.
    try {
      const HwModelInfo& model = *para.HwModelDB.at(key);
      Stopwatch step;
      QrExceptPreOpResult pre = qrExceptPreOp(built, counts, bands);
      Println("图像预处理耗时:", step.elapsed());

      std::optional<float> y, ratio;
      auto yTable = para.HwPrintRatioDB.find(key);
      auto ratioTable = para.HwXYRatioDB.find(key);
      if (yTable != para.HwPrintRatioDB.end()) y = qrExceptPrintRatio(yTable->second, 0);
      if (ratioTable != para.HwXYRatioDB.end()) ratio = qrExceptPrintRatio(ratioTable->second, 0);
      // The ratio table holds x scale over y scale, so the x scale is the product: a ratio of 1.02
      // and a y scale of 0.5 give 0.51. A missing value gives 0, which usableScale refuses.
      const float x = y && ratio ? *ratio * *y : 0.0f;
      if (!y || !ratio || !usableScale(*y) || !usableScale(x)) {
        Println("paper", key, "has no stored print scale: not tried");
        continue;
      }
      // The scale and x-to-y windows of the trial reach as far as the paper's sheets have
      // strayed from the medians.
      SystemConstantInfo trialConstant = constant;
      trialConstant.PrintScaleDynamicRange =
          qrExceptSearchReach(yTable->second, 0, *y, constant.PrintScaleDynamicRange);
      trialConstant.XYRatioDynamicRange =
          qrExceptSearchReach(ratioTable->second, 0, *ratio, constant.XYRatioDynamicRange);
      Println("scaleReach:", trialConstant.PrintScaleDynamicRange, "xyReach:", trialConstant.XYRatioDynamicRange);

      step.reset();
      // Copied first, since the A4 ordering takes pre.sides over by move.
      PageSet sources = pre.sides;
      A4Pages a4 =
          qrExceptA4Order(std::move(pre.sides), static_cast<int>(para.HwAxisDB.at(key)->pageNum), model, x, bands);
      Println("A4页面确定耗时：", step.elapsed());

      step.reset();
      // A new scratch state for each trial keeps one paper's attempt from influencing the next.
      SystemParaInfo scratch = trialState(para, key);
      FirstPageResult found = qrExceptFirstPageSearch(std::move(sources), std::move(a4), model, pre.turns, x, *y, key,
                                                      trialConstant, scratch, bands);
      Println("确定试卷首页耗时：", step.elapsed());
      if (found.value > bestValue) {
        // The value is read before found is moved into the candidate.
        bestValue = found.value;
        // Brings a turn of -360 or more into 0 to 359: -90 becomes 270, and 450 becomes 90.
        found.turn = (found.turn + 360) % 360;
        best = Candidate{key, std::move(found)};
      }
    } catch (const RegistrationError& e) {
      // The sheet cannot be laid out as this paper (another page format, say): the other
      // papers are still tried.
      Println("paper", key, "does not fit the sheet:", e.what());
    }
  }

  if (!best || best->found.pages.gray.empty()) {
    Println("没有已经识别的UUID");
    return;
  }
  const std::string key = best->key;
  FirstPageResult& f = best->found;
  Println("匹配的UUID号:", key, "匹配值:", f.value, "匹配参数:", f.entry, "zoom_x:", f.xScale, "zoom_y:", f.yScale);
  // This is the number of the present sheet, since recogMainOp raises MaxId after sending. The
  // trial's own tables were thrown away with the scratch state, so the winner's scale, ratio,
  // angle and match value are entered here under that number, before recogMainOp runs.
  const int64_t n = para.HwSaveDB.at(key).MaxId;
  const int64_t p = para.HwAxisDB.at(key)->pageNum;
  Println("pageID:", n, "pageNum:", p);
  // Stored as x over y, the form from which a later trial regains the x scale by multiplying with
  // y.
  const float xy = f.xScale / f.yScale;
  storeFirst(para.HwPrintRatioDB, key, n, p, f.yScale);
  storeFirst(para.HwXYRatioDB, key, n, p, xy);
  storeFirst(para.HwRotateAngle, key, n, p, f.entry[0]);
  storeFirst(para.HwRecogValue, key, n, p, f.value);

  sPrint->Uuid = key;
  sPrint->PageAngle = f.turn;
  sPrint->PageStartNo = f.firstSide;

  recogMainOp(answer, sheetNo, std::move(f.sides), std::move(f.pages), std::move(f.ops), f.xScale, f.yScale,
              MatchTable{{0, f.entry}}, student, sPrint, key, run);
}

// The stages take the pages over from one another by move, so a variable handed on is not to be
// read afterwards. An exception before the last statement leaves MaxId unchanged.
void recogMainOp(const std::string& answer, int64_t sheetNo, PageSet sources, PageSet a4Pages, PageOpLog ops,
                 float zoomX, float zoomY, MatchTable match, const QrCodeInfo& student,
                 const std::shared_ptr<ScanBeforePrintInfo>& sPrint, const std::string& paperKey, RunState& run) {
  SystemParaInfo& para = *run.para;
  const SystemConstantInfo& constant = *run.constant;
  const int bands = run.context->multiCaseNum.get();
  requirePaper(para, paperKey, "recogMainOp");

  auto result = std::make_shared<ResultInfo>();
  result->DpiValue = List<float>(std::vector<float>{zoomX, zoomY});
  result->PicFormat = constant.picSaveFormat == 1 ? 1 : 0;

  Stopwatch sw;
  if (!usableScale(zoomX) || !usableScale(zoomY)) {
    throw JudgingError(sprintln("recogMainOp: print scale", zoomX, zoomY, "is no scale"));
  }
  // The unresized pages are kept beside the resized ones, because pageMatchingMain takes both.
  PageSet resized;
  if (pageResize(a4Pages, zoomX, zoomY, resized, bands) != 0)
    throw JudgingError("recogMainOp: pages cannot be resized");
  // Logs the resize for each page with the inverse scales: zoomX 1.25 and zoomY 0.5 are logged as
  // 0.8 and 2. The first parameter is carried over from the page's last logged step, which is why
  // a page without a logged step cannot go on.
  for (const auto& [page, gray] : resized.gray) {
    auto paras = ops.pageOpsPara.find(page);
    if (paras == ops.pageOpsPara.end() || paras->second.empty() || paras->second.rbegin()->second.empty()) {
      throw JudgingError("recogMainOp: page " + std::to_string(page) + " has no logged step");
    }
    const float source = paras->second.rbegin()->second[0];
    appendPageOp(ops, page, constant.resizeOp, {source, 1.0f / zoomX, 1.0f / zoomY});
  }
  Println("各个页面的大小调整时间:", sw.elapsed());

  sw.reset();
  MatchedPages matched = pageMatchingMain(std::move(a4Pages), std::move(resized), std::move(ops), zoomX,
                                          std::move(match), paperKey, para, constant, bands);
  Println("各个页面的匹配搜索耗时:", sw.elapsed());

  sw.reset();
  PicCorrectResult corrected =
      picCorrect(matched.scan, matched.model, std::move(matched.ops), matched.match, paperKey, para, constant,
                 run.context->layoutMutex, bands, readsScanScalePages(*para.HwAxisDB.at(paperKey)));
  // Later steps work on corrected, so the matched pages are released before scoring begins.
  matched = MatchedPages{};
  int64_t similarityState = similarityStateOf(corrected.SimilarityDegree, constant.RecogTH);
  // Uses the same negated test as similarityStateOf, so that a page with a NaN similarity is
  // logged too.
  for (const auto& [page, v] : corrected.SimilarityDegree) {
    if (!(v >= constant.RecogTH)) Println("page", page, "similarity", v, "below", constant.RecogTH, ": not registered");
  }
  Println("图像校正耗时:", sw.elapsed());

  sw.reset();
  // The address of sources.noColour is held in here, so sources must not be moved into the message
  // until scoreExtract has returned.
  const SheetPages pages{corrected, sources.size, &sources.noColour};
  const int64_t unseen = scoreExtract(answer, student, pages, zoomX, zoomY, *result, *sPrint, paperKey,
                                      corrected.layout, para, constant, *run.context);
  Println("抽取成绩耗时:", sw.elapsed());
  if (unseen > 0) {
    // The desk shows a sheet of state 0 as abnormal, so that nobody takes its total as it is.
    Println("sheet", sheetNo, ":", unseen, "questions not judged for want of colour: the sheet is abnormal");
    similarityState = 0;
  }

  saveFigChanInfo msg;
  msg.endFlag = 0;
  msg.sources = std::move(sources);
  msg.pages.gray = std::move(corrected.GrayMatrix);
  msg.pages.red = std::move(corrected.RedMatrix);
  msg.pages.size = corrected.Range;
  msg.modelRawMatrix = std::move(corrected.ModelRawMatrix);
  msg.pageStart = corrected.Start;
  msg.ops = corrected.ops;
  msg.hwAxisData = std::move(corrected.layout);
  msg.hwModelData = para.HwModelDB.at(paperKey);
  // Taken before MaxId rises below, so the message carries this sheet's number and not the next
  // one's.
  msg.hwSaveData = para.HwSaveDB.at(paperKey);
  msg.sysConstant = run.constant;
  msg.sysPara = run.para;
  msg.uuid = paperKey;
  msg.similarityState = similarityState;
  msg.resultCase = std::move(result);
  msg.sPrintInfo = sPrint;
  msg.pageCnt = 0;
  msg.paperNo = sheetNo;
  if (!sendSheetResult(run, std::move(msg))) throw JudgingError("recogMainOp: the result-picture queue is closed");

  // Raised once the message is queued; a sheet that failed leaves its number to the next sheet of
  // the paper.
  para.HwSaveDB.at(paperKey).MaxId += 1;
}

}  // namespace pw
