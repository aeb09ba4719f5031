/*
 * Fills in network weights by hand so that dense units compare a picture's coarse ink grid with
 * stored templates. Both writers take the tensor list from seededTensors, zero a value array per
 * tensor, set the few entries that matter and write each array as comma-separated text. Tensors
 * are addressed by their position in that list, so a change of load order there breaks the fixed
 * indices here. Template and class checks run before the first file is written, so a refused set
 * leaves existing parameter files as they were.
 */
#include "occupancy.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "handglyphs.h"
#include "english_recog.h"
#include "hanzi_table.h"

namespace pw::nnkit {

namespace {

using handglyphs::GlyphKind;

bool kindOf(Net net, GlyphKind& kind) {
  switch (net) {
    case Net::kDigit:
      kind = GlyphKind::kDigit;
      return true;
    case Net::kLetter:
      kind = GlyphKind::kLetter;
      return true;
    case Net::kHanzi:
      kind = GlyphKind::kHanzi;
      return true;
    case Net::kEnglish:
      return false;
  }
  return false;
}

// Returns "" on success, so callers stop at the first non-empty result; files written before a
// failure stay in place.
std::string writeValues(const std::string& path, const std::vector<double>& v) {
  std::string text;
  text.reserve(v.size() * 2 + 16);
  char buf[40];
  for (size_t p = 0; p < v.size(); ++p) {
    if (p > 0) text += ',';
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // whatever the locale. That is at most 24 characters, so buf is large enough.
    auto r = std::to_chars(buf, buf + sizeof buf, v[p]);
    text.append(buf, r.ptr);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "cannot write " + path;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts too. It is called first
  // so that the file is closed even after a short write.
  if (std::fclose(f) != 0 || !ok) return "cannot write " + path;
  return "";
}

size_t countOf(const ShapeList& s) {
  size_t n = 1;
  for (int64_t e : s) n *= static_cast<size_t>(e);
  return n;
}

}  // namespace

int64_t occupancyClassIndex(Net net, const std::string& text) {
  switch (net) {
    case Net::kDigit:
      return text.size() == 1 && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : -1;
    case Net::kLetter:
      return text.size() == 1 && text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' : -1;
    case Net::kHanzi: {
      const std::string_view all = hanziTableText();
      // Characters take three bytes each, so steps of 3 stay on character boundaries: a match at
      // byte 6 is class 2. A text of another length matches nothing.
      for (size_t k = 0; k + 3 <= all.size(); k += 3)
        if (all.substr(k, 3) == text) return static_cast<int64_t>(k / 3);
      return -1;
    }
    case Net::kEnglish:
      return -1;
  }
  return -1;
}

std::string writeOccupancyParams(Net net, const std::string& dir) {
  GlyphKind kind{};
  if (!kindOf(net, kind)) return "occupancy files exist for the digit, letter and Hanzi networks only";
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string folder = dir + "/nnPara";
  fs::create_directories(folder, ec);
  // The folder may exist already, so the test is whether it is there now, not what
  // create_directories reported.
  if (!fs::is_directory(folder)) return "cannot create " + folder;

  const std::vector<SeededTensor> t = seededTensors(net);
  // Files in load order: conv1..conv4 weight and bias, fc1 weight and bias, fc2 weight and bias.
  std::vector<std::vector<double>> v(t.size());
  for (size_t k = 0; k < t.size(); ++k) v[k].assign(countOf(t[k].shape), 0.0);
  for (size_t k = 0; k < 8; k += 2) {
    // Kernel [KH, KW, Cin, Cout] row-major: the centre tap from channel 0 to channel 0.
    const ShapeList& s = t[k].shape;
    // Row 1, column 1 of the kernel. For a shape of [3, 3, 2, 5] the index is ((1 * 3 + 1) * 2 +
    // 0) * 5 + 0 = 40.
    v[k][static_cast<size_t>(((1 * s[1] + 1) * s[2] + 0) * s[3] + 0)] = 1.0;
  }
  v[1][0] = 0.3;

  const ShapeList& fc1 = t[8].shape;   // [16 * C, units]
  const ShapeList& fc2 = t[10].shape;  // [units, classes]
  const int64_t channels = fc1[0] / 16, units = fc1[1], classes = fc2[1];
  const auto& cls = handglyphs::glyphClasses(kind);
  // Template u takes dense unit u; units past the last template keep zero weights and add nothing.
  if (static_cast<int64_t>(cls.size()) > units) return "more templates than dense units";
  for (size_t u = 0; u < cls.size(); ++u) {
    const int64_t index = occupancyClassIndex(net, cls[u].text);
    if (index < 0 || index >= classes) return "template " + cls[u].text + " has no class";
    int blanks = 0;
    for (int64_t cell = 0; cell < 16; ++cell) {
      const bool ink = cls[u].cells[static_cast<size_t>(cell)] != 0;
      blanks += !ink;
      // Dense input order: row, column, channel.
      v[8][static_cast<size_t>(cell * channels * units + static_cast<int64_t>(u))] = ink ? 1.0 : -1.0;
    }
    // With 5 ink and 11 blank cells, a picture that misses one ink cell and has one extra scores 4
    // - 1 + 11 = 14, against 5 + 11 = 16 for an exact match.
    v[9][u] = blanks;
    // Scores of 16 and 14 become logits of 192 and 168.
    v[10][static_cast<size_t>(static_cast<int64_t>(u) * classes + index)] = kOccupancyGain;
  }
  for (size_t k = 0; k < t.size(); ++k) {
    std::string err = writeValues(folder + t[k].file, v[k]);
    if (!err.empty()) return err;
  }
  return "";
}

std::string writeEnglishOccupancyParams(const std::vector<std::string>& words, const std::string& dir) {
  if (words.empty()) return "no words";
  for (size_t a = 0; a < words.size(); ++a) {
    if (Unigram(words[a], -1).N == 0) return "word \"" + words[a] + "\" has no letter";
    // Words with equal templates would switch on two units for one picture and mix their flags, so
    // each word is compared with those before it. This also refuses a repeated word.
    for (size_t b = 0; b < a; ++b)
      if (handglyphs::wordCode(words[a]) == handglyphs::wordCode(words[b]))
        return "words \"" + words[b] + "\" and \"" + words[a] + "\" have the same template";
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string folder = dir + "/nnPara";
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder)) return "cannot create " + folder;

  const std::vector<SeededTensor> t = seededTensors(Net::kEnglish);
  std::vector<std::vector<double>> v(t.size());
  for (size_t k = 0; k < t.size(); ++k) v[k].assign(countOf(t[k].shape), 0.0);
  // Per stage four files: 1 x 3 kernel [1, 3, Cin, C], its bias, 3 x 1 kernel [3, 1, C, C], its bias.
  for (size_t stage = 0; stage < 4; ++stage) {
    const ShapeList& k13 = t[4 * stage].shape;
    const ShapeList& k31 = t[4 * stage + 2].shape;
    const int64_t cin = k13[2], c = k13[3];
    // Both taps pick the middle of the three kernel positions; the dimension of size 1 drops out
    // of the index.
    auto tap13 = [&](int64_t ci, int64_t co) { return static_cast<size_t>((1 * cin + ci) * c + co); };
    auto tap31 = [&](int64_t ci, int64_t co) { return static_cast<size_t>((1 * k31[2] + ci) * k31[3] + co); };
    v[4 * stage][tap13(0, 0)] = 1.0;
    v[4 * stage + 2][tap31(0, 0)] = 1.0;
    // Only the first stage sees raw pixel levels. With the level at 64, input 64 gives 0 - 0 = 0,
    // 65 gives 1 - 0 = 1 and 200 gives 136 - 135 = 1, so later stages receive just 0 or 1 for
    // whole-number input.
    if (stage == 0) {
      v[0][tap13(0, 1)] = 1.0;
      v[1][0] = -kEnglishInkLevel;
      v[1][1] = -kEnglishInkLevel - 1;
      v[2][tap31(1, 0)] = -1.0;
    }
  }
  const ShapeList& fc1 = t[16].shape;  // [16 * C, units], input order (row * 8 + column) * C + channel
  const ShapeList& fc2 = t[18].shape;  // [units, 780]
  const int64_t channels = fc1[0] / 16, units = fc1[1], flags = fc2[1];
  if (static_cast<int64_t>(words.size()) > units) return "more words than dense units";
  for (size_t u = 0; u < words.size(); ++u) {
    const std::array<uint8_t, 16> cells = handglyphs::wordTemplate(words[u]);
    int ink = 0;
    for (int64_t cell = 0; cell < 16; ++cell) {
      const bool on = cells[static_cast<size_t>(cell)] != 0;
      ink += on;
      v[16][static_cast<size_t>(cell * channels * units + static_cast<int64_t>(u))] = on ? 1.0 : -1.0;
    }
    // For 6 ink cells the bias is -5: a full match gives 6 - 5 = 1, while one missing or one extra
    // cell gives 0. Worse matches go negative and the ReLU cuts them to 0.
    v[17][u] = 1.0 - ink;
    const WordCode code = Unigram(words[u], -1);
    for (int64_t f = 0; f < flags; ++f)
      if (code.flags[static_cast<size_t>(f)])
        v[18][static_cast<size_t>(static_cast<int64_t>(u) * flags + f)] = kEnglishLift;
  }
  // A flag of the matched word gets 8 - 4 = 4, about 0.98 after the sigmoid; the others stay at
  // -4, about 0.02.
  for (int64_t f = 0; f < flags; ++f) v[19][static_cast<size_t>(f)] = -kEnglishLift / 2;
  for (size_t k = 0; k < t.size(); ++k) {
    std::string err = writeValues(folder + t[k].file, v[k]);
    if (!err.empty()) return err;
  }
  return "";
}

}  // namespace pw::nnkit
