// Picture intake: every page picture that reaches Pagewright (a packed DIB or a JPEG stream
// from driver's shared memory, or a numbered picture file in folder mode) becomes one
// SrcMatrixInfo on driverChan, in order, followed by one end marker per batch.
//
// The window thread calls cbTransferredData, cbTransferredJpegData and readFolderPicture; a DIB
// is converted there at once, a JPEG is only copied and goes through the decode task
// middleLayer, so that driver, waiting in its synchronous send, is released quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entry_points.h"
#include "picture_queues.h"
#include "run_context.h"
#include "types.h"

namespace pw {

// The queues and their records: picture_queues.h; the folder-mode settings and intake's counters:
// run_context.h. Every window-thread entry point reaches them only through the run context, and
// the host only through the host link, it is given.

// ---- DIB conversion ----

// Fields of a packed DIB's information header, checked against the bytes present.
struct DibLayout {
  int width = 0;
  int height = 0;        // absolute
  bool topDown = false;  // stored height was negative
  int bitsPerPixel = 0;
  size_t pixelOffset = 0;  // first pixel row, from the start of the DIB
  size_t stride = 0;       // bytes per stored row (bytes per pixel * width rounded up to 4)
  size_t colourTable = 0;  // 8 bits: where the colour table starts, from the start of the DIB
  size_t colours = 0;      // 8 bits: entries of the colour table (256 when the header names none)
};

// Reads and checks the header of a packed DIB of size bytes. pixelOffset, when given, is where
// the rows start (a BMP file's bfOffBits less the file header); otherwise they follow the
// header (biSize bytes) and its colour table. Returns an empty text when an 8- or 24-bit
// picture can be read whole from the buffer; "depth" when the picture is well formed but of
// another depth; else the reason it is refused.
std::string checkDib(const uint8_t* dib, size_t size, std::optional<size_t> pixelOffset, DibLayout& out);

// Band kernel: stored rows [rowStart, rowEnd) of a 24-bit DIB into the RGB colour array and the
// darkness matrix (top row first in both), counting darkness in hist (256 bins). Catches its
// own faults, so the picture's conversion still completes.
void extract24RGBCase(const uint8_t* rows, size_t stride, bool topDown, int width, int height, int rowStart, int rowEnd,
                      uint8_t* rgb, uint8_t* gray, int64_t* hist);

// Converts 24-bit pixel rows (stride bytes each, stored bottom-up unless topDown) in ten bands;
// the red-ink points are found in bands bands (the run context's band count).
SrcMatrixInfo decodeRGB(const uint8_t* rows, size_t stride, bool topDown, int width, int height, int bands);

// Converts 8-bit pixel rows (stride bytes each, stored bottom-up unless topDown) through their
// colour table of `colours` entries (blue, green, red, unused). Empty when a pixel names an entry
// past the table (logged). A table of greys alone makes a side without colour (NoColour): the
// scanner's greyscale setting.
SrcMatrixInfo decodePaletted(const uint8_t* table, size_t colours, const uint8_t* rows, size_t stride, bool topDown,
                             int width, int height, int bands);

// A packed DIB into its SrcMatrixInfo; empty for any depth but 8 and 24 bits and for a header
// that does not fit the bytes present (logged). Never reads outside [dib, dib + size).
SrcMatrixInfo ExtractRGB(const uint8_t* dib, size_t size, int bands, std::optional<size_t> pixelOffset = std::nullopt);

// ---- Window-thread entry points ----

// id 0: a DIB picture (dib, size); 1: end of the batch; above 1: a scanner error. Returns 0.
int cbTransferredData(RunContext& context, const HostLink& host, int id, const uint8_t* dib = nullptr, size_t size = 0,
                      std::optional<size_t> pixelOffset = std::nullopt);
// One JPEG stream of size bytes; the bytes are copied before the call returns. Returns 0.
int cbTransferredJpegData(RunContext& context, const HostLink& host, size_t size, const uint8_t* data);

// The decode task: JPEG streams from middleLayerChan to driverChan, markers passed on. Never
// returns.
void middleLayer(RunContext& context);
// Starts middleLayer on its own thread unless it runs already (one per context, so that JPEG
// pictures keep their order). The task keeps the context: it waits on its queues for ever.
void ensureMiddleLayer(const std::shared_ptr<RunContext>& context);

// ---- Folder mode ----

// File name of picture number n under the pattern (without the folder): each '*' one digit
// position, n right-aligned and padded with '0'; without '*' the number goes before the last
// '.' (or at the end). Nothing when n cannot be written into the pattern: more digits than the
// pattern has '*', or a negative number.
std::optional<std::wstring> folderPictureName(const std::wstring& pattern, int64_t n);

// On WM_TRANSFERRED_DATA in folder mode: reads the next picture file (scanPath, the pattern and
// scanFilenameIdx of the context) into intake, or ends the batch when there is no such file; after
// a picture it posts WM_TRANSFERRED_DATA (0, 0) to Pagewright's own window for the next one. A
// file that is there but cannot be read (no permission, a folder, larger than any side can be)
// is refused in its place, logged with the reason, as an empty side, and the batch goes on.
void readFolderPicture(RunContext& context, const HostLink& host);

}  // namespace pw
