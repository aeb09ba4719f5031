// Broken and hostile input, the way a careless scanner, a damaged file or a wrong peer gives it:
// each case must end in a clear refusal, never in a crash, a hang or a result that looks good.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "bands.h"
#include "codec.h"
#include "file_io.h"
#include "layout.h"
#include "message_queue.h"
#include "settings.h"
#include "nn_params.h"
#include "page_matrix.h"
#include "pdf_check.h"
#include "pdf_writer.h"
#include "picture_fixtures.h"
#include "protocol.h"
#include "result_info.h"
#include "sandbox.h"
#include "windows.h"

using nlohmann::json;
using namespace pw;
using namespace pw::test;
using namespace std::string_literals;

namespace {

long peakRssKb() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A page-like grey picture: lines of "text" over light paper with some noise, so that its JPEG
// has real entropy-coded data to damage.
std::vector<uint8_t> pageGray(int w, int h) {
  std::vector<uint8_t> g(static_cast<size_t>(w) * h);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool ink = (y / 12) % 3 == 0 && ((x / 7) * 31 + y / 12) % 5 != 0;
      g[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((ink ? 40 : 230) + static_cast<int>(rng() % 20));
    }
  return g;
}

std::vector<uint8_t> jpegOf(const std::vector<uint8_t>& gray, int w, int h, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(gray.data()) + static_cast<size_t>(c.next_scanline) * w;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buf, buf + len);
  free(buf);
  return out;
}

// Position just after the first start-of-scan header.
size_t scanDataStart(const std::vector<uint8_t>& jpg) {
  for (size_t i = 2; i + 3 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) return i + 2 + ((jpg[i + 2] << 8) | jpg[i + 3]);
  return 0;
}

// A JPEG of only its headers that claims 32767 x 32767 pixels: the frame header of a small
// picture patched, the scan data cut off.
std::vector<uint8_t> jpegHeaderBomb(bool progressive) {
  std::vector<uint8_t> jpg = jpegOf(pageGray(16, 16), 16, 16, progressive);
  const uint8_t sofMarker = progressive ? 0xC2 : 0xC0;
  for (size_t i = 2; i + 8 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == sofMarker) {
      jpg[i + 5] = 0x7F, jpg[i + 6] = 0xFF;  // height
      jpg[i + 7] = 0x7F, jpg[i + 8] = 0xFF;  // width
      break;
    }
  jpg.resize(scanDataStart(jpg));
  return jpg;
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  be32(static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A PNG of a few dozen bytes whose header claims 32767 x 32767 grey pixels.
std::vector<uint8_t> pngHeaderBomb() {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(out, "IHDR", {0, 0, 0x7F, 0xFF, 0, 0, 0x7F, 0xFF, 8, 0, 0, 0, 0});
  std::vector<uint8_t> raw(64, 0), z(128);
  uLongf zlen = z.size();
  compress(z.data(), &zlen, raw.data(), raw.size());
  z.resize(zlen);
  putChunk(out, "IDAT", z);
  putChunk(out, "IEND", {});
  return out;
}

}  // namespace

// ---------------------------------------------------------------- pictures

TEST(HostilePictures, HeaderBombsAreRefusedBeforeAnyPixelIsAllocated) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"baseline JPEG header", jpegHeaderBomb(false)},
               {"progressive JPEG header", jpegHeaderBomb(true)},
               {"PNG header", pngHeaderBomb()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 1000u);
    const long before = peakRssKb();
    RgbImage img;
    const std::string err = decodePicture(c.bytes.data(), c.bytes.size(), img);
    EXPECT_NE(err.find("exceeds the largest page"), std::string::npos) << err;
    EXPECT_TRUE(img.empty());
    EXPECT_LT(peakRssKb() - before, 64 * 1024) << "kB claimed for a refused picture";
  }
  // As a scanned side it becomes an empty side.
  SrcMatrixInfo side;
  const auto bomb = jpegHeaderBomb(false);
  EXPECT_EQ(ExtractJpgMem(bomb.data(), bomb.size(), side, multiCaseNum.get()), -1);
  EXPECT_TRUE(side.empty());
}

TEST(HostilePictures, PicturesOfTheLargestPaperStillDecode) {
  // A3 at 300 dpi, upright and across: the size every real scan stays within.
  for (auto [w, h] : {std::pair{3508, 4961}, std::pair{4961, 3508}}) {
    std::vector<uint8_t> gray(static_cast<size_t>(w) * h, 200);
    std::vector<uint8_t> jpg = jpegOf(gray, w, h, false);
    RgbImage img;
    EXPECT_EQ(decodeJpeg(jpg.data(), jpg.size(), img), "") << w << "x" << h;
    EXPECT_EQ(img.width, w);
  }
}

TEST(HostilePictures, DamagedEntropyDataIsNoPage) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  const int w = 800, h = 1000;
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    std::vector<uint8_t> jpg = jpegOf(pageGray(w, h), w, h, progressive);
    RgbImage good;
    ASSERT_EQ(decodeJpeg(jpg.data(), jpg.size(), good), "");
    // 300 bytes in the middle of the coded data overwritten.
    const size_t start = scanDataStart(jpg);
    ASSERT_GT(start, 0u);
    const size_t at = start + (jpg.size() - start) / 2;
    ASSERT_LT(at + 300, jpg.size() - 2);
    std::mt19937 rng(11);
    for (size_t i = 0; i < 300; ++i) jpg[at + i] = static_cast<uint8_t>(rng() % 0xFF);
    RgbImage img;
    const std::string err = decodeJpeg(jpg.data(), jpg.size(), img);
    EXPECT_NE(err, "");
    EXPECT_TRUE(img.empty());
    SrcMatrixInfo side;
    EXPECT_EQ(ExtractJpgMem(jpg.data(), jpg.size(), side, multiCaseNum.get()), -1);
  }
}

TEST(HostilePictures, StrayBytesBetweenHeaderMarkersStillDecode) {
  // Some scanners pad between their header segments; that harms no pixel.
  std::vector<uint8_t> jpg = jpegOf(pageGray(64, 64), 64, 64, false);
  jpg.insert(jpg.begin() + 2 + 2 + ((jpg[4] << 8) | jpg[5]), {0x00, 0x00, 0x00});  // after APP0
  RgbImage img;
  EXPECT_EQ(decodeJpeg(jpg.data(), jpg.size(), img), "");
  EXPECT_EQ(img.width, 64);
}

// ---------------------------------------------------------------- printer pictures

// Every picture kind the printer takes goes into a PDF that poppler reads, transparency
// included (libharu's own PNG reader crashed on an RGB picture with a transparency chunk).
TEST(HostilePrinter, EveryPictureKindIsPlaced) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "pw-hostile-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"rgb 1x1 with tRNS", pwtest::makePng(1, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30}, {}, {0, 10, 0, 20, 0, 30})},
      {"grey with tRNS", pwtest::makePng(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 255}, {}, {0, 0})},
      {"palette with tRNS", pwtest::makePng(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {255, 0, 0, 0, 0, 255}, {0})},
      {"rgba", pwtest::makePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4})},
      {"grey alpha 16-bit", pwtest::makePng(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {1, 2, 3, 4})},
      {"rgb interlaced", pwtest::makePng(3, 3, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(27, 90), {}, {}, true)},
      {"grey jpeg", jpegOf(pageGray(40, 30), 40, 30, false)},
      {"progressive jpeg", jpegOf(pageGray(40, 30), 40, 30, true)},
      {"cmyk jpeg", pwtest::makeCmykJpeg(2, 2, std::vector<uint8_t>(16, 60))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pic = (dir / "pic").string(), pdfPath = (dir / "out.pdf").string();
    std::FILE* f = std::fopen(pic.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    PdfWriter pdf(210, 297, "");
    pdf.addPage();
    pdf.image(pic, 0, 0, 210, 297);
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    ASSERT_TRUE(pdf.writeFile(pdfPath)) << pdf.error();
    pwtest::PdfInfo info = pwtest::pdfInfo(pdfPath);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.pages, 1);
  }
  fs::remove_all(dir);
}

namespace {

// Runs Pagewright in printer mode under the fake host on one sheet whose first picture is at
// picPath; returns what the host received.
Events printOne(Sandbox& sb, const std::string& picPath) {
  const std::string worker = sb.installWorker(PW_PAGEWRIGHT);
  std::filesystem::create_directory(sb.dir() / "job");
  json sheet = {{"Result",
                 {{"PageRange", {0, 1600, 2000, 1, 1600, 2000}},
                  {"DpiValue", {1.0, 1.0}},
                  {"DpiVersion", 1},
                  {"PicAddr", {picPath}},
                  {"SubjectResult", json::array()}}}};
  json job = {{"Mode", 0}, {"PageCnt", 0}, {"PData", {sheet}}};
  sb.writeFile(std::string("job/") + kPrintJobFile, job.dump());
  EXPECT_EQ(sb.runHost({"--program", worker, "--mode", "printer", "--job-folder", sb.path("job") + "/", "--timeout-ms",
                        "20000"},
                       40000),
            0)
      << sb.readFile("host.out");
  return select(sb.hostLog(), {{"ev", "recv"}});
}

}  // namespace

TEST(HostilePrinter, TransparentPngInAPrintJobGivesAPdf) {
  Sandbox sb("print-trns");
  const auto png = pwtest::makePng(1, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30}, {}, {0, 10, 0, 20, 0, 30});
  sb.writeFile("trns.png", std::string(png.begin(), png.end()));
  Events recv = printOne(sb, sb.path("trns.png"));
  ASSERT_EQ(recv.size(), 1u) << sb.readFile("host.out");
  EXPECT_EQ(recv[0]["msg"], "WM_PRINTER_DONE");
  EXPECT_EQ(recv[0]["wParam"], 0);
  EXPECT_TRUE(pwtest::pdfInfo(sb.path(std::string("job/") + kPrintOutputFile)).ok);
}

TEST(HostilePrinter, PicturePathNamingAFifoFailsTheJobInsteadOfBlocking) {
  Sandbox sb("print-fifo");
  ASSERT_EQ(::mkfifo(sb.path("pic.png").c_str(), 0600), 0);
  Events recv = printOne(sb, sb.path("pic.png"));
  ASSERT_EQ(recv.size(), 1u) << sb.readFile("host.out");
  EXPECT_EQ(recv[0]["msg"], "WM_PRINTER_DONE");
  EXPECT_EQ(recv[0]["wParam"], 1);
}

// Every worker path that reads a file from outside goes through readWholeFile.
TEST(HostileFiles, SpecialFilesAreRefusedWithoutBlocking) {
  Sandbox sb("fifo-read");
  ASSERT_EQ(::mkfifo(sb.path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(sb.dir() / "folder");
  for (const std::string name : {"fifo", "folder"}) {
    auto result = std::async(std::launch::async, [&] {
      std::vector<uint8_t> bytes;
      return readWholeFile(sb.path(name), bytes);
    });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Release the reader so the test can end, then fail.
      int fd = ::open(sb.path(name).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      FAIL() << name << ": the read blocked";
    }
    EXPECT_NE(result.get().find("is not a regular file"), std::string::npos) << name;
  }
}

// ---------------------------------------------------------------- driver pages

// The probe worker's record of the sides that the fake driver handed over, one DIB file per
// named page, in order ("size" and "readable" of each).
json sidesThroughDriver(Sandbox& sb, const std::vector<std::pair<std::string, std::string>>& pages) {
  std::string batch;
  for (const auto& [name, bytes] : pages) {
    sb.writeFile(name, bytes);
    batch += (batch.empty() ? "" : ",") + sb.path(name);
  }
  const std::string worker = sb.installWorker(PW_PROBE);
  sb.installDriver({"--batch", batch});
  sb.writeFile("config.json", R"({"RecogMode":0})");
  EXPECT_EQ(
      sb.runHost({"--program", worker, "--config", sb.path("config.json"), "--on", "judge-end#1=wait:200,destroy"}), 0)
      << sb.readFile("host.out");
  json pics;
  for (const auto& e : select(sb.hostLog(), {{"ev", "recv"}, {"name", "COPYDATA_WRITE_CHECK_JOB"}}))
    if (e.contains("job") && e["job"]["uuid"] == "pic") pics = json::parse(e["job"]["json"].get<std::string>());
  return pics;
}

// A page refused at hand-over keeps its place, so the sheets after it still pair correctly; a
// DIB is read only as far as its header says it reaches, and not at all when that cannot be told.
TEST(HostileDriver, RefusedAndShortDibsKeepTheirPlaces) {
  Sandbox sb("dib");
  const std::string a = bmpFile(5, 3).substr(14), c = bmpFile(7, 2).substr(14);
  std::string refused = bmpFile(10, 10).substr(14);
  refused[4] = static_cast<char>(0xE8);  // width 1000: more than the shared memory holds
  refused[5] = 0x03;
  // A header that cannot be measured (run-length compressed rows): nothing tells how far the
  // page reaches, so it must not be read at all.
  std::string shortDib = bmpFile(10, 10).substr(14);
  shortDib[16] = 0x01;  // BI_RLE8
  const json pics =
      sidesThroughDriver(sb, {{"a.dib", a}, {"refused.dib", refused}, {"short.dib", shortDib}, {"c.dib", c}});
  ASSERT_EQ(pics.size(), 4u) << pics.dump();
  EXPECT_EQ(pics[0]["size"], a.size());
  EXPECT_EQ(pics[0]["readable"], true);
  EXPECT_EQ(pics[1]["size"], 0);  // refused: an empty side in its place
  EXPECT_EQ(pics[2]["size"], 0);  // unmeasurable: also an empty side in its place
  EXPECT_EQ(pics[2]["readable"], false);
  EXPECT_EQ(pics[3]["size"], c.size());
  EXPECT_EQ(pics[3]["readable"], true);
}

// A DIB shorter than its header says, after a larger page: the rows it lacks must not come from
// the earlier page's bytes. Its mapping is exactly as large as the bytes handed over, so the
// header's measure reaches past it and the page is refused in its place, with a log line.
TEST(HostileDriver, ADibShorterThanItsHeaderSaysIsRefused) {
  Sandbox sb("shortdib");
  const std::string large = bmpFile(64, 48).substr(14), whole = bmpFile(40, 30).substr(14);
  const std::string cut = whole.substr(0, whole.size() * 85 / 100);
  const json pics = sidesThroughDriver(sb, {{"large.dib", large}, {"cut.dib", cut}, {"whole.dib", whole}});
  ASSERT_EQ(pics.size(), 3u) << pics.dump();
  EXPECT_EQ(pics[0]["size"], large.size());
  EXPECT_EQ(pics[1]["size"], 0) << "the short page is an empty side in its place";
  EXPECT_EQ(pics[1]["readable"], false);
  EXPECT_EQ(pics[2]["size"], whole.size());
  EXPECT_EQ(pics[2]["readable"], true);
  const std::string out = sb.readFile("host.out");
  EXPECT_NE(out.find("DIB page of " + std::to_string(whole.size()) + " bytes refused: the shared memory holds only " +
                     std::to_string(cut.size()) + " bytes"),
            std::string::npos)
      << out;
}

// ---------------------------------------------------------------- network files

// A network whose files cannot be loaded is named with the system's fixed text, and the same log
// line says which file failed and why, so that a broken installation can be mended.
TEST(HostileNetworks, ALoadFailureNamesTheFileAndTheReason) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pw_hostile_nets_" + std::to_string(::getpid()));
  const std::vector<std::string>& files = digitalParaFiles();
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> spoil;  // on a folder of well-formed one-value files
    size_t file;                                        // the file the line must name
    std::string reason;
  };
  const Case cases[] = {
      {"missing", [&](const fs::path& f) { fs::remove(f.string() + files[3]); }, 3,
       "cannot be opened: No such file or directory"},
      {"not a number", [&](const fs::path& f) { std::ofstream(f.string() + files[5]) << "0.5,zero,1"; }, 5,
       "a value is not a number"},
      {"too few values", [](const fs::path&) {}, 0, "holds 1 values, the network needs 144"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    const fs::path folder = dir / kNNParaFolder;
    fs::create_directories(folder);
    for (const std::string& f : files) std::ofstream(folder.string() + f) << "0.5";
    c.spoil(folder);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    NetworkStore para;
    testing::internal::CaptureStdout();
    const int r = LoadDigitalNNPara(para);
    const std::string out = testing::internal::GetCapturedStdout();
    fs::current_path(before);
    EXPECT_EQ(r, -1) << c.name;
    const size_t line = out.find("加载手写数字神经网络参数失败！");
    ASSERT_NE(line, std::string::npos) << c.name << "\n" << out;
    const std::string text = out.substr(line, out.find('\n', line) - line);
    EXPECT_NE(text.find(std::string(kNNParaFolder) + files[c.file] + ": " + c.reason), std::string::npos)
        << c.name << "\n"
        << text;
  }
  fs::remove_all(dir);
}

// ---------------------------------------------------------------- layouts and replies

TEST(HostileLayout, CellsOnAPageThePaperLacksRefuseTheLayout) {
  struct Case {
    const char* name;
    json question;
    bool ok;
  } cases[] = {
      {"cells on both pages",
       {{"number", "1"}, {"judge_type", 1}, {"check_cells_axis", {0, 1, 1, 5, 5, 1, 1, 1, 5, 5}}},
       true},
      {"cell on page 2",
       {{"number", "1"}, {"judge_type", 1}, {"check_cells_axis", {0, 1, 1, 5, 5, 2, 1, 1, 5, 5}}},
       false},
      {"negative page", {{"number", "1"}, {"judge_type", 1}, {"check_cells_axis", {-1, 1, 1, 5, 5}}}, false},
      {"sub-question cell on page 3",
       {{"number", "1"}, {"judge_type", 1}, {"sub_check_cells_axis", {{0, 1, 1, 5, 5}, {3, 1, 1, 5, 5}}}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json layout = {{"uuid", "42"}, {"sections", {{{"section", 1}, {"page_count", 2}, {"questions", {c.question}}}}}};
    testing::internal::CaptureStdout();
    ReadAxisResult r = ReadAxisText(layout.dump(), R"({"uuid":"42","sections":[]})");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, c.ok ? 0 : -1);
    if (!c.ok) {
      EXPECT_TRUE(r.table.empty());
      EXPECT_NE(log.find("the paper has 2 pages"), std::string::npos) << log;
    }
  }
  // An area of the picture-area file and the absence box are held to the pages as well.
  json layout = {{"uuid", "42"},
                 {"sections", {{{"section", 1}, {"page_count", 1}, {"absence_axis", {1, 0, 0, 9, 9, 5, 5}}}}}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadAxisText(layout.dump(), R"({"uuid":"42","sections":[]})").status, -1);
  testing::internal::GetCapturedStdout();
}

// A template value that would make every total wrong without a word refuses the layout, and the
// log line names the question (or the section's field) and the value, as the page check does.
TEST(HostileLayout, ValuesNoJudgeCanUseRefuseTheLayout) {
  struct Case {
    const char* name;
    std::function<void(json& section, json& question, json& pics)> change;
    const char* said;
  };
  const json pics0 = {
      {"uuid", "42"},
      {"sections",
       {{{"section", 1},
         {"questions", {{{"number", "7"}, {"page", "0"}, {"x", 5}, {"y", 5}, {"w", 90}, {"h", 30}}}}}}}};
  auto set = [](const char* key, json v) { return [key, v](json&, json& q, json&) { q[key] = v; }; };
  auto gridIn = [](const char* answer) {
    return [answer](json&, json& q, json&) {
      q["judge_type"] = 5;
      q["answer"] = answer;
    };
  };
  const std::vector<Case> cases = {
      {"judge type 99", set("judge_type", 99), "question 7 has judge type 99"},
      {"judge type -1", set("judge_type", -1), "question 7 has judge type -1"},
      {"unknown scoring mode",
       [](json&, json& q, json&) {
         q["judge_type"] = 2;
         q["multiselection_calc_mode"] = 7;
       },
       "question 7 has scoring mode 7"},
      {"unknown grid-in mode",
       [](json&, json& q, json&) {
         q["judge_type"] = 5;
         q["answer"] = "1.5";
         q["sat_math_mode"] = 9;
       },
       "question 7 has grid-in mode 9"},
      {"grid-in answer beyond any number", gridIn("1e999"), "question 7 grid-in answer \"1e999\""},
      {"grid-in answer nan", gridIn("nan"), "question 7 grid-in answer \"nan\""},
      {"grid-in answer of an infinite part", gridIn("2,inf/3"), "question 7 grid-in answer \"2,inf/3\""},
      {"unknown matching mode",
       [](json&, json& q, json&) {
         q["judge_type"] = 7;
         q["ai_answer_match"] = 2;
       },
       "question 7 has answer matching mode 2"},
      {"cell score beyond any paper", set("check_cells_score", {0, 3.4e38}), "question 7 check_cells_score 3.4e+38"},
      {"question score beyond any paper", set("score", 2000), "question 7 score 2000"},
      {"sub-question score beyond any paper", set("sub_check_cells_score", {{1}, {-5000}}),
       "question 7 sub_check_cells_score -5000"},
      {"answer set score beyond any paper",
       [](json&, json& q, json&) {
         q["judge_type"] = 9;
         q["multianswer_score"] = {1e30};
       },
       "question 7 multianswer_score 1e+30"},
      {"negative cell count", set("check_cells_count", -1), "question 7 check_cells_count is -1"},
      {"negative option count", set("options_count", -2), "question 7 options_count is -2"},
      {"a count the cells do not have", set("check_cells_count", 3),
       "question 7 check_cells_count 3 but check_cells_axis holds 2 cells"},
      {"cut cell list", set("check_cells_axis", {0, 10, 10, 20, 12, 0, 40, 10, 20}),
       "question 7 check_cells_axis holds 9 values"},
      {"cut sub-question list", set("sub_check_cells_axis", {{0, 1, 1, 5, 5}, {0, 1, 1, 5}}),
       "question 7 sub_check_cells_axis holds 4 values"},
      {"cut answer boxes", set("answer_axis", {0, 1, 1, 5, 5, 0}), "question 7 answer_axis holds 6 values"},
      {"cut blank boxes", set("ai_answer_axis", {{0, 1, 1}}), "question 7 ai_answer_axis holds 3 values"},
      {"cell of no width", set("check_cells_axis", {0, 10, 10, 20, 12, 0, 40, 10, 0, 12}),
       "question 7 check_cells_axis box 1 measures 0 x 12 pixels"},
      {"cell of negative height", set("check_cells_axis", {0, 10, 10, 20, -12, 0, 40, 10, 20, 12}),
       "question 7 check_cells_axis box 0 measures 20 x -12 pixels"},
      {"answer box of no size", set("answer_axis", {0, 1, 1, 0, 0}), "question 7 answer_axis box 0 measures 0 x 0"},
      {"auxiliary mark of no size", set("extra_tag", {0, 1, 1, 0, 5, 3, 3}),
       "question 7 extra_tag box 0 measures 0 x 5"},
      {"auxiliary mark on page 3", set("extra_tag", {3, 1, 1, 5, 5, 3, 3}), "question 7 auxiliary mark lies on page 3"},
      {"blank box on page 2",
       [](json&, json& q, json&) {
         q["judge_type"] = 7;
         q["ai_answer_axis"] = {{2, 1, 1, 5, 5}};
       },
       "question 7 answer box lies on page 2"},
      {"answer box on page -1", set("answer_axis", {-1, 1, 1, 5, 5}), "question 7 answer box lies on page -1"},
      {"area of no size", [](json&, json&, json& p) { p["sections"][0]["questions"][0]["h"] = 0; },
       "question 7 area on page 0 measures 90 x 0 pixels"},
      {"two questions of one number",
       [](json& sec, json& q, json&) {
         json twin = q;
         twin["judge_type"] = 0;
         sec["questions"].push_back(twin);
       },
       "question 7 is numbered twice"},
      {"negative student-number count", [](json& sec, json&, json&) { sec["student_number_count"] = -3; },
       "section 1: student_number_count is -3"},
      {"student-number bubble of no size",
       [](json& sec, json&, json&) {
         json axis = json::array();
         for (int j = 0; j < 10; ++j)
           for (int v : {0, 10, 40 + 8 * j, j == 4 ? 0 : 12, 6}) axis.push_back(v);
         sec["student_number_count"] = 1;
         sec["student_number_axis"] = axis;
       },
       "section 1: student_number_axis box 4 measures 0 x 6 pixels"},
      {"negative fill size", [](json& sec, json&, json&) { sec["student_number_fill_w"] = -1; },
       "section 1: student_number_fill_w is -1"},
      {"absence box of no size", [](json& sec, json&, json&) { sec["absence_axis"] = {0, 1, 1, 9, 0, 5, 5}; },
       "section 1: absence_axis box 0 measures 9 x 0 pixels"},
      {"negative page count", [](json& sec, json&, json&) { sec["page_count"] = -1; }, "section 1: page_count is -1"},
  };
  auto read = [](const json& sec, const json& pics) {
    json layout = {{"uuid", "42"}, {"sections", {sec}}};
    testing::internal::CaptureStdout();
    ReadAxisResult r = ReadAxisText(layout.dump(), pics.dump());
    return std::make_pair(r, testing::internal::GetCapturedStdout());
  };
  const json question = {{"number", "7"},
                         {"judge_type", 1},
                         {"answer", "1"},
                         {"check_cells_count", 2},
                         {"check_cells_axis", {0, 10, 10, 20, 12, 0, 40, 10, 20, 12}}};
  const json section = {{"section", 1}, {"page_count", 1}, {"questions", {question}}};
  // The control: the question as given reads.
  ASSERT_EQ(read(section, pics0).first.status, 0) << read(section, pics0).second;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json sec = section, pics = pics0;
    json& q = sec["questions"][0];
    c.change(sec, q, pics);
    const auto [r, log] = read(sec, pics);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.table.empty());
    EXPECT_NE(log.find("ReadAxis模块处理有异常, 异常信息: section 1: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
  }
}

// Boxes of a layout against the model page they lie on: the first box reaching outside the
// picture is named with its corners; boxes of other pages are not this page's business.
TEST(HostileLayout, BoxesOutsideTheirModelPageAreNamed) {
  std::vector<int64_t> bubbles;
  for (int j = 0; j < 10; ++j) bubbles.insert(bubbles.end(), {0, 10, 10 + 6 * j, 8, 5});
  struct Case {
    const char* name;
    json question;
    json areas;
    int64_t bubbleX;
    const char* said;  // "" when every box lies inside
  };
  const json inside = {{"number", "3"}, {"check_cells_axis", {0, 80, 60, 20, 20, 1, 500, 500, 20, 20}}};
  auto area = [](int x, int y, int w, int h) {
    return json{{{"number", "3"}, {"page", "0"}, {"x", x}, {"y", y}, {"w", w}, {"h", h}}};
  };
  const std::vector<Case> cases = {
      {"everything inside, a cell far out on page 1", inside, area(0, 0, 100, 80), 10, ""},
      {"a cell reaching the right edge",
       {{"number", "3"}, {"check_cells_axis", {0, 81, 10, 20, 5}}},
       json::array(),
       10,
       "question 3 check cell [0 81 10 100 14] reaches outside page 0 of 100 x 80 pixels"},
      {"a cell left of the page",
       {{"number", "3"}, {"check_cells_axis", {0, -1, 10, 5, 5}}},
       json::array(),
       10,
       "question 3 check cell [0 -1 10 3 14]"},
      {"an area below the page", inside, area(0, 70, 10, 11), 10, "question 3 area [0 0 70 9 80]"},
      {"a sub-question cell",
       {{"number", "3"}, {"sub_check_cells_axis", {{0, 1, 1, 5, 5}, {0, 1, 79, 5, 5}}}},
       json::array(),
       10,
       "question 3 sub-question cell [0 1 79 5 83]"},
      {"an answer box",
       {{"number", "3"}, {"answer_axis", {0, 95, 1, 6, 5}}},
       json::array(),
       10,
       "question 3 answer box [0 95 1 6 5]"},
      {"a blank's box",
       {{"number", "3"}, {"judge_type", 7}, {"ai_answer_axis", {{0, 1, 1, 5, 5}, {0, 1, 76, 5, 5}}}},
       json::array(),
       10,
       "question 3 answer box [0 1 76 5 5]"},
      {"an auxiliary mark",
       {{"number", "3"}, {"extra_tag", {0, 99, 1, 2, 2, 1, 1}}},
       json::array(),
       10,
       "question 3 auxiliary mark [0 99 1 2 2]"},
      {"a student-number bubble", inside, json::array(), 95, "student-number bubble [95 10 102 14]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> axis = bubbles;
    for (size_t g = 0; g < axis.size(); g += 5) axis[g + 1] = c.bubbleX;
    json sec = {{"section", 0},
                {"page_count", 2},
                {"student_number_count", 1},
                {"student_number_axis", axis},
                {"questions", {c.question}}};
    json pics = {{"uuid", "5"}, {"sections", {{{"section", 0}, {"questions", c.areas}}}}};
    testing::internal::CaptureStdout();
    ReadAxisResult r = ReadAxisText(json{{"uuid", "5"}, {"sections", {sec}}}.dump(), pics.dump());
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.status, 0) << log;
    const std::string why = layoutOutsidePage(r.table.at("50"), 0, 100, 80);
    if (std::string(c.said).empty()) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
    // Page 1 of the same size holds only the far cell, when the question has it.
    EXPECT_EQ(layoutOutsidePage(r.table.at("50"), 1, 100, 80).empty(), c.question != inside);
  }
}

TEST(HostileReplies, TemplateFolderMustBeAPlainName) {
  const std::string uuid = "0f8e-abc";
  for (const char* folder : {".", "..", "", "a/b"}) EXPECT_FALSE(parseFormatModelReply(uuid + "\n" + folder)) << folder;
  for (const char* folder : {"1234", ".hidden", "a.b"})
    EXPECT_TRUE(parseFormatModelReply(uuid + "\n" + folder)) << folder;
}

// ---------------------------------------------------------------- message frames

namespace {

// The frame layout of the message sockets, written here by hand as a foreign peer would.
struct RawFrame {
  uint32_t magic = 0x314d5750;
  uint32_t type = 1;  // 1 send, 2 post, 3 reply
  uint64_t callId = 0;
  uint32_t hwnd = 0;
  uint32_t msg = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint64_t dwData = 0;
  uint32_t flags = 0;
  uint32_t payloadLen = 0;
};
static_assert(sizeof(RawFrame) == 56, "frame layout");

constexpr UINT kProbe = WM_APP + 77;
constexpr UINT kQuit = WM_APP + 78;

// A window on its own thread that counts what reaches its procedure.
class Target {
 public:
  Target() {
    thread_ = std::thread([this] {
      static bool registered = false;
      if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Target::proc;
        wc.lpszClassName = L"HostileTarget";
        RegisterClassW(&wc);
        registered = true;
      }
      HWND h =
          CreateWindowExW(0, L"HostileTarget", L"hostile-target", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      hwnd_.store(h);
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      DestroyWindow(h);
    });
    while (hwnd_.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Target() {
    PostMessageW(hwnd_.load(), kQuit, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_.load(); }
  uint32_t id() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd_.load())); }

  static std::atomic<int> copyData;
  static std::atomic<int> probes;

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_COPYDATA) {
      ++copyData;
      // As Pagewright's procedure does: the record is read.
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
      return cds != nullptr && cds->cbData < 1000 ? 1 : 0;
    }
    if (msg == kProbe) return static_cast<LRESULT>(++probes) + 1000;
    if (msg == kQuit) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }
  std::thread thread_;
  std::atomic<HWND> hwnd_{nullptr};
};
std::atomic<int> Target::copyData{0};
std::atomic<int> Target::probes{0};

// Connects to the message socket of the process that owns the window.
int connectToOwner(HWND hwnd) {
  const std::string dir = pw::messageNamespaceDir();
  char name[16];
  std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hwnd)));
  std::ifstream entry(dir + "/w/" + name);
  std::string magic, key;
  std::getline(entry, magic);
  std::getline(entry, key);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/s/" + key;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendRaw(int fd, const RawFrame& f, int timeoutMs) {
  const char* p = reinterpret_cast<const char*>(&f);
  size_t left = sizeof f;
  while (left > 0) {
    ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      p += w;
      left -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd pf{fd, POLLOUT, 0};
    if (::poll(&pf, 1, timeoutMs) <= 0) return false;
  }
  return true;
}

// The next reply frame within the time, or nothing.
std::optional<RawFrame> readReply(int fd, int timeoutMs) {
  RawFrame f;
  char* p = reinterpret_cast<char*>(&f);
  size_t got = 0;
  while (got < sizeof f) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, timeoutMs) <= 0) return std::nullopt;
    ssize_t r = ::recv(fd, p + got, sizeof f - got, 0);
    if (r <= 0) return std::nullopt;
    got += static_cast<size_t>(r);
  }
  return f;
}

}  // namespace

TEST(HostileMessages, CopyDataWithoutItsBytesNeverReachesAProcedure) {
  Target target;
  int fd = connectToOwner(target.hwnd());
  ASSERT_GE(fd, 0);
  const int before = Target::copyData.load();
  RawFrame f;
  f.hwnd = target.id();
  f.msg = WM_COPYDATA;
  f.lParam = 0x5eadbeef;  // an address of the sender's, meaningless here
  f.callId = 1;
  ASSERT_TRUE(sendRaw(fd, f, 5000));
  auto reply = readReply(fd, 20000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, 3u);
  EXPECT_EQ(reply->callId, 1u);
  EXPECT_EQ(reply->lParam, 0);
  // Posted, with or without bytes: WM_COPYDATA is never posted.
  f.type = 2;
  ASSERT_TRUE(sendRaw(fd, f, 5000));
  f.flags = 1;
  ASSERT_TRUE(sendRaw(fd, f, 5000));
  // A message that is not WM_COPYDATA does not carry a copied record either.
  f.type = 1;
  f.callId = 2;
  f.msg = kProbe;
  f.flags = 1;
  ASSERT_TRUE(sendRaw(fd, f, 5000));
  reply = readReply(fd, 20000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->lParam, 0);
  // The window still answers a proper probe.
  f.callId = 3;
  f.flags = 0;
  ASSERT_TRUE(sendRaw(fd, f, 5000));
  reply = readReply(fd, 20000);
  ASSERT_TRUE(reply);
  EXPECT_GT(reply->lParam, 1000);
  EXPECT_EQ(Target::copyData.load(), before);
  ::close(fd);
}

TEST(HostileMessages, APeerThatNeverReadsIsDroppedWithoutBlockingTheRouter) {
  Target target;
  int silent = connectToOwner(target.hwnd());
  ASSERT_GE(silent, 0);
  testing::internal::CaptureStderr();
  // Requests for a window that does not exist, each answered by the router itself, and never a
  // reply read.
  RawFrame f;
  f.hwnd = 0x0ffffff1;
  f.msg = kProbe;
  int sent = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sent < 40000 && std::chrono::steady_clock::now() < until) {
    f.callId = static_cast<uint64_t>(sent) + 1;
    if (!sendRaw(silent, f, 200)) break;
    ++sent;
  }
  // Another peer is still served.
  int other = connectToOwner(target.hwnd());
  ASSERT_GE(other, 0);
  RawFrame probe;
  probe.hwnd = target.id();
  probe.msg = kProbe;
  probe.callId = 7;
  ASSERT_TRUE(sendRaw(other, probe, 5000));
  auto reply = readReply(other, 20000);
  ASSERT_TRUE(reply) << "the router did not answer another peer";
  EXPECT_EQ(reply->callId, 7u);
  EXPECT_GT(reply->lParam, 1000);
  // The silent peer's connection ends: what it is finally read is followed by the end.
  bool ended = false;
  char buf[65536];
  const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < readUntil) {
    pollfd pf{silent, POLLIN, 0};
    if (::poll(&pf, 1, 1000) <= 0) continue;
    ssize_t r = ::recv(silent, buf, sizeof buf, 0);
    if (r <= 0) {
      ended = true;
      break;
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended);
  EXPECT_NE(log.find("does not read its messages"), std::string::npos) << log;
  ::close(silent);
  ::close(other);
}

// ---------------------------------------------------------------- records

// Found by fuzzing: the largest float was written in a text that read back as out of range.
TEST(HostileRecords, EveryFloatWrittenReadsBack) {
  for (float f : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::denorm_min(), 1e-7f}) {
    ResultInfo r;
    r.ScoreAllResult = f;
    const std::string text = toJson(r);
    ResultInfo back;
    ASSERT_EQ(fromJson(text, back), "") << text;
    EXPECT_EQ(back.ScoreAllResult, f) << text;
    EXPECT_EQ(toJson(back), text);
  }
  // Beyond what rounds to a float stays refused.
  ResultInfo r;
  EXPECT_NE(fromJson(R"({"ScoreAllResult":3.5e38})", r), "");
}
