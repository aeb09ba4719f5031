// Pagewright: the one place where the process's entry points are put together. Every module
// below is reached only through this struct, handed to RunApp and from there to every
// recognition run; nothing registers itself anywhere.
#include "entry_points.h"
#include "intake.h"
#include "ipc.h"
#include "model_gen.h"
#include "printer.h"
#include "process.h"
#include "protocol.h"
#include "recog_driver.h"
#include "recog_run.h"
#include "nn_params.h"
#include "shell.h"

int main(int, char** argv) {
  pw::startWithHugePages(argv);
  // The start above runs the program again through /proc/self/exe, which ps and top would show.
  pw::nameThisProcess(pw::kWorkerProgram);
  // RunApp hands a copy on to the shell, with the shell's own host link.
  pw::EntryPoints e;

  // Picture intake, on the window thread.
  e.transferredData = [](pw::RunContext& context, const pw::HostLink& host, int id, const uint8_t* dib, size_t n) {
    return pw::cbTransferredData(context, host, id, dib, n);
  };
  e.transferredJpegData = pw::cbTransferredJpegData;
  e.readFolderPicture = pw::readFolderPicture;

  // One recognition run per batch.
  e.recognitionRun = [](const pw::EntryPoints& entries) { pw::driverOp(entries); };

  // Registration and judging of each sheet, and the models they work on.
  e.HwOpMain = pw::HwOpMain;
  e.HwQrCodeExceptMain = pw::HwQrCodeExceptMain;
  e.ModelGenMain = [](pw::SystemParaInfo& para, pw::SystemConstantInfo& settings, const std::string& key, int bands) {
    return pw::ModelGenMain(para, settings, key, bands);
  };

  // Hand-writing networks, each loaded at most once per run when a paper needs it.
  e.networks.LoadDigitalNNPara = pw::LoadDigitalNNPara;
  e.networks.LoadCharacterNNPara = pw::LoadCharacterNNPara;
  e.networks.LoadHanziNNPara = pw::LoadHanziNNPara;
  e.networks.LoadEnglishNNPara = pw::LoadEnglishNNPara;

  // Printer mode.
  e.makePrinterOutput = [](const std::string& jobText, const std::string& jobFolder) {
    return pw::cbMakePrinterOutput(std::string_view(jobText), std::string_view(jobFolder));
  };

  pw::endProcess(pw::RunApp(e));
}
