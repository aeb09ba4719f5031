// A SANE device as a data source: capabilities map onto the device's options, frames become
// 24-bit RGB pages.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "source.h"

namespace twdsm {
namespace {

// Sources that have SANE open: SANE is initialised once for the process. Process-wide: the
// manager's plain C entry points have a fixed signature that no caller can hand a context through.
int saneUsers = 0;

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// non-ASCII device strings can contain.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Ignores case in text only, so word has to be given in lower case.
bool contains(const std::string& text, const char* word) { return lower(text).find(word) != std::string::npos; }

// Capability items carry FIX32 values packed into 32 bits; fix and unfix convert between that form
// and double.
TW_UINT32 fix(double v) { return twFix32ToItem(twFix32FromDouble(v)); }
double unfix(TW_UINT32 item) { return twFix32ToDouble(twFix32FromItem(item)); }

// Keeps a SANE handle between open and close and translates both ways: capability changes become
// option settings, and the device's options become capabilities. A batch starts with sane_start;
// every picture is read completely into page_ and stays there until advance moves on. SANE wants a
// sane_cancel after a started scan, and started_ remembers that it is due.
class SaneSource : public Source {
 public:
  using Source::Source;
  ~SaneSource() override { close(); }

  // SANE must be initialised first (saneStart). The option indexes have to be found before
  // buildCaps uses them, and buildCaps runs last because it replaces or narrows the standard
  // capabilities with what the device offers.
  bool open(std::string& error) override {
    SANE_Status st = sane_open(cfg_.device.c_str(), &handle_);
    if (st != SANE_STATUS_GOOD) {
      handle_ = nullptr;
      error = std::string("sane_open: ") + sane_strstatus(st);
      return false;
    }
    findOptions();
    addStandardCaps();
    buildCaps();
    return true;
  }

  // May be called repeatedly, as the destructor calls it again; the null handle stops the second
  // run. The scan is cancelled before the handle goes away.
  void close() override {
    if (!handle_) return;
    endBatch();
    sane_close(handle_);
    handle_ = nullptr;
  }

  // item is read and written: when the device settles on another value, the caller gets that value
  // back with TWRC_CHECKSTATUS.
  TW_UINT16 applySet(TW_UINT16 cap, TW_UINT32& item, TW_UINT16& cc) override {
    switch (cap) {
      case ICAP_PIXELTYPE: {
        auto it = modeOf_.find(item);
        if (it == modeOf_.end() || !setString(modeOpt_, it->second)) return refuse(cc);
        return TWRC_SUCCESS;
      }
      // One SANE option serves both axes, so setting either changes both capabilities. The value
      // is read back after setting because the device may round it: if 200 is asked for and 225 is
      // taken, item becomes 225 and the answer is TWRC_CHECKSTATUS.
      case ICAP_XRESOLUTION:
      case ICAP_YRESOLUTION: {
        if (resOpt_ < 0) return TWRC_SUCCESS;
        double want = unfix(item);
        double got = nearestAllowed(resOpt_, want);
        if (!setNumber(resOpt_, got)) return refuse(cc);
        got = getNumber(resOpt_);
        TW_UINT32 gotItem = fix(got);
        caps[ICAP_XRESOLUTION].current = caps[ICAP_YRESOLUTION].current = gotItem;
        bool changed = gotItem != item;
        item = gotItem;
        return changed ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
      }
      // Feeder and duplex share one SANE option, so each case updates its flag and lets
      // applySourceOption pick the string from both.
      case CAP_FEEDERENABLED:
        feeder_ = item != 0;
        return applySourceOption(cc);
      case CAP_DUPLEXENABLED:
        duplex_ = item != 0;
        return applySourceOption(cc);
      case ICAP_BRIGHTNESS:
      case ICAP_CONTRAST: {
        int opt = cap == ICAP_BRIGHTNESS ? brightOpt_ : contrastOpt_;
        if (opt < 0 || !setNumber(opt, unfix(item))) return TWRC_SUCCESS;  // a configured answer only
        return TWRC_SUCCESS;
      }
      default:
        return TWRC_SUCCESS;
    }
  }

  // Reads the first page at once rather than on demand, so that an empty feeder or a failing
  // device is known as the outcome of the enable and not first during a transfer.
  WaitOutcome beginBatch() override {
    pages_ = 0;
    page_.reset();
    SANE_Status st = sane_start(handle_);
    if (st == SANE_STATUS_NO_DOCS) {
      // Cancelled directly, because started_ is still false and endBatch would skip it.
      sane_cancel(handle_);
      return WaitOutcome::CloseDsReq;
    }
    if (st != SANE_STATUS_GOOD) {
      sane_cancel(handle_);
      return WaitOutcome::DeviceEvent;
    }
    started_ = true;
    SANE_Status readStatus = SANE_STATUS_GOOD;
    page_ = readFrames(&readStatus);
    if (!page_->ok()) {
      endBatch();
      // The device found no paper only when it began to feed: still an empty feeder.
      return readStatus == SANE_STATUS_NO_DOCS ? WaitOutcome::CloseDsReq : WaitOutcome::DeviceEvent;
    }
    // How many sheets lie in the feeder is not known, and 0xFFFF is TWAIN's count for that. The
    // flatbed has exactly one page.
    pending_ = usingFeeder() ? 0xFFFF : 1;
    return WaitOutcome::XferReady;
  }

  // Only starts the next sheet; its data is read when currentPage asks for it. The flatbed ends
  // here, since another sane_start would scan the same glass again.
  TW_UINT16 advance() override {
    ++pages_;
    page_.reset();
    if (!usingFeeder()) {
      endBatch();
      return 0;
    }
    SANE_Status st = sane_start(handle_);
    if (st != SANE_STATUS_GOOD) {  // no more documents, or the device failed: the batch ends
      endBatch();
      return 0;
    }
    return pending_;
  }

  TW_UINT16 pending() const override { return started_ ? pending_ : 0; }

  // Can be called at any time: the cancel happens only while a scan is started. Clearing started_
  // also makes currentPage return null, even if page_ still holds a picture.
  void endBatch() override {
    if (handle_ && started_) sane_cancel(handle_);
    started_ = false;
    pending_ = 0;
  }

  std::shared_ptr<PageData> currentPage() override {
    if (!started_) return nullptr;
    // The result is kept because the device delivers a frame only once; a second request for the
    // same page must not read again.
    if (!page_) page_ = readFrames();
    return page_;
  }

  int pageNumber() const override { return pages_ + 1; }

 private:
  TW_UINT16 refuse(TW_UINT16& cc) {
    cc = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }

  // Asks for the descriptor afresh on each use, because setting one option may change whether
  // another is active. Index -1, an option the device lacks, gives null.
  const SANE_Option_Descriptor* desc(int opt) const {
    return opt < 0 ? nullptr : sane_get_option_descriptor(handle_, opt);
  }

  bool settable(int opt) const {
    const SANE_Option_Descriptor* d = desc(opt);
    return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
  }

  void findOptions() {
    SANE_Int count = 0;
    // Option 0 of a SANE device holds the number of options, itself included, hence the loop from
    // 1.
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) count = 0;
    for (int i = 1; i < count; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
      if (!d || !d->name) continue;
      std::string name = d->name;
      // The numeric options must be exactly one word long: getNumber and setNumber pass the
      // address of a single SANE_Word, which an array option would overrun.
      if (name == SANE_NAME_SCAN_MODE && d->type == SANE_TYPE_STRING)
        modeOpt_ = i;
      else if (name == SANE_NAME_SCAN_RESOLUTION && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) &&
               d->size == sizeof(SANE_Word))
        resOpt_ = i;
      else if (name == SANE_NAME_SCAN_SOURCE && d->type == SANE_TYPE_STRING)
        sourceOpt_ = i;
      else if (name == SANE_NAME_BRIGHTNESS && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) &&
               d->size == sizeof(SANE_Word))
        brightOpt_ = i;
      else if (name == SANE_NAME_CONTRAST && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) &&
               d->size == sizeof(SANE_Word))
        contrastOpt_ = i;
    }
  }

  std::vector<std::string> stringList(int opt) const {
    std::vector<std::string> out;
    const SANE_Option_Descriptor* d = desc(opt);
    // The list ends with a null pointer. Any other kind of constraint gives an empty result.
    if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
      for (int k = 0; d->constraint.string_list[k]; ++k) out.push_back(d->constraint.string_list[k]);
    return out;
  }

  std::string getString(int opt) const {
    const SANE_Option_Descriptor* d = desc(opt);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap)) return {};
    // One zeroed byte more than the option's size, so the text is terminated even if the device
    // fills the whole size.
    std::vector<char> buf(static_cast<size_t>(std::max<SANE_Int>(d->size, 1)) + 1, 0);
    if (sane_control_option(handle_, opt, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD) return {};
    return buf.data();
  }

  bool setString(int opt, const std::string& value) {
    const SANE_Option_Descriptor* d = desc(opt);
    // This also rules out a null descriptor before d is used below.
    if (!settable(opt)) return false;
    // The buffer covers the option's full size, not just the text, as the device may read or write
    // that many bytes.
    std::vector<char> buf(std::max<size_t>(static_cast<size_t>(d->size), value.size() + 1), 0);
    std::memcpy(buf.data(), value.data(), value.size());
    return sane_control_option(handle_, opt, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
  }

  // SANE's fixed values have 16 fraction bits: the word 19660800 stands for 300. Both converters
  // need an existing option, since the descriptor is not tested here.
  double toDouble(int opt, SANE_Word w) const {
    return desc(opt)->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
  }
  SANE_Word toWord(int opt, double v) const {
    return desc(opt)->type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
  }

  // Gives 0 on failure, which a caller cannot tell from a real 0.
  double getNumber(int opt) const {
    SANE_Word w = 0;
    if (!desc(opt) || sane_control_option(handle_, opt, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
      return 0;
    return toDouble(opt, w);
  }

  bool setNumber(int opt, double v) {
    if (!settable(opt)) return false;
    SANE_Word w = toWord(opt, v);
    return sane_control_option(handle_, opt, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
  }

  // The allowed values of a numeric option; a range gives (min, max, quant) in allowedRange.
  bool allowedRange(int opt, double& lo, double& hi, double& quant) const {
    const SANE_Option_Descriptor* d = desc(opt);
    if (!d || d->constraint_type != SANE_CONSTRAINT_RANGE) return false;
    lo = toDouble(opt, d->constraint.range->min);
    hi = toDouble(opt, d->constraint.range->max);
    quant = toDouble(opt, d->constraint.range->quant);
    return true;
  }
  // The first word of the list is its length, so {3, 75, 150, 300} yields three values.
  std::vector<double> allowedList(int opt) const {
    std::vector<double> out;
    const SANE_Option_Descriptor* d = desc(opt);
    if (d && d->constraint_type == SANE_CONSTRAINT_WORD_LIST)
      for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
        out.push_back(toDouble(opt, d->constraint.word_list[k]));
    return out;
  }

  double nearestAllowed(int opt, double want) const {
    double lo, hi, q;
    if (allowedRange(opt, lo, hi, q)) {
      double v = std::clamp(want, lo, hi);
      // Steps count from the lower end, and rounding may overshoot the top: for 50..600 in steps
      // of 100, a wish of 600 rounds to 650 and is brought back to 600.
      if (q > 0) v = std::min(hi, lo + std::round((v - lo) / q) * q);
      return v;
    }
    auto list = allowedList(opt);
    // Without a constraint the wish goes through unchanged. In a list, the earlier of two equally
    // near values wins.
    if (list.empty()) return want;
    return *std::min_element(list.begin(), list.end(),
                             [&](double a, double b) { return std::fabs(a - want) < std::fabs(b - want); });
  }

  bool usingFeeder() const { return feeder_ && !feederValue_.empty(); }

  // Chooses the paper source string from both flags; duplex counts only while the feeder is on,
  // and falls back to the plain feeder value if the device names no duplex one. A missing option
  // or string is a success without any change.
  TW_UINT16 applySourceOption(TW_UINT16& cc) {
    if (sourceOpt_ < 0) return TWRC_SUCCESS;
    std::string value = flatbedValue_;
    if (feeder_) value = duplex_ && !duplexValue_.empty() ? duplexValue_ : feederValue_;
    if (value.empty()) return TWRC_SUCCESS;
    // Setting is skipped when the device already has the value.
    if (value != getString(sourceOpt_) && !setString(sourceOpt_, value)) return refuse(cc);
    return TWRC_SUCCESS;
  }

  // Brightness or contrast as an enumeration of FIX32 values over the option's range.
  void numericAnswer(TW_UINT16 cap, int opt, const std::optional<LevelAnswer>& configured) {
    if (configured) return;  // the configuration's answer stands
    // The device cannot change this value, so the capability is marked as refused instead of
    // offering choices.
    if (opt < 0 || !settable(opt)) {
      caps[cap] = Capability{};
      caps[cap].itemType = TWTY_FIX32;
      caps[cap].refused = true;
      return;
    }
    LevelAnswer a;
    double lo, hi, q;
    std::vector<double> items = allowedList(opt);
    if (items.empty() && allowedRange(opt, lo, hi, q)) {
      double step = q > 0 ? q : 1;
      // Both ends count: -100..100 in steps of 1 gives 201 values. Above 256, as with -1000..1000,
      // the step becomes 2000 / 255, so that the 256th value lands on the upper end again.
      double n = std::floor((hi - lo) / step) + 1;
      if (n > 256) {  // at most 256 evenly spread steps: enough for any proportional choice
        n = 256;
        step = (hi - lo) / 255;
      }
      for (int i = 0; i < static_cast<int>(n); ++i) items.push_back(lo + step * i);
    }
    // With neither list nor range, the current value is the only choice.
    if (items.empty()) items.push_back(getNumber(opt));
    double cur = getNumber(opt);
    a.items = items;
    // The answer wants an index, so the entry nearest to the device's present value is taken; they
    // need not be equal once the steps were spread.
    a.current = static_cast<uint32_t>(
        std::min_element(items.begin(), items.end(),
                         [&](double x, double y) { return std::fabs(x - cur) < std::fabs(y - cur); }) -
        items.begin());
    applyAnswer(caps[cap], a);
  }

  void buildCaps() {
    // Pixel types the device's modes offer.
    modeOf_.clear();
    // Modes are recognised by words in their names, and the first match for each pixel type is
    // kept. If none is recognised, the standard pixel types stay as they are.
    for (const std::string& m : stringList(modeOpt_)) {
      if ((contains(m, "color") || contains(m, "colour") || contains(m, "rgb")) && !modeOf_.count(TWPT_RGB))
        modeOf_[TWPT_RGB] = m;
      else if ((contains(m, "gray") || contains(m, "grey")) && !modeOf_.count(TWPT_GRAY))
        modeOf_[TWPT_GRAY] = m;
      else if ((contains(m, "lineart") || contains(m, "binary") || contains(m, "black")) && !modeOf_.count(TWPT_BW))
        modeOf_[TWPT_BW] = m;
    }
    Capability& pt = caps[ICAP_PIXELTYPE];
    if (!modeOf_.empty()) {
      pt.values.clear();
      std::string now = getString(modeOpt_);
      for (auto& [type, mode] : modeOf_) {
        pt.values.push_back(type);
        if (mode == now) pt.current = type;
      }
      // The map is ordered by type number, so without colour the default is the lowest type
      // offered.
      pt.def = modeOf_.count(TWPT_RGB) ? TWPT_RGB : pt.values.front();
    }
    // Resolution.
    if (resOpt_ >= 0) {
      double lo, hi, q;
      // Both axes get the same description because they are backed by the same option.
      for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
        Capability c;
        c.itemType = TWTY_FIX32;
        if (allowedRange(resOpt_, lo, hi, q)) {
          c.isRange = true;
          c.min = fix(lo);
          c.max = fix(hi);
          // A quant of 0 means that the device has no fixed step; the range then needs some step,
          // and 1 is used.
          c.step = fix(q > 0 ? q : 1);
        } else {
          for (double v : allowedList(resOpt_)) c.values.push_back(fix(v));
        }
        c.current = c.def = fix(getNumber(resOpt_));
        caps[cap] = c;
      }
    }
    // Paper source values: a feeder, a duplex feeder, the flatbed.
    for (const std::string& v : stringList(sourceOpt_)) {
      bool feeder = contains(v, "feeder") || contains(v, "adf");
      // Duplex is tested before the feeder, since a name such as "ADF Duplex" matches both. The
      // first name that matches neither is taken for the flatbed.
      if (contains(v, "duplex")) {
        if (duplexValue_.empty()) duplexValue_ = v;
      } else if (feeder) {
        if (feederValue_.empty()) feederValue_ = v;
      } else if (flatbedValue_.empty()) {
        flatbedValue_ = v;
      }
    }
    std::string now = getString(sourceOpt_);
    // The test for an empty string matters: without a source option both now and the feeder values
    // are empty and would compare equal.
    feeder_ = !now.empty() && (now == feederValue_ || now == duplexValue_);
    duplex_ = !now.empty() && now == duplexValue_;
    // Without a feeder string, off is the only value offered; duplex is treated alike.
    caps[CAP_FEEDERENABLED].values = feederValue_.empty() ? std::vector<TW_UINT32>{0} : std::vector<TW_UINT32>{0, 1};
    caps[CAP_FEEDERENABLED].current = caps[CAP_FEEDERENABLED].def = feeder_;
    caps[CAP_DUPLEXENABLED].values = duplexValue_.empty() ? std::vector<TW_UINT32>{0} : std::vector<TW_UINT32>{0, 1};
    caps[CAP_DUPLEXENABLED].current = caps[CAP_DUPLEXENABLED].def = duplex_;
    numericAnswer(ICAP_BRIGHTNESS, brightOpt_, cfg_.brightness);
    numericAnswer(ICAP_CONTRAST, contrastOpt_, cfg_.contrast);
  }

  // Reads one picture (all frames of a three-pass scan) and turns it into 24-bit RGB.
  std::shared_ptr<PageData> readFrames(SANE_Status* status = nullptr) {
    // A failed read still yields a page object, made from no bytes, so callers never get null from
    // here; beginBatch recognises it through ok().
    auto failed = [](const std::string& why) {
      auto p = PageData::fromFile({});
      (void)why;
      return p;
    };
    RgbImage img;
    bool first = true;
    for (;;) {
      SANE_Parameters par;
      if (sane_get_parameters(handle_, &par) != SANE_STATUS_GOOD) return failed("parameters");
      // The dimensions size the buffers below, so they are bounded first. A line count of zero or
      // less passes, because a device may not know the length in advance.
      if (par.pixels_per_line <= 0 || par.pixels_per_line > kMaxSide || par.bytes_per_line <= 0 ||
          (par.depth != 1 && par.depth != 8 && par.depth != 16) || par.lines > kMaxSide)
        return failed("frame");
      Bytes raw;
      // Bounds the memory when the device never ends the frame. Since it is tested after
      // appending, raw can exceed it by one buffer at most.
      const size_t limit = static_cast<size_t>(par.bytes_per_line) * kMaxSide;
      SANE_Byte buf[65536];
      for (;;) {
        SANE_Int n = 0;
        SANE_Status st = sane_read(handle_, buf, sizeof buf, &n);
        if (st == SANE_STATUS_EOF) break;
        if (st != SANE_STATUS_GOOD) {
          // Only a failing sane_read is reported through status; this is how beginBatch tells a
          // feeder found empty late from a device error.
          if (status) *status = st;
          return failed(sane_strstatus(st));
        }
        raw.insert(raw.end(), buf, buf + n);
        if (raw.size() > limit) return failed("too long");
      }
      int rows = par.lines > 0 ? par.lines : static_cast<int>(raw.size() / par.bytes_per_line);
      // Only complete rows that really arrived count: 1000 announced and 990 delivered gives 990.
      rows = std::min<int>(rows, static_cast<int>(raw.size() / par.bytes_per_line));
      if (rows <= 0) return failed("empty frame");
      int w = par.pixels_per_line;
      // The first frame fixes the picture's size. Later frames must have the same width, but may
      // differ in height and are then clipped or leave the remaining rows without that colour.
      if (first) {
        img.width = w;
        img.height = rows;
        img.rgb.assign(static_cast<size_t>(w) * rows * 3, 0);
      } else if (w != img.width) {
        return failed("frames differ");
      }
      int h = std::min(rows, img.height);
      int channels = par.format == SANE_FRAME_RGB ? 3 : 1;
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = raw.data() + static_cast<size_t>(y) * par.bytes_per_line;
        uint8_t* d = img.rgb.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
          uint8_t v[3];
          for (int c = 0; c < channels; ++c) {
            // Sample index within the row: pixel 2, channel 1 of an RGB frame is sample 7. It
            // counts bytes, 16-bit words or bits, depending on the depth.
            size_t i = static_cast<size_t>(x) * channels + c;
            if (par.depth == 8) {
              v[c] = s[i];
            } else if (par.depth == 16) {
              uint16_t word;
              std::memcpy(&word, s + 2 * i, 2);  // samples in the machine's byte order
              // Keeps the high byte, so 0xABCD becomes 0xAB.
              v[c] = static_cast<uint8_t>(word >> 8);
            } else {
              bool set = (s[i / 8] >> (7 - i % 8)) & 1;
              // Line-art: a set bit is black; in colour a set bit is a lit channel.
              v[c] = par.format == SANE_FRAME_GRAY ? (set ? 0 : 255) : (set ? 255 : 0);
            }
          }
          switch (par.format) {
            case SANE_FRAME_GRAY:
              d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v[0];
              break;
            case SANE_FRAME_RGB:
              d[3 * x] = v[0];
              d[3 * x + 1] = v[1];
              d[3 * x + 2] = v[2];
              break;
            // A single-colour frame fills just its own channel; the other two keep what earlier
            // passes wrote, or zero.
            case SANE_FRAME_RED:
              d[3 * x] = v[0];
              break;
            case SANE_FRAME_GREEN:
              d[3 * x + 1] = v[0];
              break;
            case SANE_FRAME_BLUE:
              d[3 * x + 2] = v[0];
              break;
            default:
              return failed("frame format");
          }
        }
      }
      first = false;
      if (par.last_frame) break;
      // Starts the next pass of the same picture, whereas the sane_start in advance begins a new
      // page.
      if (sane_start(handle_) != SANE_STATUS_GOOD) return failed("next frame");
    }
    // Read after the scan as the device's actual setting; 0 if it has no resolution option.
    double dpi = resOpt_ >= 0 ? getNumber(resOpt_) : 0;
    return PageData::fromRgb(std::move(img), dpi);
  }

  SANE_Handle handle_ = nullptr;
  // Indexes into the device's options; -1 marks one the device does not have.
  int modeOpt_ = -1, resOpt_ = -1, sourceOpt_ = -1, brightOpt_ = -1, contrastOpt_ = -1;
  std::map<TW_UINT32, std::string> modeOf_;
  std::string feederValue_, duplexValue_, flatbedValue_;
  bool feeder_ = false, duplex_ = false;
  // True from a successful sane_start in beginBatch until endBatch cancels the scan.
  bool started_ = false;
  TW_UINT16 pending_ = 0;
  // Pages already finished in this batch, so the current page number is one more.
  int pages_ = 0;
  std::shared_ptr<PageData> page_;
};

}  // namespace

// Counts users, and only the first initialises SANE. A failure sets the count back to 0, so the
// next call tries again and no saneStop is owed.
bool saneStart() {
  if (saneUsers++ > 0) return true;
  SANE_Int version = 0;
  if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) {
    saneUsers = 0;
    return false;
  }
  return true;
}

// The last user shuts SANE down, which ends all its handles, so sources must be closed before.
// Surplus calls do nothing.
void saneStop() {
  if (saneUsers > 0 && --saneUsers == 0) sane_exit();
}

// Needs SANE to be initialised. A failed query gives an empty list, the same as no devices.
std::vector<SourceConfig> saneDeviceConfigs() {
  std::vector<SourceConfig> out;
  const SANE_Device** list = nullptr;
  // SANE_FALSE asks for network devices as well as local ones. The list belongs to SANE and may
  // vanish with the next query, which is why the names are copied into strings.
  if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
  for (int i = 0; list[i]; ++i) {
    SourceConfig c;
    c.kind = "sane";
    c.device = list[i]->name ? list[i]->name : "";
    c.manufacturer = list[i]->vendor ? list[i]->vendor : "";
    c.productFamily = list[i]->model ? list[i]->model : "";
    // The device name serves as product name too, because two scanners of one model differ only in
    // that.
    c.productName = c.device;
    out.push_back(c);
  }
  return out;
}

std::unique_ptr<Source> makeSaneSource(const SourceConfig& cfg) { return std::make_unique<SaneSource>(cfg); }

}  // namespace twdsm
