// The run of RecogMode 1: papers made elsewhere carry no paper code, so every configured paper
// is prepared before the first picture and every sheet is matched against all of them.

#include <exception>
#include <memory>
#include <string>

#include "entry_points.h"
#include "intake.h"
#include "log.h"
#include "page_matrix.h"
#include "protocol.h"
#include "qr_search.h"
#include "recog_run.h"
#include "run_tasks.h"
#include "picture_queues.h"

namespace pw {

namespace {

constexpr int64_t kShapeSizeLimit = 5484778;

// Template, layout and models of one configured paper key, and the seeds that the matching of
// sheets without a paper code reads. False stops the run.
bool prepareConfiguredPaper(const std::string& u, RunState& run, const EntryPoints& e) {
  if (!preparePaper(u, run, e, PaperRoad::kConfigured)) return false;
  SystemParaInfo& para = *run.para;
  // Seeds read by the matching of sheets without a paper code.
  para.HwShapeDB.try_emplace(u, std::vector<int64_t>{0, 0});
  para.HwPrintRatioDB[u][0] = {2.0f, 0.0f, 0.0f, 0.0f};
  para.HwXYRatioDB[u][0] = {1.0f, 0.0f, 0.0f, 0.0f};
  para.HwRotateAngle[u];
  para.HwRecogValue[u];
  return true;
}

}  // namespace

std::vector<int64_t> sheetShape(int64_t w0, int64_t h0, int64_t w1, int64_t h1) {
  if (w0 * h1 < kShapeSizeLimit) return w0 > h1 ? std::vector<int64_t>{0, 1} : std::vector<int64_t>{1, 0};
  return h0 > w1 ? std::vector<int64_t>{0, 1} : std::vector<int64_t>{1, 0};
}

StudentCodeStep anyQrCodeOp(std::vector<SrcMatrixInfo>& sides) {
  StudentCodeStep out;
  try {
    for (int i = 0; i < 2 && i < static_cast<int>(sides.size()); ++i) {
      const SrcMatrixInfo& side = sides[static_cast<size_t>(i)];
      QrSearchResult r = QrSearch(side.SrcGrayMatrix, side.Width, side.Height, 0, 2, 2, false);
      out.student.PointsOut = r.studentPoints;
      out.student.Str = r.studentNo;
      if (!out.student.Str.empty()) {
        out.student.QrAtIdx = i;
        break;
      }
    }
  } catch (...) {
    Println("二维码调用接口模块处理有异常, 异常信息:", faultText(std::current_exception()));
    out.status = -1;
  }
  return out;
}

void anyRecogMain(RunState& run, const EntryPoints& e) {
  Println("进入任意试卷识别模式");
  RunTasks tasks(run, e);
  SystemParaInfo& para = *run.para;
  int64_t sheetNo = 0;
  bool batchEnded = false;
  bool failed = false;
  Stopwatch start;
  try {
    bool prepared = true;
    for (const std::string& u : para.UUID) {
      // Paper keys name template folders and files: only digits are taken from the configuration.
      if (!isPaperId(u)) {
        Println("uuid:", u, "is not a paper key of digits: skipped");
        continue;
      }
      if (!prepareConfiguredPaper(u, run, e)) {
        prepared = false;
        break;
      }
    }
    if (!prepared) {
      failed = true;
    } else {
      start.reset();
      SheetLedger& ledger = *tasks.ledger;
      const int alone = pairSheets(
          e.context->pictureQueues, sheetNo, [] {},
          [&](std::vector<SrcMatrixInfo>& sides, int64_t no, HeldSides&) {
            bool judged = false;
            auto sPrint = std::make_shared<ScanBeforePrintInfo>();
            sPrint->Id = no;
            try {
              if (sides[0].empty() || sides[1].empty()) {
                // A side that could not be read: no code, no match.
                Println("没有已经识别的UUID");
                ledger.note(no, "", "a side of the sheet could not be read");
              } else {
                StudentCodeStep step = anyQrCodeOp(sides);
                if (step.status < 0) step.student.Str.clear();
                BackgroundColorEliminate(sides, QrCodeInfo{}, step.student, e.context->multiCaseNum.get());
                const std::vector<int64_t> shape =
                    sheetShape(sides[0].Width, sides[0].Height, sides[1].Width, sides[1].Height);
                for (const auto& [k, model] : para.HwModelDB) para.HwShapeDB[k] = shape;
                Println("stInfo:", step.student);
                e.HwQrCodeExceptMain(sides, "", no, step.student, sPrint, run);
                // The matching names the paper it found; no paper means no result.
                judged = !sPrint->Uuid.empty();
                if (!judged) ledger.note(no, "", "the sheet matches none of the configured papers");
              }
            } catch (...) {
              // A fault while judging one sheet ends that sheet, not the batch.
              Println("anyRecogMain 模块处理有异常, 异常信息是:", faultText(std::current_exception()));
              ledger.note(no, sPrint->Uuid, "judging failed: " + faultText(std::current_exception()));
            }
            // The count tells the host how many sheets were judged; the others get their own record.
            if (judged) ++e.context->opCnt;
            postJudgeProgress(e, 0);
            return Pairing::kSheet;
          });
      batchEnded = true;
      if (alone > 0) ledger.note(++sheetNo, "", "the batch ended with a side without its partner");
    }
  } catch (...) {
    Println("anyRecogMain 模块处理有异常, 异常信息是:", faultText(std::current_exception()));
    failed = true;
  }
  // A run that stops early still ends its batch, so that its pictures and its tasks do not
  // reach the next run.
  if (!batchEnded) {
    // Its sheets are still reported, as not judged.
    const int64_t pictures = drainBatch(e.context->pictureQueues);
    for (int64_t i = 0; i < pictures; i += 2)
      tasks.ledger->note(++sheetNo, "", failed ? "the run's papers could not be prepared" : "the run failed before it");
  }
  tasks.finish(sheetNo);
  if (!failed) Println("试卷批改耗时:", start.elapsed());
  postJudgeProgress(e, 1);
}

}  // namespace pw
