// sheetgen: writes a synthetic answer sheet's template folder, scanned sides and ground
// truth. See tools/README.md.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sheetgen.h"

namespace {

using pw::sheetgen::Options;
using pw::sheetgen::Span;
using pw::sheetgen::StudentMode;

// Goes to stdout for --help and to stderr when an option is unknown, a value is missing or --out
// was not given. The defaults named here are only text; the ones in force come from Options, so
// change both together.
const char kUsage[] =
    "usage: sheetgen --out DIR [options]\n"
    "  --seed N              sheets and template drawn from this seed (default 1)\n"
    "  --sheets N            number of sheets (default 4)\n"
    "  --pages 1|2|4         model pages: one A4 side, A4 front and back, two A3 sides (default 2)\n"
    "  --sections N          sections 0..N-1, sheets assigned in turn (default 1)\n"
    "  --model-dpi 100|200   model page resolution (default 100)\n"
    "  --variant200          also write page 0 at 200 dpi and set picture_dpi 200\n"
    "  --model-ext EXT       .png (default) or .Jpeg .jpg .jpeg .Jpg\n"
    "  --scale-x A[:B]       print scale across, drawn per sheet from [A, B] (default 1)\n"
    "  --scale-y A[:B]       print scale along (default 1)\n"
    "  --skew A[:B]          degrees, clockwise positive (default 0)\n"
    "  --shift-x A[:B]       scan pixels (default 0)\n"
    "  --shift-y A[:B]\n"
    "  --turn LIST           quarter turns of the code side to draw from, e.g. 0,180 (default 0)\n"
    "  --code-side LIST      0: code side scanned first, 1: second (default 0)\n"
    "  --damaged LIST        sheet numbers whose paper code is damaged\n"
    "  --absent LIST         sheet numbers whose absence box is filled\n"
    "  --tint R,G,B          paper colour (default 255,255,255)\n"
    "  --noise SIGMA         grey noise deviation (default 0)\n"
    "  --format bmp|jpg      scanned sides (default bmp)\n"
    "  --jpeg-quality Q      (default 90)\n"
    "  --judge-types LIST    from 0,1,2,3,4,5,9,10,11,12,13 (default 0,1,2,3,4,5,9)\n"
    "  --per-type N|LIST     questions per judge type, or one count for each type listed (default 1)\n"
    "  --student bubbles|code|both   how the student number is given (default bubbles)\n"
    "  --student-digits N    (default 8)\n"
    "  --no-red-marks        no red marks on score cells (ticks, dots, praise ticks)\n"
    "  --uuid DIGITS         17 to 23 digits (default drawn from the seed)\n"
    "  --digit-nnpara DIR    write the hand-built digit parameter set into DIR/nnPara/\n"
    "  --glyphs lattice|natural  how students write fill-in characters and English words (default\n"
    "                        lattice: the occupancy networks' glyphs and glyph words; natural: pen-path\n"
    "                        digits and letters only, and held-out words of the English vocabulary\n"
    "                        joined in the pen-path hand)\n"
    "  --hanzi-strokes FILE  with --glyphs natural: stroke medians (hanzi-medians.json of\n"
    "                        tools/train/hanzi.py); answers then also hold Chinese characters\n";

// Accepts the text only if all of it is one number, so "12x" and an empty text fail. v may be
// written even on failure, so callers must look at the result first.
bool parseInt(std::string_view s, long long& v) {
  if (s.empty()) return false;
  // strtoll needs a terminating null, which a string_view does not promise, hence the copy.
  std::string t(s);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  v = std::strtoll(t.c_str(), &end, 10);
  return errno == 0 && end == t.c_str() + t.size();
}

bool parseDouble(std::string_view s, double& v) {
  if (s.empty()) return false;
  std::string t(s);
  char* end = nullptr;
  errno = 0;
  v = std::strtod(t.c_str(), &end);
  // strtod also reads "inf" and "nan" without an error, so finiteness is tested separately.
  return errno == 0 && end == t.c_str() + t.size() && std::isfinite(v);
}

// One number stands for both ends: "1" gives lo = hi = 1, while "0.98:1.02" gives the two. An
// empty half as in "1:" fails, and so does a second colon, because "2:3" is not a number.
bool parseSpan(std::string_view s, Span& span) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    if (!parseDouble(s, span.lo)) return false;
    span.hi = span.lo;
    return true;
  }
  return parseDouble(s.substr(0, colon), span.lo) && parseDouble(s.substr(colon + 1), span.hi);
}

bool parseList(std::string_view s, std::vector<int>& out) {
  out.clear();
  size_t from = 0;
  // The test is <= so that an empty piece after a last comma is still looked at and rejected, as
  // is an empty list. For "0,180" from goes 0, 2, 6 and the loop ends, 6 being past the length of
  // 5.
  while (from <= s.size()) {
    size_t comma = s.find(',', from);
    if (comma == std::string_view::npos) comma = s.size();
    long long v = 0;
    // The limits of a million either way keep the cast to int below within range, even where long
    // long is wider.
    if (!parseInt(s.substr(from, comma - from), v) || v < -1000000 || v > 1000000) return false;
    out.push_back(static_cast<int>(v));
    from = comma + 1;
  }
  return true;
}

// Checks form and size only, and leaves v as it was on failure. Whether the number suits its
// option, such as 1, 2 or 4 pages, is not decided here.
bool parseSmallInt(std::string_view s, int& v) {
  long long x = 0;
  if (!parseInt(s, x) || x < -1000000 || x > 1000000) return false;
  v = static_cast<int>(x);
  return true;
}

}  // namespace

// Fills Options from the arguments in order, then hands them to generate. Exit codes: 0 for
// success or help, 2 for a wrong command line, 1 when generating fails. A single-valued option
// given twice keeps its last value.
int main(int argc, char** argv) {
  Options o;
  std::string out;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Options without a value must be handled before the check for a following argument; otherwise
    // they could not stand last on the line.
    if (a == "--variant200") {
      o.variant200 = true;
      continue;
    }
    if (a == "--no-red-marks") {
      o.redMarks = false;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "sheetgen: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    // Takes the next argument whatever it looks like, so negative numbers such as "--skew -1"
    // work. Advancing i here keeps the loop from reading the value as an option.
    const std::string& v = args[++i];
    bool ok = true;
    long long n = 0;
    if (a == "--out") {
      out = v;
    } else if (a == "--seed") {
      // Parsed as a signed number, so seeds end at the largest long long. A negative one is cast
      // in the next line, but the check after the chain returns before it is used.
      ok = parseInt(v, n) && n >= 0;
      o.seed = static_cast<uint64_t>(n);
    } else if (a == "--sheets") {
      ok = parseSmallInt(v, o.sheets);
    } else if (a == "--pages") {
      ok = parseSmallInt(v, o.pages);
    } else if (a == "--sections") {
      ok = parseSmallInt(v, o.sections);
    } else if (a == "--model-dpi") {
      ok = parseSmallInt(v, o.modelDpi);
    } else if (a == "--model-ext") {
      o.modelExt = v;
    } else if (a == "--scale-x") {
      ok = parseSpan(v, o.scaleX);
    } else if (a == "--scale-y") {
      ok = parseSpan(v, o.scaleY);
    } else if (a == "--skew") {
      ok = parseSpan(v, o.skew);
    } else if (a == "--shift-x") {
      ok = parseSpan(v, o.shiftX);
    } else if (a == "--shift-y") {
      ok = parseSpan(v, o.shiftY);
    } else if (a == "--turn") {
      ok = parseList(v, o.turns);
    } else if (a == "--code-side") {
      ok = parseList(v, o.codeSides);
    } else if (a == "--damaged") {
      ok = parseList(v, o.damaged);
    } else if (a == "--absent") {
      ok = parseList(v, o.absent);
    } else if (a == "--tint") {
      std::vector<int> rgb;
      ok = parseList(v, rgb) && rgb.size() == 3;
      // ok is carried along, so a value in range cannot undo an earlier failure.
      for (int c : rgb) ok = ok && c >= 0 && c <= 255;
      // Cast only after the range check, because uint8_t would wrap 256 round to 0.
      if (ok) o.tint = {static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2])};
    } else if (a == "--noise") {
      ok = parseDouble(v, o.noise);
    } else if (a == "--format") {
      ok = v == "bmp" || v == "jpg";
      // Any text but "jpg" sets false here, which does no harm for a bad value because ok then
      // ends the run.
      o.jpegScans = v == "jpg";
    } else if (a == "--jpeg-quality") {
      ok = parseSmallInt(v, o.jpegQuality);
    } else if (a == "--judge-types") {
      ok = parseList(v, o.judgeTypes);
    } else if (a == "--per-type") {
      std::vector<int> counts;
      ok = parseList(v, counts);
      // "2" sets one count for all judge types, "2,1,3" a count for each type listed. A list that
      // failed to parse also lands in the else branch, but the run ends before it is used.
      if (ok && counts.size() == 1)
        o.perType = counts[0];
      else
        o.perTypeEach = counts;
    } else if (a == "--student") {
      ok = v == "bubbles" || v == "code" || v == "both";
      // Unknown text falls through to kBubbles, so ok has to be set first for the mistake to be
      // reported.
      o.student = v == "code" ? StudentMode::kCode : v == "both" ? StudentMode::kBoth : StudentMode::kBubbles;
    } else if (a == "--student-digits") {
      ok = parseSmallInt(v, o.studentDigits);
    } else if (a == "--uuid") {
      // Kept as text: up to 23 digits do not fit a 64-bit integer, and a number would lose leading
      // zeros. The length is not checked here.
      o.uuid = v;
    } else if (a == "--digit-nnpara") {
      o.digitNnPara = v;
    } else if (a == "--glyphs") {
      ok = v == "lattice" || v == "natural";
      o.naturalGlyphs = v == "natural";
    } else if (a == "--hanzi-strokes") {
      o.hanziStrokes = v;
    } else {
      std::fprintf(stderr, "sheetgen: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    // The one place where bad values are reported. A new option only has to set ok in its branch;
    // o may be half filled by then, but it is not used after a failure.
    if (!ok) {
      std::fprintf(stderr, "sheetgen: bad value for %s: %s\n", a.c_str(), v.c_str());
      return 2;
    }
  }
  // Checked only after the loop, since --out may stand anywhere among the options.
  if (out.empty()) {
    std::fprintf(stderr, "sheetgen: --out is required\n%s", kUsage);
    return 2;
  }
  // generate returns an error text that is empty on success, so a text that is not empty means
  // failure and is passed on to stderr.
  if (std::string err = pw::sheetgen::generate(o, out); !err.empty()) {
    std::fprintf(stderr, "sheetgen: %s\n", err.c_str());
    return 1;
  }
  std::printf("sheetgen: wrote %s/template, %s/scans and %s/truth.json\n", out.c_str(), out.c_str(), out.c_str());
  return 0;
}
