// Where the shell hands work to the modules that are built beside it: picture intake, the
// recognition run and printing. Each module registers its entry point once, before RunApp; until
// then a fallback keeps the protocol whole (batches still end, printing reports failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pw {

struct IntakeHooks {
  // cbTransferredData: a packed DIB (id 0, dib holds dibBytes readable bytes), the end of a batch
  // (id 1) or a scanner error (id > 1); dib is null for an end. Window thread. Returns 0.
  int (*transferredData)(int id, const uint8_t* dib, size_t dibBytes) = nullptr;
  // cbTransferredJpegData: one JPEG stream of n bytes. Window thread. Returns 0.
  int (*transferredJpegData)(size_t n, const uint8_t* bytes) = nullptr;
  // Folder mode: read the next picture file (one WM_TRANSFERRED_DATA). Window thread.
  void (*readFolderPicture)() = nullptr;
};

// driverOp: one recognition run, started as its own task for every batch.
using RecognitionRunFn = void (*)();
// cbMakePrinterOutput: prints the job text into the job folder; 0 success, 1 failure.
using MakePrinterOutputFn = int (*)(const std::string& jobText, const std::string& jobFolder);

// A null member (or a null function) keeps the fallback.
void setIntakeHooks(const IntakeHooks& hooks);
void setRecognitionRun(RecognitionRunFn run);
void setMakePrinterOutput(MakePrinterOutputFn fn);

// How the shell calls them: the registered entry point, else the fallback.
int deliverTransferredData(int id, const uint8_t* dib, size_t dibBytes);
int deliverTransferredJpegData(size_t n, const uint8_t* bytes);
void deliverFolderRead();
void runRecognition();
int runMakePrinterOutput(const std::string& jobText, const std::string& jobFolder);

}  // namespace pw
