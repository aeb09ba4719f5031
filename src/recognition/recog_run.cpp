#include "recog_run.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "entry_points.h"
#include "intake.h"
#include "json.h"
#include "log.h"
#include "models_ahead.h"
#include "page_matrix.h"
#include "protocol.h"
#include "qr_search.h"
#include "picture_queues.h"
#include "run_tasks.h"
#include "sheet_window.h"

namespace pw {

// ---- Steps of a sheet (recog_run.h) ----

void logCodeStepFault() { Println("二维码调用接口模块处理有异常, 异常信息:", faultText(std::current_exception())); }

bool searchCodesCaught(const std::vector<SrcMatrixInfo>& sides, CodeSearch& c) {
  try {
    searchCodes(sides, c);
    return true;
  } catch (...) {
    logCodeStepFault();
    c.step.status = -1;
    return false;
  }
}

bool firstSideAlone(const std::vector<SrcMatrixInfo>& sides, const CodeSearch& codes, int64_t sheetNo,
                    SheetLedger& ledger) {
  bool twoFronts = false;
  try {
    twoFronts = secondSideIsFront(sides, codes);
  } catch (...) {
    logCodeStepFault();
  }
  if (!twoFronts) return false;
  Println("sheet", sheetNo, "is one side alone: the side after it carries a paper code too and starts the next sheet");
  ledger.note(sheetNo, paperKeyFromCode(codes.step.paper.Str),
              "a front without its back (the side after it is a front too: a side was left out or scanned twice)");
  return true;
}

bool hasEmptySide(const std::vector<SrcMatrixInfo>& sides) {
  for (const auto& s : sides)
    if (s.empty()) return true;
  return false;
}

bool fetchTemplate(const std::string& key, RunState& run, const EntryPoints& e, PaperRoad road) {
  SystemParaInfo& para = *run.para;
  const bool withCode = road == PaperRoad::kCode;
  Stopwatch sw;
  if (!withCode) Println("uuid:", key);
  const FormatModelResult reply = e.host.QueryFormatModel(key);
  // No folder name is no template: the roots themselves are never read as one.
  const bool noFolder = reply.failed || reply.folderName.empty();
  if (withCode) {
    Println("下载模板文件耗时:", sw.elapsed());
    Println("randID, place, isOK :", reply.batchNumber, reply.folderName, reply.failed);
    if (noFolder) {
      Println("读取UUID信息失败");
      return false;
    }
  } else {
    if (noFolder) Println("读取UUID信息失败");
    Println("randID:", reply.batchNumber);
    Println("place:", reply.folderName);
    if (noFolder) {
      Println("读取坐标文件异常");
      return false;
    }
  }
  HwSaveInfo save;
  save.ModelDataPath = para.ModelDataPath + reply.folderName + "/";
  save.ResultSavePath = para.ResultSavePath + reply.folderName + "/";
  save.RandID = reply.batchNumber;
  save.MaxId = 0;
  para.HwSaveDB[key] = save;

  const std::string layoutFile = save.ModelDataPath + "JSON.txt";
  const std::string picFile = save.ModelDataPath + "JSON_PIC_CARD.txt";
  if (withCode) {
    Println("jsonFile:", layoutFile);
    Println("jsonPicFile:", picFile);
  }
  ReadAxisResult axis = ReadAxis(layoutFile, picFile);
  if (axis.status < 0) {
    Println("读取坐标文件异常");
    return false;
  }
  for (auto& [k, layout] : axis.table) {
    auto entry = std::make_shared<HwAxisInfo>(std::move(layout));
    para.HwAxisDB[k] = entry;
    para.HwSaveDB[k] = save;
    // Hand-written questions need their networks on either road.
    loadNetworksFor(*entry, run, e.networks);
  }
  if (withCode) Println("读取坐标文件耗时:", sw.elapsed());
  return true;
}

QrCodeStep completeCodeStep(const std::vector<SrcMatrixInfo>& sides, CodeSearch& c, RunState& run,
                            const EntryPoints& e) {
  try {
    if (!preparePaper(paperKeyFromCode(c.step.paper.Str), run, e, PaperRoad::kCode)) {
      c.step.status = -1;
      return c.step;
    }
    finishCodes(sides, *run.para, c);
  } catch (...) {
    logCodeStepFault();
    c.step.status = -1;
  }
  return c.step;
}

void noteFailedStep(QrCodeStep& step, int64_t sheetNo, SheetLedger& ledger) {
  if (step.status >= 0) return;
  ledger.note(sheetNo, step.paper.Str.empty() ? std::string() : paperKeyFromCode(step.paper.Str),
              "its paper's template, layout or model could not be prepared");
  step.paper.Str.clear();
}

void placeSheet(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, QrCodeStep step, bool emptySide, RunState& run,
                std::map<int64_t, CodelessSheet>& codeless, const EntryPoints& e, SheetLedger& ledger,
                SheetWindow* window, LogCapture* loopLines, HeldSides& budget) {
  if (!step.paper.Str.empty()) {
    const std::string key = paperKeyFromCode(step.paper.Str);
    if (window != nullptr && window->canJoin(key)) {
      window->start(std::move(sides), sheetNo, std::move(step), std::move(budget), loopLines->take());
      loopLines->hold(true);
      return;
    }
    if (window != nullptr) {
      // The first sheet of a paper: its factors are what the paper's later sheets start from.
      window->drain();
      printLines(loopLines->take());
      loopLines->hold(false);
    }
    settleSheet(judgeWithCode(sides, sheetNo, step, run, e), sheetNo, key, ledger, e);
    return;
  }
  try {
    BackgroundColorEliminate(sides, step.paper, step.student, e.context->multiCaseNum.get());
    Println("没有识别出二维码");
    CodelessSheet kept;
    kept.student = step.student;
    kept.emptySide = emptySide;
    if (!emptySide) {
      kept.sides = std::move(sides);
      for (auto& s : kept.sides) s.GraySta = {};  // later stages of such sheets do not read it
    }
    codeless[sheetNo] = std::move(kept);
  } catch (...) {
    // A fault while judging one sheet ends that sheet, not the batch.
    Println("wordRecogMain 模块处理有异常, 异常信息是:", faultText(std::current_exception()));
  }
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds the model of every paper of the run that has none yet.
bool buildMissingModels(RunState& run, const EntryPoints& e) {
  SystemParaInfo& para = *run.para;
  std::vector<std::string> missing;
  for (const auto& [k, layout] : para.HwAxisDB)
    if (para.HwModelDB.find(k) == para.HwModelDB.end()) missing.push_back(k);
  for (const std::string& k : missing) {
    Stopwatch sw;
    Println("开始生成模型:", k);
    ModelGenResult r = e.ModelGenMain(para, *run.constant, k, e.context->multiCaseNum.get());
    if (r.status < 0) {
      Println("模型生成异常");
      return false;
    }
    para.HwModelDB[k] = std::move(r.model);
    Println("模型生成耗时:", sw.elapsed());
  }
  return true;
}

// Sheets of pictures that a run took off without judging them: numbered on from sheetNo.
void noteDrained(int64_t pictures, int64_t& sheetNo, SheetLedger& ledger, const std::string& reason) {
  for (int64_t i = 0; i < pictures; i += 2) ledger.note(++sheetNo, "", reason);
}

void judgeCodeless(std::map<int64_t, CodelessSheet>& codeless, RunState& run, const EntryPoints& e,
                   SheetLedger& ledger) {
  if (codeless.empty()) return;
  if (run.para->HwModelDB.empty()) {
    Println("没有识别出任何一张试卷的编号");
    for (const auto& entry : codeless)
      ledger.note(entry.first, "", "no paper of the batch could be prepared to match it against");
    codeless.clear();
    return;
  }
  Println("开始处理异常二维码试卷...");
  while (!codeless.empty()) {
    auto it = codeless.begin();
    const int64_t sheetNo = it->first;
    Println("试卷:", sheetNo);
    auto sPrint = std::make_shared<ScanBeforePrintInfo>();
    sPrint->Id = sheetNo;
    bool judged = false;
    if (it->second.emptySide) {
      Println("没有已经识别的UUID");
      ledger.note(sheetNo, "", "a side of the sheet could not be read");
    } else {
      try {
        e.HwQrCodeExceptMain(it->second.sides, "", sheetNo, it->second.student, sPrint, run);
        // The matching names the paper it found; no paper means no result.
        judged = !sPrint->Uuid.empty();
        if (!judged) ledger.note(sheetNo, "", "the sheet matches none of the batch's papers");
      } catch (...) {
        // A fault while judging one sheet ends that sheet, not the batch.
        Println("wordRecogMain 模块处理有异常, 异常信息是:", faultText(std::current_exception()));
        ledger.note(sheetNo, sPrint->Uuid, "judging failed: " + faultText(std::current_exception()));
      }
    }
    // The count tells the host how many sheets were judged; the others get their own record.
    if (judged) ++e.context->opCnt;
    postJudgeProgress(e, 0);
    codeless.erase(it);
  }
}

// Two sides, their code step on the run's thread: one sheet, or a first side alone.
Pairing handleSheet(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, RunState& run,
                    std::map<int64_t, CodelessSheet>& codeless, const EntryPoints& e, SheetLedger& ledger,
                    SheetWindow* window, LogCapture* loopLines, HeldSides& budget) {
  const bool emptySide = hasEmptySide(sides);
  QrCodeStep step;
  if (!emptySide) {
    CodeSearch c;
    if (searchCodesCaught(sides, c)) {
      if (firstSideAlone(sides, c, sheetNo, ledger)) return Pairing::kFirstAlone;
      step = c.found < 0 ? std::move(c.step) : completeCodeStep(sides, c, run, e);
    } else {
      step = std::move(c.step);
    }
    noteFailedStep(step, sheetNo, ledger);
  }
  placeSheet(sides, sheetNo, std::move(step), emptySide, run, codeless, e, ledger, window, loopLines, budget);
  return Pairing::kSheet;
}

}  // namespace

// ---- Papers and sheets of a run ----

bool preparePaper(const std::string& key, RunState& run, const EntryPoints& e, PaperRoad road) {
  SystemParaInfo& para = *run.para;
  if (para.HwAxisDB.find(key) == para.HwAxisDB.end() && !fetchTemplate(key, run, e, road)) return false;
  return buildMissingModels(run, e);
}

int pairSheets(
    PictureQueues& queues, int64_t& sheetNo, const std::function<void()>& onItem,
    const std::function<Pairing(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, HeldSides& budget)>& onSheet,
    const std::function<bool()>& idle) {
  std::vector<SrcMatrixInfo> sides;
  std::vector<size_t> sideBytes;  // what each side holds of the budget
  HeldSides budget(queues.decoded);
  for (;;) {
    std::optional<driverChanInfo> item;
    for (;;) {
      if (!idle || !idle()) {
        item = queues.takeDriverChanHeld();
        break;
      }
      // Work goes on beside the loop: its end wakes the wait for the next picture.
      item = queues.driverChan.takeOrWake();
      if (item || queues.driverChan.closed()) break;
    }
    if (!item) return static_cast<int>(sides.size());
    budget.add(item->budgetBytes);
    onItem();
    if (item->idx > 0) return static_cast<int>(sides.size());
    sides.push_back(std::move(item->srcMatrix));
    sideBytes.push_back(item->budgetBytes);
    item.reset();
    if (sides.size() < 2) continue;
    ++sheetNo;
    Println("试卷:", sheetNo);
    if (onSheet(sides, sheetNo, budget) == Pairing::kFirstAlone) {
      // The pairs go on from the second side: it is the first side of the next sheet.
      std::vector<SrcMatrixInfo> next;
      next.push_back(std::move(sides[1]));
      sides = std::move(next);
      budget.releaseOne(sideBytes[0]);
      sideBytes.erase(sideBytes.begin());
      continue;
    }
    sides = {};  // the sheet's memory goes before the next picture is taken
    sideBytes.clear();
    budget.release();
  }
}

// ---- Start of a run ----

void driverOp(const EntryPoints& e) {
  Println("version:", 2.9);
  // The JPEG stage runs before anything can fail: a run that ends early still takes its
  // batch's pictures off, and JPEG pictures and their end marker reach driverChan only through it.
  ensureMiddleLayer(e.context);
  PictureQueues& queues = e.context->pictureQueues;
  try {
    const ConfigResult reply = e.host.GetConfig(0);
    if (reply.failed) {
      drainBatch(queues);
      postJudgeProgress(e, 1);
      return;
    }
    Println("收到的json配置是：", reply.text);
    ConfigurePara cfg;
    const std::string err = decodeConfig(reply.text, cfg);
    if (!err.empty()) {
      Println("读取配置失败，收到的配置数据是：", cfg);
      Println(err);
      drainBatch(queues);
      postJudgeProgress(e, 1);
      return;
    }
    Println("configurePara:", cfg);
    DefaultConfig(cfg);
    Println("configurePara:", cfg);
    RecogInitResult init = RecogInit(cfg, e.context->multiCaseNum);
    RunState run;
    run.para = std::make_shared<SystemParaInfo>(std::move(init.para));
    run.constant = std::make_shared<SystemConstantInfo>(std::move(init.constant));
    run.context = e.context.get();
    switch (run.para->RecogMode) {
      case 0:
      case 2:
        wordRecogMain(run, e);
        break;
      case 1:
        anyRecogMain(run, e);
        break;
      default:
        // Nothing is recognised and nothing is posted; the batch's pictures must not reach the
        // next run.
        drainBatch(queues);
        break;
    }
  } catch (...) {
    Println("driverOp 模块处理有异常, 异常信息是:", faultText(std::current_exception()));
    drainBatch(queues);
    postJudgeProgress(e, 1);
  }
}

int64_t drainBatch(PictureQueues& queues) {
  int64_t pictures = 0;
  for (;;) {
    auto item = queues.takeDriverChan();
    if (!item || item->idx > 0) return pictures;
    ++pictures;
  }
}

// ---- Sheet loop of RecogMode 0 and 2 ----

void wordRecogMain(RunState& run, const EntryPoints& e) {
  RunTasks tasks(run, e);
  int64_t sheetNo = 0;
  bool batchEnded = false;
  bool failed = false;
  Stopwatch start;
  // Raw samples are numbered as they are written, in judging order: that mode judges one sheet
  // at a time.
  const size_t width = run.constant && run.constant->AIRawPicExtractMode == 1 ? 1 : SheetWindow::widthFor(e);
  try {
    std::map<int64_t, CodelessSheet> codeless;
    bool first = true;
    int alone = 0;
    {
      // While sheets are in flight the run's own lines are held with the sheet they belong to,
      // so that the log reads as if the sheets had been judged one after the other.
      std::optional<LogCapture> loopLines;
      std::optional<SheetWindow> window;
      if (width > 1) {
        loopLines.emplace();
        loopLines->hold(false);
        window.emplace(run, e, *tasks.ledger, width);
      }
      SheetWindow* w = window ? &*window : nullptr;
      LogCapture* lines = loopLines ? &*loopLines : nullptr;
      std::optional<ModelsAhead> ahead;
      if (w != nullptr) ahead.emplace(run, e, *tasks.ledger, *w, *lines, codeless);
      try {
        alone = pairSheets(
            e.context->pictureQueues, sheetNo,
            [&] {
              if (first) {
                start.reset();
                first = false;
              }
              Println("调用时间:", start.elapsed());
            },
            [&](std::vector<SrcMatrixInfo>& sides, int64_t no, HeldSides& budget) {
              if (ahead) return ahead->sheet(sides, no, budget);
              return handleSheet(sides, no, run, codeless, e, *tasks.ledger, w, lines, budget);
            },
            [&] { return ahead && ahead->idle(); });
        if (ahead) ahead->finish();
      } catch (...) {
        if (w != nullptr) w->drain();
        if (lines != nullptr) printLines(lines->take());
        throw;
      }
      if (w != nullptr) w->drain();
      if (lines != nullptr) printLines(lines->take());
    }
    batchEnded = true;  // a picture left alone in the first slot is dropped
    if (alone > 0) tasks.ledger->note(++sheetNo, "", "the batch ended with a side without its partner");
    judgeCodeless(codeless, run, e, *tasks.ledger);
  } catch (...) {
    Println("wordRecogMain 模块处理有异常, 异常信息是:", faultText(std::current_exception()));
    failed = true;
  }
  // Even a failed run ends its batch: the pictures left of it are taken off, and the end marker
  // ends this run's result-picture task and forwarder, so that no later run meets either. The
  // sheets they made are reported as not judged.
  if (!batchEnded)
    noteDrained(drainBatch(e.context->pictureQueues), sheetNo, *tasks.ledger, "the run failed before it");
  tasks.finish(sheetNo);
  if (!failed) Println("试卷批改耗时:", start.elapsed());
  postJudgeProgress(e, 1);
}

// ---- Code step ----

void searchCodes(const std::vector<SrcMatrixInfo>& sides, CodeSearch& c) {
  QrCodeStep& out = c.step;
  for (int i = 0; i < 2 && i < static_cast<int>(sides.size()); ++i) {
    const SrcMatrixInfo& side = sides[static_cast<size_t>(i)];
    Stopwatch sw;
    QrSearchResult r = QrSearch(side.SrcGrayMatrix, side.Width, side.Height, 0, 1, 2, false);
    out.paper.PointsOut = r.paperPoints;
    out.paper.Str = r.paperKey;
    out.student.PointsOut = r.studentPoints;
    out.student.Str = r.studentNo;
    c.thresholdIdx = r.thresholdIdx;
    Println("搜索试卷二维码耗时:", sw.elapsed(), "paperInfo.Str:", out.paper.Str);
    if (!out.paper.Str.empty()) {
      out.paper.QrAtIdx = i;
      c.found = i;
      break;
    }
    if (!out.student.Str.empty()) {
      out.student.QrAtIdx = i;
      return;
    }
  }
  if (c.found >= 0) Println("UUID:", paperKeyFromCode(out.paper.Str));
}

void finishCodes(const std::vector<SrcMatrixInfo>& sides, const SystemParaInfo& para, CodeSearch& c) {
  QrCodeStep& out = c.step;
  const std::string key = paperKeyFromCode(out.paper.Str);
  const auto axis = para.HwAxisDB.find(key);
  const int64_t stNoType = axis == para.HwAxisDB.end() || !axis->second ? 0 : axis->second->StNoType;
  const SrcMatrixInfo& side = sides[static_cast<size_t>(c.found)];
  if (stNoType != 0) {
    if (!out.student.Str.empty()) {
      out.student.QrAtIdx = c.found;
    } else {
      Stopwatch sw;
      QrSearchResult r = QrSearch(side.SrcGrayMatrix, side.Width, side.Height, c.thresholdIdx, 2, 2, false);
      out.student.PointsOut = r.studentPoints;
      out.student.Str = r.studentNo;
      Println("搜索学号二维码耗时:", sw.elapsed());
      if (!out.student.Str.empty()) out.student.QrAtIdx = c.found;
    }
  }
  Println("识别出试卷的二维码：", out.paper.Str);
  Println("识别出学号的二维码：", out.student.Str);
  codeTurnAndSkew(out.paper.PointsOut, side.Width, side.Height, out.paper.Alpha3, out.paper.Alpha1);
  out.status = 0;
}

QrCodeStep WordQrCodeOp(std::vector<SrcMatrixInfo>& sides, RunState& run, const EntryPoints& e) {
  CodeSearch c;
  if (!searchCodesCaught(sides, c) || c.found < 0) return c.step;
  return completeCodeStep(sides, c, run, e);
}

bool secondSideIsFront(const std::vector<SrcMatrixInfo>& sides, const CodeSearch& codes) {
  if (codes.found != 0 || sides.size() < 2 || sides[1].empty()) return false;
  const SrcMatrixInfo& side = sides[1];
  // The search that found the code on the first side, on the second.
  return !QrSearch(side.SrcGrayMatrix, side.Width, side.Height, 0, 1, 2, false).paperKey.empty();
}

void codeTurnAndSkew(const std::vector<float>& p, int width, int height, int64_t& alpha3, float& alpha1) {
  alpha3 = 0;
  alpha1 = 0;
  if (p.size() < 6) return;
  const float x0 = p[0], y0 = p[1], x1 = p[2], y1 = p[3], x2 = p[4], y2 = p[5];
  const int cx = static_cast<int>((x0 + x1 + x2) / 3.0f);
  const int cy = static_cast<int>((y0 + y1 + y2) / 3.0f);
  const int w2 = width / 2;
  const int h2 = height / 2;
  // Differences in single precision, quotient and arc tangent in double precision; a zero
  // denominator gives an infinite quotient, that is 90 degrees.
  auto angle = [](float num, float den) { return std::atan(static_cast<double>(num) / static_cast<double>(den)); };
  double a = 0, b = 0;
  if (cx < w2 && cy < h2) {
    alpha3 = 0;
    a = angle(x1 - x0, y0 - y1);
    b = angle(y2 - y1, x2 - x1);
  } else if (cx < w2) {
    alpha3 = 270;
    a = angle(y0 - y1, x0 - x1);
    b = angle(x2 - x1, y1 - y2);
  } else if (cy < h2) {
    alpha3 = 90;
    a = angle(y1 - y0, x1 - x0);
    b = angle(x1 - x2, y2 - y1);
  } else {
    alpha3 = 180;
    a = angle(x0 - x1, y1 - y0);
    b = angle(y1 - y2, x1 - x2);
  }
  alpha1 = static_cast<float>(((a / kPi) * 180.0 + (b / kPi) * 180.0) / 2.0);
}

void loadNetworksFor(const HwAxisInfo& layout, RunState& run, const NetworkLoads& t) {
  SystemParaInfo& para = *run.para;
  auto load = [&](NetworkKind kind, const std::function<int(SystemParaInfo&)>& fn) {
    if (run.networkTried[kind]) return;
    run.networkTried[kind] = true;
    fn(para);
  };
  for (const auto& [number, question] : layout.SubAxisDB) {
    const uint8_t nets = judgeTraits(question.SubCorrectType).handwriting;
    if (nets & ReadsDigits) load(kDigitNet, t.LoadDigitalNNPara);
    if (nets & ReadsLetters) load(kLetterNet, t.LoadCharacterNNPara);
    if (nets & ReadsHanzi) load(kHanziNet, t.LoadHanziNNPara);
    if (nets & ReadsEnglish) load(kEnglishNet, t.LoadEnglishNNPara);
  }
}

// ---- Forwarders ----

void readResult(BoundedQueue<int>& done, BoundedQueue<PaperResultChanInfo>& resultChan, const HostLink& host,
                SheetLedger* ledger) {
  for (;;) {
    auto r = resultChan.take();
    if (!r) break;
    const std::string& q = (*r)[3];
    int quality = 0;
    auto res = std::from_chars(q.data(), q.data() + q.size(), quality);
    if (res.ec != std::errc() || res.ptr != q.data() + q.size()) quality = 0;
    if ((*r)[0].empty()) break;
    Println(quality != 0 ? "该试卷识别正常" : "该试卷识别异常");
    host.WriteCheckJob((*r)[0], (*r)[1], quality, (*r)[2]);
    if (ledger != nullptr) {
      const std::string& no = (*r)[4];
      int64_t sheet = 0;
      auto parsed = std::from_chars(no.data(), no.data() + no.size(), sheet);
      if (parsed.ec == std::errc() && parsed.ptr == no.data() + no.size()) ledger->reported(sheet);
    }
  }
  Println("批改结束");
  done.put(1);
}

std::string scanBeforePrintJson(const ScanBeforePrintInfoArray& summary) { return toJson(summary); }

void readScanResult(BoundedQueue<int>& done, BoundedQueue<ScanResultChanInfo>& scanResultChan, const HostLink& host,
                    const SheetLedger* ledger, std::shared_ptr<const SystemParaInfo> para) {
  Println("进入先扫描后打印");
  std::map<int64_t, ScanBeforePrintInfo> sheets;
  int64_t pageCnt = 0;
  for (;;) {
    auto r = scanResultChan.take();
    if (!r) break;
    if (r->Stat < 0) {
      pageCnt = r->PageCnt;
      break;
    }
    if (r->SPrintInfo) sheets[r->SPrintInfo->Id] = *r->SPrintInfo;
  }
  Println("批改结束");
  if (ledger != nullptr) {
    // Every sheet of the batch is in the summary: one that gave no result with similarity
    // state 0, as an abnormal sheet.
    for (int64_t n = 1; n <= pageCnt; ++n) {
      if (sheets.count(n) != 0) continue;
      auto [key, reason] = ledger->noteOf(n);
      Println("sheet", n, "was not judged:", reason.empty() ? std::string("no result was reported") : reason);
      ScanBeforePrintInfo& info = sheets[n];
      info.Id = n;
      info.Uuid = key.empty() && para ? fallbackPaperKey(*para) : key;
      info.SimilarityState = 0;
    }
  }
  ScanBeforePrintInfoArray summary;
  summary.PageCnt = pageCnt;
  for (auto& [id, info] : sheets)
    if (id >= 0 && id <= pageCnt) summary.ScanResult.push_back(info);
  host.WriteCheckJob("uuid", "saveFileName", 1, scanBeforePrintJson(summary));
  Println(summary);
  done.put(1);
}

}  // namespace pw
