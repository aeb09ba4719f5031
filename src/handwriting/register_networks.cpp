/*
 * Points the four network entries of the judging table at the loads, replacing whatever they held
 * before.
 */
#include "register_networks.h"

#include "judging_table.h"
#include "nn_params.h"

namespace pw {

void registerNetworks() {
  JudgingTable& t = judgingTable();
  t.LoadDigitalNNPara = LoadDigitalNNPara;
  t.LoadCharacterNNPara = LoadCharacterNNPara;
  t.LoadHanziNNPara = LoadHanziNNPara;
  t.LoadEnglishNNPara = LoadEnglishNNPara;
}

}  // namespace pw
