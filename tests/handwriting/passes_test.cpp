// The four forward passes on seeded parameter files against the oracle's outputs. The digit and
// letter passes run here; Hanzi and English, with their large files, in the slow set.

#include <gtest/gtest.h>

#include <filesystem>

#include "nn_layers.h"
#include "nn_params.h"
#include "nn_test_support.h"
#include "seeded.h"

namespace {

using namespace nntest;
using pw::nnkit::Net;
namespace fs = std::filesystem;

// Each network is taken the whole way from seeded parameter files to its outputs, which must agree
// with the golden file within 1e-9. checkPasses drives this for any record type through three
// function pointers: set the shapes, load the files, run the pass. The small wrappers give the
// four passes one common signature. NN_LARGE_PASSES decides at compile time which two networks are
// tested.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-9) << what << " output " << i;
}

template <class Rec>
void checkPasses(Net net, int (*fileLoad)(Rec&, const std::string&), void (*setShapes)(Rec&),
                 std::vector<double> (*pass)(const Rec&, const std::vector<double>&, int64_t, int64_t)) {
  const std::string dir = freshFolder(pw::nnkit::netName(net));
  ASSERT_EQ(pw::nnkit::writeSeededParams(net, kGoldenSeed, dir), "");
  Rec rec;
  // The shapes must be set before the load, which checks each file's count against them.
  setShapes(rec);
  ASSERT_EQ(fileLoad(rec, dir + "nnPara"), 0);
  // The tensors are in memory by now, so the files, large for some networks, can go before the
  // passes run.
  fs::remove_all(dir);
  const auto golden = readGolden(std::string(pw::nnkit::netName(net)) + ".txt");
  int64_t w = 0, h = 0;
  pw::nnkit::pictureExtents(net, w, h);
  // Both pictures go through the same loaded record, so a pass that left something behind in it
  // would show in the second.
  for (int j = 0; j < 2; ++j) {
    const std::vector<double> out = pass(rec, pw::nnkit::seededPicture(net, kGoldenSeed, j), w, h);
    expectNear(out, golden.at("picture" + std::to_string(j)),
               std::string(pw::nnkit::netName(net)) + " picture " + std::to_string(j));
  }
  // A picture of other extents is refused.
  EXPECT_TRUE(pass(rec, std::vector<double>(static_cast<size_t>(w * h) - 1, 0.5), w, h).empty());
}

// The computing functions are overloaded for a record and for a shared pointer to one; a wrapper
// names a single function to point at. Each build uses only two of the four, hence maybe_unused.
[[maybe_unused]] std::vector<double> digitPass(const pw::DigitalRecNet& n, const std::vector<double>& p, int64_t w,
                                               int64_t h) {
  return pw::DigitalNNCompute(n, p, w, h);
}
[[maybe_unused]] std::vector<double> letterPass(const pw::CharacterRecNet& n, const std::vector<double>& p, int64_t w,
                                                int64_t h) {
  return pw::CharacterNNCompute(n, p, w, h);
}
[[maybe_unused]] std::vector<double> hanziPass(const pw::HanziRecNet& n, const std::vector<double>& p, int64_t w,
                                               int64_t h) {
  return pw::HanziNNCompute(n, p, w, h);
}
[[maybe_unused]] std::vector<double> englishPass(const pw::EnglishRecNet& n, const std::vector<double>& p, int64_t w,
                                                 int64_t h) {
  return pw::EnglishNNCompute(n, p, w, h);
}

#ifndef NN_LARGE_PASSES
TEST(ForwardPass, DigitMatchesTheOracle) {
  checkPasses<pw::DigitalRecNet>(Net::kDigit, pw::DigitalNNParaLoad, pw::setDigitalShapes, digitPass);
}

TEST(ForwardPass, LetterMatchesTheOracle) {
  checkPasses<pw::CharacterRecNet>(Net::kLetter, pw::CharacterNNParaLoad, pw::setCharacterShapes, letterPass);
}
#else
TEST(ForwardPass, HanziMatchesTheOracle) {
  checkPasses<pw::HanziRecNet>(Net::kHanzi, pw::HanziNNParaLoad, pw::setHanziShapes, hanziPass);
}

TEST(ForwardPass, EnglishMatchesTheOracle) {
  checkPasses<pw::EnglishRecNet>(Net::kEnglish, pw::EnglishNNParaLoad, pw::setEnglishShapes, englishPass);
}
#endif

}  // namespace
