/*
 * Looks up what a paper key owns in the run state and keeps the results measured per page. A
 * failed lookup ends the sheet with an error naming the calling stage, so callers can use the
 * returned reference without a check. Page results sit in four parallel tables addressed by paper,
 * sheet and index, which storePageResult fills together and storedFactors reads in part.
 */
#include "run_state.h"

#include "layout.h"
#include "reg_error.h"
#include "model_tables.h"

namespace pw::regstate {

const HwModelInfo& modelOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage) {
  auto it = para.HwModelDB.find(paperKey);
  // An entry holding a null pointer counts as missing, since it is dereferenced right after.
  if (it == para.HwModelDB.end() || !it->second) failSheet(stage, "no model for paper " + paperKey);
  return *it->second;
}

const HwAxisInfo& layoutOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage) {
  auto it = para.HwAxisDB.find(paperKey);
  if (it == para.HwAxisDB.end() || !it->second) failSheet(stage, "no layout for paper " + paperKey);
  return *it->second;
}

int pageNumOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage) {
  const int64_t n = layoutOf(para, paperKey, stage).pageNum;
  // The upper limit also makes the cast from 64 bits to int lossless.
  if (n < 1 || n > 32767) failSheet(stage, "layout page count " + std::to_string(n));
  return static_cast<int>(n);
}

int64_t sheetNumberOf(const SystemParaInfo& para, const std::string& paperKey, const char* stage) {
  auto it = para.HwSaveDB.find(paperKey);
  if (it == para.HwSaveDB.end()) failSheet(stage, "no save entry for paper " + paperKey);
  return it->second.MaxId;
}

namespace {

// Lists only grow: page count 2 and index 3 give four elements, and earlier values survive. The
// index must not be negative, which storePageResult ensures.
template <class T>
void put(SheetTable<T>& table, const std::string& key, int64_t sheet, int pageNum, int index, T v) {
  std::vector<T>& list = table[key][sheet];
  const size_t need = static_cast<size_t>(std::max(pageNum, index + 1));
  if (list.size() < need) list.resize(need, T{});
  list[static_cast<size_t>(index)] = v;
}

}  // namespace

void storePageResult(SystemParaInfo& para, const std::string& paperKey, int64_t sheet, int pageNum, int index,
                     float yFactor, float xyFactor, int64_t turn, float value) {
  if (index < 0) return;
  put(para.HwPrintRatioDB, paperKey, sheet, pageNum, index, yFactor);
  put(para.HwXYRatioDB, paperKey, sheet, pageNum, index, xyFactor);
  put(para.HwRotateAngle, paperKey, sheet, pageNum, index, turn);
  put(para.HwRecogValue, paperKey, sheet, pageNum, index, value);
}

std::optional<StoredFactors> storedFactors(const SystemParaInfo& para, const std::string& paperKey, int64_t sheet,
                                           int index) {
  // Uses find so that reading never creates an entry. An element that was only padded counts as
  // present and comes back as 0.
  auto get = [&](const SheetTable<float>& t) -> std::optional<float> {
    auto k = t.find(paperKey);
    if (k == t.end()) return std::nullopt;
    auto s = k->second.find(sheet);
    if (s == k->second.end() || index < 0 || static_cast<size_t>(index) >= s->second.size()) return std::nullopt;
    return s->second[static_cast<size_t>(index)];
  };
  auto y = get(para.HwPrintRatioDB);
  auto xy = get(para.HwXYRatioDB);
  if (!y || !xy) return std::nullopt;
  return StoredFactors{*y, *xy};
}

}  // namespace pw::regstate
