#include "worker_hooks.h"

#include <atomic>

#include "ipc.h"
#include "log.h"
#include "protocol.h"
#include "worker_state.h"

namespace pw {

namespace {

std::atomic<int (*)(int, const uint8_t*, size_t)> g_transferredData{nullptr};
std::atomic<int (*)(size_t, const uint8_t*)> g_transferredJpegData{nullptr};
std::atomic<void (*)()> g_readFolderPicture{nullptr};
std::atomic<RecognitionRunFn> g_run{nullptr};
std::atomic<MakePrinterOutputFn> g_printer{nullptr};

// Without intake, pictures have nowhere to go; the ends of batches still reach the run so that
// every batch ends, and a scanner error still stops scanning.
int fallbackTransferredData(int id, const uint8_t*, size_t) {
  if (id == 0) {
    Println("picture dropped: no picture intake in this build");
    return 0;
  }
  if (id > 1) {
    Println("驱动异常");
    cbExitScan();
  }
  driverChanInfo end;
  end.idx = id;
  putFromWindowThread(queues().driverChan, end);
  return 0;
}

int fallbackTransferredJpegData(size_t, const uint8_t*) {
  Println("picture dropped: no picture intake in this build");
  return 0;
}

// Without intake the folder yields no picture: its batch ends at once.
void fallbackReadFolderPicture() {
  scanFilenameIdx.store(-1);
  deliverTransferredData(1, nullptr, 0);
}

// Without recognition a run takes its batch's pictures until the batch ends, then tells the host
// that the run is over.
void fallbackRun() {
  for (;;) {
    auto info = queues().driverChan.take();
    if (!info || info->idx != 0) break;
  }
  PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(opCnt.load()), 1);
}

}  // namespace

void setIntakeHooks(const IntakeHooks& hooks) {
  if (hooks.transferredData) g_transferredData = hooks.transferredData;
  if (hooks.transferredJpegData) g_transferredJpegData = hooks.transferredJpegData;
  if (hooks.readFolderPicture) g_readFolderPicture = hooks.readFolderPicture;
}

void setRecognitionRun(RecognitionRunFn run) {
  if (run) g_run = run;
}

void setMakePrinterOutput(MakePrinterOutputFn fn) {
  if (fn) g_printer = fn;
}

int deliverTransferredData(int id, const uint8_t* dib, size_t dibBytes) {
  auto fn = g_transferredData.load();
  return fn ? fn(id, dib, dibBytes) : fallbackTransferredData(id, dib, dibBytes);
}

int deliverTransferredJpegData(size_t n, const uint8_t* bytes) {
  auto fn = g_transferredJpegData.load();
  return fn ? fn(n, bytes) : fallbackTransferredJpegData(n, bytes);
}

void deliverFolderRead() {
  auto fn = g_readFolderPicture.load();
  if (fn) fn(); else fallbackReadFolderPicture();
}

void runRecognition() {
  auto fn = g_run.load();
  if (fn) fn(); else fallbackRun();
}

int runMakePrinterOutput(const std::string& jobText, const std::string& jobFolder) {
  auto fn = g_printer.load();
  if (!fn) {
    Println("no printing in this build: print job not made");
    return 1;
  }
  return fn(jobText, jobFolder);
}

}  // namespace pw
