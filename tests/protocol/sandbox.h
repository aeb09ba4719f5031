// A folder per process-level test with its own message namespace: Pagewright (or the protocol
// probe) copied in, a "driver" beside it that runs the fake driver with chosen options, and the
// fake host run against them. The logs of both peers are read back as JSON events.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pw::test {

using Events = std::vector<nlohmann::json>;

class Sandbox {
 public:
  explicit Sandbox(const std::string& name);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Copies the program into the folder as "Pagewright", so that it finds "driver" beside itself.
  std::string installWorker(const std::string& program);
  // "driver" beside Pagewright: the fake driver with these options, logging to driver.log.
  void installDriver(const std::vector<std::string>& options);
  void writeFile(const std::string& name, const std::string& bytes) const;
  std::string readFile(const std::string& name) const;

  // Runs the fake host (logging to host.log, its output to host.out) and returns its exit code,
  // or -1 when it had to be ended after timeoutMs.
  int runHost(const std::vector<std::string>& options, int timeoutMs = 30000);
  // Runs a program with these arguments in this namespace; exit code, or -1 after timeoutMs.
  int run(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 10000);

  Events hostLog() const { return readLog("host.log"); }
  Events driverLog() const { return readLog("driver.log"); }
  Events readLog(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

// Events matching every key/value of the pattern.
Events select(const Events& events, const nlohmann::json& pattern);
// Position of the first matching event, or -1.
long indexOf(const Events& events, const nlohmann::json& pattern);

// A 24-bit bottom-up BMP file of w x h pixels with a simple gradient.
std::string bmpFile(int w, int h);

}  // namespace pw::test
