// The built web service, started on a fresh temporary data folder with the sample data and a
// random control key, stopped (and its folder removed) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pw::test {

class WebServiceProcess {
 public:
  WebServiceProcess() = default;
  ~WebServiceProcess() { stop(); }
  WebServiceProcess(const WebServiceProcess&) = delete;
  WebServiceProcess& operator=(const WebServiceProcess&) = delete;

  // Starts the program with --data <fresh folder> --sample --control-key <random> --port 0 and
  // the extra arguments; waits (up to 120 s) for its first line. Empty text on success, else
  // what went wrong. With keepData the same folder is used again (restart tests).
  std::string start(const std::vector<std::string>& extra = {}, bool keepData = false);
  // A program (found on PATH) that start() runs with its own arguments followed by the service's
  // command line, which it must end by running; "{data}" in it stands for the data folder. Tests
  // use it to put the data folder on a file system of their own.
  std::vector<std::string> launcher;
  // SIGTERM, then waits for the exit; returns the exit status (-1 when not running).
  int stop();
  // Removes the data folder (also done by the destructor's stop()).
  void removeData();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& dataDir() const { return dir_; }
  const std::string& controlKey() const { return key_; }
  static std::string programPath();

  // Control API; each throws std::runtime_error when the service refuses.
  int addFault(const nlohmann::json& rule);
  void clearFaults();
  void releaseFault(int id);  // a `hold` rule's requests go on
  nlohmann::json faults();
  nlohmann::json log();
  nlohmann::json pairs();
  std::string captchaText(const std::string& token);
  std::string newestCaptchaText();  // of the live captcha given out last
  std::string smsCode(const std::string& mobile);
  void advanceClock(long long seconds);
  void setTempletKeys(const std::vector<std::string>& keys);

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body, int want);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string key_;
  bool keepDir_ = false;
};

}  // namespace pw::test
