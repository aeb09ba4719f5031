#include "settings.h"

#include "bands.h"
#include "json.h"

namespace pw {

namespace {
std::vector<int64_t> fourFrom(const List<int64_t>& src) {
  std::vector<int64_t> out(4, 0);
  for (size_t i = 0; i < 4 && i < src.size(); ++i) out[i] = src[i];
  return out;
}
}  // namespace

void DefaultConfig(ConfigurePara& c) {
  c.Mode = 0;
  c.QuickMatchMode = 1;
  c.QuickMatchTH = 0.8f;
  c.RecogTH = 0.7f;
  c.PrintScaleDynamicRange = 10;
  c.XYRatioDynamicRange = 10;
  c.PicSaveFormat = 1;
  c.RedPenMode = 0;
  c.MgAnglesLen = 401;
  c.FigQuality = 50;
  c.PageReversalCorrect = 0;
  c.PageDisorderCorrect = 0;
  c.LeftShift = List<int64_t>(std::vector<int64_t>(4, 0));
  c.RightShift = List<int64_t>(std::vector<int64_t>(4, 0));
  c.UpShift = List<int64_t>(std::vector<int64_t>(4, 0));
  c.DownShift = List<int64_t>(std::vector<int64_t>(4, 0));
  c.SubRangeDynamicRange = 0;
  c.PrintScoreSize = 32;
  c.PrintMsgSize = 16;
  c.PrintTrueEnable = 1;
  c.PrintFalseEnable = 1;
  c.PrintScoreEnable = 1;
  c.AIRawPicExtractMode = 0;
  c.AIRawPicExtractSavePath = kAIRawPicExtractSavePath;
}

RecogInitResult RecogInit(ConfigurePara c) {
  RecogInitResult r;
  SystemParaInfo& p = r.para;
  p.RecogMode = c.RecogMode;
  p.UUID = c.UUID;
  p.ModelDataPath = c.ModelDataPath;
  p.ResultSavePath = c.ResultSavePath;

  SystemConstantInfo& k = r.constant;
  k.picSaveFormat = c.PicSaveFormat;
  k.QuickMatchMode = c.QuickMatchMode;
  k.QuickMatchTH = c.QuickMatchTH;
  k.RecogTH = c.RecogTH;
  k.mgAnglesLen = c.MgAnglesLen;
  k.figQuality = c.FigQuality;
  k.pageReversalCorrect = c.PageReversalCorrect;
  k.pageDisorderCorrect = c.PageDisorderCorrect;
  k.RecogCoreSelect = c.RecogCoreSelect;
  k.DefectDetection = c.DefectDetection;
  k.PrintScaleDynamicRange = c.PrintScaleDynamicRange;
  k.XYRatioDynamicRange = c.XYRatioDynamicRange;
  k.LeftShift = fourFrom(c.LeftShift);
  k.RightShift = fourFrom(c.RightShift);
  k.UpShift = fourFrom(c.UpShift);
  k.DownShift = fourFrom(c.DownShift);
  k.RedPenMode = c.RedPenMode;
  k.SubRangeDynamicRange = c.SubRangeDynamicRange;
  k.FeatureNumFirst = 0;
  k.FeatureNumSecond = 0;
  k.PrintScoreSize = c.PrintScoreSize;
  k.PrintMsgSize = c.PrintMsgSize;
  k.PrintTrueEnable = c.PrintTrueEnable;
  k.PrintFalseEnable = c.PrintFalseEnable;
  k.PrintScoreEnable = c.PrintScoreEnable;
  k.AIRecogSensitivity = c.AIRecogSensitivity;
  k.AIRawPicExtractMode = c.AIRawPicExtractMode;
  k.AIRawPicExtractSavePath = c.AIRawPicExtractSavePath;

  int n = processorCount();
  k.MultiCaseNum = n;
  setMultiCaseNum(n);
  return r;
}

std::string decodeConfig(std::string_view text, ConfigurePara& cfg) { return fromJson(text, cfg); }

}  // namespace pw
