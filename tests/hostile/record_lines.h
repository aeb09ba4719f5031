// scanhost's record lines, and the check every hostile batch ends with: each sheet scanned whole
// has its own right record, and every sheet that was not is refused as not judged; no record is
// a normal one with another sheet's student number or total.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sheetgen.h"

namespace pwtest {

// One line: batch seq, paper key, similarity, student number, total ("... not judged" for a
// sheet that was not).
struct RecordLine {
  std::string seq, student;
  int similarity = -1;
  double total = NAN;
  bool unjudged = false;
};

inline RecordLine parseRecordLine(const std::string& text) {
  std::istringstream in(text);
  RecordLine l;
  std::string key, sim, total;
  in >> l.seq >> key >> sim >> l.student >> total;
  l.similarity = std::atoi(sim.c_str());
  l.total = total == "-" ? NAN : std::atof(total.c_str());
  l.unjudged = text.find(" not judged") != std::string::npos;
  return l;
}

// Every sheet of `whole` (generated sheet numbers, from 1) has one record with its own student
// number and total; the other lines are the sheets numbered `refused` by the run, each once as
// not judged; nothing else.
inline void expectRightOrRefused(const std::vector<std::string>& lines, const pw::sheetgen::Truth& truth,
                                 const std::set<int>& whole, const std::set<int>& refused, const std::string& log) {
  std::map<std::string, int> sheetOf;
  for (size_t i = 0; i < truth.Sheets.size(); ++i) sheetOf[truth.Sheets[i].StudentNumber] = static_cast<int>(i) + 1;
  std::set<int> judged, unjudged;
  for (const std::string& text : lines) {
    const RecordLine l = parseRecordLine(text);
    if (l.unjudged) {
      const std::string prefix = "unjudged_";
      const int n = l.seq.rfind(prefix, 0) == 0 ? std::atoi(l.seq.c_str() + prefix.size()) : 0;
      EXPECT_EQ(refused.count(n), 1u) << "a sheet refused that should not be: " << text;
      EXPECT_TRUE(unjudged.insert(n).second) << "refused twice: " << text;
      continue;
    }
    auto it = sheetOf.find(l.student);
    if (it == sheetOf.end()) {
      ADD_FAILURE() << "a record with a student number of no sheet: " << text;
      continue;
    }
    const int sheet = it->second;
    EXPECT_EQ(whole.count(sheet), 1u) << "a sheet not scanned whole got a normal record: " << text;
    EXPECT_TRUE(judged.insert(sheet).second) << "sheet " << sheet << " twice: " << text;
    EXPECT_GE(l.similarity, 50) << text;
    EXPECT_FLOAT_EQ(l.total, truth.Sheets[static_cast<size_t>(sheet - 1)].TotalScore) << text;
  }
  EXPECT_EQ(judged, whole) << log;
  EXPECT_EQ(unjudged, refused) << log;
}

}  // namespace pwtest
