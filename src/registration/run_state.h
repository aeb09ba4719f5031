// What the registration stages read from and write into the run state of a batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run_para.h"
#include "settings.h"

namespace pw {

struct HwModelInfo;
struct HwAxisInfo;

namespace regstate {

// The paper key's model and layout; RegistrationError (from `stage`) when missing.
const HwModelInfo& modelOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage);
const HwAxisInfo& layoutOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage);
// pageNum of the layout, refused when below 1.
int pageNumOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage);
// The sheet number (MaxId) of the paper key's save entry.
int64_t sheetNumberOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage);

// Writes element `index` of the sheet's four lists, creating a list with pageNum zeros
// (or as many as index needs) when the sheet has none.
void storePageResult(SystemParaInfo& para, const std::string& paperKey, int64_t sheet, int pageNum, int index,
                     float yFactor, float xyFactor, int64_t turn, float value);

struct StoredFactors {
  float yFactor = 0;
  float xyFactor = 0;
};
// Element `index` of a sheet's y-factor and x-to-y lists; nothing when either is missing.
std::optional<StoredFactors> storedFactors(const SystemParaInfo& para, const std::string& paperKey, int64_t sheet,
                                           int index);

}  // namespace regstate
}  // namespace pw
