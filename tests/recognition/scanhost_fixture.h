// Process-level runs of scanhost over a generated batch of picture files, each in a message
// namespace of its own. SCANHOST_PATH names the scanhost program.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "intake_fixtures.h"
#include "sheetgen.h"

namespace pwtest {

namespace fs = std::filesystem;

struct Generated {
  std::string dir;        // ends in "/"
  std::string templates;  // holds the paper's template folder under its uuid
  std::string pictures;
  std::string out;
  pw::sheetgen::Truth truth;
};

inline Generated generateBatch(const std::string& name, const pw::sheetgen::Options& o) {
  Generated g;
  g.dir = freshFolder(name);
  std::string err = pw::sheetgen::generate(o, g.dir + "gen/", &g.truth);
  if (!err.empty()) throw std::runtime_error("sheetgen: " + err);
  g.templates = g.dir + "templates/";
  fs::create_directories(g.templates);
  fs::rename(g.dir + "gen/template", g.templates + g.truth.Uuid);
  g.pictures = g.truth.ScanFolder;
  g.out = g.dir + "out/";
  return g;
}

struct Outcome {
  int exitCode = -1;
  std::vector<std::string> lines;  // standard output: one line per sheet
  std::string log;                 // standard error: scanhost's and Pagewright's lines
};

inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline Outcome runScanhost(const Generated& g, const std::vector<std::string>& extra) {
  // Each run gets its own message namespace: the cases of this binary run side by side.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string ns = std::string("scanhost-") + info->name() + "-" + std::to_string(::getpid());
  std::string cmd = "PW_MSG_NAMESPACE='" + ns + "' '" SCANHOST_PATH "' --templates '" + g.templates + "' --pictures '" +
                    g.pictures + "' --out '" + g.out + "' --timeout 120";
  for (const auto& a : extra) cmd += " '" + a + "'";
  cmd += " > '" + g.dir + "stdout.txt' 2> '" + g.dir + "stderr.txt'";
  Outcome o;
  int status = std::system(cmd.c_str());
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(readText(g.dir + "stdout.txt"));
  for (std::string l; std::getline(lines, l);) o.lines.push_back(l);
  o.log = readText(g.dir + "stderr.txt");
  return o;
}

inline std::vector<std::string> fields(const std::string& line) {
  std::istringstream ss(line);
  std::vector<std::string> out;
  for (std::string f; ss >> f;) out.push_back(f);
  return out;
}

}  // namespace pwtest
