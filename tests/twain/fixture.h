// A configured manager session for the tests: a picture folder, a configuration file naming
// it, and the application brought to a TWAIN state.
#pragma once

#include <gtest/gtest.h>

#include "twain_app.h"

namespace twtest {

class Session {
 public:
  // Writes the configuration (its "log" set to this session's log file unless given) and
  // points PW_TWAIN_CONFIG at it.
  explicit Session(nlohmann::json config = nlohmann::json::object());
  const TempDir& dir() const { return dir_; }
  std::string logPath() const { return dir_.file("calls.jsonl"); }
  std::vector<nlohmann::json> log() const { return readLog(logPath()); }
  void writeConfig(nlohmann::json config);
  // A folder source configuration of the given pages.
  static nlohmann::json folderSource(const std::string& name, const nlohmann::json& pages);

  // Brings the application to a state from 2 to 7 with the default source; memory transfer
  // with JPEG compression, or native transfer.
  void reach(int state, bool memory = true);

  App app;
  TW_IDENTITY src{};

 private:
  TempDir dir_;
};

// A SANE configuration folder whose dll.conf names `test`, with the backend's defaults and the
// given test.conf lines after them; SANE_CONFIG_DIR points at it.
void saneConfig(const TempDir& dir, const std::vector<std::string>& testConf);

// Small JPEG pages written into dir, named 1.jpg ... n.jpg.
std::vector<std::string> writeJpegPages(const TempDir& dir, int n, int width = 64, int height = 48);

}  // namespace twtest
