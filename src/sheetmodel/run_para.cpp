/*
 * Builds the state and constants of a run by copying the configuration field by field. Values are
 * neither checked nor defaulted on the way, so a caller that wants DefaultConfig's forced values
 * has to apply it before RecogInit. The maps, tables and networks of the run state keep their
 * initial values.
 */
#include "run_para.h"

#include "bands.h"

namespace pw {

namespace {
// Gives exactly four values whatever the length of the list: {7, 8} becomes {7, 8, 0, 0}, and a
// fifth value is dropped.
std::vector<int64_t> fourFrom(const List<int64_t>& src) {
  std::vector<int64_t> out(4, 0);
  for (size_t i = 0; i < 4 && i < src.size(); ++i) out[i] = src[i];
  return out;
}
}  // namespace

RecogInitResult RecogInit(ConfigurePara c, MultiCaseNum& multiCaseNum) {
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
  // Fixed at 0 whatever the configuration holds, so a configured 500 does not reach the run.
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

  // Read once, so the constant and the caller's band count come from the same number.
  int n = processorCount();
  k.MultiCaseNum = n;
  multiCaseNum.set(n);
  return r;
}

}  // namespace pw
