// Recognition settings of one batch: the configuration the host sends, the fixed constants of a
// run and the record types of its tables. The run's parameters with their stores of layouts,
// models and networks (SystemParaInfo) live beside the layers that fill them
// (sheetmodel/run_para.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace pw {

// Folder under which raw hand-writing samples would go; no batch turns that mode on.
inline constexpr const char* kAIRawPicExtractSavePath = "/tmp/pagewright_raw_samples/";

struct ConfigurePara {
  std::string ModelDataPath;
  std::string ResultSavePath;
  int64_t RecogMode = 0;
  List<std::string> UUID;
  List<int64_t> LeftShift;
  List<int64_t> RightShift;
  List<int64_t> UpShift;
  List<int64_t> DownShift;
  int64_t Mode = 0;
  int64_t QuickMatchMode = 0;
  float QuickMatchTH = 0;
  float RecogTH = 0;
  int64_t MgAnglesLen = 0;
  int64_t FigQuality = 0;
  int64_t PicSaveFormat = 0;
  int64_t PageReversalCorrect = 0;
  int64_t PageDisorderCorrect = 0;
  int64_t RecogCoreSelect = 0;
  int64_t DefectDetection = 0;
  int64_t PrintScaleDynamicRange = 0;
  int64_t XYRatioDynamicRange = 0;
  int64_t SubRangeDynamicRange = 0;
  int64_t FeatureNumFirst = 0;
  int64_t FeatureNumSecond = 0;
  int64_t RedPenMode = 0;
  int64_t AIRecogSensitivity = 0;
  int64_t PrintScoreSize = 0;
  int64_t PrintMsgSize = 0;
  int64_t PrintTrueEnable = 0;
  int64_t PrintFalseEnable = 0;
  int64_t PrintScoreEnable = 0;
  int64_t AIRawPicExtractMode = 0;
  std::string AIRawPicExtractSavePath;

  template <class V>
  void visit(V& v) {
    v("ModelDataPath", ModelDataPath);
    v("ResultSavePath", ResultSavePath);
    v("RecogMode", RecogMode);
    v("UUID", UUID);
    v("LeftShift", LeftShift);
    v("RightShift", RightShift);
    v("UpShift", UpShift);
    v("DownShift", DownShift);
    v("Mode", Mode);
    v("QuickMatchMode", QuickMatchMode);
    v("QuickMatchTH", QuickMatchTH);
    v("RecogTH", RecogTH);
    v("MgAnglesLen", MgAnglesLen);
    v("FigQuality", FigQuality);
    v("PicSaveFormat", PicSaveFormat);
    v("PageReversalCorrect", PageReversalCorrect);
    v("PageDisorderCorrect", PageDisorderCorrect);
    v("RecogCoreSelect", RecogCoreSelect);
    v("DefectDetection", DefectDetection);
    v("PrintScaleDynamicRange", PrintScaleDynamicRange);
    v("XYRatioDynamicRange", XYRatioDynamicRange);
    v("SubRangeDynamicRange", SubRangeDynamicRange);
    v("FeatureNumFirst", FeatureNumFirst);
    v("FeatureNumSecond", FeatureNumSecond);
    v("RedPenMode", RedPenMode);
    v("AIRecogSensitivity", AIRecogSensitivity);
    v("PrintScoreSize", PrintScoreSize);
    v("PrintMsgSize", PrintMsgSize);
    v("PrintTrueEnable", PrintTrueEnable);
    v("PrintFalseEnable", PrintFalseEnable);
    v("PrintScoreEnable", PrintScoreEnable);
    v("AIRawPicExtractMode", AIRawPicExtractMode);
    v("AIRawPicExtractSavePath", AIRawPicExtractSavePath);
  }
};

// Storage entry of one paper key: template folder, job folder, batch prefix, running sheet number.
struct HwSaveInfo {
  std::string ModelDataPath;
  std::string ResultSavePath;
  std::string RandID;
  int64_t MaxId = 0;

  template <class V>
  void visit(V& v) {
    v("ModelDataPath", ModelDataPath);
    v("ResultSavePath", ResultSavePath);
    v("RandID", RandID);
    v("MaxId", MaxId);
  }
};

// Per paper key, per sheet number, one value per model page.
template <class T>
using SheetTable = std::map<std::string, std::map<int64_t, std::vector<T>>>;

struct SystemConstantInfo {
  uint8_t modelGenGrayTH = 64;
  int64_t feature500 = 500;
  int64_t feature1000 = 1000;
  int64_t feature5000 = 5000;
  int64_t feature10000 = 10000;
  int64_t featureMax = 65535;
  int64_t picSaveMode = 1;
  int64_t picSaveFormat = 0;
  int64_t rotateOp = 1;
  int64_t translationOp = 2;
  int64_t resizeOp = 3;
  int64_t QuickMatchMode = 0;
  float QuickMatchTH = 0;
  float RecogTH = 0;
  int64_t mgAnglesLen = 0;
  int64_t figQuality = 0;
  int64_t pageReversalCorrect = 0;
  int64_t pageDisorderCorrect = 0;
  int64_t MultiCaseNum = 0;
  int64_t RecogCoreSelect = 0;
  int64_t DefectDetection = 0;
  int64_t PrintScaleDynamicRange = 0;
  int64_t XYRatioDynamicRange = 0;
  std::vector<int64_t> LeftShift;
  std::vector<int64_t> RightShift;
  std::vector<int64_t> UpShift;
  std::vector<int64_t> DownShift;
  int64_t RedPenMode = 0;
  int64_t SubRangeDynamicRange = 0;
  int64_t FeatureNumFirst = 0;
  int64_t FeatureNumSecond = 0;
  int64_t PrintScoreSize = 0;
  int64_t PrintMsgSize = 0;
  int64_t PrintTrueEnable = 0;
  int64_t PrintFalseEnable = 0;
  int64_t PrintScoreEnable = 0;
  int64_t AIRecogSensitivity = 0;
  int64_t AISensitivity = 50;
  int64_t AIRawPicExtractMode = 0;
  std::string AIRawPicExtractSavePath;
};

// Writes the fixed settings over whatever the configuration carried for them.
void DefaultConfig(ConfigurePara& cfg);

// Decodes the configuration JSON into a zeroed ConfigurePara. Returns an empty text on
// success, else the error; cfg then holds what was decoded so far.
std::string decodeConfig(std::string_view text, ConfigurePara& cfg);

}  // namespace pw
