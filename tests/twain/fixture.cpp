/*
 * Writes the configuration a test run needs, points environment variables at it and drives the
 * application up the TWAIN states. Constructing a Session already writes a configuration; a test
 * may write another one before it opens the manager. reach then climbs from state 2, filling src
 * on the way. Its ASSERT macros return from reach alone, so after a failed step the calling test
 * still runs on.
 */
#include "fixture.h"

#include <cstdlib>
#include <fstream>

namespace twtest {

Session::Session(nlohmann::json config) { writeConfig(std::move(config)); }

void Session::writeConfig(nlohmann::json config) {
  // Only a missing key is filled in: a "log" that is present but null stays null.
  if (!config.contains("log")) config["log"] = logPath();
  std::string path = dir_.file("twain.json");
  writeJson(path, config);
  setenv("PW_TWAIN_CONFIG", path.c_str(), 1);
}

nlohmann::json Session::folderSource(const std::string& name, const nlohmann::json& pages) {
  return {{"productName", name}, {"manufacturer", "Test Maker"}, {"productFamily", "Folders"}, {"pages", pages}};
}

// The steps add up and start from state 2, so a second call needs the source and manager closed
// first.
void Session::reach(int state, bool memory) {
  if (state >= 3) {
    ASSERT_EQ(app.openDsm(), TWRC_SUCCESS);
    app.entryPoints();
  }
  if (state >= 4) ASSERT_EQ(app.openSource(src), TWRC_SUCCESS);
  if (state >= 5) {
    ASSERT_EQ(app.setOne(src, ICAP_XFERMECH, TWTY_UINT16, memory ? TWSX_MEMORY : TWSX_NATIVE), TWRC_SUCCESS);
    if (memory) ASSERT_EQ(app.setOne(src, ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG), TWRC_SUCCESS);
    TW_UINT16 rc = app.enable(src);
    ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS);
  }
  if (state >= 6) ASSERT_EQ(app.waitEvent(src), MSG_XFERREADY);
  if (state >= 7) {
    // A 16-byte buffer takes just the start of a page, which leaves the transfer unfinished and
    // the source in state 7.
    TW_HANDLE buf = app.alloc(16);
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 16, buf};
    ASSERT_EQ(app.call(&src, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
    app.release(buf);
  }
}

void saneConfig(const TempDir& dir, const std::vector<std::string>& testConf) {
  std::ofstream(dir.file("dll.conf")) << "test\n";
  std::ofstream conf(dir.file("test.conf"));
  conf << "number_of_devices 2\nmode Gray\ndepth 8\nhand-scanner false\nthree-pass false\n"
          "three-pass-order RGB\nresolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\n"
          "resolution 50.0\ntest-picture \"Solid black\"\ninvert-endianess false\nread-limit false\n"
          "read-limit-size 1\nread-delay false\nread-delay-duration 1000\nread-status-code \"Default\"\n"
          "fuzzy-parameters false\nppl-loss 0\nnon-blocking false\nselect-fd false\n"
          "enable-test-options false\ngeometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\n"
          "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";
  for (const auto& line : testConf) conf << line << "\n";
  setenv("SANE_CONFIG_DIR", dir.path().c_str(), 1);
}

std::vector<std::string> writeJpegPages(const TempDir& dir, int n, int width, int height) {
  std::vector<std::string> paths;
  for (int i = 1; i <= n; ++i) {
    std::string p = dir.file(std::to_string(i) + ".jpg");
    // The page number seeds the noise, so each page has its own content.
    writeFile(p, encodeJpeg(noisePicture(width, height, static_cast<unsigned>(i)), 90));
    paths.push_back(p);
  }
  return paths;
}

}  // namespace twtest
