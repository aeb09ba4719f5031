// Pagewright's process shell: command line, scan mode with its hidden window and message loop,
// printer mode, and the end of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entry_points.h"
#include "protocol.h"

namespace pw {

// The whole process: reads the command line and runs scan or printer mode with the entry points
// given, handed on with the shell's own host link; hostCheckPeriodMs is the period of the shell's
// look for its host (tests lengthen it). The shell state it makes lives to the end of the process,
// as every task it starts may. Returns 0.
int RunApp(const EntryPoints& entries, unsigned hostCheckPeriodMs = kHostTimerPeriodMs);

// Called first in main: starts the program once more (same path, arguments and process) with the
// heap asking the kernel for transparent huge pages, unless that was asked for already. When the
// start fails, the process goes on as it is.
void startWithHugePages(char** argv);

// Ends the process with flushed output and without running static destructors, which could
// pull shared state from under tasks that are still running.
[[noreturn]] void endProcess(int code);

// What a scan.ini file-name pattern says about the picture files.
struct FilePattern {
  int32_t replace = 0;           // number of '*' (digit positions)
  std::optional<size_t> extPos;  // position of the last '.'
  int32_t isJpeg = 0;            // 1 when the text after the last '.' is "jpg" or "jpeg"
};
FilePattern analysePattern(std::wstring_view pattern);

// Folder of a program path: everything before its last '/' or '\'.
std::wstring folderOf(std::wstring_view path);

// How long the end of scan mode waits for driver to end after telling it to stop, before it
// ends driver itself.
inline constexpr unsigned kDriverStopWaitMs = 3000;

}  // namespace pw
