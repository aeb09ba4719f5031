// Character pictures to network input, and the digit, letter and Hanzi recognisers. A character
// picture is row-major bytes of ink darkness (0 = paper), width x height, sizes kept beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nn_records.h"
#include "queue.h"

namespace pw {

using CharPixels = std::vector<uint8_t>;

struct CharPicture {
  CharPixels pixels;
  int64_t width = 0;
  int64_t height = 0;
};

// The ink box centred in a square of zeros (odd pixel to the right or bottom). A picture without
// ink, or whose sizes do not match its bytes, gives a 1 x 1 blank square, which resizes to nothing.
CharPicture contentSearch(const CharPixels& pic, int64_t w, int64_t h);

// Resize to cw x ch, then centred in an ow x oh frame of zeros.
CharPicture sizeStandardizing(const CharPixels& pic, int64_t w, int64_t h, int64_t cw, int64_t ch, int64_t ow,
                              int64_t oh);
// The picture copied into an ow x oh frame of zeros at ((ow - w) / 2, (oh - h) / 2).
CharPixels standardizing(const CharPixels& pic, int64_t w, int64_t h, int64_t ow, int64_t oh);

struct ResizeResult {
  CharPixels pixels;
  float fw = 0;
  float fh = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// One band of the bilinear resize: destination rows [heightStart, heightEnd).
struct ResizeBandJob {
  uint8_t* dstMatrix = nullptr;
  const uint8_t* srcMatrix = nullptr;
  float x_zoom = 1;
  float y_zoom = 1;
  int32_t srcWidth = 0;
  int32_t srcHeight = 0;
  int32_t heightStart = 0;
  int32_t heightEnd = 0;
  int32_t width = 0;
};

// The resize always splits its rows into min(8, height) bands, whatever the processor count, so
// that its result (which depends on where each band restarts its row position) is fixed.
inline constexpr int kResizeBands = 8;

// Banded bilinear resize by x_zoom, y_zoom source pixels per destination pixel.
ResizeResult ResizeFloat(const CharPixels& pic, float width, float height, float x_zoom, float y_zoom);
// Runs one band and reports 1 on done.
void resizeCase(const ResizeBandJob& job, BoundedQueue<int>& done);
void resizeBandKernel(const ResizeBandJob& job);

// 255 above 128, else 0.
CharPixels binarization(const CharPixels& pic, int64_t w, int64_t h);
// Two-subiteration parallel thinning in place; border rows and columns are never changed.
void thinning(CharPixels& pic, int64_t w, int64_t h);
// out[i * w + j] = pic[j * h + i] / 255 - 0.3: for the square frame, the transposed picture.
std::vector<double> regularization(const CharPixels& pic, int64_t w, int64_t h);

// Tries every whole angle from -maxAngle to +maxAngle and keeps the rotation with the narrowest
// ink box relative to its height (lowest angle on ties). No ink: an empty 0 x 0 picture.
CharPicture skewCorrection(const CharPixels& pic, int64_t w, int64_t h, int maxAngle);
// Ink-box width / height; 10000 without ink.
float slopeValueCal(const CharPixels& pic, int64_t w, int64_t h);

struct RotateResult {
  CharPixels pixels;
  float width = 0;
  float height = 0;
};
// Forward bilinear spreading of every ink pixel onto the rotated frame.
RotateResult rotateFloat(float angle, const CharPixels& pic, float width, float height);
void calcRotatedSizeFloatAll(float width, float height, float angle, float& rw, float& rh);

// The 128 x 128 picture a recogniser hands to regularization. Pictures under 2 x 2, or whose
// bytes do not match their sizes, give the blank frame. The digit chain straightens and thins.
enum class CharNet { kDigit, kLetter, kHanzi };
CharPicture preparedPicture(CharNet net, const ShapeList& picDataRange, const CharPixels& pic, int64_t w, int64_t h);

// The recognisers: class probabilities in class order, empty when the network is not wholly
// loaded. The caller's picture is never changed.
std::vector<double> DigitalRecog(const DigitalRecNet& net, const CharPixels& pic, int64_t w, int64_t h);
std::vector<double> CharacterRecog(const CharacterRecNet& net, const CharPixels& pic, int64_t w, int64_t h);
std::vector<double> HanziRecog(const HanziRecNet& net, const CharPixels& pic, int64_t w, int64_t h);
std::vector<double> DigitalRecog(const std::shared_ptr<DigitalRecNet>& net, const CharPixels& pic, int64_t w,
                                 int64_t h);
std::vector<double> CharacterRecog(const std::shared_ptr<CharacterRecNet>& net, const CharPixels& pic, int64_t w,
                                   int64_t h);
std::vector<double> HanziRecog(const std::shared_ptr<HanziRecNet>& net, const CharPixels& pic, int64_t w, int64_t h);

}  // namespace pw
