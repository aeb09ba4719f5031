/*
 * Fills the one service table with starting entries that only log, and for network loads fail,
 * while model building goes to the real function; callers replace entries through the returned
 * reference.
 */
#include "judging_table.h"

#include "log.h"

namespace pw {

namespace {

void notJudged(int64_t sheetNo) { Println("试卷:", sheetNo, "not judged: no judging in this build"); }

int noNetwork(SystemParaInfo&) {
  Println("network parameters not loaded: no hand-writing recognition in this build");
  return -1;
}

}  // namespace

JudgingTable& judgingTable() {
  // Built once, on the first call, even when threads race; later entry replacements are not
  // locked. Entries follow the member order of JudgingTable.
  static JudgingTable table{
      [](std::vector<SrcMatrixInfo>&, int64_t sheetNo, const std::string&, const QrCodeInfo&, const QrCodeInfo&,
         const std::shared_ptr<ScanBeforePrintInfo>&, RunState&) { notJudged(sheetNo); },
      [](std::vector<SrcMatrixInfo>&, const std::string&, int64_t sheetNo, const QrCodeInfo&,
         const std::shared_ptr<ScanBeforePrintInfo>&, RunState&) { notJudged(sheetNo); },
      noNetwork,
      noNetwork,
      noNetwork,
      noNetwork,
      [](SystemParaInfo& para, SystemConstantInfo& settings, const std::string& key) {
        // This is the free function, not the table's member, so the call does not loop back.
        return ModelGenMain(para, settings, key);
      },
  };
  return table;
}

}  // namespace pw
