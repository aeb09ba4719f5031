// The parameters of one recognition run and its stores: the layouts and models of its papers
// (filled here, in sheetmodel: the layout reader and model building) and the networks it has
// loaded (the hand-writing layer's NetworkStore). Made by RecogInit from the configuration; the
// run, model building, registration and judging share it through the run state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bands.h"
#include "layout.h"
#include "model_tables.h"
#include "nn_records.h"
#include "settings.h"

namespace pw {

struct SystemParaInfo : NetworkStore {
  int64_t RecogMode = 0;
  List<std::string> UUID;
  std::string ModelDataPath;
  std::string ResultSavePath;
  std::map<std::string, HwSaveInfo> HwSaveDB;
  std::map<std::string, std::shared_ptr<HwModelInfo>> HwModelDB;
  // Paper keys whose model failed to build in this run; not built again until the next run.
  std::set<std::string> HwModelFailDB;
  std::map<std::string, std::shared_ptr<HwAxisInfo>> HwAxisDB;
  std::map<std::string, std::vector<int64_t>> HwShapeDB;
  SheetTable<float> HwPrintRatioDB;
  SheetTable<float> HwXYRatioDB;
  SheetTable<int64_t> HwRotateAngle;
  SheetTable<float> HwRecogValue;
};

struct RecogInitResult {
  SystemParaInfo para;
  SystemConstantInfo constant;
};
// Fresh run state and constants for one batch; sets the band count multiCaseNum (the run
// context's) to the processor count.
RecogInitResult RecogInit(ConfigurePara cfg, MultiCaseNum& multiCaseNum);

}  // namespace pw
