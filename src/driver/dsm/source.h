// Data sources of the manager: the capability table every source shares, the page a source
// hands over, and the two kinds, picture folders and SANE devices.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "picture.h"
#include "twain.h"

namespace twdsm {

// One page as a source has it, with the conversions a transfer may ask for, made on demand.
class PageData {
 public:
  static std::shared_ptr<PageData> fromFile(Bytes file);  // a JPEG stream or a BMP file
  static std::shared_ptr<PageData> fromRgb(RgbImage image, double dpi);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }
  double xdpi() const { return xdpi_; }
  double ydpi() const { return ydpi_; }
  int bitsPerPixel() const { return bpp_; }
  int pixelType() const { return pixelType_; }
  bool hasJpeg() const { return !jpeg_.empty(); }
  bool hasDib() const { return !dib_.empty(); }

  // The bytes of a JPEG transfer: the stream itself, or the picture encoded at quality 90.
  bool jpeg(Bytes& out, std::string& error);
  // The DIB of a native transfer: the BMP's own, or a 24-bit one.
  bool dib(Bytes& out, std::string& error);
  // Uncompressed memory transfer: 24-bit RGB rows.
  bool rgb(const RgbImage*& out, std::string& error);

 private:
  bool decode(std::string& error);
  std::string error_;
  int width_ = 0, height_ = 0, bpp_ = 24, pixelType_ = TWPT_RGB;
  double xdpi_ = 200, ydpi_ = 200;
  Bytes jpeg_, dib_;
  bool haveRgb_ = false;
  RgbImage rgb_;
};

// What ends the wait after an enable.
enum class WaitOutcome { XferReady, CloseDsReq, CloseDsOk, DeviceEvent, Never };

// One capability: item type, the values allowed (empty: any of the type), current and default.
struct Capability {
  TW_UINT16 itemType = TWTY_UINT16;
  std::vector<TW_UINT32> values;
  bool isRange = false;  // answer MSG_GET as a range (min, max, step)
  TW_UINT32 min = 0, max = 0, step = 1;
  TW_UINT32 current = 0, def = 0;
  bool readOnly = false;
  bool refused = false;  // present in the table only to be refused (a knob)
  // Brightness and contrast may answer with a configured container kind.
  std::optional<LevelAnswer::Kind> answerKind;
};

class Source {
 public:
  explicit Source(const SourceConfig& cfg) : cfg_(cfg) {}
  virtual ~Source() = default;

  TW_IDENTITY identity{};
  const SourceConfig& config() const { return cfg_; }

  // MSG_OPENDS / MSG_CLOSEDS.
  virtual bool open(std::string& error) = 0;
  virtual void close() = 0;

  // The capability table, built at open.
  std::map<TW_UINT16, Capability> caps;
  // A MSG_SET that passed the table's checks; the source applies it (or refuses it with a
  // condition code). May change the stored value (nearest allowed) and answer CHECKSTATUS.
  virtual TW_UINT16 applySet(TW_UINT16 cap, TW_UINT32& item, TW_UINT16& cc) { return TWRC_SUCCESS; }

  // Batches. beginBatch runs on the manager's wait thread; it prepares the first page.
  virtual WaitOutcome beginBatch() = 0;
  // After MSG_ENDXFER: moves to the next page and returns the pages still pending
  // (0 ends the batch, 0xFFFF unknown).
  virtual TW_UINT16 advance() = 0;
  virtual TW_UINT16 pending() const = 0;
  // The batch ends (pending reaches 0, MSG_RESET, disable).
  virtual void endBatch() = 0;
  // The current page; a page that cannot be read has an error.
  virtual std::shared_ptr<PageData> currentPage() = 0;
  // Number of the current page in its batch, from 1.
  virtual int pageNumber() const = 0;

 protected:
  void addStandardCaps();
  SourceConfig cfg_;
};

std::unique_ptr<Source> makeFolderSource(const SourceConfig& cfg);
std::unique_ptr<Source> makeSaneSource(const SourceConfig& cfg);

// SANE devices as source configurations (identity from vendor, model, name).
std::vector<SourceConfig> saneDeviceConfigs();
bool saneStart();
void saneStop();

// Makes c answer brightness or contrast queries as the answer describes (FIX32 items).
void applyAnswer(Capability& c, const LevelAnswer& a);

// Fills a TW_STR32 with text, cut to fit.
void setStr32(TW_STR32& dst, const std::string& text);

}  // namespace twdsm
