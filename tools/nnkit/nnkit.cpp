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
//
// Exit code 3: bad usage or an input that cannot be read or written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hanzi_table.h"
#include "nn_layers.h"
#include "nn_params.h"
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
               "       nnkit gen-table FILE\n");
  std::exit(3);
}

struct Args {
  std::string net, dir, input, out;
  uint64_t seed = 1;
  int index = 0;
};

Args parse(int argc, char** argv, int from) {
  Args a;
  for (int i = from; i < argc; ++i) {
    std::string k = argv[i];
    if (i + 1 >= argc) usage("missing value after " + k);
    std::string v = argv[++i];
    if (k == "--net") a.net = v;
    else if (k == "--dir") a.dir = v;
    else if (k == "--input") a.input = v;
    else if (k == "--out") a.out = v;
    else if (k == "--seed") {
      char* end = nullptr;
      a.seed = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0') usage("--seed takes a number");
    } else if (k == "--index") {
      if (v != "0" && v != "1") usage("--index is 0 or 1");
      a.index = v[0] - '0';
    } else usage("unknown option " + k);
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
  SystemParaInfo para;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("no command");
  const std::string cmd = argv[1];
  if (cmd == "gen") {
    Args a = parse(argc, argv, 2);
    if (a.dir.empty() || a.net.empty()) usage("--net and --dir are required");
    std::vector<Net> nets;
    if (a.net == "all") nets = {Net::kDigit, Net::kLetter, Net::kHanzi, Net::kEnglish};
    else nets = {netArg(a.net)};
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
