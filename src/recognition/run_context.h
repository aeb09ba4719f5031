// What the recognition runs of a process share: the picture queues, the folder-mode settings,
// intake's counters, the judged count and the decode task, and (SheetContext, results'
// recog_run_state.h) what their sheets share with judging and the result-picture task. Every
// EntryPoints makes one and hands it down with itself (entry_points.h): the shell, intake, the
// runs and, through the run state, the judging reach it through what they are given, never
// through a global, so a test makes its own with its entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "picture_queues.h"
#include "recog_run_state.h"

namespace pw {

struct RunContext : SheetContext {
  // Made with the context and never closed: whoever holds the context (the entry points, the
  // decode task) keeps every queue a task may still wait on.
  PictureQueues pictureQueues;

  // ---- Folder mode (written by the shell before scanning starts, except scanFilenameIdx). ----
  std::wstring scanPath;     // picture folder; empty means the scanner is used
  int32_t scanStartIdx = 0;  // scan.ini start - 1 (0 when scan.ini was not read)
  // Next file index; -1 means folder reading has ended. Set by scan control, read and advanced by
  // the window thread.
  std::atomic<int32_t> scanFilenameIdx{0};
  std::wstring file_pattern;            // scan.ini pattern
  int32_t pattern_replace = 0;          // number of '*' in the pattern
  std::optional<size_t> scanImgExtPos;  // position of the pattern's last '.'
  int32_t scanImgExt = 0;               // 1 when the text after that '.' is a JPEG extension

  // ---- Intake, on the window thread only. ----
  // Pictures received (never reset) and the kind of the last one: 0 none yet, 1 JPEG, 2 DIB.
  int64_t receiveCnt = 0;
  int jpegBMPtype = 0;

  // Sheets handed to judging since the context was made; wParam of every WM_JUDGE_PROGRESS.
  std::atomic<int64_t> opCnt{0};

  // The decode task middleLayer runs once per context (intake.h), so that JPEG pictures keep
  // their order.
  std::once_flag middleLayerStarted;
};

}  // namespace pw
