// The manager's configuration: PW_TWAIN_CONFIG names a JSON file of sources and knobs (see
// tools/README.md). Without it the sources are the SANE devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twdsm {

// How a source answers MSG_GET of brightness or contrast.
struct LevelAnswer {
  enum Kind { Enumeration, Range, OneValue, Refused } kind = Enumeration;
  std::vector<double> items;                            // enumeration items
  uint32_t current = 0;                                 // enumeration current index
  double min = -1000, max = 1000, step = 1, value = 0;  // range bounds / one value / range current
};

// Where a batch's pages come from: a folder (listed at enable time) or a list of files.
struct PageList {
  std::string folder;
  std::vector<std::string> files;
  bool isFolder = false;
};

struct RefusedValue {
  uint16_t cap = 0;
  std::optional<double> value;  // none: every value of the capability is refused
};

struct SourceConfig {
  std::string manufacturer, productFamily, productName;
  std::string kind = "folder";    // folder | sane
  std::vector<PageList> batches;  // "pages" first, then "batches"
  std::string device;             // SANE device name
  bool isDefault = false;
  bool openFails = false;
  std::string enable = "success";  // success | checkstatus | failure
  std::string wait = "xferready";  // xferready | never | closedsreq | closedsok | deviceevent
  int waitDelayMs = 0;
  std::optional<LevelAnswer> brightness, contrast;  // none: the source's own answer
  std::vector<RefusedValue> refused;
  int failAtPage = 0, cancelAtPage = 0;  // 1-based page of a batch; 0 none
  // A folder source hands page holdAtPage (1-based, of every batch) only once the file holdUntil
  // exists: the feeder stops there until a test lets it go on.
  int holdAtPage = 0;
  std::string holdUntil;
  uint32_t preferredSize = 65536;
};

struct DsmConfig {
  std::string logPath;
  bool entryPoint = true;
  bool openDsmFails = false;
  bool getDefaultFails = false;
  bool saneDevices = true;  // no "sources": every SANE device is a source
  std::vector<SourceConfig> sources;
};

// Reads PW_TWAIN_CONFIG; an unset variable gives the SANE devices. Returns false with a reason
// for an unreadable or malformed file.
bool loadConfig(DsmConfig& out, std::string& error);

// The files of a folder whose names hold a number, in numeric order of the first number.
std::vector<std::string> listPictureFolder(const std::string& folder);

}  // namespace twdsm
