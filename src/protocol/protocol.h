// The message protocol between Pagewright, its host window (the scan and print bridge) and the
// scanner host driver: message values, WM_COPYDATA kinds, window identities, the shared-memory
// name, command-line words, and the builders and parsers of every payload.
//
// One header for all three programs, so a value can never differ between sender and receiver.
// It needs nothing of the window layer: values are plain unsigned numbers that compare equal to
// the Win32 UINT / ULONG_PTR values they travel as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// ---- Private window messages (WM_APP is 0x8000). -------------------------------------------

inline constexpr unsigned kWmApp = 0x8000;

// Pagewright -> host, posted. wParam sheets handed to judging so far; lParam 0 progress, 1 end.
inline constexpr unsigned WM_JUDGE_PROGRESS = kWmApp + 800;  // 0x8320
// Pagewright -> host, posted. wParam pictures received / 2; lParam 0 progress, 1 batch ended.
inline constexpr unsigned WM_SCAN_PROGRESS = kWmApp + 801;  // 0x8321
// Pagewright -> host, sent. wParam reply-slot token; lParam request kind (0).
inline constexpr unsigned WM_GET_CONFIG = kWmApp + 901;  // 0x8385
// Host -> Pagewright, sent: scan another batch.
inline constexpr unsigned WM_NEXT_SCAN = kWmApp + 905;  // 0x8389
// Host -> Pagewright, sent: stop scanning.
inline constexpr unsigned WM_EXIT_SCAN = kWmApp + 906;  // 0x838A
// Pagewright (printer mode) -> host, posted. wParam 0 the PDF was written, 1 it failed.
inline constexpr unsigned WM_PRINTER_DONE = kWmApp + 907;  // 0x838B
// driver -> its host, sent (Pagewright posts it to itself in folder mode).
// wParam 0: a picture (lParam >= 200 a JPEG of lParam - 200 bytes, else a packed DIB);
// wParam non-zero: the end (lParam 0 batch ended, 1 scanner error).
inline constexpr unsigned WM_TRANSFERRED_DATA = kWmApp + 980;  // 0x83D4
// driver -> its host, sent once. wParam driver's window.
inline constexpr unsigned WM_DRIVER_HWND = kWmApp + 981;  // 0x83D5
// Pagewright -> driver, sent: enable the source for another batch.
inline constexpr unsigned WM_NEXT_ACQUIRE = kWmApp + 982;  // 0x83D6
// Pagewright -> driver (stop and end) and Pagewright -> host (scanning is over), sent.
inline constexpr unsigned WM_STOP_ACQUIRE = kWmApp + 983;  // 0x83D7

// ---- WM_COPYDATA kinds (dwData). ------------------------------------------------------------

// Host -> Pagewright: the configuration JSON (UTF-8), answering WM_GET_CONFIG.
inline constexpr unsigned COPYDATA_CONFIG_REPLY = kWmApp + 901;  // 0x8385
// Pagewright -> host: the paper uuid (the paper key less its last character), UTF-8.
inline constexpr unsigned COPYDATA_QUERY_FORMAT_MODEL = kWmApp + 902;  // 0x8386
// Host -> Pagewright: batch number, "\n", template folder name (host's 8-bit code page).
inline constexpr unsigned COPYDATA_FORMAT_MODEL_REPLY = kWmApp + 902;  // 0x8386
// Pagewright -> host: paper key, batch sequence name, quality, result JSON, joined by "\n".
inline constexpr unsigned COPYDATA_WRITE_CHECK_JOB = kWmApp + 904;  // 0x8388

// WM_TRANSFERRED_DATA details.
inline constexpr long kJpegLParamOffset = 200;    // lParam of a JPEG picture: byte count + 200
inline constexpr long kTransferEndOfBatch = 0;    // lParam with wParam 1
inline constexpr long kTransferScannerError = 1;  // lParam with wParam 1

// ---- Window identities, timers, shared memory. ----------------------------------------------

// Pagewright's hidden message window: class and title are the same text.
inline constexpr const char* kWorkerWindowClass = "56E18397-4413-49EA-9BEA-46B65481D7E3";
inline constexpr const wchar_t* kWorkerWindowClassW = L"56E18397-4413-49EA-9BEA-46B65481D7E3";
// The bridge's message window for Pagewright (found by title alone).
inline constexpr const char* kHostWindowTitle = "E72E449A_E0A3_4D86_ADFD_DECA8276CCAD";
inline constexpr const wchar_t* kHostWindowTitleW = L"E72E449A_E0A3_4D86_ADFD_DECA8276CCAD";
// driver's hidden window.
inline constexpr const char* kDriverWindowClass = "DRIVER_TWAIN_INTERNAL_WINDOW_E6B44767-AAD2-4AE6-9D7D-DB8B3518A047";
inline constexpr const wchar_t* kDriverWindowClassW =
    L"DRIVER_TWAIN_INTERNAL_WINDOW_E6B44767-AAD2-4AE6-9D7D-DB8B3518A047";
inline constexpr const char* kDriverWindowTitle = "Twain Window";
inline constexpr const wchar_t* kDriverWindowTitleW = L"Twain Window";

// Timer with which Pagewright watches its host window, and driver its host.
inline constexpr unsigned kWorkerHostTimerId = 7011;
inline constexpr unsigned kDriverHostTimerId = 7788;
inline constexpr unsigned kHostTimerPeriodMs = 1000;

// Pages from driver to its host; only driver creates and grows it. No header.
inline constexpr const char* kSharedMemoryName = "GlobalShareMemoryTransferredDataQV";

// ---- Command lines and job files. ------------------------------------------------------------

inline constexpr const char* kScanModeArg = "-scan";
inline constexpr const char* kPrinterModeArg = "-printer";
inline constexpr const char* kDriverStartArg = "-start";
inline constexpr const char* kWorkerProgram = "Pagewright";
inline constexpr const char* kDriverProgram = "driver";
inline constexpr const char* kPrintJobFile = "data.zip";
inline constexpr const char* kPrintOutputFile = "output.pdf";
inline constexpr const char* kPrintFolderName = "cadrel_printer";

// Window handles travel on command lines in lower-case hexadecimal without prefix or zeros.
std::string formatHwndHex(uint32_t hwnd);
// Reads a handle as scanf "%x" does for a handle: optional blanks, optional "0x"/"0X", hex digits
// in either case; the rest is ignored. Nothing when no digit is there, for a sign, or when the
// value exceeds 32 bits.
std::optional<uint32_t> parseHwndHex(std::string_view text);

// ---- Payloads. ---------------------------------------------------------------------------------

// Text as a C string would see it: cut at the first zero byte.
std::string_view upToZero(std::string_view s);

// A paper uuid (a string of decimal digits), or a paper key (the uuid and its section digit),
// fit to name a template folder or a request: 1 to 64 ASCII digits, room for every uuid the web
// service takes (at most 30). Every C++ check of a paper id, worker and desktop, is this one.
bool isPaperId(std::string_view text);

// COPYDATA_QUERY_FORMAT_MODEL: the paper key less its last byte; nothing for a key shorter
// than 2 bytes (no request is made then).
std::optional<std::string> buildFormatModelRequest(std::string_view paperKey);

// COPYDATA_FORMAT_MODEL_REPLY as the host builds it: batch number, "\n", folder name.
std::string buildFormatModelReply(std::string_view batchNumber, std::string_view folderName);

struct FormatModelReply {
  std::string batchNumber;  // batch prefix of the paper's result pictures
  std::string folderName;   // template / job folder name below the configured roots
};
// Splits a template reply at its first "\n" (the reply is taken up to a zero byte). Both parts
// become parts of file paths, so both must be plain names: not empty, not ".", no '/', '\' or "..", and
// the batch number only of [0-9a-f-]. Anything else is no reply: nothing.
std::optional<FormatModelReply> parseFormatModelReply(std::string_view payload);
bool isPlainFolderName(std::string_view name);
bool isBatchNumber(std::string_view text);

// COPYDATA_WRITE_CHECK_JOB: the four texts, each up to a zero byte, joined by single "\n";
// quality in decimal (with '-' when negative).
std::string buildWriteCheckJob(std::string_view paperKey, std::string_view batchSeq, long long quality,
                               std::string_view resultJson);

struct CheckJobRecord {
  std::string paperUuid;  // the paper key less its last character
  int section = 0;        // that last character as a digit, 0 when it is none
  std::string batchSeq;
  int recogQuality = 0;  // 0 when the field is not a decimal number
  std::string resultJson;
};
// Splits a result record as the host does: the first field less its last character is the paper
// uuid, that character the section; then batch sequence name, quality and the rest as JSON.
// Nothing for an empty record, an empty first field, or a record with fewer than three "\n".
std::optional<CheckJobRecord> parseWriteCheckJob(std::string_view payload);

// A sheet that Pagewright could not judge is still reported, as a result record of quality 0
// whose result JSON is an empty result and whose batch sequence name is this one: it names the
// sheet by its number in the batch and no picture (none is written for such a sheet).
std::string unjudgedBatchSeq(int64_t sheetNo);
// The sheet number of such a name; nothing for any other batch sequence name.
std::optional<int64_t> unjudgedSheetNo(std::string_view batchSeq);

// ---- WM_TRANSFERRED_DATA and the shared memory. ----------------------------------------------

enum class TransferKind { Dib, Jpeg, EndOfBatch, ScannerError };
struct Transfer {
  TransferKind kind = TransferKind::Dib;
  size_t jpegBytes = 0;  // for Jpeg: lParam - 200
  long endCode = 0;      // for an end: lParam as sent
};
// What a WM_TRANSFERRED_DATA names. lParam is taken as a signed 32-bit value (the sender may be a
// 32-bit program). An end with an lParam other than 0 counts as a scanner error.
Transfer classifyTransfer(uintptr_t wParam, intptr_t lParam);
// lParam of a JPEG picture of n bytes; nothing when it does not fit a signed 32-bit value.
std::optional<long> jpegLParam(size_t n);

// Size in bytes of a packed DIB from its information header, as driver, Pagewright and the
// bridge measure it: the header's own size (biSize), the colour table (biClrUsed entries, or
// 2^bits when that is 0 and bits <= 8), the three masks of BI_BITFIELDS after a 40-byte header,
// and |height| rows of ((bits * width + 31) / 32) * 4 bytes. Nothing when fewer than 40 bytes
// are available, for a width of 0 or less, a side over 32767, an unknown bit count or a
// compressed DIB.
std::optional<size_t> packedDibSize(const uint8_t* header, size_t available);

// ---- The Word editor bridge (Draftloom) and the Word add-in. ----------------------------------

// Add-in <-> Draftloom, sent. From the add-in: wParam 0 asks for the paper information; wParam 1
// or 2 reports an event whose lParam is 0 (submitted), 1 or 2 (editing ended). From Draftloom:
// free notification (wParam and lParam from QML).
inline constexpr unsigned WM_ADDIN_NOTIFY = kWmApp + 600;  // 0x8258
// Draftloom -> add-in, sent, wParam 1, lParam 0: close before another document is opened.
inline constexpr unsigned WM_ADDIN_CLOSE = kWmApp + 601;  // 0x8259
// wParam of the events as Draftloom re-posts them to its own window (event 1 and event 2).
inline constexpr unsigned kAddinEventRepost1 = 8888;
inline constexpr unsigned kAddinEventRepost2 = 8889;
// Draftloom -> add-in: the paper information JSON as UTF-16 code units, no terminating zero.
inline constexpr unsigned COPYDATA_PAPER_INFO = 1;

// Draftloom's hidden message window: class and title are the same text.
inline constexpr const char* kDraftloomWindowClass = "6E4C0B34-27A4-47AD-B7A3-ED96FE45EF72";
inline constexpr const wchar_t* kDraftloomWindowClassW = L"6E4C0B34-27A4-47AD-B7A3-ED96FE45EF72";
// The add-in's window, found by its title alone.
inline constexpr const char* kAddinWindowTitle = "5ABFD50D_31BC_4654_9542_7D7A5C22146E";
inline constexpr const wchar_t* kAddinWindowTitleW = L"5ABFD50D_31BC_4654_9542_7D7A5C22146E";
// Installer component code of the Word program.
inline constexpr const wchar_t* kWordComponentCodeW = L"{C0AC079D-A84B-4CBD-8DBA-F1BB44146899}";

}  // namespace pw
