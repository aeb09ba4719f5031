// Pagewright with scripted stand-ins for picture intake, the recognition run and printing, so
// that process-level tests can drive every request and notification of the protocol.
//
// The run reads its script from the configuration reply (a JSON object):
//   "repeat": n    ask for the configuration n more times
//   "keys": [...]  ask for the template of each paper key
// and reports everything it got back to the host as result records (COPYDATA_WRITE_CHECK_JOB):
//   "cfg<i>"   batchSeq "config", quality 1 when the request failed, JSON = the text received
//   <key>      batchSeq = batch number, quality 1 when the request failed, JSON {"folder","key"}
//   "pic0"     batchSeq "pictures", quality = pictures in the batch, JSON = [{kind,size,fnv}...];
//              a DIB also carries "readable": whether intake's own check takes the bytes handed over
//   "ini0"     batchSeq "folder", JSON = the folder-mode settings the shell read
//   "end0"     batchSeq "end", quality = the index of the batch's end marker (1 end, 2 error)
// Intake counts pictures, posts scan progress as intake does, and in folder mode reads the files
// named by their number alone. Printing copies data.zip to output.pdf.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "intake.h"
#include "protocol.h"
#include "shell.h"
#include "utf.h"

using nlohmann::json;
using namespace pw;

namespace {

std::mutex g_m;
json g_pictures = json::array();
int64_t g_received = 0;  // window thread only

uint64_t fnv(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

void put(RunContext& context, const HostLink& host, int idx) {
  driverChanInfo info;
  info.idx = idx;
  putFromWindowThread(context.pictureQueues.driverChan, info, host.KeepWaiting);
}

void picture(RunContext& context, const HostLink& host, json record) {
  {
    std::lock_guard lock(g_m);
    g_pictures.push_back(std::move(record));
  }
  ++g_received;
  if (g_received % 2 == 0) host.PostNotify(WM_SCAN_PROGRESS, static_cast<WPARAM>(g_received / 2), 0);
  put(context, host, 0);
}

int probeTransferredData(RunContext& context, const HostLink& host, int id, const uint8_t* dib, size_t n) {
  if (id == 0) {
    auto extent = packedDibSize(dib, n);
    size_t size = extent ? *extent : 0;
    DibLayout layout;
    const bool readable = checkDib(dib, n, std::nullopt, layout).empty();
    picture(context, host,
            {{"kind", "dib"}, {"size", size}, {"fnv", std::to_string(fnv(dib, size))}, {"readable", readable}});
  } else if (id == 1) {
    host.PostNotify(WM_SCAN_PROGRESS, static_cast<WPARAM>(g_received / 2), 1);
    put(context, host, 1);
  } else {
    host.cbExitScan();
    put(context, host, id);
  }
  return 0;
}

int probeTransferredJpegData(RunContext& context, const HostLink& host, size_t n, const uint8_t* bytes) {
  picture(context, host, {{"kind", "jpeg"}, {"size", n}, {"fnv", std::to_string(fnv(bytes, n))}});
  return 0;
}

void probeReadFolderPicture(RunContext& context, const HostLink& host) {
  int32_t idx = context.scanFilenameIdx.load();
  if (idx < 0) {
    probeTransferredData(context, host, 1, nullptr, 0);
    return;
  }
  ++idx;
  context.scanFilenameIdx.store(idx);
  std::string name = std::to_string(idx + context.scanStartIdx);
  std::string path = wideToUtf8(context.scanPath) + name;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    probeTransferredData(context, host, 1, nullptr, 0);
    context.scanFilenameIdx.store(-1);
    return;
  }
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  picture(context, host, {{"kind", "file"}, {"name", name}, {"size", size}});
  host.PostSelf(WM_TRANSFERRED_DATA, 0, 0);
}

void probeRun(const EntryPoints& e) {
  const RunContext& c = *e.context;
  json ini{{"scanPath", wideToUtf8(c.scanPath)},
           {"scanStartIdx", c.scanStartIdx},
           {"pattern", wideToUtf8(c.file_pattern)},
           {"replace", c.pattern_replace},
           {"extPos", c.scanImgExtPos ? static_cast<long>(*c.scanImgExtPos) : -1},
           {"jpeg", c.scanImgExt}};
  const HostLink& host = e.host;
  host.WriteCheckJob("ini0", "folder", 0, ini.dump());
  ConfigResult cfg = host.GetConfig(0);
  host.WriteCheckJob("cfg0", "config", cfg.failed ? 1 : 0, cfg.text);
  json script = json::parse(cfg.text, nullptr, false);
  if (!script.is_object()) script = json::object();
  int repeat = script.value("repeat", 0);
  for (int i = 1; i <= repeat && i <= 9; ++i) {
    ConfigResult again = host.GetConfig(0);
    host.WriteCheckJob("cfg" + std::to_string(i), "config", again.failed ? 1 : 0, again.text);
  }
  if (script.contains("keys") && script["keys"].is_array())
    for (const auto& k : script["keys"]) {
      std::string key = k.is_string() ? k.get<std::string>() : std::string();
      FormatModelResult t = host.QueryFormatModel(key);
      json body{{"folder", t.folderName}, {"key", key}};
      host.WriteCheckJob(key, t.batchNumber, t.failed ? 1 : 0, body.dump());
    }
  host.PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(++e.context->opCnt), 0);
  int endIdx = -1;
  for (;;) {
    auto info = e.context->pictureQueues.driverChan.take();
    if (!info) break;
    if (info->idx != 0) {
      endIdx = info->idx;
      break;
    }
  }
  host.WriteCheckJob("end0", "end", endIdx, "{}");
  json pictures;
  {
    std::lock_guard lock(g_m);
    pictures = std::move(g_pictures);
    g_pictures = json::array();
  }
  host.WriteCheckJob("pic0", "pictures", static_cast<int>(pictures.size()), pictures.dump());
  host.PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(e.context->opCnt.load()), 1);
}

int probePrint(const std::string& jobText, const std::string& folder) {
  FILE* f = std::fopen((folder + "/" + kPrintOutputFile).c_str(), "wb");
  if (f == nullptr) return 1;
  bool ok = std::fwrite(jobText.data(), 1, jobText.size(), f) == jobText.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

int main() {
  // PWTEST_HOST_CHECK_MS lengthens the shell's own look for the host window.
  unsigned hostCheckPeriodMs = kHostTimerPeriodMs;
  if (const char* ms = std::getenv("PWTEST_HOST_CHECK_MS"))
    hostCheckPeriodMs = static_cast<unsigned>(std::strtoul(ms, nullptr, 10));
  static EntryPoints e;
  e.transferredData = probeTransferredData;
  e.transferredJpegData = probeTransferredJpegData;
  e.readFolderPicture = probeReadFolderPicture;
  e.recognitionRun = probeRun;
  e.makePrinterOutput = probePrint;
  endProcess(RunApp(e, hostCheckPeriodMs));
}
