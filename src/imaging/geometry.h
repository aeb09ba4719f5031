// Resizing, turning and point recovery. x grows to the right, y downwards; a W x H picture
// has its centre at ((W - 1)/2, (H - 1)/2); a positive angle (degrees) turns clockwise on
// screen. Geometry is in 32-bit floats; whole sizes are float sizes + 0.5, truncated.
// Matrix operations return 0, or -1 (outputs empty) when their sizes do not fit the
// buffers or exceed 32767 px a side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "types.h"

namespace pw {

// Sine and cosine of an angle in degrees, computed in 64 bits and narrowed to 32.
void sincosf32(float degrees, float& sinOut, float& cosOut);

// Size of the bounding box of a w x h picture turned by a (not rounded).
PageSize calcRotatedSizeFloatAll(float w, float h, float a);

// Turns the (x, y) pairs of a w x h picture into the picture turned by a; an odd last
// value is dropped.
std::vector<float> rotatePointsFloat(float a, float w, float h, const std::vector<float>& points);

// The first point's x turned by |a| and its y turned by -|a|. -1 without a whole point.
int pointRotateAxis(float a, float w, float h, const std::vector<float>& points, float& x, float& y);

// Maps the first point of a w1 x h1 page, made by turning a w0 x h0 page by a, back into
// the w0 x h0 page; the other points are only turned back.
std::vector<float> pointRecovery(float w0, float h0, float w1, float h1, float a, const std::vector<float>& points);

// Turns integer points of a w x h page into the turned page (the points must lie within
// 0..floor(w), 0..floor(h)). -1 when a point lies outside or a result leaves 16 bits.
int rotateImage(float a, float w, float h, const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                std::vector<int16_t>& xsOut, std::vector<int16_t>& ysOut, PageSize& turned);

// The running sums 0, c, 2c, ... and 0, s, 2s, ... of one turn's cosine and sine, added up one
// step at a time as rotateImage adds them. A model turns thousands of small point sets by the
// same few angles; one table per angle, long enough for the largest set, serves all of them
// with the very sums each call would have built.
struct TurnSums {
  float a = 0, s = 0, c = 0;
  std::vector<float> sumC, sumS;  // entries 0 .. reach
  int reach() const { return static_cast<int>(sumC.size()) - 1; }
};
TurnSums makeTurnSums(float a, int reach);

// rotateImage of n points with sums made for its angle (sums.a == a): writes the turned
// points to xsOut and ysOut (n each; unchanged up to the failing point on failure). Sums that
// reach less than the page builds its own.
int rotateImage(const TurnSums& sums, float w, float h, const uint16_t* xs, const uint16_t* ys, size_t n,
                int16_t* xsOut, int16_t* ysOut, PageSize& turned);

// Scales a matrix by 1/rx across and 1/ry down with the bilinear rule; the output has the
// float size (w/rx, h/ry) and the whole size (outW, outH).
int ResizeFloat(const GrayMatrix& m, PageSize size, float rx, float ry, GrayMatrix& out, PageSize& outSize, int& outW,
                int& outH, int bands);

// ResizeFloat on the darkness matrix and red mask of every page of a sheet.
int pageResize(const PageSet& pages, float rx, float ry, PageSet& out, int bands);

// Turns a darkness matrix by a about its centre (bilinear); turned is the new float size.
int rotateFloat(float a, const GrayMatrix& m, float w, float h, GrayMatrix& out, PageSize& turned, int bands);

// What rotateFloat would check and give as the turned size, without turning: 0 and the size,
// or -1 where rotateFloat fails.
int rotatedSize(float a, size_t bytes, float w, float h, PageSize& turned);

// Turns a red mask forward without interpolation, so that values stay 0 or 255.
int rotateRedFloat(float a, const RedMatrix& mask, float w, float h, RedMatrix& out, PageSize& turned);

// Exact quarter turns of a w x h matrix. rotate90 and rotateR90 give an h-wide, w-tall
// matrix; the caller swaps the page's width and height.
int rotate180(const GrayMatrix& in, int w, int h, GrayMatrix& out, int bands);
int rotate90(const GrayMatrix& in, int w, int h, GrayMatrix& out, int bands);   // counter-clockwise
int rotateR90(const GrayMatrix& in, int w, int h, GrayMatrix& out, int bands);  // clockwise

// Maps a point of a processed page back to source-picture pixels by undoing the page's
// logged steps from the last to the first. -1 when the result is no pixel position (a
// zero scale factor, for instance).
int pointRecover(float x, float y, const std::map<int, int64_t>& modes, const std::map<int, std::vector<float>>& params,
                 int64_t& xOut, int64_t& yOut);

// Euclidean distance: squares summed in 32 bits, root taken in 64.
float distance(float x1, float y1, float x2, float y2);

// Band kernels; outputs are zero-filled beforehand and each call writes only its rows.
void resizeCase(uint8_t* dstMatrix, const uint8_t* srcMatrix, float x_zoom, float y_zoom, int srcWidth, int srcHeight,
                int heightStart, int heightEnd, int width);
void rotateCase(uint8_t* dstMatrix, const uint8_t* srcMatrix, float asin, float acos, float widthIn, float heightIn,
                float widthOut, float heightOut, int srcXLen, int srcYLen, int width, int height, int heightStart,
                int heightEnd);
void rotate180Case(uint8_t* out, const uint8_t* in, int firstRow, int endRow, int width, int height);
void rotate90Case(uint8_t* out, const uint8_t* in, int firstRow, int endRow, int inHeight, int inWidth);
void rotateR90Case(uint8_t* out, const uint8_t* in, int firstRow, int endRow, int inHeight, int inWidth);

}  // namespace pw
