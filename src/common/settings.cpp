/*
 * Decodes batch settings from JSON and overwrites a fixed part of them. DefaultConfig has to run
 * after decodeConfig, or decoded values replace the fixed ones; fields it leaves out, such as
 * RecogMode, keep what was decoded.
 */
#include "settings.h"

#include "json.h"

namespace pw {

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
  // Four zeros replace the decoded shifts, whatever their number was.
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

std::string decodeConfig(std::string_view text, ConfigurePara& cfg) { return fromJson(text, cfg); }

}  // namespace pw
