// A generated batch scanned end to end: sheetgen writes the paper and its scanned sheets,
// scanhost plays the desktop and runs the real Pagewright over the picture folder, and the
// result records come back read into ResultInfo, each beside the sheet it belongs to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expect.h"
#include "layout.h"
#include "result_info.h"
#include "sheetgen.h"

namespace pwtest {

// One result record as scanhost received it.
struct ScannedSheet {
  std::string line;  // scanhost's line: seq, paper key, similarity, student number, total
  std::string seq;   // batch sequence name
  std::string paperKey;
  std::string recordPath;  // OUT/records/<seq>.json
  std::string readError;   // empty when the record read back into `result`
  pw::ResultInfo result;
  std::vector<std::string> pictures;                // the result pictures, picture index 0 first
  const pw::sheetgen::SheetTruth* truth = nullptr;  // the generated sheet it stands for
};

struct ScannedBatch {
  std::string dir;        // private folder of this batch, ends in "/"; removed with the batch
  std::string templates;  // holds the paper's template folder under its uuid
  std::string pictures;   // the scanned sides
  std::string out;        // scanhost's out folder
  std::string workdir;    // Pagewright's working folder when the scan asked for one, else empty
  pw::sheetgen::Truth truth;
  int exitCode = -1;                 // scanhost's
  std::string log;                   // scanhost's and Pagewright's standard error
  std::vector<ScannedSheet> sheets;  // in the order the records arrived

  ScannedBatch() = default;
  ScannedBatch(const ScannedBatch&) = delete;
  ScannedBatch& operator=(const ScannedBatch&) = delete;
  ~ScannedBatch();
};

// How Pagewright is started for the scan.
struct ScanSetup {
  // Pagewright runs in a working folder of its own inside the batch (scanhost --workdir), where
  // it looks for the networks' nnPara; without it, it runs in the test's folder.
  bool workdir = false;
  // Fills the working folder before the scan (the networks' parameter files); returns "" or
  // what went wrong.
  std::function<std::string(const std::string& workdir)> prepare;
  int timeout = 180;  // seconds scanhost waits for the whole batch
  // Changes the generated batch (its scanned sides, its template folder) before the scan;
  // returns "" or what went wrong. The truth stays as generated.
  std::function<std::string(const ScannedBatch& batch)> alter;
};

// Generates the batch from o and scans it. Returns null only when the batch could not be
// generated, the working folder not prepared or scanhost not run (the reason in `error`); what
// the scan gave is for the caller to judge. name makes the folder and the message namespace
// recognisable.
std::unique_ptr<ScannedBatch> scanGeneratedBatch(const std::string& name, const pw::sheetgen::Options& o,
                                                 std::string& error, const ScanSetup& setup = {});

// The same with Pagewright in an empty working folder of its own: no network finds its
// parameter files.
std::unique_ptr<ScannedBatch> scanWithoutNetworks(const std::string& name, const pw::sheetgen::Options& o,
                                                  std::string& error);

// The order in which the run hands sheets over: the sheets with a readable paper code as they
// were scanned, then the others in sheet order. Sheets of one paper key only.
std::vector<const pw::sheetgen::SheetTruth*> handOverOrder(const pw::sheetgen::Truth& truth);

// Sets o to scans as a feeder gives them: turned by a half, the code on either side, skewed by
// up to a degree, printed within 2 % of scale, noisy; shift > 0 also moves the sides by up to
// that many pixels either way.
void feederScans(pw::sheetgen::Options& o, double shift = 0);

// Six two-page sheets with perTypeEach[i] questions of judgeTypes[i], scanned as a feeder gives
// them (feederScans without shifts).
pw::sheetgen::Options feederBatch(uint64_t seed, std::vector<int> judgeTypes, std::vector<int> perTypeEach);

// The paper's layout as Pagewright reads it from the batch's template folder.
pw::ReadAxisResult readPaperLayout(const ScannedBatch& b);

// The question of a record by its number, or null.
const pw::SubjectResultInfo* findQuestion(const pw::ResultInfo& r, const std::string& number);

// The record's question scores added in the order they are listed, as its total is added.
float scoreSum(const pw::ResultInfo& r);

// A layout rectangle [page, x1, y1, x2, y2] where the truth puts it on a scanned side: the
// side's picture index and the bounds of its corners.
struct ScanBox {
  int source = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
};
// False when a corner lies on no scanned side.
bool truthBox(const pw::sheetgen::Truth& paper, const pw::sheetgen::SheetTruth& t, const int64_t* box, ScanBox& out);

// How often what stands in text, without overlaps.
size_t occurrences(const std::string& text, const std::string& what);

std::string readText(const std::string& path);

// Absolute path of a program on PATH, or "" when there is none.
std::string programPath(const std::string& name);

// Runs argv (argv[0] an absolute path) without a shell, standard input from /dev/null,
// standard output and standard error into the files given ("" discards). Extra environment
// entries NAME=VALUE replace the inherited ones. Returns the exit status, -1 when it could not
// be run or ended by a signal.
int runProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
               const std::vector<std::string>& extraEnv = {});

}  // namespace pwtest
