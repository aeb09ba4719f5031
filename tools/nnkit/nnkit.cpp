// nnkit: seeded parameter files, single forward passes and the character table of the
// hand-writing networks, for tests, benchmarks and trying things by hand.
//
//   nnkit gen --net digit|letter|hanzi|english|all --seed N --dir DIR
//       writes DIR/nnPara/<file> for every tensor of the network(s), seeded values
//   nnkit forward --net NET --input FILE
//       loads the network from nnPara in the current directory as a run does and runs one pass
//       on FILE (little-endian doubles, one plane in the working layout); prints the outputs one
//       per line with 17 significant digits. Exit 1: the load failed; 2: the pass was refused
//   nnkit picture --net NET --seed N --index 0|1 --out FILE
//       writes seeded test picture 0 or 1 in forward's input format
//   nnkit table
//       prints the character table, one "index character" line per class
//   nnkit gen-table FILE
//       writes the character table's data file, decoded anew with iconv(3)
//   nnkit occupancy --net digit|letter|hanzi --dir DIR
//       writes DIR/nnPara/<file> of the hand-built networks that answer from the ink layout of
//       the prepared picture (see occupancy.h)
//   nnkit occupancy --net english --words W1,W2,... --dir DIR
//       the same for the English network over the glyph words of the vocabulary
//   nnkit prep --net NET [--clean] (PIC.pgm --out OUT.pgm | --batch DIR --out FILE)
//       writes the 128 x 128 picture that the recogniser turns into network input; --clean first
//       cleans as the net's check does (letters as every letter but i and j). --batch: every
//       *.pgm of DIR in name order, 16,384 bytes each, one after another
//   nnkit recog --net NET [--clean] [--probs] (PIC.pgm | --batch DIR)
//       prints per picture its file name, best class and that class's probability (--probs: then
//       every class's probability), with the network loaded from nnPara in the current directory
//   nnkit check --kind sign|digit|letter|hanzi (--expect C PIC.pgm | --list FILE)
//       runs the check with the networks of nnPara and prints true or false (after the check's
//       own log line); --list: one "C PIC.pgm" line per check, the network loaded once, one
//       "PIC.pgm C true|false" line per check
//   nnkit prep --net english [--clean] (PIC.pgm --out OUT.pgm | --batch DIR --out FILE)
//       the English word's 128 x 32 picture before the network (batch: 4,096 bytes each);
//       --clean first cleans the cut as the English judge does
//   nnkit recog --net english [--clean] (PIC.pgm | --batch DIR)
//       the 780 word scores, one per line, with the network of nnPara; a batch prints per
//       picture its file name and the scores on one line
//   nnkit wordcode WORD
//       a line of the word code's 780 flags as 0 and 1, then N
//   nnkit wordjudge --word W --scores FILE
//       compares 780 scores (numbers separated by white space) with the word; prints true or
//       false and the level
//   nnkit segment --page PAGE.pgm [--red RED.pgm] --boxes "x,y,w,h;..." --out DIR
//       cuts one box row of a 200-dpi page (page pixels) as the fill-in judges do; writes
//       DIR/k.pgm and DIR/k.mask.pgm and prints "k width height" per picture
//   nnkit glyphs --natural --seed N --words FILE --out DIR
//       writes every word of FILE (one a line, a to z) in the natural hand, joined:
//       DIR/word/<k>-<word>.pgm, k from 00000
//   nnkit glyphs --natural --seed N --count K --out DIR
//       writes K natural pen-path glyphs of every digit and small letter:
//       DIR/digit/<digit>-<k>.pgm and DIR/letter/<letter>-<k>.pgm, k from 0000
//   nnkit install --dir DIR [--from FOLDER]
//       expands the committed trained parameter files (FOLDER, default the source tree's
//       data/nnpara) into DIR/nnPara and checks each against the SHA-256 list
// PGM files are binary (P5), maxval 255, and hold ink darkness, 0 = paper.
//
// Exit code 1: a network could not be loaded; 3: bad usage or an input that cannot be read or
// written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <algorithm>
#include <filesystem>

#include "char_checks.h"
#include "english_judge.h"
#include "english_recog.h"
#include "hanzi_table.h"
#include "nn_layers.h"
#include "natural.h"
#include "nn_params.h"
#include "nnpara_install.h"
#include "occupancy.h"
#include "segment_cmd.h"
#include "pgm.h"
#include "seeded.h"
#include "settings.h"

using namespace pw;
using namespace pw::nnkit;

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "nnkit: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: nnkit gen --net digit|letter|hanzi|english|all --seed N --dir DIR\n"
               "       nnkit forward --net NET --input FILE\n"
               "       nnkit picture --net NET --seed N --index 0|1 --out FILE\n"
               "       nnkit table\n"
               "       nnkit gen-table FILE\n"
               "       nnkit occupancy --net digit|letter|hanzi --dir DIR\n"
               "       nnkit occupancy --net english --words W1,W2,... --dir DIR\n"
               "       nnkit prep --net NET [--clean] (PIC.pgm --out OUT.pgm | --batch DIR --out FILE)\n"
               "       nnkit recog --net NET [--clean] [--probs] (PIC.pgm | --batch DIR)\n"
               "       nnkit check --kind sign|digit|letter|hanzi (--expect C PIC.pgm | --list FILE)\n"
               "       nnkit prep --net english [--clean] (PIC.pgm --out OUT.pgm | --batch DIR --out FILE)\n"
               "       nnkit recog --net english [--clean] (PIC.pgm | --batch DIR)\n"
               "       nnkit wordcode WORD\n"
               "       nnkit wordjudge --word W --scores FILE\n"
               "       nnkit segment --page PAGE.pgm [--red RED.pgm] --boxes \"x,y,w,h;...\" --out DIR\n"
               "       nnkit glyphs --natural --seed N --count K --out DIR\n"
               "       nnkit glyphs --natural --seed N --words FILE --out DIR\n"
               "       nnkit install --dir DIR [--from FOLDER]\n");
  std::exit(3);
}

struct Args {
  std::string net, dir, input, out, words;
  uint64_t seed = 1;
  int index = 0;
};

Args parse(int argc, char** argv, int from) {
  Args a;
  for (int i = from; i < argc; ++i) {
    std::string k = argv[i];
    if (i + 1 >= argc) usage("missing value after " + k);
    std::string v = argv[++i];
    if (k == "--net")
      a.net = v;
    else if (k == "--dir")
      a.dir = v;
    else if (k == "--input")
      a.input = v;
    else if (k == "--out")
      a.out = v;
    else if (k == "--words")
      a.words = v;
    else if (k == "--seed") {
      char* end = nullptr;
      a.seed = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0') usage("--seed takes a number");
    } else if (k == "--index") {
      if (v != "0" && v != "1") usage("--index is 0 or 1");
      a.index = v[0] - '0';
    } else
      usage("unknown option " + k);
  }
  return a;
}

Net netArg(const std::string& name) {
  Net n;
  if (!netByName(name, n)) usage("--net is digit, letter, hanzi or english");
  return n;
}

void printValues(const std::vector<double>& v) {
  for (double x : v) std::printf("%.17g\n", x);
}

int forward(const Args& a) {
  const Net net = netArg(a.net);
  std::ifstream in(a.input, std::ios::binary);
  if (!in) usage("cannot read " + a.input);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() % 8 != 0) usage(a.input + " does not hold whole doubles");
  std::vector<double> pic(bytes.size() / 8);
  for (size_t i = 0; i < pic.size(); ++i) {
    uint64_t u = 0;
    for (int b = 7; b >= 0; --b) u = (u << 8) | static_cast<unsigned char>(bytes[i * 8 + b]);
    std::memcpy(&pic[i], &u, 8);
  }
  int64_t w = 0, h = 0;
  pictureExtents(net, w, h);
  NetworkStore para;
  std::vector<double> out;
  switch (net) {
    case Net::kDigit:
      if (LoadDigitalNNPara(para) < 0) return 1;
      out = DigitalNNCompute(para.DigitalNNPara, pic, w, h);
      break;
    case Net::kLetter:
      if (LoadCharacterNNPara(para) < 0) return 1;
      out = CharacterNNCompute(para.CharacterNNPara, pic, w, h);
      break;
    case Net::kHanzi:
      if (LoadHanziNNPara(para) < 0) return 1;
      out = HanziNNCompute(para.HanziNNPara, pic, w, h);
      break;
    case Net::kEnglish:
      if (LoadEnglishNNPara(para) < 0) return 1;
      out = EnglishNNCompute(para.EnglishNNPara, pic, w, h);
      break;
  }
  if (out.empty()) return 2;
  printValues(out);
  return 0;
}

int writePicture(const Args& a) {
  if (a.out.empty()) usage("--out is required");
  const std::vector<double> pic = seededPicture(netArg(a.net), a.seed, a.index);
  std::string bytes(pic.size() * 8, '\0');
  for (size_t i = 0; i < pic.size(); ++i) {
    uint64_t u = 0;
    std::memcpy(&u, &pic[i], 8);
    for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  std::ofstream f(a.out, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) usage("cannot write " + a.out);
  return 0;
}

// Options of the picture commands: --clean stands alone, one picture may stand without a name.
struct PicArgs {
  std::string net, kind, expect, out, batch, picture, list;
  bool clean = false;
  bool probs = false;
};

PicArgs parsePic(int argc, char** argv) {
  PicArgs a;
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--clean") {
      a.clean = true;
      continue;
    }
    if (k == "--probs") {
      a.probs = true;
      continue;
    }
    if (k.rfind("--", 0) != 0) {
      if (!a.picture.empty()) usage("more than one picture");
      a.picture = k;
      continue;
    }
    if (i + 1 >= argc) usage("missing value after " + k);
    const std::string v = argv[++i];
    if (k == "--net")
      a.net = v;
    else if (k == "--kind")
      a.kind = v;
    else if (k == "--expect")
      a.expect = v;
    else if (k == "--out")
      a.out = v;
    else if (k == "--batch")
      a.batch = v;
    else if (k == "--list")
      a.list = v;
    else
      usage("unknown option " + k);
  }
  return a;
}

CharNet charNet(const std::string& name) {
  if (name == "digit") return CharNet::kDigit;
  if (name == "letter") return CharNet::kLetter;
  if (name == "hanzi") return CharNet::kHanzi;
  usage("--net is digit, letter or hanzi");
}

struct NamedPicture {
  std::string name;
  CharPicture pic;
};

NamedPicture readPicture(const std::string& path) {
  NamedPicture p;
  p.name = std::filesystem::path(path).filename().string();
  std::string err = handglyphs::readPgm(path, p.pic.pixels, p.pic.width, p.pic.height);
  if (!err.empty()) usage(err);
  return p;
}

// The single picture, or every *.pgm of the batch folder in name order.
std::vector<NamedPicture> pictures(const PicArgs& a) {
  if (a.batch.empty() == a.picture.empty()) usage("give one picture or --batch DIR");
  if (a.batch.empty()) return {readPicture(a.picture)};
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(a.batch, ec))
    if (e.is_regular_file() && e.path().extension() == ".pgm") paths.push_back(e.path().string());
  if (ec) usage("cannot list " + a.batch);
  std::sort(paths.begin(), paths.end());
  std::vector<NamedPicture> out;
  for (const auto& p : paths) out.push_back(readPicture(p));
  return out;
}

const ShapeList kSquareRange{128, 128, 1, 124, 124};

// What the English judge hands the recogniser: the cut as it is, or with --clean after the
// judge's own cleaning (gridFilter, mode 0, ratio 0.95).
CharPixels englishSource(const PicArgs& a, const NamedPicture& p) {
  if (!a.clean) return p.pic.pixels;
  CharPixels pixels = p.pic.pixels;
  CharPixels fresh;
  return gridFilter(pixels, {p.pic.width, p.pic.height}, 0, 0.95f, fresh);
}

// Writes what prepare makes of the pictures to --out: one picture as a PGM, a batch as the
// prepared pixels of every picture one after another.
int writePrepared(const PicArgs& a, const std::function<CharPicture(const NamedPicture&)>& prepare) {
  if (a.out.empty()) usage("--out is required");
  std::string all;
  for (const NamedPicture& p : pictures(a)) {
    const CharPicture r = prepare(p);
    if (a.batch.empty()) {
      std::string err = handglyphs::writePgm(a.out, r.pixels, r.width, r.height);
      if (!err.empty()) usage(err);
      return 0;
    }
    all.append(r.pixels.begin(), r.pixels.end());
  }
  std::ofstream f(a.out, std::ios::binary | std::ios::trunc);
  f.write(all.data(), static_cast<std::streamsize>(all.size()));
  f.close();
  if (!f) usage("cannot write " + a.out);
  return 0;
}

int prepEnglish(const PicArgs& a) {
  return writePrepared(a, [&](const NamedPicture& p) {
    return EnglishExtract(nullptr, englishSource(a, p), p.pic.width, p.pic.height);
  });
}

// One picture: the 780 scores one per line; a batch: per picture its name and its scores on one
// line (the network loads once).
int recogEnglish(const PicArgs& a) {
  const auto pics = pictures(a);
  NetworkStore para;
  if (LoadEnglishNNPara(para) != 0) return 1;
  for (const NamedPicture& p : pics) {
    const std::vector<double> scores = EnglishRecog(para.EnglishNNPara, englishSource(a, p), p.pic.width, p.pic.height);
    if (scores.empty()) return 1;
    if (a.batch.empty()) {
      for (double v : scores) std::printf("%.17g\n", v);
      return 0;
    }
    std::printf("%s", p.name.c_str());
    for (double v : scores) std::printf(" %.9g", v);
    std::printf("\n");
  }
  return 0;
}

int wordcode(int argc, char** argv) {
  if (argc != 3) usage("wordcode takes one word");
  const WordCode code = Unigram(argv[2], -1);
  std::string line;
  for (uint8_t f : code.flags) line += f ? '1' : '0';
  std::printf("%s\n%lld\n", line.c_str(), static_cast<long long>(code.N));
  return 0;
}

int wordjudge(int argc, char** argv) {
  std::string word, file;
  bool hasWord = false;
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) usage("missing value after " + k);
    if (k == "--word") {
      word = argv[++i];
      hasWord = true;
    } else if (k == "--scores") {
      file = argv[++i];
    } else {
      usage("unknown option " + k);
    }
  }
  if (!hasWord || file.empty()) usage("--word and --scores are required");
  std::ifstream in(file);
  if (!in) usage("cannot read " + file);
  std::vector<double> scores;
  double v = 0;
  while (in >> v) scores.push_back(v);
  if (!in.eof() || scores.size() != static_cast<size_t>(kWordCodeSize)) usage(file + " does not hold 780 numbers");
  const WordVerdict r = isWordTrue(word, "", scores);
  std::printf("%s %lld\n", r.right ? "true" : "false", static_cast<long long>(r.level));
  return 0;
}

int prep(const PicArgs& a) {
  if (a.net == "english") return prepEnglish(a);
  const CharNet net = charNet(a.net);
  return writePrepared(a, [&](const NamedPicture& p) {
    CharPixels src = a.clean ? cleanForCheck(net, p.pic.pixels, p.pic.width, p.pic.height) : p.pic.pixels;
    return preparedPicture(net, kSquareRange, src, p.pic.width, p.pic.height);
  });
}

// Loads the networks a command needs from nnPara of the current directory; false on failure.
bool loadFor(CharNet net, NetworkStore& para) {
  switch (net) {
    case CharNet::kDigit:
      return LoadDigitalNNPara(para) == 0;
    case CharNet::kLetter:
      return LoadCharacterNNPara(para) == 0;
    case CharNet::kHanzi:
      return LoadHanziNNPara(para) == 0;
  }
  return false;
}

int recog(const PicArgs& a) {
  if (a.net == "english") return recogEnglish(a);
  const CharNet net = charNet(a.net);
  const auto pics = pictures(a);
  NetworkStore para;
  if (!loadFor(net, para)) return 1;
  for (const NamedPicture& p : pics) {
    const CharPixels src = a.clean ? cleanForCheck(net, p.pic.pixels, p.pic.width, p.pic.height) : p.pic.pixels;
    std::vector<double> prob;
    const CharTable* table = nullptr;
    switch (net) {
      case CharNet::kDigit:
        prob = DigitalRecog(para.DigitalNNPara, src, p.pic.width, p.pic.height);
        break;
      case CharNet::kLetter:
        prob = CharacterRecog(para.CharacterNNPara, src, p.pic.width, p.pic.height);
        table = &para.CharacterNNPara->NumChaTB;
        break;
      case CharNet::kHanzi:
        prob = HanziRecog(para.HanziNNPara, src, p.pic.width, p.pic.height);
        table = &para.HanziNNPara->NumChaTB;
        break;
    }
    if (prob.empty()) return 1;
    const size_t best = argmaxFirst(prob, prob.size());
    std::string name = std::to_string(best);
    if (table != nullptr) {
      auto it = table->find(static_cast<int64_t>(best));
      name = it != table->end() ? it->second : "?";
    }
    std::printf("%s %s %.6g", p.name.c_str(), name.c_str(), prob[best]);
    if (a.probs)
      for (double v : prob) std::printf(" %.9g", v);
    std::printf("\n");
  }
  return 0;
}

int check(const PicArgs& a) {
  if (a.list.empty() && a.expect.empty()) usage("--expect is required");
  if (a.list.empty() && a.picture.empty()) usage("check takes one picture");
  if (!a.list.empty() && (!a.expect.empty() || !a.picture.empty())) usage("--list goes alone");
  NetworkStore para;
  SystemConstantInfo constant;
  const CharNet net = a.kind == "digit"    ? CharNet::kDigit
                      : a.kind == "letter" ? CharNet::kLetter
                      : a.kind == "hanzi" || a.kind == "sign"
                          ? CharNet::kHanzi
                          : (usage("--kind is sign, digit, letter or hanzi"), CharNet::kDigit);
  // The network is loaded once, whatever the number of pictures.
  if (!loadFor(net, para)) return 1;
  auto verdict = [&](const std::string& expect, NamedPicture p) {
    const std::vector<int64_t> size{p.pic.width, p.pic.height};
    if (a.kind == "sign") return signJudge(expect, p.pic.pixels, size, para, constant);
    switch (net) {
      case CharNet::kDigit:
        return digitalJudge("", expect, p.pic.pixels, size, para, constant);
      case CharNet::kLetter:
        return characterJudge("", expect, p.pic.pixels, size, para, constant);
      case CharNet::kHanzi:
        break;
    }
    return hanziJudge("", expect, p.pic.pixels, size, para, constant);
  };
  if (a.list.empty()) {
    const bool r = verdict(a.expect, readPicture(a.picture));
    std::fflush(stdout);
    std::printf("%s\n", r ? "true" : "false");
    return 0;
  }
  // One "EXPECTED PICTURE" line per check; one "PICTURE EXPECTED true|false" line per answer.
  std::ifstream in(a.list);
  if (!in) usage("cannot read " + a.list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t sep = line.find(' ');
    if (sep == std::string::npos || sep == 0 || sep + 1 >= line.size()) usage("bad line in " + a.list + ": " + line);
    const std::string expect = line.substr(0, sep), path = line.substr(sep + 1);
    const bool r = verdict(expect, readPicture(path));
    std::fflush(stdout);
    std::printf("%s %s %s\n", path.c_str(), expect.c_str(), r ? "true" : "false");
  }
  std::fflush(stdout);
  return 0;
}

// Every word of the file (one a line), written in the natural hand, as DIR/word/<k>-<word>.pgm.
int naturalWords(const std::string& wordFile, uint64_t seed, const std::string& out) {
  std::ifstream in(wordFile);
  if (!in) usage("cannot read " + wordFile);
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line.size() > 40 || !std::all_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      usage("a word of " + wordFile + " holds more than 40 letters or other than a to z: " + line.substr(0, 60));
    words.push_back(line);
  }
  const std::filesystem::path dir = std::filesystem::path(out) / "word";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) usage("cannot make " + dir.string());
  for (size_t k = 0; k < words.size(); ++k) {
    const handglyphs::GlyphPicture g = handglyphs::drawNaturalWord(words[k], seed * 1000003ULL + k);
    char name[64];
    std::snprintf(name, sizeof name, "%05zu-%s.pgm", k, words[k].c_str());
    const std::string err = handglyphs::writePgm((dir / name).string(), g.pixels, g.width, g.height);
    if (!err.empty()) usage(err);
  }
  return 0;
}

int naturalGlyphs(int argc, char** argv) {
  bool natural = false;
  std::string out, wordFile;
  uint64_t seed = 0, count = 0;
  bool hasSeed = false, hasCount = false;
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--natural") {
      natural = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value after " + k);
    const std::string v = argv[++i];
    auto number = [&](uint64_t& to) {
      char* end = nullptr;
      to = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || v[0] == '-') usage(k + " takes a number");
    };
    if (k == "--seed") {
      number(seed);
      hasSeed = true;
    } else if (k == "--count") {
      number(count);
      hasCount = true;
    } else if (k == "--out") {
      out = v;
    } else if (k == "--words") {
      wordFile = v;
    } else {
      usage("unknown option " + k);
    }
  }
  if (!natural) usage("glyphs knows only --natural");
  if (!wordFile.empty()) {
    if (!hasSeed || hasCount || out.empty()) usage("--words goes with --seed and --out, without --count");
    return naturalWords(wordFile, seed, out);
  }
  if (!hasSeed || !hasCount || out.empty()) usage("--seed, --count and --out are required");
  if (count > 100000) usage("--count is at most 100000");
  const std::pair<handglyphs::GlyphKind, const char*> kinds[] = {{handglyphs::GlyphKind::kDigit, "digit"},
                                                                 {handglyphs::GlyphKind::kLetter, "letter"}};
  for (const auto& [kind, folder] : kinds) {
    const std::filesystem::path dir = std::filesystem::path(out) / folder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) usage("cannot make " + dir.string());
    for (const std::string& cls : handglyphs::naturalClasses(kind))
      for (uint64_t k = 0; k < count; ++k) {
        // Every picture its own hand, the same for the same seed, class and number.
        const handglyphs::GlyphPicture g = handglyphs::drawNaturalGlyph(kind, cls, seed * 1000003ULL + k);
        char name[32];
        std::snprintf(name, sizeof name, "%s-%04llu.pgm", cls.c_str(), static_cast<unsigned long long>(k));
        const std::string err = handglyphs::writePgm((dir / name).string(), g.pixels, g.width, g.height);
        if (!err.empty()) usage(err);
      }
  }
  return 0;
}

int install(int argc, char** argv) {
  std::string dir, from = PW_NNPARA_SOURCE_DIR;
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) usage("missing value after " + k);
    const std::string v = argv[++i];
    if (k == "--dir")
      dir = v;
    else if (k == "--from")
      from = v;
    else
      usage("unknown option " + k);
  }
  if (dir.empty()) usage("--dir is required");
  const std::string err = installTrainedParams(from, dir);
  if (!err.empty()) {
    std::fprintf(stderr, "nnkit: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

int occupancy(const Args& a) {
  if (a.dir.empty() || a.net.empty()) usage("--net and --dir are required");
  const Net n = netArg(a.net);
  if ((n == Net::kEnglish) == a.words.empty()) usage("--words goes with --net english, and only with it");
  std::vector<std::string> words;
  for (size_t from = 0; from <= a.words.size();) {
    size_t comma = a.words.find(',', from);
    if (comma == std::string::npos) comma = a.words.size();
    words.push_back(a.words.substr(from, comma - from));
    from = comma + 1;
  }
  std::string err = n == Net::kEnglish ? writeEnglishOccupancyParams(words, a.dir) : writeOccupancyParams(n, a.dir);
  if (!err.empty()) {
    std::fprintf(stderr, "nnkit: %s\n", err.c_str());
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("no command");
  const std::string cmd = argv[1];
  if (cmd == "gen") {
    Args a = parse(argc, argv, 2);
    if (a.dir.empty() || a.net.empty()) usage("--net and --dir are required");
    std::vector<Net> nets;
    if (a.net == "all")
      nets = {Net::kDigit, Net::kLetter, Net::kHanzi, Net::kEnglish};
    else
      nets = {netArg(a.net)};
    for (Net n : nets) {
      std::string err = writeSeededParams(n, a.seed, a.dir);
      if (!err.empty()) {
        std::fprintf(stderr, "nnkit: %s\n", err.c_str());
        return 3;
      }
    }
    return 0;
  }
  if (cmd == "forward") return forward(parse(argc, argv, 2));
  if (cmd == "occupancy") return occupancy(parse(argc, argv, 2));
  if (cmd == "prep") return prep(parsePic(argc, argv));
  if (cmd == "recog") return recog(parsePic(argc, argv));
  if (cmd == "check") return check(parsePic(argc, argv));
  if (cmd == "wordcode") return wordcode(argc, argv);
  if (cmd == "wordjudge") return wordjudge(argc, argv);
  if (cmd == "segment") return pw::nnkit::segmentCommand(argc, argv);
  if (cmd == "glyphs") return naturalGlyphs(argc, argv);
  if (cmd == "install") return install(argc, argv);
  if (cmd == "picture") return writePicture(parse(argc, argv, 2));
  if (cmd == "table") {
    for (const auto& [k, v] : loadHanziTable()) std::printf("%lld %s\n", static_cast<long long>(k), v.c_str());
    return 0;
  }
  if (cmd == "gen-table") {
    if (argc != 3) usage("gen-table takes one file");
    std::string err;
    const std::string text = gb2312Level1ByIconv(err);
    if (text.empty()) {
      std::fprintf(stderr, "nnkit: %s\n", err.c_str());
      return 3;
    }
    std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f) usage(std::string("cannot write ") + argv[2]);
    return 0;
  }
  usage("unknown command " + cmd);
}
