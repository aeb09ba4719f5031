// One run of scanhost, as the end-to-end tests of the scanner road start it: its exit code, its
// record lines, its records by the sheet's place and its log.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pw::test {

struct Road {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::map<std::string, std::string> records;  // by the sheet's place (the batch name's tail)
  std::string log;
};

// scanhost (scanhostPath) with the given arguments and environment, writing into dir + name;
// waits for it to end.
Road runScanhost(const std::string& scanhostPath, const std::string& dir, const std::string& name,
                 const std::vector<std::string>& args, const std::map<std::string, std::string>& env);

// The same in two halves, for a test that looks at the run while it goes on: startScanhost
// returns scanhost's process id, waitScanhost waits for that process to end and reads what it
// wrote. cpus, when given, are the only cores scanhost and what it starts may run on.
int startScanhost(const std::string& scanhostPath, const std::string& dir, const std::string& name,
                  const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::vector<int>& cpus = {});
Road waitScanhost(int pid, const std::string& dir, const std::string& name);

std::string readText(const std::string& path);

}  // namespace pw::test
