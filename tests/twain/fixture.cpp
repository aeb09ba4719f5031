#include "fixture.h"

#include <cstdlib>

namespace twtest {

Session::Session(nlohmann::json config) { writeConfig(std::move(config)); }

void Session::writeConfig(nlohmann::json config) {
  if (!config.contains("log")) config["log"] = logPath();
  std::string path = dir_.file("twain.json");
  writeJson(path, config);
  setenv("PW_TWAIN_CONFIG", path.c_str(), 1);
}

nlohmann::json Session::folderSource(const std::string& name, const nlohmann::json& pages) {
  return {{"productName", name}, {"manufacturer", "Test Maker"}, {"productFamily", "Folders"}, {"pages", pages}};
}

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
    TW_HANDLE buf = app.alloc(16);
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 16, buf};
    ASSERT_EQ(app.call(&src, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
    app.release(buf);
  }
}

std::vector<std::string> writeJpegPages(const TempDir& dir, int n, int width, int height) {
  std::vector<std::string> paths;
  for (int i = 1; i <= n; ++i) {
    std::string p = dir.file(std::to_string(i) + ".jpg");
    writeFile(p, encodeJpeg(noisePicture(width, height, static_cast<unsigned>(i)), 90));
    paths.push_back(p);
  }
  return paths;
}

}  // namespace twtest
