// The picture-folder source: byte-exact JPEG strips and DIBs, conversions, broken pictures,
// page order and batches, and every knob of the configuration in codes and call log.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fixture.h"

namespace twtest {
namespace {

using nlohmann::json;

// Drops the 14-byte BMP file header. What stays is the packed DIB: info header, any palette, then
// the pixel rows. The input must hold at least 14 bytes.
Bytes dibOfBmp(const Bytes& bmp) { return Bytes(bmp.begin() + 14, bmp.end()); }

// Averages the difference over all colour samples, so one channel off by 3 in every pixel gives
// 1.0. Pictures of different size give 1e9, which fails any sensible threshold instead of reading
// out of bounds.
double meanAbsDiff(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return sum / a.rgb.size();
}

// Lines of the call log for one triplet.
std::vector<json> calls(const Session& s, const char* dat, const char* msg) {
  // The log is read again on each call and the matches keep their order, so tests can index them
  // by call order. A line without these fields counts as an empty string and does not match.
  std::vector<json> out;
  for (auto& l : s.log())
    if (l.value("dat", "") == dat && l.value("msg", "") == msg) out.push_back(l);
  return out;
}

// ---- JPEG strips ----------------------------------------------------------------------------

class JpegStrips : public ::testing::TestWithParam<uint32_t> {};

// Walks through the pages the way an application would: ask for the preferred size, read the image
// info, collect strips until the transfer is done, then end the page. The joined strips must equal
// the file on disk, which rules out any decoding and encoding again on the way.
TEST_P(JpegStrips, ReassembleByteExact) {
  const uint32_t preferred = GetParam();
  Session s;
  std::vector<std::string> pages = {s.dir().file("1.jpg")};
  writeFile(pages[0], encodeJpeg(noisePicture(40, 30, 1), 90));
  // Strips of 1 or 2 bytes run on the small page alone; the large one would take more than a
  // million calls at one byte each.
  if (preferred > 2) {  // a page of about 1.5 MiB, more than one strip of 1 MiB
    pages.push_back(s.dir().file("2.jpg"));
    writeFile(pages[1], encodeJpeg(noisePicture(1000, 800, 2), 97));
    // Without this check a page that came out smaller would pass in a single strip and leave the
    // largest size untested.
    ASSERT_GT(readFile(pages[1]).size(), 1048576u);
  }
  json src = Session::folderSource("Folder", pages);
  src["preferredSize"] = preferred;
  // The explicit null keeps writeConfig from putting in a log path; this test reads no log.
  s.writeConfig({{"sources", {src}}, {"log", nullptr}});
  s.reach(6);
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(s.app.call(&s.src, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  ASSERT_EQ(setup.Preferred, preferred);
  for (size_t i = 0; i < pages.size(); ++i) {
    Bytes file = readFile(pages[i]);
    TW_IMAGEINFO info{};
    ASSERT_EQ(s.app.call(&s.src, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.Compression, TWCP_JPEG);
    Bytes got;
    std::vector<TW_UINT16> rcs;
    TW_IMAGEMEMXFER last{};
    ASSERT_EQ(s.app.memoryPage(s.src, setup.Preferred, got, &rcs, &last), TWRC_XFERDONE);
    EXPECT_EQ(got, file) << "page " << i + 1;
    // Full strips of the preferred size, the last one ending the transfer.
    EXPECT_EQ(rcs.size(), (file.size() + preferred - 1) / preferred);
    // A file of 2500 bytes in strips of 1000 gives three codes: two TWRC_SUCCESS and the closing
    // TWRC_XFERDONE.
    EXPECT_EQ(std::count(rcs.begin(), rcs.end(), TW_UINT16(TWRC_SUCCESS)), long(rcs.size()) - 1);
    EXPECT_EQ(last.Compression, TWCP_JPEG);
    // Once done, the page gives nothing more until MSG_ENDXFER.
    TW_IMAGEMEMXFER again{};
    TW_HANDLE b = s.app.alloc(16);
    again.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 16, b};
    EXPECT_EQ(s.app.call(&s.src, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &again), TWRC_FAILURE);
    EXPECT_EQ(s.app.status(&s.src), TWCC_SEQERROR);
    s.app.release(b);
    // 99 is no possible answer here, so a call that leaves count untouched is noticed below.
    TW_UINT16 count = 99;
    ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
    // Pages still to come after this one: with two pages, 1 and then 0.
    EXPECT_EQ(count, pages.size() - i - 1);
  }
  EXPECT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
}

// 1048576 is the case where the small page fits in one strip while the large page needs more than
// one.
INSTANTIATE_TEST_SUITE_P(Preferred, JpegStrips, ::testing::Values(1u, 2u, 1000u, 65536u, 1048576u));

// ---- DIBs and conversions ---------------------------------------------------------------------

TEST(FolderSource, DibsByteExactOverNativeTransfer) {
  Session s;
  // The odd widths make row padding matter: 37 pixels of 24 bits are 111 bytes, padded to 112, and
  // 31 pixels of 8 bits are padded to 32. The last kind stores its rows top down.
  struct Page {
    Rgb pic;
    int bits;
    bool topDown;
  } kinds[] = {
      {noisePicture(37, 23, 3), 24, false}, {noisePicture(31, 17, 4), 8, false}, {noisePicture(29, 13, 5), 24, true}};
  std::vector<std::string> pages;
  for (size_t i = 0; i < 3; ++i) {
    pages.push_back(s.dir().file(std::to_string(i + 1) + ".bmp"));
    writeFile(pages.back(), makeBmp(kinds[i].pic, kinds[i].bits, kinds[i].topDown));
  }
  s.writeConfig({{"sources", {Session::folderSource("Folder", pages)}}});
  s.reach(6, false);
  for (size_t i = 0; i < 3; ++i) {
    TW_IMAGEINFO info{};
    ASSERT_EQ(s.app.call(&s.src, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.BitsPerPixel, kinds[i].bits);
    // The length is the plain row count for the top-down page too, although a BMP marks that order
    // with a negative height.
    EXPECT_EQ(info.ImageLength, kinds[i].pic.height);
    Bytes dib;
    ASSERT_EQ(s.app.nativePage(s.src, dib), TWRC_XFERDONE);
    // Compares headers, palette and padding as well as pixels, so a top-down page has to arrive
    // top down and not flipped.
    EXPECT_EQ(dib, dibOfBmp(readFile(pages[i]))) << "page " << i + 1;
    TW_UINT16 count;
    ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
  }
}

// Sends the same three pages through three enables, each with another transfer setting: native,
// JPEG strips, then uncompressed rows. Every enable uses up one batch, so another round here needs
// another entry in "batches".
TEST(FolderSource, ConversionsDecodeToTheSourcePicture) {
  Session s;
  Rgb smooth = smoothPicture(120, 90);
  std::vector<std::string> pages = {s.dir().file("1.jpg"), s.dir().file("2.bmp"), s.dir().file("3.bmp")};
  writeFile(pages[0], encodeJpeg(noisePicture(45, 35, 6), 85));
  writeFile(pages[1], makeBmp(smooth, 24, false));
  writeFile(pages[2], makeBmp(smooth, 8, true));
  json src = Session::folderSource("Folder", pages);
  src["batches"] = {pages, pages};  // the same pages for each of the three enables
  s.writeConfig({{"sources", {src}}});

  // Native transfer of the JPEG page: a 24-bit DIB of the decoded picture.
  s.reach(6, false);
  Bytes dib;
  ASSERT_EQ(s.app.nativePage(s.src, dib), TWRC_XFERDONE);
  // Byte 14 of the info header is the low byte of the bit count, after size, width, height (4
  // bytes each) and planes (2 bytes).
  EXPECT_EQ(dib[14], 24);
  Rgb fromDib = dibPixels(dib);
  Rgb fromJpeg = decodeJpeg(readFile(pages[0]));
  EXPECT_EQ(fromDib.rgb, fromJpeg.rgb);
  TW_UINT16 count;
  ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
  // Two pages are still pending. The reset discards them and takes the source from state 6 back to
  // 5, where it can be disabled.
  ASSERT_EQ(s.app.call(&s.src, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &count), TWRC_SUCCESS);
  ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);

  // Memory transfer with JPEG compression of BMP pages: JPEG streams of the same picture.
  ASSERT_EQ(s.app.setOne(s.src, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  // Transfer mechanism and compression are set between disable and enable, while the source is in
  // state 4.
  ASSERT_EQ(s.app.setOne(s.src, ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG), TWRC_SUCCESS);
  ASSERT_EQ(s.app.enable(s.src), TWRC_SUCCESS);
  ASSERT_EQ(s.app.waitEvent(s.src), MSG_XFERREADY);
  ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);  // past the JPEG page
  // The picture expected from the 8-bit page: red is copied into green and blue, so (10, 20, 30)
  // becomes (10, 10, 10).
  Rgb grey = smooth;
  for (size_t i = 0; i < grey.rgb.size(); i += 3) grey.rgb[i + 1] = grey.rgb[i + 2] = grey.rgb[i];
  for (const Rgb* want : {&smooth, &grey}) {
    Bytes jpeg;
    ASSERT_EQ(s.app.memoryPage(s.src, 4096, jpeg), TWRC_XFERDONE);
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // JPEG loses detail, so the pages are compared by mean difference and not byte by byte. A
    // wrong size fails too, through the 1e9 result.
    EXPECT_LT(meanAbsDiff(decodeJpeg(jpeg), *want), 3.0);
    ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
  }
  // With no page left the source is already back in state 5, so no reset is needed before the
  // disable.
  EXPECT_EQ(count, 0);

  // Memory transfer without compression: RGB rows, exactly the BMP's pixels.
  ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
  ASSERT_EQ(s.app.setOne(s.src, ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE), TWRC_SUCCESS);
  ASSERT_EQ(s.app.enable(s.src), TWRC_SUCCESS);
  ASSERT_EQ(s.app.waitEvent(s.src), MSG_XFERREADY);
  // Ends the JPEG page without transferring it, which makes the 24-bit picture the current page.
  ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
  Bytes rows;
  std::vector<TW_UINT16> rcs;
  TW_IMAGEMEMXFER last{};
  ASSERT_EQ(s.app.memoryPage(s.src, 1000, rows, &rcs, &last), TWRC_XFERDONE);
  EXPECT_EQ(rows, smooth.rgb);
  // 120 pixels of 3 bytes, with no padding.
  EXPECT_EQ(last.BytesPerRow, 360u);
  // The last strip has to end at the last row: with two rows per strip it starts at row 88, and 88
  // + 2 = 90.
  EXPECT_EQ(last.YOffset + last.Rows, 90u);
  EXPECT_EQ(rcs.size(), (90u + 1) / 2);  // two rows of 360 bytes fit a 1000-byte buffer
}

// Puts four unusable files between two good ones and expects each failure to stay with its own
// page, first over native and then over memory transfer.
TEST(FolderSource, BrokenPictureFailsOnlyItsPage) {
  Session s;
  TempDir& d = const_cast<TempDir&>(s.dir());
  Bytes good = encodeJpeg(noisePicture(30, 20, 7), 90);
  Bytes bmp = makeBmp(noisePicture(50, 40, 8), 24, false);
  // The cut falls within the pixel rows: the headers stay whole and still announce all 40 rows.
  Bytes truncated(bmp.begin(), bmp.begin() + bmp.size() / 2);
  Bytes tall = bmp;
  // The height field starts at byte 22 of the file, 14 bytes of file header plus 8, low byte
  // first: 0x9C40 is 40000. The file holds pixels for 40 rows.
  tall[22] = 0x40, tall[23] = 0x9C;  // height 40000
  // Begins with the JPEG start marker FF D8, but no picture can be decoded from what follows.
  Bytes badJpeg = {0xFF, 0xD8, 0xFF, 0x00, 'x', 'y', 'z'};
  writeFile(d.file("1.jpg"), good);
  writeFile(d.file("2.bmp"), truncated);
  writeFile(d.file("3.bmp"), tall);
  writeFile(d.file("4.jpg"), badJpeg);
  writeFile(d.file("5.txt"), Bytes{'h', 'e', 'l', 'l', 'o'});
  writeFile(d.file("6.jpg"), good);
  json src = Session::folderSource("Folder", d.path());
  // The second round enables again and needs a batch of its own, here the same folder.
  src["batches"] = {d.path()};
  s.writeConfig({{"sources", {src}}});
  // Native has to come first: reach starts from state 2, while the memory round reuses the open
  // source and only disables, sets and enables it.
  for (bool memory : {false, true}) {
    if (memory) {
      ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
      ASSERT_EQ(s.app.setOne(s.src, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
      ASSERT_EQ(s.app.setOne(s.src, ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG), TWRC_SUCCESS);
      ASSERT_EQ(s.app.enable(s.src), TWRC_SUCCESS);
      ASSERT_EQ(s.app.waitEvent(s.src), MSG_XFERREADY);
    } else {
      s.reach(6, false);
    }
    std::vector<TW_UINT16> results;
    TW_UINT16 count = 0;
    // A failed page is ended like a good one; that is what moves the source on to the next. The
    // loop stops when endXfer reports nothing pending.
    do {
      Bytes page;
      TW_UINT16 rc = memory ? s.app.memoryPage(s.src, 1 << 16, page) : s.app.nativePage(s.src, page);
      results.push_back(rc);
      // The condition code is asked for before endXfer, because it belongs to the latest
      // operation.
      if (rc == TWRC_FAILURE) EXPECT_EQ(s.app.status(&s.src), TWCC_OPERATIONERROR);
      ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
    } while (count);
    // A stream that starts as a JPEG goes as it is over JPEG memory transfer; converting it
    // to a DIB needs a picture that decodes.
    TW_UINT16 badJpegRc = memory ? TWRC_XFERDONE : TWRC_FAILURE;
    // One result per file, in the order 1 to 6. 5.txt counts as a page because its name is a
    // number, and then fails for its content.
    std::vector<TW_UINT16> want = {TWRC_XFERDONE, TWRC_FAILURE, TWRC_FAILURE, badJpegRc, TWRC_FAILURE, TWRC_XFERDONE};
    EXPECT_EQ(results, want) << (memory ? "memory" : "native");
  }
}

TEST(FolderSource, NumericOrderAndFurtherBatches) {
  Session s;
  TempDir first, second;
  std::map<std::string, Bytes> files;
  for (const char* name : {"10.jpg", "2.jpg", "1.jpg", "0003.jpg"}) {
    // Name length and first character make a different seed for each name: 235 for 10.jpg, 205 for
    // 2.jpg, 204 for 1.jpg and 296 for 0003.jpg. Pages in the wrong order therefore differ in
    // content.
    files[name] = encodeJpeg(noisePicture(16, 16, static_cast<unsigned>(std::strlen(name) * 31 + name[0])), 90);
    writeFile(first.file(name), files[name]);
  }
  writeFile(first.file("scan.ini"), Bytes{'[', 's', ']'});  // no page number: not a page
  // Carries the bytes of 2.jpg under another name, so the check on the second batch knows what to
  // expect.
  writeFile(second.file("7.jpg"), files["2.jpg"]);
  json src = Session::folderSource("Folder", first.path());
  src["batches"] = {json::array({second.file("7.jpg")})};
  s.writeConfig({{"sources", {src}}});
  s.reach(6);
  std::vector<Bytes> got;
  TW_UINT16 count = 0;
  ASSERT_EQ(s.app.pending(s.src, count), TWRC_SUCCESS);
  // Four pictures; scan.ini is left out.
  EXPECT_EQ(count, 4);
  do {
    Bytes page;
    ASSERT_EQ(s.app.memoryPage(s.src, 65536, page), TWRC_XFERDONE);
    got.push_back(page);
    ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
  } while (count);
  // Ordered by the number's value: 0003 counts as 3 and 10 comes last. Sorting the names as text
  // would give 0003, 1, 10, 2.
  std::vector<Bytes> want = {files["1.jpg"], files["2.jpg"], files["0003.jpg"], files["10.jpg"]};
  EXPECT_EQ(got, want);
  ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
  // The next enable takes the next batch; after the last one the feeder is empty.
  ASSERT_EQ(s.app.enable(s.src), TWRC_SUCCESS);
  ASSERT_EQ(s.app.waitEvent(s.src), MSG_XFERREADY);
  ASSERT_EQ(s.app.pending(s.src, count), TWRC_SUCCESS);
  EXPECT_EQ(count, 1);
  Bytes page;
  ASSERT_EQ(s.app.memoryPage(s.src, 65536, page), TWRC_XFERDONE);
  EXPECT_EQ(page, files["2.jpg"]);
  ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
  ASSERT_EQ(s.app.enable(s.src), TWRC_SUCCESS);
  // The enable itself still succeeds with no batch left; the source then asks to be closed instead
  // of announcing a page. No transfer is pending, so the disable needs no reset.
  EXPECT_EQ(s.app.waitEvent(s.src), MSG_CLOSEDSREQ);
  ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
}

// ---- Knobs ------------------------------------------------------------------------------------

TEST(FolderKnobs, ManagerAndSourceOpening) {
  // Opens the manager twice under different configurations. Each is written before the openDsm
  // call that is meant to use it.
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  // MSG_OPENDSM failing: the manager stays loaded but closed.
  s.writeConfig({{"openDsm", "failure"}, {"sources", {Session::folderSource("A", pages)}}});
  EXPECT_EQ(s.app.openDsm(), TWRC_FAILURE);
  EXPECT_EQ(s.app.status(), TWCC_OPERATIONERROR);
  TW_IDENTITY id{};
  EXPECT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
  EXPECT_EQ(s.app.status(), TWCC_SEQERROR);
  auto opens = calls(s, "DAT_PARENT", "MSG_OPENDSM");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["rc"], TWRC_FAILURE);
  // The pair holds the state before and after the call; 2 and 2 show that the failed open changed
  // nothing.
  EXPECT_EQ(opens[0]["states"], json::array({2, 2}));

  // MSG_GETDEFAULT failing, the default source failing to open: the next one opens.
  json a = Session::folderSource("A", pages), b = Session::folderSource("B", pages);
  // A is marked as default, yet MSG_GETDEFAULT below has to fail, so "getDefault" overrides the
  // mark.
  a["default"] = true;
  a["open"] = "failure";
  s.writeConfig({{"getDefault", "failure"}, {"sources", {a, b}}});
  ASSERT_EQ(s.app.openDsm(), TWRC_SUCCESS);
  EXPECT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_FAILURE);
  EXPECT_EQ(s.app.status(), TWCC_NODS);
  ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "A");
  EXPECT_STREQ(id.Manufacturer, "Test Maker");
  EXPECT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
  EXPECT_EQ(s.app.status(), TWCC_OPERATIONERROR);
  // The failed MSG_OPENDS in between must not disturb the listing, which goes on from A to B.
  ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "B");
  EXPECT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);
  TW_IDENTITY bId{};
  // Only the product name is filled in, so the manager has to find the source by that name alone.
  std::strcpy(bId.ProductName, "B");
  ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &bId), TWRC_SUCCESS);
  EXPECT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_SET, &bId), TWRC_SUCCESS);
  auto defaults = calls(s, "DAT_IDENTITY", "MSG_GETDEFAULT");
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0]["cc"], TWCC_NODS);
  // The source is closed before the manager, in the order TWAIN requires.
  ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &bId), TWRC_SUCCESS);
  ASSERT_EQ(s.app.closeDsm(), TWRC_SUCCESS);
}

TEST(FolderKnobs, NoEntryPointGivesHeapBlocks) {
  Session s;
  Bytes bmp = makeBmp(noisePicture(20, 10, 9), 24, false);
  writeFile(s.dir().file("1.bmp"), bmp);
  s.writeConfig(
      {{"entryPoint", false}, {"sources", {Session::folderSource("A", json::array({s.dir().file("1.bmp")}))}}});
  ASSERT_EQ(s.app.openDsm(), TWRC_SUCCESS);
  // Asking for the memory functions must fail here; the calls below then have to work without
  // them.
  EXPECT_FALSE(s.app.entryPoints());
  EXPECT_EQ(s.app.status(), TWCC_BADPROTOCOL);
  s.app.openSource(s.src);
  // Without memory functions the application's containers and the DIB are plain heap blocks.
  ASSERT_EQ(s.app.setOne(s.src, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_SUCCESS);
  TW_UINT16 con;
  Bytes container;
  ASSERT_EQ(s.app.query(s.src, ICAP_XFERMECH, MSG_GETCURRENT, con, container), TWRC_SUCCESS);
  ASSERT_EQ(s.app.enable(s.src), TWRC_SUCCESS);
  ASSERT_EQ(s.app.waitEvent(s.src), MSG_XFERREADY);
  TW_HANDLE h = nullptr;
  ASSERT_EQ(s.app.call(&s.src, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
  // The handle is used directly as a pointer, with no locking, and must point at the DIB, which is
  // the file after its 14-byte header.
  EXPECT_EQ(0, std::memcmp(h, bmp.data() + 14, bmp.size() - 14));
  // The application owns the block after the transfer; as a plain heap block it goes back through
  // free.
  std::free(h);
  auto eps = calls(s, "DAT_ENTRYPOINT", "MSG_GET");
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_EQ(eps[0]["cc"], TWCC_BADPROTOCOL);
}

// Runs one full open and close for each kind of answer and checks it twice: in the container the
// application receives and in the line written to the call log.
TEST(FolderKnobs, BrightnessAndContrastAnswers) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  struct Case {
    json answer;
    TW_UINT16 rc, con;
  } cases[] = {
      {{{"answer", "enumeration"}, {"count", 11}, {"current", 5}}, TWRC_SUCCESS, TWON_ENUMERATION},
      {{{"answer", "range"}}, TWRC_SUCCESS, TWON_RANGE},
      {{{"answer", "onevalue"}, {"value", 12.5}}, TWRC_SUCCESS, TWON_ONEVALUE},
      {{{"answer", "refused"}}, TWRC_FAILURE, 0},
  };
  for (const Case& c : cases) {
    json src = Session::folderSource("A", pages);
    src["brightness"] = c.answer;
    src["contrast"] = c.answer;
    s.writeConfig({{"sources", {src}}});
    // Each round starts with an empty log, so that gets[0] below is this round's first query, the
    // one for brightness.
    std::filesystem::remove(s.logPath());
    ASSERT_EQ(s.app.openDsm(), TWRC_SUCCESS);
    s.app.entryPoints();
    ASSERT_EQ(s.app.openSource(s.src), TWRC_SUCCESS);
    for (TW_UINT16 cap : {ICAP_BRIGHTNESS, ICAP_CONTRAST}) {
      TW_UINT16 con = 0;
      Bytes container;
      ASSERT_EQ(s.app.query(s.src, cap, MSG_GET, con, container), c.rc) << c.answer.dump();
      if (c.rc != TWRC_SUCCESS) {
        EXPECT_EQ(s.app.status(&s.src), TWCC_CAPUNSUPPORTED);
        continue;
      }
      EXPECT_EQ(con, c.con);
      // ItemType is the first field of the one-value, enumeration and range containers alike, so
      // this cast can read it from all three.
      EXPECT_EQ(reinterpret_cast<TW_ONEVALUE*>(container.data())->ItemType, TWTY_FIX32);
      if (con == TWON_ENUMERATION) {
        auto* e = reinterpret_cast<TW_ENUMERATION*>(container.data());
        EXPECT_EQ(e->NumItems, 11u);
        EXPECT_EQ(e->CurrentIndex, 5u);
        TW_UINT32 last;
        // Items are 4 bytes each, so byte 40 is item 10, the last of eleven. Its raw bits are sent
        // back as the new value, and the current index must move from 5 to 10.
        std::memcpy(&last, e->ItemList + 40, 4);
        EXPECT_EQ(s.app.setOne(s.src, cap, TWTY_FIX32, last), TWRC_SUCCESS);
        ASSERT_EQ(s.app.query(s.src, cap, MSG_GET, con, container), TWRC_SUCCESS);
        EXPECT_EQ(reinterpret_cast<TW_ENUMERATION*>(container.data())->CurrentIndex, 10u);
      }
    }
    auto gets = calls(s, "DAT_CAPABILITY", "MSG_GET");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets[0]["cap"], ICAP_BRIGHTNESS);
    if (c.rc == TWRC_SUCCESS) {
      EXPECT_EQ(gets[0]["type"], "TWTY_FIX32");
      EXPECT_EQ(gets[0]["con"], c.con == TWON_ENUMERATION ? "TWON_ENUMERATION"
                                : c.con == TWON_RANGE     ? "TWON_RANGE"
                                                          : "TWON_ONEVALUE");
      if (c.con == TWON_ENUMERATION) {
        EXPECT_EQ(gets[0]["values"].size(), 11u);
        EXPECT_EQ(gets[0]["values"][10], 1000.0);
        // Still 5, since this first query was logged before the value was set.
        EXPECT_EQ(gets[0]["current"], 5);
      }
      if (c.con == TWON_ONEVALUE) EXPECT_EQ(gets[0]["values"][0], 12.5);
    } else {
      EXPECT_EQ(gets[0]["cc"], TWCC_CAPUNSUPPORTED);
    }
    // Brings the application back to state 2, where the next round's openDsm starts.
    ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.src), TWRC_SUCCESS);
    ASSERT_EQ(s.app.closeDsm(), TWRC_SUCCESS);
  }
}

TEST(FolderKnobs, RefusedCapabilityValues) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  json src = Session::folderSource("A", pages);
  // An entry with a "value" refuses that value alone, so TWCP_NONE still passes. An entry without
  // one refuses the capability whatever is sent, here both TRUE and FALSE.
  src["refuse"] = {{{"cap", ICAP_COMPRESSION}, {"value", TWCP_JPEG}}, {{"cap", ICAP_AUTOMATICDESKEW}}};
  s.writeConfig({{"sources", {src}}});
  s.reach(4);
  EXPECT_EQ(s.app.setOne(s.src, ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG), TWRC_FAILURE);
  EXPECT_EQ(s.app.status(&s.src), TWCC_BADVALUE);
  EXPECT_EQ(s.app.setOne(s.src, ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE), TWRC_SUCCESS);
  EXPECT_EQ(s.app.setOne(s.src, ICAP_AUTOMATICDESKEW, TWTY_BOOL, TRUE), TWRC_FAILURE);
  EXPECT_EQ(s.app.setOne(s.src, ICAP_AUTOMATICDESKEW, TWTY_BOOL, FALSE), TWRC_FAILURE);
  // The other capabilities of a batch are accepted.
  EXPECT_EQ(s.app.setOne(s.src, CAP_DUPLEXENABLED, TWTY_BOOL, TRUE), TWRC_SUCCESS);
  EXPECT_EQ(s.app.setFix(s.src, ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  EXPECT_EQ(s.app.setOne(s.src, ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, static_cast<TW_UINT32>(TWBP_DISABLE)),
            TWRC_SUCCESS);
  auto sets = calls(s, "DAT_CAPABILITY", "MSG_SET");
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(sets[0]["cap"], ICAP_COMPRESSION);
  EXPECT_EQ(sets[0]["con"], "TWON_ONEVALUE");
  EXPECT_EQ(sets[0]["type"], "TWTY_UINT16");
  EXPECT_EQ(sets[0]["values"], json::array({6}));
  EXPECT_EQ(sets[0]["rc"], TWRC_FAILURE);
  EXPECT_EQ(sets[0]["cc"], TWCC_BADVALUE);
  // TWBP_DISABLE is -2. It travels as unsigned 32 bits, and the log has to turn it back into a
  // signed number by its item type.
  EXPECT_EQ(sets.back()["values"], json::array({-2}));
  // Index 5 is the sixth set: two for compression, two for deskew, one for duplex, then the
  // resolution. Another setOne added further up shifts it.
  EXPECT_EQ(sets[5]["values"], json::array({200.0}));
}

// TWRC_CHECKSTATUS still means that the source was enabled, so that round waits, resets and
// disables. After a failure the source stays in state 4 and can be closed at once.
TEST(FolderKnobs, EnableAnswers) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  for (const char* answer : {"checkstatus", "failure"}) {
    json src = Session::folderSource("A", pages);
    src["enable"] = answer;
    s.writeConfig({{"sources", {src}}});
    std::filesystem::remove(s.logPath());
    ASSERT_EQ(s.app.openDsm(), TWRC_SUCCESS);
    ASSERT_EQ(s.app.openSource(s.src), TWRC_SUCCESS);
    if (std::string(answer) == "checkstatus") {
      EXPECT_EQ(s.app.enable(s.src), TWRC_CHECKSTATUS);
      EXPECT_EQ(s.app.waitEvent(s.src), MSG_XFERREADY);
      TW_UINT16 count;
      ASSERT_EQ(s.app.call(&s.src, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &count), TWRC_SUCCESS);
      ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
    } else {
      EXPECT_EQ(s.app.enable(s.src), TWRC_FAILURE);
      EXPECT_EQ(s.app.status(&s.src), TWCC_OPERATIONERROR);
    }
    auto enables = calls(s, "DAT_USERINTERFACE", "MSG_ENABLEDS");
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0]["rc"], std::string(answer) == "checkstatus" ? TWRC_CHECKSTATUS : TWRC_FAILURE);
    // An enable that works goes from state 4 to 5; a failed one stays at 4.
    EXPECT_EQ(enables[0]["states"], std::string(answer) == "checkstatus" ? json::array({4, 5}) : json::array({4, 4}));
    ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.src), TWRC_SUCCESS);
    ASSERT_EQ(s.app.closeDsm(), TWRC_SUCCESS);
  }
}

TEST(FolderKnobs, WaitOutcomes) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  struct Case {
    const char* wait;
    int delayMs;
    TW_UINT16 event;
  } cases[] = {
      {"xferready", 400, MSG_XFERREADY},
      {"closedsreq", 0, MSG_CLOSEDSREQ},
      {"closedsok", 0, MSG_CLOSEDSOK},
      {"deviceevent", 0, MSG_DEVICEEVENT},
      {"never", 0, MSG_NULL},
  };
  for (const Case& c : cases) {
    json src = Session::folderSource("A", pages);
    src["wait"] = c.wait;
    src["waitDelayMs"] = c.delayMs;
    s.writeConfig({{"sources", {src}}});
    std::filesystem::remove(s.logPath());
    ASSERT_EQ(s.app.openDsm(), TWRC_SUCCESS);
    ASSERT_EQ(s.app.openSource(s.src), TWRC_SUCCESS);
    // The clock starts before the enable, so the configured delay cannot begin unmeasured.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s.app.enable(s.src), TWRC_SUCCESS);
    // "never" can only end by timeout and gives MSG_NULL, so it waits just one second. The others
    // get ten seconds, well above the longest delay of 400 ms.
    EXPECT_EQ(s.app.waitEvent(s.src, c.event == MSG_NULL ? 1000 : 10000), c.event) << c.wait;
    if (c.delayMs) EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.delayMs));
    if (c.event == MSG_XFERREADY) {
      TW_UINT16 count;
      // Only MSG_XFERREADY takes the source to state 6 and needs the reset; after the other
      // outcomes it can be disabled directly.
      ASSERT_EQ(s.app.call(&s.src, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &count), TWRC_SUCCESS);
    }
    ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS) << c.wait;
    bool logged = false;
    // Only lines answered with TWRC_DSEVENT count, and the last of them decides.
    for (auto& l : calls(s, "DAT_EVENT", "MSG_PROCESSEVENT"))
      if (l["rc"] == TWRC_DSEVENT)
        logged = l["event"] == (c.event == MSG_XFERREADY    ? "MSG_XFERREADY"
                                : c.event == MSG_CLOSEDSREQ ? "MSG_CLOSEDSREQ"
                                : c.event == MSG_CLOSEDSOK  ? "MSG_CLOSEDSOK"
                                                            : "MSG_DEVICEEVENT");
    EXPECT_EQ(logged, c.event != MSG_NULL) << c.wait;
    ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.src), TWRC_SUCCESS);
    ASSERT_EQ(s.app.closeDsm(), TWRC_SUCCESS);
  }
}

// Runs each knob over memory and native transfer, with the fault on the middle of three pages, so
// that the pages before and after it show whether the source recovers.
TEST(FolderKnobs, TransferFailingOrCancelledAtPage) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 3, 100, 100);
  for (const char* knob : {"failAtPage", "cancelAtPage"}) {
    for (bool memory : {true, false}) {
      json src = Session::folderSource("A", pages);
      src[knob] = 2;
      s.writeConfig({{"sources", {src}}});
      std::filesystem::remove(s.logPath());
      s.reach(6, memory);
      std::vector<TW_UINT16> results;
      // Strip calls per page; native transfer passes no list and leaves 0.
      std::vector<size_t> calls2;
      TW_UINT16 count = 0;
      do {
        Bytes page;
        std::vector<TW_UINT16> rcs;
        TW_UINT16 rc = memory ? s.app.memoryPage(s.src, 1024, page, &rcs) : s.app.nativePage(s.src, page);
        results.push_back(rc);
        calls2.push_back(rcs.size());
        ASSERT_EQ(s.app.endXfer(s.src, count), TWRC_SUCCESS);
      } while (count);
      TW_UINT16 bad = std::string(knob) == "failAtPage" ? TW_UINT16(TWRC_FAILURE) : TW_UINT16(TWRC_CANCEL);
      TW_UINT16 done = TWRC_XFERDONE;
      // Pages are numbered from 1, so the value 2 hits the second result, and page 3 must still
      // transfer in full.
      EXPECT_EQ(results, (std::vector<TW_UINT16>{done, bad, done})) << knob << (memory ? " memory" : " native");
      if (memory) EXPECT_EQ(calls2[1], 2u) << "the fault comes after the first strip";
      ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
      ASSERT_EQ(s.app.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.src), TWRC_SUCCESS);
      ASSERT_EQ(s.app.closeDsm(), TWRC_SUCCESS);
    }
  }
}

}  // namespace
}  // namespace twtest
