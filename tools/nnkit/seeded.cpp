/*
 * Produces repeatable test weights and pictures by hashing a seed, a stream number and a position,
 * with no generator state carried from one value to the next. seededTensors supplies the shapes,
 * file names and value bounds; seededValues fills one tensor from them and writeSeededParams
 * stores the whole set as text. Pictures use the same hash on streams of their own. The character
 * list at the end is separate and comes from iconv alone.
 */
#include "seeded.h"

#include <iconv.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "nn_params.h"

namespace pw::nnkit {

namespace {

// Being odd, it gives distinct multiples for distinct positions modulo 2^64. As fin is invertible,
// two positions of one stream cannot share a 64-bit draw.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

uint64_t fin(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The seed is hashed before the stream is added. With a plain sum, seed + kGolden on stream t
// would equal seed on stream t + 1.
uint64_t streamBase(uint64_t seed, uint64_t stream) { return fin(fin(seed + kGolden) + (stream + 1) * kGolden); }

// Floor of the square root for q >= 0. The floating-point root is only a first guess, and the two
// loops correct it when rounding put it off.
int64_t isqrt(int64_t q) {
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(q)));
  while (r > 0 && r * r > q) --r;
  while ((r + 1) * (r + 1) <= q) ++r;
  return r;
}

// A [3, 3, 1, C] kernel has fan-in 9: 6291456 / 9 = 699050, whose root is 836, so its weights stay
// within 836/1024, about 0.82. The fan-in must not be zero.
int64_t weightKmax(const ShapeList& s) {
  int64_t fanIn = s.size() == 4 ? s[0] * s[1] * s[2] : s[0];
  return isqrt(6291456 / fanIn);
}

}  // namespace

// Leaves net untouched when the name is unknown.
bool netByName(const std::string& name, Net& net) {
  if (name == "digit")
    net = Net::kDigit;
  else if (name == "letter")
    net = Net::kLetter;
  else if (name == "hanzi")
    net = Net::kHanzi;
  else if (name == "english")
    net = Net::kEnglish;
  else
    return false;
  return true;
}

const char* netName(Net net) {
  switch (net) {
    case Net::kDigit:
      return "digit";
    case Net::kLetter:
      return "letter";
    case Net::kHanzi:
      return "hanzi";
    case Net::kEnglish:
      return "english";
  }
  return "";
}

// seededValues and seededPicture repeat this formula with the stream base computed once, so a
// change here must be made there too.
uint64_t draw(uint64_t seed, uint64_t stream, uint64_t position) {
  return fin(streamBase(seed, stream) + (position + 1) * kGolden);
}

std::vector<SeededTensor> seededTensors(Net net) {
  std::vector<ShapeList> shapes;
  std::vector<std::string> files;
  // Shapes are paired with file names by index, so this order has to match the file lists.
  auto square = [&](const SquareRecNet& n) {
    shapes = {n.W_conv1_range, n.B_conv1_range, n.W_conv2_range, n.B_conv2_range, n.W_conv3_range, n.B_conv3_range,
              n.W_conv4_range, n.B_conv4_range, n.W_fc1_range,   n.B_fc1_range,   n.W_fc2_range,   n.B_fc2_range};
  };
  switch (net) {
    case Net::kDigit: {
      DigitalRecNet n;
      setDigitalShapes(n);
      square(n);
      files = digitalParaFiles();
      break;
    }
    case Net::kLetter: {
      CharacterRecNet n;
      setCharacterShapes(n);
      square(n);
      files = characterParaFiles();
      break;
    }
    case Net::kHanzi: {
      HanziRecNet n;
      setHanziShapes(n);
      square(n);
      files = hanziParaFiles();
      break;
    }
    case Net::kEnglish: {
      EnglishRecNet n;
      setEnglishShapes(n);
      for (int k = 1; k <= 4; ++k) {
        auto s = englishStage(n, k);
        shapes.insert(shapes.end(), {s.W_range_1x3, s.B_range_1x3, s.W_range_3x1, s.B_range_3x1});
      }
      shapes.insert(shapes.end(), {n.W_fc1_range, n.B_fc1_range, n.W_fc2_range, n.B_fc2_range});
      files = englishParaFiles();
      break;
    }
  }
  std::vector<SeededTensor> out;
  int64_t lastKmax = 1;
  for (size_t k = 0; k < shapes.size(); ++k) {
    SeededTensor t{files[k], shapes[k], 0};
    if (shapes[k].size() == 1) {
      // Relies on each bias following its weights. A kmax of 836 gives 104; the floor of 1 keeps a
      // small bound from making the whole bias zero.
      t.kmax = std::max<int64_t>(1, lastKmax / 8);
    } else {
      t.kmax = weightKmax(shapes[k]);
      lastKmax = t.kmax;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<double> seededValues(Net net, uint64_t seed, size_t k) {
  const auto tensors = seededTensors(net);
  // at() throws std::out_of_range when k is past the last tensor.
  const SeededTensor& t = tensors.at(k);
  size_t count = 1;
  for (int64_t s : t.shape) count *= static_cast<size_t>(s);
  // Each network owns 32 streams. The longest tensor list, English with 20, ends at 19, below the
  // pictures' streams from 24 on.
  const uint64_t base = streamBase(seed, static_cast<uint64_t>(net) * 32 + k);
  const uint64_t span = static_cast<uint64_t>(2 * t.kmax + 1);
  std::vector<double> v(count);
  for (size_t p = 0; p < count; ++p) {
    const uint64_t z = fin(base + (p + 1) * kGolden);
    // The remainder is made signed before kmax is taken off, as an unsigned difference would wrap.
    // With kmax 836 the remainders 0 to 1672 become -836 to 836.
    v[p] = static_cast<double>(static_cast<int64_t>(z % span) - t.kmax) / 1024.0;
  }
  return v;
}

std::string writeSeededParams(Net net, uint64_t seed, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string folder = dir + "/nnPara";
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder)) return "cannot create " + folder;
  const auto tensors = seededTensors(net);
  for (size_t k = 0; k < tensors.size(); ++k) {
    const std::vector<double> v = seededValues(net, seed, k);
    std::string text;
    // Enough for a sign, one digit, the point, ten decimals and a comma, the longest form a k/1024
    // of this size can take.
    text.reserve(v.size() * 14);
    char buf[40];
    for (size_t p = 0; p < v.size(); ++p) {
      if (p > 0) text += ',';
      auto r = std::to_chars(buf, buf + sizeof buf, v[p]);
      text.append(buf, r.ptr);
    }
    const std::string path = folder + tensors[k].file;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "cannot write " + path;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) return "cannot write " + path;
  }
  return "";
}

void pictureExtents(Net net, int64_t& w, int64_t& h) {
  w = 128;
  h = net == Net::kEnglish ? 32 : 128;
}

std::vector<double> seededPicture(Net net, uint64_t seed, int j) {
  int64_t w = 0, h = 0;
  pictureExtents(net, w, h);
  const uint64_t base = streamBase(seed, static_cast<uint64_t>(net) * 32 + 24 + static_cast<uint64_t>(j));
  std::vector<double> pic(static_cast<size_t>(w * h));
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const uint64_t z = fin(base + (static_cast<uint64_t>(y * w + x) + 1) * kGolden);
      uint64_t k = 0;
      if (j == 0)
        k = z % 1025;
      else if (z % 4 == 0)
        k = (z >> 11) % 1025;
      // Drawn by rows but stored by columns: in a 128 x 32 picture, x = 2, y = 5 uses draw 642 and
      // lands at index 69.
      pic[static_cast<size_t>(x * h + y)] = static_cast<double>(k) / 1024.0;
    }
  }
  return pic;
}

std::string gb2312Level1ByIconv(std::string& error) {
  iconv_t cd = iconv_open("UTF-8", "GB2312");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    error = "iconv cannot convert from GB2312";
    return "";
  }
  std::vector<std::string> chars;
  // 40 rows of 94 codes, less the five unassigned ones, make 3755 characters.
  for (int a = 0xB0; a <= 0xD7; ++a) {
    // Row 55 ends at D7F9; its last five cells are unassigned.
    for (int b = 0xA1; b <= (a == 0xD7 ? 0xF9 : 0xFE); ++b) {
      char in[2] = {static_cast<char>(a), static_cast<char>(b)};
      char out[8];
      char* ip = in;
      char* op = out;
      size_t il = 2, ol = sizeof out;
      // Resets the conversion state so that each code is decoded on its own.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) {
        char code[8];
        std::snprintf(code, sizeof code, "%02X%02X", a, b);
        error = std::string("iconv refuses the GB 2312 code ") + code;
        iconv_close(cd);
        return "";
      }
      // iconv has moved op past the last byte written, so out to op is exactly this character.
      chars.emplace_back(out, op);
    }
  }
  iconv_close(cd);
  // UTF-8 byte order of three-byte characters is their code-point order.
  std::sort(chars.begin(), chars.end());
  std::string all;
  for (const auto& c : chars) all += c;
  return all;
}

}  // namespace pw::nnkit
