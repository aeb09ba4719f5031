// The one set of entry points of a Pagewright process: picture intake, the recognition run, the
// judging of a sheet, model building, the network loads, the link to the host and printing.
// pagewright/main.cpp builds it from the real modules and hands it to RunApp, which hands it on
// to every recognition run; tests build their own with their fakes in and pass it the same way.
// Nothing here is process-wide: whoever calls a stage passes the entry points it may use, and
// what the runs share travels with them as their run context (run_context.h).
//
// A member left as it is keeps the behaviour of a process without that module: pictures are
// dropped but batches still end, a run takes its batch and reports its end, sheets are logged
// as not judged, networks are not loaded, printing reports failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model_gen.h"
#include "recog_run_state.h"
#include "run_context.h"
#include "run_para.h"
#include "scan_records.h"
#include "settings.h"
#include "types.h"
#include "windows.h"

namespace pw {

struct ConfigResult {
  std::string text;     // the configuration JSON; empty when the host gave none
  bool failed = false;  // only when the exchange ran out of memory
};

// What became of a result record handed to the host.
enum class CheckJobResult {
  kSent,      // sent to the host window (whether the host took it is the host's affair)
  kNotBuilt,  // the record could not be built (out of memory, or over 4 GiB): nothing was sent
};

struct FormatModelResult {
  std::string batchNumber;  // batch prefix of the paper's result pictures
  std::string folderName;   // template folder name
  bool failed = false;      // no usable reply (both texts then empty), or out of memory
};

// What intake and the recognition runs need of the window-message side of Pagewright. The shell
// gives its own functions (shellHostLink in pagewright/ipc.h); tests give recorders.
struct HostLink {
  // Posts a notification to the host window; the result is ignored.
  std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)> PostNotify;
  // WM_GET_CONFIG and the host's reply.
  std::function<ConfigResult(int kind)> GetConfig;
  // The template of a paper key, as long as the host's download takes.
  std::function<FormatModelResult(std::string_view paperKey)> QueryFormatModel;
  // One result record to the host.
  std::function<CheckJobResult(std::string_view paperKey, std::string_view batchSeq, int quality,
                               std::string_view json)>
      WriteCheckJob;
  // Stops scanning (a scanner error).
  std::function<void()> cbExitScan;
  // Posts a message to Pagewright's own window (folder mode asks for its next picture so).
  std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)> PostSelf;
  // Window thread, while a queue it puts on is full: answers the messages sent to this thread
  // and tells whether to go on waiting (false once the shell ends or the host has gone).
  std::function<bool()> KeepWaiting;
};

// Judging of a sheet whose paper code was read: sides in scan order, the sheet number, the
// reference-answer text (always empty), the paper and student-number code readings, the sheet's
// scan-before-print record. Puts at most one message on saveFigChan.
using JudgeWithCodeFn = std::function<void(
    std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, const std::string& answer, const QrCodeInfo& paper,
    const QrCodeInfo& student, const std::shared_ptr<ScanBeforePrintInfo>& sPrintInfo, RunState& run)>;
// Judging of a sheet without a readable paper code, matched against the papers of the run.
using JudgeWithoutCodeFn = std::function<void(std::vector<SrcMatrixInfo>& sides, const std::string& answer,
                                              int64_t sheetNo, const QrCodeInfo& student,
                                              const std::shared_ptr<ScanBeforePrintInfo>& sPrintInfo, RunState& run)>;
// A network load: negative on failure. Each is called at most once per run.
using NetworkLoadFn = std::function<int(SystemParaInfo& para)>;
// The model of one paper key from its HwSaveDB and HwAxisDB entries; bands is the band count of
// its pictures' operations.
using ModelGenFn = std::function<ModelGenResult(SystemParaInfo& para, SystemConstantInfo& settings,
                                                const std::string& paperKey, int bands)>;

// The four hand-writing networks, by NetworkKind. Each defaults to "not loaded" (logged, -1).
struct NetworkLoads {
  NetworkLoads();
  NetworkLoadFn LoadDigitalNNPara;    // kDigitNet
  NetworkLoadFn LoadCharacterNNPara;  // kLetterNet
  NetworkLoadFn LoadHanziNNPara;      // kHanziNet
  NetworkLoadFn LoadEnglishNNPara;    // kEnglishNet
};

struct EntryPoints {
  EntryPoints();

  HostLink host;
  // What the runs share, made with the entry points; copies share it. Held by pointer so that a
  // task may keep it beyond the entry points it came with (the decode task does).
  std::shared_ptr<RunContext> context;

  // ---- Picture intake, on the window thread. ----
  // cbTransferredData: a packed DIB (id 0, dib holds dibBytes readable bytes), the end of a
  // batch (id 1) or a scanner error (id > 1); dib is null for an end. Returns 0.
  std::function<int(RunContext& context, const HostLink& host, int id, const uint8_t* dib, size_t dibBytes)>
      transferredData;
  // cbTransferredJpegData: one JPEG stream of n bytes. Returns 0.
  std::function<int(RunContext& context, const HostLink& host, size_t n, const uint8_t* bytes)> transferredJpegData;
  // Folder mode: reads the next picture file (one WM_TRANSFERRED_DATA).
  std::function<void(RunContext& context, const HostLink& host)> readFolderPicture;

  // ---- The recognition run: driverOp, one per batch, on its own task. ----
  std::function<void(const EntryPoints& entries)> recognitionRun;

  // ---- Judging, model building and networks, called by the run. ----
  JudgeWithCodeFn HwOpMain;
  JudgeWithoutCodeFn HwQrCodeExceptMain;
  ModelGenFn ModelGenMain;  // defaults to the real model building
  NetworkLoads networks;
  // Sheets a run judges side by side; 0 lets the run choose by the cores it may use.
  size_t sheetsInFlight = 0;

  // ---- Printer mode: cbMakePrinterOutput, the job text into the job folder; 0 or 1. ----
  std::function<int(const std::string& jobText, const std::string& jobFolder)> makePrinterOutput;
};

// WM_JUDGE_PROGRESS with the judging count so far (opCnt of the entry points' context); endFlag 1
// tells the host the run has ended.
void postJudgeProgress(const EntryPoints& e, intptr_t endFlag);

}  // namespace pw
