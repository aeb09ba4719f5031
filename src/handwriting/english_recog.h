// English-word recognition: the written word cut out of its answer area, padded to 4 : 1,
// scaled into the network's 128 x 32 frame and passed through the English network, whose 780
// scores say which letters each part of the word holds. The word code gives the same layout
// for an accepted word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "char_recog.h"
#include "nn_records.h"

namespace pw {

// Scores (and flags) of the word attribute vector: levels 1 to 5, level p split into p parts of
// 52 letters ("a".."z", then "A".."Z").
inline constexpr int kWordCodeSize = 780;
inline constexpr int kWordBlock = 52;

// Positions of the strongest run of values above 0 (the first of equally heavy runs);
// [0, len - 1] when no value is above 0; empty for an empty list.
std::vector<int64_t> maxRegionSearch(const std::vector<int64_t>& v);

// Cuts the written word out of pic (w x h). Blanks the rows around the written line in pic,
// so callers pass their own copy. The cut never reads outside the picture.
CharPicture contentSearch2(CharPixels& pic, int64_t w, int64_t h);

// Pads the picture with blank rows or columns to the aspect 4 : 1.
CharPicture contentAdjust(const CharPixels& pic, int64_t w, int64_t h);

// Maps the level below which 80 % of the ink's mass lies to 128, in place.
void equilibrium(CharPixels& pic, int64_t w, int64_t h);

// The picture column by column (element x * h + y), values unscaled; extents (h, w).
struct NetworkInput {
  std::vector<double> values;
  int64_t h = 0;
  int64_t w = 0;
};
NetworkInput regularization2(const CharPixels& pic, int64_t w, int64_t h);

// The prepared 128 x 32 picture (frame and content from the record's PicData_range, the usual
// 128 x 32 when the record is missing or has none). The caller's picture is not changed.
CharPicture EnglishExtract(const EnglishRecNet* net, const CharPixels& pic, int64_t w, int64_t h);
// The 780 scores; empty when the network is not wholly loaded. The caller's picture is not changed.
std::vector<double> EnglishRecog(const EnglishRecNet& net, const CharPixels& pic, int64_t w, int64_t h);
std::vector<double> EnglishRecog(const std::shared_ptr<EnglishRecNet>& net, const CharPixels& pic, int64_t w,
                                 int64_t h);

// The p * 52 flags of level p of the word, and the word's length in bytes.
struct WordLevel {
  std::vector<uint8_t> flags;
  int64_t length = 0;
};
WordLevel UnigramPartition(const std::string& word, int p);

// The word code (780 flags) and the number of flags set; mode -1 only, any other mode gives an
// empty code and 0.
struct WordCode {
  std::vector<uint8_t> flags;
  int64_t N = 0;
};
WordCode Unigram(const std::string& word, int mode);

}  // namespace pw
