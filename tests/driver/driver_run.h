// One driver run through drivehost, set up in a folder of its own: copies of driver and the
// manager (under the name the case wants), scan.ini, pages, the manager's configuration.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "twain_app.h"

namespace drvtest {

using nlohmann::json;
using twtest::Bytes;

struct Result {
  int exitCode = -1;
  std::vector<json> host;   // drivehost's log
  std::vector<json> calls;  // the manager's call log
  std::string stderrText;   // driver's debugger lines among it
  std::vector<json> pages() const;
  std::vector<json> ends() const;  // end reports in order
  // MSG_SET calls of capabilities as (cap, first value).
  std::vector<std::pair<int, double>> capabilitySets() const;
  int count(const std::string& dat, const std::string& msg) const;
};

class DriverRun {
 public:
  DriverRun();
  const twtest::TempDir& dir() const { return dir_; }
  std::string pagesDir() const { return dir_.path() + "/pages"; }
  std::string outDir() const { return dir_.path() + "/out"; }
  std::string appDir() const { return dir_.path() + "/app"; }
  std::string page(const std::string& name) const { return pagesDir() + "/" + name; }

  // The manager under this name in driver's folder ("" for none); a library without
  // DSM_Entry when fake is set.
  void manager(const std::string& name, bool fake = false);
  void scanIni(const std::string& text);
  // One folder source of the pages folder, with extra settings.
  json& source(json extra = json::object());
  json config;

  Result run(const std::vector<std::string>& hostArgs = {}, long timeoutMs = 60000);

 private:
  twtest::TempDir dir_;
  json source_;
};

// Runs driver directly with these arguments; its exit code (-1 when it hung for 10 s).
int runDriverDirectly(const std::string& driver, const std::vector<std::string>& args);

}  // namespace drvtest
