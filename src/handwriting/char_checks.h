// Character checks: the cleaning of one character picture and the sign, digit, letter and Hanzi
// checks that ask a recogniser whether the picture shows the expected character.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "char_recog.h"
#include "nn_records.h"

namespace pw {

struct SystemConstantInfo;

// The recognisers as the checks reach them: the network runs by default, scripted probabilities
// in tests. Each takes the run's networks, the picture and its width and height, and returns the
// class probabilities (empty: the network is not loaded).
using RecogniserFn = std::function<std::vector<double>(const NetworkStore&, const CharPixels&, int64_t, int64_t)>;
struct RecogniserTable {
  RecogniserFn digit;
  RecogniserFn letter;
  RecogniserFn hanzi;
  RecogniserFn english;  // the 780 word scores
};
// DigitalRecog, CharacterRecog, HanziRecog and EnglishRecog over the run's networks.
const RecogniserTable& networkRecognisers();

// Cleans pic in place (faint pixels, then everything under the cut level that keeps 95 % of the
// ink's mass). Mode 1 stops there and returns pic itself. Any other mode keeps the ink around the
// centre of mass up to ratio of the kept mass, plus every stroke running out of it, and returns
// that in fresh (all zero when no ink is left). size is [width, height]; a size that does not
// match the bytes leaves pic alone and returns an empty fresh.
CharPixels& gridFilter(CharPixels& pic, const std::vector<int64_t>& size, int mode, float ratio, CharPixels& fresh);

// Ink level: the darkest level above which 80 % of the ink lies, by pixel count or by mass.
int inkLevelByCount(const CharPixels& pic);
int inkLevelByMass(const CharPixels& pic);
// Maps the ink level to 128 when it lies below; level 0 leaves the picture.
void stretchInk(CharPixels& pic, int level);

// Why a cleaned box picture is not one written character, or "" when it may be one: ink over
// most of the box, one solid block of ink over a good part of it, ink reaching far along every
// side of it, or ink broken into the many specks and holes of noise. The checks ask it before any recogniser, whose
// answer on such a picture means nothing: a blot, a box painted over or a smudge of noise passes no check. It looks at
// the picture alone, never at a network.
std::string notOneCharacter(const CharPixels& cleaned, int64_t w, int64_t h);
// The same for a box picture as it was cut: paint (most of the box, a solid block) is looked for
// on the box as cut, faint pixels aside, and then everything on the box cleaned as the check of
// net would clean it (signs as Hanzi).
std::string notOneCharacter(CharNet net, const CharPixels& pic, int64_t w, int64_t h);

// What a check does to its picture before recognising it: the net's cleaning, ink level and
// stretch (letters in mode 0). Returns the cleaned picture.
CharPixels cleanForCheck(CharNet net, const CharPixels& pic, int64_t w, int64_t h);

bool signJudge(const std::string& expected, const CharPixels& pic, const std::vector<int64_t>& size,
               const NetworkStore& para, const SystemConstantInfo& constant,
               const RecogniserTable& rec = networkRecognisers());
bool digitalJudge(const std::string& question, const std::string& expected, CharPixels& pic,
                  const std::vector<int64_t>& size, const NetworkStore& para, const SystemConstantInfo& constant,
                  const RecogniserTable& rec = networkRecognisers());
bool characterJudge(const std::string& question, const std::string& expected, CharPixels& pic,
                    const std::vector<int64_t>& size, const NetworkStore& para, const SystemConstantInfo& constant,
                    const RecogniserTable& rec = networkRecognisers());
bool hanziJudge(const std::string& question, const std::string& expected, CharPixels& pic,
                const std::vector<int64_t>& size, const NetworkStore& para, const SystemConstantInfo& constant,
                const RecogniserTable& rec = networkRecognisers());

// The argmax rule of the checks: first index wins ties, best starts at 0.0 at index 0.
size_t argmaxFirst(const std::vector<double>& v, size_t count);

}  // namespace pw
