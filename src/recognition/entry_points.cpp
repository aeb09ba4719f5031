#include "entry_points.h"

#include "log.h"
#include "picture_queues.h"
#include "protocol.h"

namespace pw {

void postJudgeProgress(const EntryPoints& e, intptr_t endFlag) {
  e.host.PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(e.context->opCnt.load()), endFlag);
}

namespace {

// Without intake, pictures have nowhere to go; the ends of batches still reach the run so that
// every batch ends, and a scanner error still stops scanning.
int noIntake(RunContext& context, const HostLink& host, int id, const uint8_t*, size_t) {
  if (id == 0) {
    Println("picture dropped: no picture intake in this build");
    return 0;
  }
  if (id > 1) {
    Println("驱动异常");
    host.cbExitScan();
  }
  driverChanInfo end;
  end.idx = id;
  putFromWindowThread(context.pictureQueues.driverChan, end, host.KeepWaiting);
  return 0;
}

int noJpegIntake(RunContext&, const HostLink&, size_t, const uint8_t*) {
  Println("picture dropped: no picture intake in this build");
  return 0;
}

// Without intake the folder yields no picture: its batch ends at once.
void noFolderIntake(RunContext& context, const HostLink& host) {
  context.scanFilenameIdx.store(-1);
  noIntake(context, host, 1, nullptr, 0);
}

// Without recognition a run takes its batch's pictures until the batch ends, then tells the host
// that the run is over.
void noRecognition(const EntryPoints& e) {
  for (;;) {
    auto info = e.context->pictureQueues.takeDriverChan();
    if (!info || info->idx != 0) break;
  }
  postJudgeProgress(e, 1);
}

void notJudged(int64_t sheetNo) { Println("试卷:", sheetNo, "not judged: no judging in this build"); }

int noNetwork(SystemParaInfo&) {
  Println("network parameters not loaded: no hand-writing recognition in this build");
  return -1;
}

}  // namespace

NetworkLoads::NetworkLoads()
    : LoadDigitalNNPara(noNetwork),
      LoadCharacterNNPara(noNetwork),
      LoadHanziNNPara(noNetwork),
      LoadEnglishNNPara(noNetwork) {}

EntryPoints::EntryPoints()
    : context(std::make_shared<RunContext>()),
      transferredData(noIntake),
      transferredJpegData(noJpegIntake),
      readFolderPicture(noFolderIntake),
      recognitionRun(noRecognition),
      HwOpMain([](std::vector<SrcMatrixInfo>&, int64_t sheetNo, const std::string&, const QrCodeInfo&,
                  const QrCodeInfo&, const std::shared_ptr<ScanBeforePrintInfo>&, RunState&) { notJudged(sheetNo); }),
      HwQrCodeExceptMain([](std::vector<SrcMatrixInfo>&, const std::string&, int64_t sheetNo, const QrCodeInfo&,
                            const std::shared_ptr<ScanBeforePrintInfo>&, RunState&) { notJudged(sheetNo); }),
      ModelGenMain([](SystemParaInfo& para, SystemConstantInfo& settings, const std::string& key, int bands) {
        return pw::ModelGenMain(para, settings, key, bands);
      }),
      makePrinterOutput([](const std::string&, const std::string&) {
        Println("no printing in this build: print job not made");
        return 1;
      }) {}

}  // namespace pw
