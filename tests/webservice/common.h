// Shared helpers of the web service tests: logins, the sample's ids and a whole sheet road.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api.h"
#include "codec.h"
#include "webservice_fixture.h"

namespace pw::test {

inline std::string md5(const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
  std::string h;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", out[i]);
    h += b;
  }
  return h;
}

// A plain grey page as a JPEG, for uploads whose picture does not matter.
inline std::string flatJpeg(int w, int h) {
  pw::RgbImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * h * 4, 200);
  std::vector<uint8_t> out;
  pw::encodeJpeg(img, 90, out);
  return std::string(out.begin(), out.end());
}

class ServiceTest : public WebServiceTest {
 protected:
  Api api() const { return Api(ws.port()); }

  // Logs in and returns the authorisation reply (status 201 expected).
  json login(Api& a, const std::string& user, const std::string& password) {
    a.token.clear();
    Reply r =
        a.post("/authorizations",
               {{"username", user}, {"password", md5(password)}, {"captcha_token", ""}, {"verification_code", ""}});
    EXPECT_EQ(r.status, 201) << r.body;
    json j = r.j();
    if (j.is_object() && j.contains("access_token")) a.token = j["access_token"];
    return j;
  }
  Api wang() {
    Api a = api();
    login(a, "wang", "Wang2024");
    return a;
  }
  std::string userId(Api& a) { return a.get("/user").j()["id"]; }

  // The sample paper of the given name, from the rule list of the logged-in school.
  json paperNamed(Api& a, const std::string& name) {
    const json list = a.get("/scorerules/papers/list").j();
    for (const auto& p : list["papers"])
      if (p["paper_name"] == name) return p;
    ADD_FAILURE() << "no paper " << name;
    return json::object();
  }

  static json recordBody(const std::string& user, const std::string& paper, const std::string& student,
                         const json& answers, int pages = 2) {
    json sections = json::array();
    for (int i = 0; i < pages; ++i) sections.push_back({{"section", 0}, {"page", i}});
    return {{"sections", sections}, {"student_number", student}, {"user_id", user},
            {"paper_id", paper},    {"answers", answers},        {"absence", 0},
            {"PicFormat", 0},       {"soft", json::object()}};
  }

  // Record, uploads, processing and status: one submitted sheet; returns its image uuid.
  std::string submitSheet(Api& a, const std::string& user, const std::string& paper, const std::string& student,
                          const json& answers, const std::vector<std::string>& pictures, const json& questions) {
    Reply r = a.post("/answerimage/full/url", recordBody(user, paper, student, answers, int(pictures.size())));
    EXPECT_EQ(r.status, 200) << r.body;
    json j = r.j();
    EXPECT_EQ(a.signedPut(j["json_url"], R"({"SubjectResult":[]})").status, 200);
    for (const auto& u : j["image_urls"])
      EXPECT_EQ(a.signedPut(u["url"], pictures.at(u["page"].get<size_t>())).status, 200);
    const std::string image = j["image_uuid"];
    EXPECT_EQ(a.post("/answers/images/process",
                     json::array({{{"uuid", paper}, {"image_uuid", image}, {"questions", questions}}}))
                  .status,
              200);
    EXPECT_EQ(a.post("/answerimage/full/status",
                     {{"image_ids", {image}}, {"paper_id", paper}, {"user_id", user}, {"status", 1}})
                  .status,
              204);
    return image;
  }
};

}  // namespace pw::test
