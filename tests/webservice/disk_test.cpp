// A full disk under the web service: its data folder on a small file system of its own, filled
// by the test. Whatever the service acknowledges must be kept whole; what it cannot keep it
// refuses, and it leaves no row that promises a file the disk does not hold.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "codec.h"
#include "common.h"
#include "database.h"
#include "leftovers.h"

namespace pw::test {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g() & 0xff);
  return s;
}

// The data folder is a 16 MiB file system in a mount namespace of the service's own. A user
// namespace lets an unprivileged user mount it; root can do without one. The test reaches the
// folder through the service's /proc entry.
class FullDiskTest : public ServiceTest {
 protected:
  void SetUp() override {
    std::string flags;
    for (const char* f : {"-Urm", "-m"})
      if (std::system(("unshare " + std::string(f) + " sh -c 'mount -t tmpfs -o size=1m tmpfs /tmp' >/dev/null 2>&1")
                          .c_str()) == 0) {
        flags = f;
        break;
      }
    if (flags.empty()) GTEST_SKIP() << "no mount namespace can be made here: unshare -Urm and unshare -m both fail";
    ws.launcher = {"unshare", flags, "sh", "-c", "mount -t tmpfs -o size=16m,mode=700 tmpfs \"$0\" && exec \"$@\"",
                   "{data}"};
    ServiceTest::SetUp();
  }
  std::string view() const { return "/proc/" + std::to_string(ws.pid()) + "/root" + ws.dataDir(); }
  size_t freeBytes() const {
    struct statvfs s {};
    EXPECT_EQ(::statvfs(view().c_str(), &s), 0);
    return static_cast<size_t>(s.f_bavail) * s.f_frsize;
  }
  // Writes a file that leaves about `room` bytes of the file system free (none: until it is full).
  void fill(size_t room) {
    std::FILE* f = std::fopen((view() + "/filler").c_str(), "ab");
    ASSERT_TRUE(f);
    const std::string block(64 * 1024, 'f');
    for (;;) {
      const size_t left = freeBytes();
      if (left <= room) break;
      const size_t n = std::min(block.size(), left - room);
      if (std::fwrite(block.data(), 1, n, f) != n || std::fflush(f) != 0) break;
    }
    std::fclose(f);
  }
  void unfill() { fs::remove(view() + "/filler"); }
  // A copy of the database to read here: SQLite follows the /proc link to a path of this mount
  // namespace, where the folder is empty. The service writes nothing while the test looks.
  std::string database() {
    const std::string copy = ws.dataDir() + "-copy";
    fs::create_directories(copy);
    for (const char* f : {"/webservice.sqlite", "/webservice.sqlite-wal"}) {
      fs::remove(copy + f);
      if (fs::exists(view() + f)) fs::copy_file(view() + f, copy + f);
    }
    fs::remove(copy + "/webservice.sqlite-shm");
    return copy + "/webservice.sqlite";
  }
  void TearDown() override {
    const std::string copy = ws.dataDir() + "-copy";
    ServiceTest::TearDown();
    std::error_code ec;
    fs::remove_all(copy, ec);
  }
  std::vector<std::string> brokenBlobs(size_t* checked = nullptr) {
    return storedBlobsNotOnDisk(database(), view() + "/blobs", checked);
  }
};

TEST_F(FullDiskTest, UploadsAreNeverAcknowledgedShortWhateverRoomIsLeft) {
  Api a = wang();
  constexpr int kRuns = 20, kUploads = 8;
  constexpr size_t kPicture = 54000;
  int acknowledged = 0, refused = 0, full = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // The addresses are handed out before the disk fills.
    std::vector<std::string> urls, pairs;
    for (int p = 0; p < kUploads / 2; ++p) {
      json r = a.get("/anomapaper/paper/url?name=img.jpg").j();
      ASSERT_TRUE(r.contains("signed_urls")) << r.dump();
      pairs.push_back(r["uuid"]);
      for (const auto& u : r["signed_urls"]) urls.push_back(u);
    }
    fill(static_cast<size_t>(run) * 32 * 1024);
    std::vector<std::string> pictures;
    std::vector<int> status(kUploads);
    for (int i = 0; i < kUploads; ++i) pictures.push_back(randomBytes(kPicture, unsigned(run * 100 + i)));
    std::vector<std::thread> up;
    for (int i = 0; i < kUploads; ++i)
      up.emplace_back([&, i] { status[i] = a.signedPut(urls[i], pictures[i]).status; });
    for (auto& t : up) t.join();
    unfill();

    std::map<std::string, json> stored;
    for (const auto& p : ws.pairs())
      for (const auto& pic : p["pictures"]) stored[pic["file"]] = pic;
    for (int i = 0; i < kUploads; ++i) {
      const std::string id = a.pathOf(urls[i]).substr(7, 32);
      const json& pic = stored[ws.dataDir() + "/blobs/" + id];
      if (status[i] == 200) {
        ++acknowledged;
        EXPECT_TRUE(pic.value("stored", false)) << "upload " << i;
        EXPECT_EQ(pic.value("size", 0), int(kPicture)) << "upload " << i;
        EXPECT_EQ(pic.value("sha256", std::string()), ws::sha256Hex(pictures[i])) << "upload " << i;
      } else {
        ++refused;
        full += status[i] == 507;
        EXPECT_NE(status[i], 0) << "upload " << i << " was answered";
        EXPECT_FALSE(pic.value("stored", true)) << "upload " << i << " refused with " << status[i];
      }
    }
    EXPECT_EQ(brokenBlobs(), std::vector<std::string>{});
  }
  EXPECT_GT(acknowledged, 0);
  EXPECT_GT(full, 0) << "a full disk is answered 507";
  RecordProperty("acknowledged", acknowledged);
  RecordProperty("refused", refused);
  EXPECT_TRUE(temporaryFiles(view()).empty());
  EXPECT_EQ(integrityCheck(database()), "ok");
  // With room again, the service stores as before.
  json r = a.get("/anomapaper/paper/url?name=img.jpg").j();
  EXPECT_EQ(a.signedPut(r["signed_urls"][0], "after").status, 200);
}

TEST_F(FullDiskTest, ExportTemplateCopiesAndCutOutsOnAFullDiskAnswerAnErrorAndKeepNothing) {
  Api a = wang();
  const std::string user = userId(a);
  const std::string paper = paperNamed(a, "高一数学周测")["paper_uuid"];
  const json ai = a.get("/papers/" + paper + "/questions?type=1").j().at(0);
  json answers = json::array({{{"number", ai["number"]}, {"judge_type", 6}, {"score", 1}, {"answer", ""}}});
  // One submitted sheet for the export, one recorded and uploaded but not yet processed.
  const std::string pic = flatJpeg(80, 60);
  const json range = {0, 10, 10, 30, 20, 1, 0, 0, 8, 8};
  const json questions = json::array({{{"section", 0}, {"number", ai["number"]}, {"range", range}}});
  submitSheet(a, user, paper, "20240101", answers, {pic, pic}, questions);
  json rec = a.post("/answerimage/full/url", recordBody(user, paper, "20240102", answers)).j();
  ASSERT_EQ(a.signedPut(rec["json_url"], "{}").status, 200);
  for (const auto& u : rec["image_urls"]) ASSERT_EQ(a.signedPut(u["url"], pic).status, 200);
  const std::string image = rec["image_uuid"];
  ws.setTempletKeys({"scan_zip_url"});

  struct Case {
    const char* what;
    std::function<Reply()> call;
  };
  const Case cases[] = {
      {"score export", [&] { return a.get("/statistics/" + paper + "/extraexcel"); }},
      {"template copies", [&] { return a.get("/templets/" + paper); }},
      {"cut-outs",
       [&] {
         return a.post("/answers/images/process",
                       json::array({{{"uuid", paper}, {"image_uuid", image}, {"questions", questions}}}));
       }},
  };
  fill(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = c.call();
    EXPECT_EQ(r.status, 507) << r.body;
    EXPECT_EQ(r.j().value("errcode", 0), 507001) << r.body;
  }
  EXPECT_EQ(brokenBlobs(), std::vector<std::string>{});
  // The sheet whose cut-outs could not be written is not processed.
  EXPECT_EQ(a.post("/answerimage/full/status", {{"image_ids", {image}}, {"paper_id", paper}, {"user_id", user}}).status,
            409);
  unfill();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call().status, 200);
  }
  size_t checked = 0;
  EXPECT_EQ(brokenBlobs(&checked), std::vector<std::string>{});
  EXPECT_GT(checked, 0u);
  EXPECT_TRUE(temporaryFiles(view()).empty());
}

}  // namespace
}  // namespace pw::test
