// The committed trained parameter files: nnkit install expands and verifies them, refuses damaged
// ones without leaving a file behind, both networks load from them, and they read a fixed set of
// natural pen-path glyphs as well as when they were made.

#include <gtest/gtest.h>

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

TEST(TrainedFiles, InstallExpandsVerifiesAndBothNetworksLoad) {
  const auto files = listed();
  ASSERT_EQ(files.size(), 24u);  // twelve tensors of each network, Hanzi and English not among them
  const std::string dir = nntest::freshFolder("trained-install");
  ASSERT_EQ(runNnkit({"install", "--dir", dir}), 0);
  for (const auto& [name, hash] : files) {
    const std::string body = nntest::readText(dir + "nnPara/" + name);
    EXPECT_EQ(nnkit::sha256Hex(body), hash) << name;
    EXPECT_FALSE(body.empty() || body.back() == '\n' || body.back() == ',') << name;
  }
  nntest::WorkingDirectory cd(dir);
  SystemParaInfo para;
  EXPECT_EQ(LoadDigitalNNPara(para), 0);
  EXPECT_EQ(LoadCharacterNNPara(para), 0);
  fs::remove_all(dir);
}

// Damaged sources: install fails with a reason and puts no file in place, not even a partial one.
TEST(TrainedFiles, InstallRefusesDamagedSources) {
  const auto files = listed();
  ASSERT_FALSE(files.empty());
  // The smallest file keeps the fixtures small.
  std::string small;
  uintmax_t smallest = UINTMAX_MAX;
  for (const auto& [name, hash] : files) {
    const uintmax_t s = fs::file_size(kSource + "/" + name + ".xz");
    if (s < smallest) smallest = s, small = name;
  }
  const std::string packed = nntest::readText(kSource + "/" + small + ".xz");
  const std::string hash = files.at(small);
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

// Both networks, loaded from the committed files installed into dir.
void loadTrained(const std::string& dir, SystemParaInfo& para) {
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
  SystemParaInfo para;
  ASSERT_NO_FATAL_FAILURE(loadTrained(dir, para));
  const NaturalCase cases[] = {
      {handglyphs::GlyphKind::kDigit, CharNet::kDigit, 0.9825},
      {handglyphs::GlyphKind::kLetter, CharNet::kLetter, 0.9707},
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
        if (best == cls) ++right;
        else if (misread.size() < 400) misread += classes[cls] + "->" + classes[best] + " ";
      }
    EXPECT_GE(static_cast<double>(right) / all, c.atLeast) << right << " of " << all << "; " << misread;
  }
  fs::remove_all(dir);
}

// Pictures that are no written character pass no check with the trained files, however the
// networks read them: a 64 x 64 box inked all over, and one of noise.
TEST(TrainedFiles, BoxesWithoutACharacterPassNoCheck) {
  const std::string dir = nntest::freshFolder("trained-blots");
  SystemParaInfo para;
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
