/*
 * Follows a configuration from JSON text to the constants of a run: decodeConfig reads it,
 * DefaultConfig overwrites the fixed settings, and RecogInit copies the result. The order matters,
 * since RecogInit takes the values as it finds them. Expected constants therefore show which
 * configured values survive and which are replaced.
 */
#include <gtest/gtest.h>

#include "bands.h"
#include "json.h"
#include "run_para.h"
#include "settings.h"

namespace {
// Decodes the text and checks that it succeeds or fails as ok says. The record is returned even
// after a failure, and EXPECT is used because gtest's ASSERT macros need a function returning
// void.
pw::ConfigurePara decoded(const char* text, bool ok = true) {
  pw::ConfigurePara c;
  std::string err = pw::decodeConfig(text, c);
  EXPECT_EQ(err.empty(), ok) << text << " -> " << err;
  return c;
}
}  // namespace

TEST(Settings, DefaultConfigForcesFixedValues) {
  // Each setting here differs from the value expected below, except RecogCoreSelect and
  // AIRecogSensitivity, which must pass through unchanged.
  pw::ConfigurePara c =
      decoded(R"({"QuickMatchMode":0,"MgAnglesLen":5,"FigQuality":90,"QuickMatchTH":0.1,"PageDisorderCorrect":1,)"
              R"("FeatureNumFirst":500,"LeftShift":[1,2,3,4,5],"RecogCoreSelect":3,"AIRecogSensitivity":7})");
  pw::DefaultConfig(c);
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  auto r = pw::RecogInit(c, multiCaseNum);
  EXPECT_EQ(r.constant.QuickMatchMode, 1);
  EXPECT_EQ(r.constant.mgAnglesLen, 401);
  EXPECT_EQ(r.constant.figQuality, 50);
  EXPECT_EQ(r.constant.QuickMatchTH, 0.8f);
  EXPECT_EQ(r.constant.RecogTH, 0.7f);
  EXPECT_EQ(r.constant.pageDisorderCorrect, 0);
  EXPECT_EQ(r.constant.FeatureNumFirst, 0);
  // DefaultConfig leaves this at 500; the 0 above comes from RecogInit.
  EXPECT_EQ(c.FeatureNumFirst, 500);
  // Shortening the five values to four would give 1, 2, 3, 4, so the zeros show that DefaultConfig
  // replaced the list.
  EXPECT_EQ(r.constant.LeftShift, (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(r.constant.RecogCoreSelect, 3);
  EXPECT_EQ(r.constant.AIRecogSensitivity, 7);
  EXPECT_EQ(r.constant.PrintScoreSize, 32);
  EXPECT_EQ(r.constant.PrintMsgSize, 16);
  EXPECT_EQ(r.constant.picSaveFormat, 1);
  EXPECT_EQ(r.constant.PrintScaleDynamicRange, 10);
  // RecogInit does not assign this one, featureMax or modelGenGrayTH; they are the initial values
  // of SystemConstantInfo.
  EXPECT_EQ(r.constant.AISensitivity, 50);
  EXPECT_EQ(r.constant.featureMax, 65535);
  EXPECT_EQ(r.constant.modelGenGrayTH, 64);
  EXPECT_FALSE(r.constant.AIRawPicExtractSavePath.empty());
  EXPECT_EQ(r.constant.AIRawPicExtractSavePath.back(), '/');
}

TEST(Settings, EmptyObject) {
  pw::ConfigurePara c = decoded("{}");
  pw::DefaultConfig(c);
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  auto r = pw::RecogInit(c, multiCaseNum);
  EXPECT_EQ(r.para.RecogMode, 0);
  EXPECT_TRUE(r.para.ModelDataPath.empty());
  EXPECT_TRUE(r.para.ResultSavePath.empty());
  EXPECT_TRUE(r.para.UUID.empty());
  EXPECT_TRUE(r.para.HwSaveDB.empty());
  // RecogInit loads no networks, so this tests false in a fresh run state.
  EXPECT_FALSE(r.para.DigitalNNPara);
}

TEST(Settings, DecodeTable) {
  EXPECT_EQ(decoded(R"({"recogmode":1})").RecogMode, 1);
  EXPECT_EQ(decoded(R"({"RECOGMODE":2})").RecogMode, 2);
  EXPECT_EQ(decoded(R"({"NoSuchKey":2,"RecogMode":1})").RecogMode, 1);
  auto c = decoded(R"({"ModelDataPath":"/m/","ResultSavePath":"/r/","UUID":["123","456"]})");
  EXPECT_EQ(c.ModelDataPath, "/m/");
  EXPECT_EQ(c.UUID, (pw::List<std::string>{"123", "456"}));
  // Numbers in quotes, booleans for numbers, fractions for integers and an unclosed object each
  // make decoding fail.
  decoded(R"({"RecogMode":"1"})", false);
  decoded(R"({"MgAnglesLen":true})", false);
  decoded(R"({"RecogMode":1.5})", false);
  decoded(R"({"UUID":[1]})", false);
  decoded(R"({"QuickMatchTH":"0.8"})", false);
  decoded(R"({"RecogMode":1)", false);
}

TEST(Settings, RecogInitSetsBandCount) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  // A starting value for RecogInit to replace with the processor count.
  multiCaseNum.set(8);
  pw::ConfigurePara c;
  pw::DefaultConfig(c);
  auto r = pw::RecogInit(c, multiCaseNum);
  EXPECT_EQ(r.constant.MultiCaseNum, pw::processorCount());
  EXPECT_EQ(multiCaseNum.get(), pw::processorCount());
  multiCaseNum.set(8);
}
