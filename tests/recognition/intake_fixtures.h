// Fixtures of the intake and run tests: DIBs and JPEG streams made in memory, a recorder in
// place of the host, and the queues read back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "entry_points.h"
#include "picture_queues.h"
#include "types.h"

namespace pwtest {

struct Bgr {
  uint8_t b = 255, g = 255, r = 255;
};

// Packed 24-bit DIB: 40-byte header, rows padded to 4 bytes, bottom-up unless topDown.
// pixel(x, y) gives the colour of the picture's row y counted from the top.
std::vector<uint8_t> makeDib24(int w, int h, bool topDown, const std::function<Bgr(int x, int y)>& pixel);
// A plain header of any depth and size fields, followed by extra bytes of zeros.
std::vector<uint8_t> makeDibHeader(int32_t w, int32_t h, uint16_t bpp, uint32_t clrUsed, size_t extraBytes);
// BMP file of a packed DIB whose rows start gap bytes after the header.
std::vector<uint8_t> makeBmpFile(const std::vector<uint8_t>& dib, uint32_t gap = 0);

// Baseline JPEG of a w x h picture of one colour.
std::vector<uint8_t> makeJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);
// A fresh empty folder under the temporary folder, ending in "/"; removed when the process ends.
std::string freshFolder(const std::string& name);

// A side read from a BMP file as folder mode reads it.
pw::SrcMatrixInfo loadBmpSide(const std::string& path);

struct Post {
  unsigned msg;
  uintptr_t w;
  intptr_t l;
  bool operator==(const Post& o) const { return msg == o.msg && w == o.w && l == o.l; }
};

struct CheckJob {
  std::string key, batchSeq, json;
  int quality = 0;
};

// Stands in for the host: records every post and result record, answers the configuration
// request with config and each template request through templates (paper key -> reply). Its
// link is what intake and the runs are given as their host.
class HostRecorder {
 public:
  HostRecorder();
  HostRecorder(const HostRecorder&) = delete;
  HostRecorder& operator=(const HostRecorder&) = delete;
  pw::HostLink link;
  std::string config;
  bool configFailed = false;
  std::function<pw::FormatModelResult(const std::string&)> templates;

  std::vector<Post> posts() const;
  std::vector<CheckJob> jobs() const;
  std::vector<std::string> templateRequests() const;
  int exitScans() const;

 private:
  mutable std::mutex m_;
  std::vector<Post> posts_;
  std::vector<CheckJob> jobs_;
  std::vector<std::string> requests_;
  int exitScans_ = 0;
};

// The run context of this test process, as a Pagewright process has one: the tests' intake
// calls and the entry points they make (entriesWith) share it.
const std::shared_ptr<pw::RunContext>& context();

// Everything on driverChan now, without waiting.
std::vector<pw::driverChanInfo> takeAll();
// n items of driverChan, waiting up to a few seconds for each.
std::vector<pw::driverChanInfo> takeN(size_t n);

}  // namespace pwtest
