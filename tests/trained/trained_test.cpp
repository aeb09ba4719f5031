// The committed trained parameter files: nnkit install expands and verifies them, refuses damaged
// ones without leaving a file behind, the networks load from them, and they read a fixed set of
// natural pen-path glyphs as well as when they were made.

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "char_checks.h"
#include "natural.h"
#include "nn_params.h"
#include "nn_records.h"
#include "nn_test_support.h"
#include "nnpara_install.h"
#include "settings.h"

namespace {

using namespace pw;
namespace fs = std::filesystem;

const std::string kSource = PW_NNPARA_SOURCE_DIR;

// "<hex>  <name>" lines of the committed list.
std::map<std::string, std::string> listed() {
  std::map<std::string, std::string> m;
  std::istringstream in(nntest::readText(kSource + "/SHA256SUMS"));
  std::string hash, name;
  while (in >> hash >> name) m[name] = hash;
  return m;
}

int runNnkit(const std::vector<std::string>& args) { return nntest::runProgram(NNKIT_PATH, args); }

std::string xz(const std::string& raw) {
  std::string out(raw.size() + 1024, '\0');
  size_t pos = 0;
  const lzma_ret r = lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(raw.data()),
                                             raw.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  EXPECT_EQ(r, LZMA_OK);
  out.resize(pos);
  return out;
}

TEST(TrainedFiles, InstallExpandsVerifiesAndTheNetworksLoad) {
  const auto files = listed();
  ASSERT_EQ(files.size(), 56u);  // twelve tensors each of the digit, letter and Hanzi networks, twenty English
  const std::string dir = nntest::freshFolder("trained-install");
  ASSERT_EQ(runNnkit({"install", "--dir", dir}), 0);
  for (const auto& [name, hash] : files) {
    const std::string body = nntest::readText(dir + "nnPara/" + name);
    EXPECT_EQ(nnkit::sha256Hex(body), hash) << name;
    EXPECT_FALSE(body.empty() || body.back() == '\n' || body.back() == ',') << name;
  }
  nntest::WorkingDirectory cd(dir);
  NetworkStore para;
  EXPECT_EQ(LoadDigitalNNPara(para), 0);
  EXPECT_EQ(LoadCharacterNNPara(para), 0);
  EXPECT_EQ(LoadHanziNNPara(para), 0);
  EXPECT_EQ(LoadEnglishNNPara(para), 0);
  fs::remove_all(dir);
}

// Damaged sources: install fails with a reason and puts no file in place, not even a partial one.
TEST(TrainedFiles, InstallRefusesDamagedSources) {
  const auto files = listed();
  ASSERT_FALSE(files.empty());
  // A short plain xz file under a listed name (compact files have tests of their own).
  const std::string small = files.begin()->first;
  const std::string text = "0.5,-0.25,1";
  const std::string packed = xz(text);
  const std::string hash = nnkit::sha256Hex(text);
  std::string otherHash = hash;
  otherHash[0] = otherHash[0] == '0' ? '1' : '0';

  struct Case {
    const char* what;
    std::string list;
    std::string xz;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"hash differs", otherHash + "  " + small + "\n", packed, "SHA-256"},
      {"xz cut short", hash + "  " + small + "\n", packed.substr(0, packed.size() / 2), "xz"},
      {"xz missing", hash + "  " + small + "\n", "", "cannot read"},
      {"name leaves the folder", hash + "  ../" + small + "\n", packed, "bad line"},
      {"name is not a parameter file", hash + "  " + small + ".sh\n", packed, "bad line"},
      {"list names nothing", "", packed, "names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string from = nntest::freshFolder("trained-from");
    const std::string to = nntest::freshFolder("trained-to");
    nntest::writeText(from + "SHA256SUMS", c.list);
    if (!c.xz.empty()) nntest::writeText(from + small + ".xz", c.xz);
    const std::string err = nnkit::installTrainedParams(from, to);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(to + "nnPara", ec) || !fs::exists(to + "nnPara")) << "a file was left";
    EXPECT_FALSE(fs::exists(from + "../" + small));
    fs::remove_all(from);
    fs::remove_all(to);
  }
  const std::string to = nntest::freshFolder("trained-to");
  EXPECT_EQ(runNnkit({"install", "--dir", to, "--from", to + "absent"}), 1);
  fs::remove_all(to);
}

// A compact parameter file before xz: header, then the integers little-endian.
std::string compactBlob(unsigned bits, unsigned d, uint32_t s, const std::vector<int>& q, uint64_t count = UINT64_MAX,
                        const std::string& magic = "PWQ1") {
  std::string b = magic;
  b += static_cast<char>(bits);
  b += static_cast<char>(d);
  for (int i = 0; i < 4; ++i) b += static_cast<char>((s >> (8 * i)) & 0xff);
  if (count == UINT64_MAX) count = q.size();
  for (int i = 0; i < 8; ++i) b += static_cast<char>((count >> (8 * i)) & 0xff);
  for (int v : q) {
    b += static_cast<char>(v & 0xff);
    if (bits == 16) b += static_cast<char>((v >> 8) & 0xff);
  }
  return b;
}

// Each number comes out as the exact decimal of q * s * 10^-d, the same text the packer hashes.
TEST(CompactParams, ExpandToExactDecimals) {
  struct Case {
    const char* what;
    std::string blob;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"16 bits, the whole range", compactBlob(16, 5, 173, {0, 1, -1, 32767, -32767, 100}),
       "0,0.00173,-0.00173,56.68691,-56.68691,0.173"},
      {"8 bits, no decimals", compactBlob(8, 0, 3, {5, -128, 127}), "15,-384,381"},
      {"trailing zeros dropped", compactBlob(16, 2, 10, {3, 10, -20}), "0.3,1,-2"},
      {"a large step", compactBlob(16, 30, 4294967295u, {32767}), "0.000000000000000140733193355265"},
      {"no numbers", compactBlob(8, 1, 1, {}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_EQ(nnkit::quantizedText(c.blob, err), c.text);
    EXPECT_EQ(err, "");
  }
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"magic", compactBlob(16, 2, 1, {1}, UINT64_MAX, "PWQ2")},
      {"width", compactBlob(12, 2, 1, {1})},
      {"too many decimals", compactBlob(16, 31, 1, {1})},
      {"no step", compactBlob(16, 2, 0, {1})},
      {"count beyond the data", compactBlob(16, 2, 1, {1}, 2)},
      {"count short of the data", compactBlob(16, 2, 1, {1, 2}, 1)},
      {"count overflowing", compactBlob(16, 2, 1, {1}, UINT64_MAX / 2 + 1)},
      {"header cut", std::string("PWQ1\x10\x02", 6)},
  };
  for (const auto& [what, blob] : bad) {
    SCOPED_TRACE(what);
    std::string err;
    EXPECT_EQ(nnkit::quantizedText(blob, err), "");
    EXPECT_NE(err, "");
  }
}

// install takes NAME.q.xz where NAME.xz is absent, checks the text's hash and refuses a damaged
// compact file without leaving anything behind.
TEST(CompactParams, InstallExpandsAndChecksThem) {
  const std::string name = "117526283156714758.csv";
  const std::string good = compactBlob(16, 4, 25, {-3, 0, 400});
  const std::string text = "-0.0075,0,1";
  struct Case {
    const char* what;
    std::string xzFile;
    std::string hash;
    std::string reason;  // empty: installed
  };
  const std::vector<Case> cases = {
      {"installed", xz(good), nnkit::sha256Hex(text), ""},
      {"hash of other numbers", xz(good), nnkit::sha256Hex("-0.0075,0,2"), "SHA-256"},
      {"damaged header", xz(compactBlob(16, 4, 25, {-3, 0, 400}, 4)), nnkit::sha256Hex(text), ".q.xz: a damaged"},
      {"not xz", good, nnkit::sha256Hex(text), "xz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string from = nntest::freshFolder("compact-from");
    const std::string to = nntest::freshFolder("compact-to");
    nntest::writeText(from + "SHA256SUMS", c.hash + "  " + name + "\n");
    nntest::writeText(from + name + ".q.xz", c.xzFile);
    const std::string err = nnkit::installTrainedParams(from, to);
    if (c.reason.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(nntest::readText(to + "nnPara/" + name), text);
    } else {
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      std::error_code ec;
      EXPECT_TRUE(fs::is_empty(to + "nnPara", ec) || !fs::exists(to + "nnPara")) << "a file was left";
    }
    fs::remove_all(from);
    fs::remove_all(to);
  }
}

// Both networks, loaded from the committed files installed into dir.
void loadTrained(const std::string& dir, NetworkStore& para) {
  ASSERT_EQ(nnkit::installTrainedParams(kSource, dir), "");
  nntest::WorkingDirectory cd(dir);
  ASSERT_EQ(LoadDigitalNNPara(para), 0);
  ASSERT_EQ(LoadCharacterNNPara(para), 0);
}

struct NaturalCase {
  handglyphs::GlyphKind kind;
  CharNet net;
  double atLeast;  // the accuracy measured when the files were made, less one point
};

// The natural set of `nnkit glyphs --natural --seed 26 --count 40` read as `nnkit recog --clean`
// reads it.
TEST(TrainedFiles, NaturalGlyphsReadAsWellAsWhenMade) {
  const std::string dir = nntest::freshFolder("trained-natural");
  NetworkStore para;
  ASSERT_NO_FATAL_FAILURE(loadTrained(dir, para));
  const NaturalCase cases[] = {
      {handglyphs::GlyphKind::kDigit, CharNet::kDigit, 0.995},
      {handglyphs::GlyphKind::kLetter, CharNet::kLetter, 0.9817},
  };
  for (const NaturalCase& c : cases) {
    int right = 0, all = 0;
    std::string misread;
    const auto classes = handglyphs::naturalClasses(c.kind);
    for (size_t cls = 0; cls < classes.size(); ++cls)
      for (uint64_t k = 0; k < 40; ++k) {
        const auto g = handglyphs::drawNaturalGlyph(c.kind, classes[cls], 26 * 1000003ULL + k);
        const CharPixels src = cleanForCheck(c.net, g.pixels, g.width, g.height);
        const std::vector<double> p = c.net == CharNet::kDigit
                                          ? DigitalRecog(para.DigitalNNPara, src, g.width, g.height)
                                          : CharacterRecog(para.CharacterNNPara, src, g.width, g.height);
        ASSERT_EQ(p.size(), classes.size());
        const size_t best = argmaxFirst(p, p.size());
        ++all;
        if (best == cls)
          ++right;
        else if (misread.size() < 400)
          misread += classes[cls] + "->" + classes[best] + " ";
      }
    EXPECT_GE(static_cast<double>(right) / all, c.atLeast) << right << " of " << all << "; " << misread;
  }
  fs::remove_all(dir);
}

// Pictures that are no written character pass no check with the trained files, however the
// networks read them: a 64 x 64 box inked all over, and one of noise.
TEST(TrainedFiles, BoxesWithoutACharacterPassNoCheck) {
  const std::string dir = nntest::freshFolder("trained-blots");
  NetworkStore para;
  ASSERT_NO_FATAL_FAILURE(loadTrained(dir, para));
  const SystemConstantInfo constant;
  const std::vector<int64_t> size{64, 64};
  uint32_t state = 7;
  CharPixels noise(64 * 64);
  for (uint8_t& v : noise) v = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  const std::pair<const char*, CharPixels> boxes[] = {{"all ink", CharPixels(64 * 64, 255)}, {"noise", noise}};
  for (const auto& [name, pic] : boxes) {
    testing::internal::CaptureStdout();
    for (const char* digit : {"0", "8"}) {
      CharPixels p = pic;
      EXPECT_FALSE(digitalJudge("", digit, p, size, para, constant)) << name << " as " << digit;
    }
    CharPixels p = pic;
    EXPECT_FALSE(characterJudge("", "v", p, size, para, constant)) << name << " as v";
    testing::internal::GetCapturedStdout();
  }
  fs::remove_all(dir);
}

}  // namespace
