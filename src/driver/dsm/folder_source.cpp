// A picture folder as a scanner with a document feeder: each enable takes the next batch of
// pages (a folder listed at that moment, or a list of files).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "source.h"

namespace twdsm {
namespace {

// Pictures larger than this are refused rather than read whole into memory.
constexpr std::streamoff kMaxPictureBytes = std::streamoff(1) << 30;

std::shared_ptr<PageData> readPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes;
  if (in) {
    std::streamoff size = in.tellg();
    if (size > 0 && size <= kMaxPictureBytes) {
      bytes.resize(static_cast<size_t>(size));
      in.seekg(0);
      if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) bytes.clear();
    }
  }
  if (bytes.empty()) {
    auto p = PageData::fromFile({});
    return p;
  }
  return PageData::fromFile(std::move(bytes));
}

// The held feeder: waits for the file that lets it go on. A scanner never stops for good, so after
// two minutes the page comes anyway, and at once when the program that started this host has
// gone: nobody is left to let it go, and a host stuck here would never notice its end.
void waitForFile(const std::string& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const pid_t parent = getppid();
  std::error_code ec;
  while (!std::filesystem::exists(path, ec) && std::chrono::steady_clock::now() < limit && getppid() == parent)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class FolderSource : public Source {
 public:
  using Source::Source;

  bool open(std::string&) override {
    addStandardCaps();
    return true;
  }
  void close() override { endBatch(); }

  WaitOutcome beginBatch() override {
    size_t index = batchIndex_++;
    files_.clear();
    pos_ = 0;
    page_.reset();
    if (index < cfg_.batches.size()) {
      const PageList& batch = cfg_.batches[index];
      files_ = batch.isFolder ? listPictureFolder(batch.folder) : batch.files;
    }
    // No paper in the feeder: the source asks to be closed, as a scanner does.
    return files_.empty() ? WaitOutcome::CloseDsReq : WaitOutcome::XferReady;
  }

  TW_UINT16 advance() override {
    if (pos_ < files_.size()) ++pos_;
    page_.reset();
    return pending();
  }

  TW_UINT16 pending() const override {
    size_t left = files_.size() - pos_;
    return static_cast<TW_UINT16>(left > 0xFFFE ? 0xFFFE : left);
  }

  void endBatch() override {
    files_.clear();
    pos_ = 0;
    page_.reset();
  }

  std::shared_ptr<PageData> currentPage() override {
    if (!page_) {
      if (pos_ >= files_.size()) return nullptr;
      if (cfg_.holdAtPage > 0 && pageNumber() == cfg_.holdAtPage) waitForFile(cfg_.holdUntil);
      page_ = readPicture(files_[pos_]);
    }
    return page_;
  }

  int pageNumber() const override { return static_cast<int>(pos_) + 1; }

 private:
  size_t batchIndex_ = 0;
  std::vector<std::string> files_;
  size_t pos_ = 0;
  std::shared_ptr<PageData> page_;
};

}  // namespace

std::unique_ptr<Source> makeFolderSource(const SourceConfig& cfg) { return std::make_unique<FolderSource>(cfg); }

}  // namespace twdsm
