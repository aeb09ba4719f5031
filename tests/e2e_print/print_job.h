// The print job as the printing module builds it from a recognised batch: Mode 0, each record
// with PicAddr naming its result pictures and StNo its student number, the online-marked
// questions scored by the teacher. Shared by the printing end-to-end test and the bridge's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scanned_batch.h"

namespace pwtest {

struct PrintJob {
  std::string json;  // the job text (data.zip)
  // Per sheet: picture index -> the texts the page shows, in the order they are drawn.
  std::vector<std::map<int, std::string>> expected;
  size_t onlineScored = 0;  // online-marked questions given a score
  std::string error;        // empty when the batch could make a job
};

PrintJob buildPrintJob(const ScannedBatch& b);

// What a page shows for a score: one decimal when the fraction is above 0.1, else the integer.
std::string scoreText(float score);

}  // namespace pwtest
