// SANE devices as sources, through SANE's `test` backend in a configuration folder of the
// test's own (dll.conf names `test`; test.conf sets the backend's picture and behaviour).
#include <dlfcn.h>
#include <sane/sane.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fixture.h"

// A device that fails as soon as it starts is played here, in front of SANE. The test backend's
// own failing reads (read-status-code) cannot be used for it: the backend cancels its reader
// thread asynchronously, and a cancel that follows the start at once can catch that thread inside
// malloc, leave the allocator's lock held and make sane_cancel wait for it for ever. This program
// exports its symbols, so the manager's sane_start and sane_read come here; without a fault set
// they go on to libsane.
namespace {
SANE_Status failingRead = SANE_STATUS_GOOD;  // GOOD: no fault, the backend answers

template <class F>
F realSane(const char* name) {
  static void* lib = dlopen("libsane.so.1", RTLD_NOW | RTLD_LOCAL);
  return reinterpret_cast<F>(lib ? dlsym(lib, name) : nullptr);
}
}  // namespace

extern "C" SANE_Status sane_start(SANE_Handle h) {
  if (failingRead != SANE_STATUS_GOOD) return SANE_STATUS_GOOD;  // no reader is started
  static auto real = realSane<SANE_Status (*)(SANE_Handle)>("sane_start");
  return real(h);
}

extern "C" SANE_Status sane_read(SANE_Handle h, SANE_Byte* buf, SANE_Int max, SANE_Int* len) {
  if (failingRead != SANE_STATUS_GOOD) {
    *len = 0;
    return failingRead;
  }
  static auto real = realSane<SANE_Status (*)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*)>("sane_read");
  return real(h, buf, max, len);
}

namespace twtest {
namespace {

using nlohmann::json;

class SaneTest : public ::testing::Test {
 protected:
  ~SaneTest() override { failingRead = SANE_STATUS_GOOD; }
  void start(const std::vector<std::string>& testConf, bool color = true) {
    saneConfig(saneDir_, testConf);
    s_.writeConfig(json::object());  // no sources: the SANE devices
    ASSERT_EQ(s_.app.openDsm(), TWRC_SUCCESS);
    s_.app.entryPoints();
    ASSERT_EQ(s_.app.openSource(s_.src, "test:0"), TWRC_SUCCESS);
    if (color) ASSERT_EQ(s_.app.setOne(s_.src, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
  }
  TW_UINT16 enableAndWait() {
    TW_UINT16 rc = s_.app.enable(s_.src);
    EXPECT_EQ(rc, TWRC_SUCCESS);
    return s_.app.waitEvent(s_.src, 30000);
  }
  // Native pages until none is pending; the counts MSG_ENDXFER gave.
  std::vector<Bytes> scanAll(std::vector<TW_UINT16>* counts = nullptr) {
    std::vector<Bytes> pages;
    TW_UINT16 count = 0;
    do {
      Bytes dib;
      EXPECT_EQ(s_.app.nativePage(s_.src, dib), TWRC_XFERDONE);
      pages.push_back(dib);
      EXPECT_EQ(s_.app.endXfer(s_.src, count), TWRC_SUCCESS);
      if (counts) counts->push_back(count);
    } while (count && pages.size() < 50);
    return pages;
  }
  TempDir saneDir_;
  Session s_;
};

TEST_F(SaneTest, DevicesAreSourcesWithTheirIdentity) {
  saneConfig(saneDir_, {});
  s_.writeConfig(json::object());
  ASSERT_EQ(s_.app.openDsm(), TWRC_SUCCESS);
  TW_IDENTITY id{};
  std::vector<std::string> names;
  for (TW_UINT16 rc = s_.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
       rc = s_.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
    EXPECT_STREQ(id.Manufacturer, "Noname");
    EXPECT_STREQ(id.ProductFamily, "frontend-tester");
    names.push_back(id.ProductName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"test:0", "test:1"}));
  ASSERT_EQ(s_.app.closeDsm(), TWRC_SUCCESS);
}

TEST_F(SaneTest, FeederGivesTenPagesThenPendingZero) {
  start({"test-picture \"Color pattern\""});
  ASSERT_EQ(s_.app.setOne(s_.src, CAP_FEEDERENABLED, TWTY_BOOL, TRUE), TWRC_SUCCESS);
  ASSERT_EQ(s_.app.setOne(s_.src, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_SUCCESS);
  ASSERT_EQ(enableAndWait(), MSG_XFERREADY);
  std::vector<TW_UINT16> counts;
  auto pages = scanAll(&counts);
  ASSERT_EQ(pages.size(), 10u);
  EXPECT_EQ(counts.back(), 0);
  for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_NE(counts[i], 0);
  EXPECT_EQ(s_.app.disable(s_.src), TWRC_SUCCESS);
}

TEST_F(SaneTest, FlatbedGivesOnePagePerEnable) {
  start({});
  ASSERT_EQ(s_.app.setOne(s_.src, CAP_FEEDERENABLED, TWTY_BOOL, FALSE), TWRC_SUCCESS);
  for (int batch = 0; batch < 3; ++batch) {
    ASSERT_EQ(enableAndWait(), MSG_XFERREADY);
    TW_UINT16 count = 0;
    ASSERT_EQ(s_.app.pending(s_.src, count), TWRC_SUCCESS);
    EXPECT_EQ(count, 1);
    auto pages = scanAll();
    EXPECT_EQ(pages.size(), 1u);
    ASSERT_EQ(s_.app.disable(s_.src), TWRC_SUCCESS);
  }
}

// The channel of each stripe of the "Color pattern" picture, top to bottom, at the middle
// column: grey separator rows are skipped; a stripe lights exactly one channel.
std::vector<char> stripes(const Rgb& p) {
  std::vector<char> out;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* d = &p.rgb[(static_cast<size_t>(y) * p.width + p.width / 2) * 3];
    if (d[0] == d[1] && d[1] == d[2]) continue;
    char c = d[1] == 0 && d[2] == 0 ? 'R' : d[0] == 0 && d[2] == 0 ? 'G' : d[0] == 0 && d[1] == 0 ? 'B' : '?';
    if (out.empty() || out.back() != c) out.push_back(c);
  }
  return out;
}

TEST_F(SaneTest, ColourKeepsChannelsAndRowOrder) {
  start({"test-picture \"Color pattern\""});
  ASSERT_EQ(enableAndWait(), MSG_XFERREADY);
  auto pages = scanAll();
  ASSERT_EQ(pages.size(), 1u);
  auto seen = stripes(dibPixels(pages[0]));
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(std::string(seen.begin(), seen.begin() + 6), "RGBRGB");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '?'), 0);
}

TEST_F(SaneTest, ConversionsGiveTheSameColourPicture) {
  // Three-pass frames and 16-bit samples become the same 24-bit picture as one 8-bit frame.
  std::vector<Rgb> pictures;
  for (std::vector<std::string> conf : {std::vector<std::string>{}, {"three-pass true"}, {"depth 16"}}) {
    conf.insert(conf.begin(), "test-picture \"Color pattern\"");
    saneConfig(saneDir_, conf);
    s_.writeConfig(json::object());
    ASSERT_EQ(s_.app.openDsm(), TWRC_SUCCESS);
    s_.app.entryPoints();
    ASSERT_EQ(s_.app.openSource(s_.src, "test:0"), TWRC_SUCCESS);
    ASSERT_EQ(s_.app.setOne(s_.src, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
    ASSERT_EQ(enableAndWait(), MSG_XFERREADY);
    auto pages = scanAll();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0][14], 24);
    pictures.push_back(dibPixels(pages[0]));
    ASSERT_EQ(s_.app.disable(s_.src), TWRC_SUCCESS);
    ASSERT_EQ(s_.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s_.src), TWRC_SUCCESS);
    ASSERT_EQ(s_.app.closeDsm(), TWRC_SUCCESS);
  }
  EXPECT_EQ(stripes(pictures[0]).size() >= 6, true);
  for (size_t i = 0; i < pictures[0].rgb.size(); ++i)
    if (pictures[1].rgb[i] != pictures[0].rgb[i]) {
      ADD_FAILURE() << "three-pass differs at byte " << i << " of " << pictures[0].rgb.size() << ": "
                    << int(pictures[1].rgb[i]) << " vs " << int(pictures[0].rgb[i]);
      break;
    }
  // The backend draws its 16-bit pattern differently (a red ramp under the grey top row):
  // samples keep their high byte, 0x5555 reads 85 and 0x4a05 reads 0x4a.
  const Rgb& deep = pictures[2];
  auto px = [&](int y) {
    const uint8_t* d = &deep.rgb[(static_cast<size_t>(y) * deep.width + deep.width / 2) * 3];
    return std::vector<int>{d[0], d[1], d[2]};
  };
  EXPECT_EQ(px(0), (std::vector<int>{85, 85, 85}));
  EXPECT_EQ(px(9), (std::vector<int>{0x4a, 0, 0}));
}

TEST_F(SaneTest, GreyAndLineArtBecomeRgb) {
  struct Case {
    std::vector<std::string> conf;
    int value;
  } cases[] = {
      {{"test-picture \"Solid white\""}, 255},
      {{"test-picture \"Solid black\""}, 0},
      {{"test-picture \"Solid white\"", "depth 1"}, 255},
      {{"test-picture \"Solid black\"", "depth 1"}, 0},
      {{"test-picture \"Solid white\"", "hand-scanner true"}, 255},  // height unknown: read to the end
  };
  for (const Case& c : cases) {
    start(c.conf, false);
    TW_UINT16 con;
    Bytes container;
    ASSERT_EQ(s_.app.query(s_.src, ICAP_PIXELTYPE, MSG_GETCURRENT, con, container), TWRC_SUCCESS);
    EXPECT_EQ(reinterpret_cast<TW_ONEVALUE*>(container.data())->Item, TW_UINT32(TWPT_GRAY));
    ASSERT_EQ(enableAndWait(), MSG_XFERREADY);
    auto pages = scanAll();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0][14], 24);
    Rgb p = dibPixels(pages[0]);
    EXPECT_EQ(std::count(p.rgb.begin(), p.rgb.end(), uint8_t(c.value)), long(p.rgb.size())) << c.conf.back();
    ASSERT_EQ(s_.app.disable(s_.src), TWRC_SUCCESS);
    ASSERT_EQ(s_.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s_.src), TWRC_SUCCESS);
    ASSERT_EQ(s_.app.closeDsm(), TWRC_SUCCESS);
  }
}

TEST_F(SaneTest, ResolutionSetsTheSizeWithTheDefaultArea) {
  start({"test-picture \"Color pattern\""});
  EXPECT_EQ(s_.app.setFix(s_.src, ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  EXPECT_EQ(s_.app.setFix(s_.src, ICAP_YRESOLUTION, 200), TWRC_SUCCESS);
  // A value between the allowed steps is taken to the nearest one.
  EXPECT_EQ(s_.app.setFix(s_.src, ICAP_XRESOLUTION, 200.25), TWRC_CHECKSTATUS);
  TW_UINT16 con;
  Bytes container;
  ASSERT_EQ(s_.app.query(s_.src, ICAP_YRESOLUTION, MSG_GETCURRENT, con, container), TWRC_SUCCESS);
  EXPECT_EQ(twFix32ToDouble(twFix32FromItem(reinterpret_cast<TW_ONEVALUE*>(container.data())->Item)), 200.0);
  ASSERT_EQ(s_.app.setOne(s_.src, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  ASSERT_EQ(s_.app.setOne(s_.src, ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG), TWRC_SUCCESS);
  ASSERT_EQ(enableAndWait(), MSG_XFERREADY);
  TW_IMAGEINFO info{};
  ASSERT_EQ(s_.app.call(&s_.src, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.ImageWidth, 629);
  EXPECT_EQ(info.ImageLength, 787);
  EXPECT_EQ(twFix32ToDouble(info.XResolution), 200.0);
  Bytes jpeg;
  ASSERT_EQ(s_.app.memoryPage(s_.src, 65536, jpeg), TWRC_XFERDONE);
  Rgb p = decodeJpeg(jpeg);
  EXPECT_EQ(p.width, 629);
  EXPECT_EQ(p.height, 787);
  TW_UINT16 count;
  ASSERT_EQ(s_.app.endXfer(s_.src, count), TWRC_SUCCESS);
  ASSERT_EQ(count, 0);
  // The same page again over native transfer: the JPEG is that picture.
  ASSERT_EQ(s_.app.disable(s_.src), TWRC_SUCCESS);
  ASSERT_EQ(s_.app.setOne(s_.src, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_SUCCESS);
  ASSERT_EQ(enableAndWait(), MSG_XFERREADY);
  auto pages = scanAll();
  ASSERT_EQ(pages.size(), 1u);
  Rgb native = dibPixels(pages[0]);
  ASSERT_EQ(native.width, 629);
  ASSERT_EQ(native.height, 787);
  // Compared in luma, which JPEG keeps at full resolution (colour is subsampled at stripe edges).
  auto luma = [](const uint8_t* d) { return 0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2]; };
  double diff = 0;
  for (size_t i = 0; i < p.rgb.size(); i += 3) diff += std::abs(luma(&p.rgb[i]) - luma(&native.rgb[i]));
  EXPECT_LT(diff / (p.rgb.size() / 3), 4.0);
}

TEST_F(SaneTest, CapabilitiesTheDeviceLacks) {
  start({});
  TW_UINT16 con;
  Bytes container;
  for (TW_UINT16 cap : {ICAP_BRIGHTNESS, ICAP_CONTRAST}) {
    EXPECT_EQ(s_.app.query(s_.src, cap, MSG_GET, con, container), TWRC_FAILURE);
    EXPECT_EQ(s_.app.status(&s_.src), TWCC_CAPUNSUPPORTED);
  }
  // No duplex source value: duplex cannot be switched on; the feeder can.
  EXPECT_EQ(s_.app.setOne(s_.src, CAP_DUPLEXENABLED, TWTY_BOOL, TRUE), TWRC_FAILURE);
  EXPECT_EQ(s_.app.setOne(s_.src, CAP_FEEDERENABLED, TWTY_BOOL, TRUE), TWRC_SUCCESS);
  // Private capabilities are refused; the other settings of a batch are accepted.
  EXPECT_EQ(s_.app.setOne(s_.src, 0x8069, TWTY_UINT16, 0), TWRC_FAILURE);
  EXPECT_EQ(s_.app.status(&s_.src), TWCC_CAPUNSUPPORTED);
  EXPECT_EQ(s_.app.setOne(s_.src, ICAP_AUTOMATICDESKEW, TWTY_BOOL, TRUE), TWRC_SUCCESS);
  EXPECT_EQ(s_.app.setOne(s_.src, ICAP_AUTOSIZE, TWTY_UINT16, TWAS_AUTO), TWRC_SUCCESS);
  // Pixel types are the device's modes.
  ASSERT_EQ(s_.app.query(s_.src, ICAP_PIXELTYPE, MSG_GET, con, container), TWRC_SUCCESS);
  ASSERT_EQ(con, TWON_ENUMERATION);
  auto* e = reinterpret_cast<TW_ENUMERATION*>(container.data());
  ASSERT_EQ(e->NumItems, 2u);
  std::vector<uint16_t> types(2);
  std::memcpy(types.data(), e->ItemList, 4);
  EXPECT_EQ(types, (std::vector<uint16_t>{TWPT_GRAY, TWPT_RGB}));
  EXPECT_EQ(s_.app.setOne(s_.src, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_FAILURE);
}

TEST_F(SaneTest, DeviceErrorBecomesDeviceEvent) {
  start({});
  failingRead = SANE_STATUS_JAMMED;
  EXPECT_EQ(enableAndWait(), MSG_DEVICEEVENT);
  EXPECT_EQ(s_.app.disable(s_.src), TWRC_SUCCESS);
}

TEST_F(SaneTest, EmptyFeederAsksToClose) {
  // The device reports no documents as it begins the first page.
  start({});
  failingRead = SANE_STATUS_NO_DOCS;
  ASSERT_EQ(s_.app.setOne(s_.src, CAP_FEEDERENABLED, TWTY_BOOL, TRUE), TWRC_SUCCESS);
  EXPECT_EQ(enableAndWait(), MSG_CLOSEDSREQ);
  EXPECT_EQ(s_.app.disable(s_.src), TWRC_SUCCESS);
}

}  // namespace
}  // namespace twtest
