// Whole-page filtering, cropping and normalisation of darkness matrices and red masks.
// Operations return 0, or -1 (outputs left empty) when the sizes they are given do not
// fit the buffers; they never read outside a buffer.
#pragma once

#include <cstdint>

#include "types.h"

namespace pw {

// Red mask of a side from its red-ink points, then the isolated-pixel filter over both
// the darkness matrix and the mask.
int imageBuildAndFilter(const SrcMatrixInfo& side, GrayMatrix& grayOut, RedMatrix& redOut, PageSize& sizeOut,
                        int bands);

// Columns [startX, endX) of every row of both matrices; needs 0 <= startX <= endX <= width.
int matrixCutMain(const GrayMatrix& gray, const RedMatrix& red, int width, int height, int startX, int endX,
                  GrayMatrix& grayOut, RedMatrix& redOut, int bands);

// Takes cut columns off the left (side 1) or the right (any other side) of a page.
int pageChangeSize(const GrayMatrix& gray, const RedMatrix& red, PageSize size, int cut, int side, GrayMatrix& grayOut,
                   RedMatrix& redOut, PageSize& sizeOut, int bands);

// 0/1 ink map: 1 within one pixel of an inner pixel darker than 50.
int pageNormalization(const GrayMatrix& gray, int width, int height, GrayMatrix& out, int bands);

// True when at most 20 of the page's bytes are non-zero. Only bytes present are counted.
bool whitePaperCheck(const GrayMatrix& matrix, PageSize size);

// Band kernels (rows [heightStart, heightEnd); outputs zero-filled beforehand).
void imgFilterCase(uint8_t* srcMatrixFiltered, const uint8_t* srcGrayMatrix, int heightStart, int heightEnd, int width);
void matrixCutCase(uint8_t* grayMatrixOut, uint8_t* redMatrixOut, const uint8_t* grayMatrix, const uint8_t* redMatrix,
                   int heightStart, int heightEnd, int frontWidth, int startX, int endX);
// The ink map's rows [heightStart, heightEnd) of a page height rows tall, every byte written
// (no zero fill needed); each row depends on the rows around it alone, so bands may be any.
void pageNormalizationCase(uint8_t* out, const uint8_t* in, int heightStart, int heightEnd, int width, int height);

}  // namespace pw
