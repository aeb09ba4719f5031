// A small client of the web service for the tests: the desktop's headers, JSON bodies, signed
// addresses, and the sample's ids.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace pw::test {

using nlohmann::json;

// The answer to one request. j() does not throw on a body that is not JSON: it returns a discarded
// value, which is_discarded() detects.
struct Reply {
  int status = 0;  // 0: transport error
  std::string body;
  httplib::Headers headers;
  json j() const { return json::parse(body, nullptr, false); }
};

// Every request opens its own client, so no connection is shared between calls. The token is read
// at each send, so a test can change it between requests.
class Api {
 public:
  explicit Api(int port) : port_(port) {}
  std::string token;  // access token; "Bearer " + token is sent

  httplib::Headers headers() const {
    return {{"Accept-Version", "1.0.0"}, {"User-Agent", "qvcadrel/1.6.6"}, {"Authorization", "Bearer " + token}};
  }
  // Any method other than GET, DELETE and POST is sent as PUT. The body is ignored for GET and
  // DELETE.
  Reply send(const std::string& method, const std::string& path, const json& body = nullptr, httplib::Headers h = {},
             bool apiHeaders = true) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    if (apiHeaders) {
      httplib::Headers base = headers();
      // Headers is a multimap, so a default with the same name is removed first; otherwise both
      // values would be sent. The caller's value wins.
      for (auto& [k, v] : h) base.erase(k);
      h.insert(base.begin(), base.end());
    }
    // A null body is sent as empty text, not as the JSON word null.
    const std::string text = body.is_null() ? std::string() : body.dump();
    httplib::Result r = method == "GET"      ? c.Get(path.c_str(), h)
                        : method == "DELETE" ? c.Delete(path.c_str(), h)
                        : method == "POST"   ? c.Post(path.c_str(), h, text, "application/json")
                                             : c.Put(path.c_str(), h, text, "application/json");
    Reply out;
    // Without a response out keeps status 0, which tests can tell from any HTTP status.
    if (r) out = {r->status, r->body, r->headers};
    return out;
  }
  Reply get(const std::string& p) const { return send("GET", p); }
  Reply post(const std::string& p, const json& b) const { return send("POST", p, b); }
  Reply put(const std::string& p, const json& b) const { return send("PUT", p, b); }
  Reply del(const std::string& p) const { return send("DELETE", p); }

  // A signed address as the desktop uses it: unchanged, only a content type.
  Reply signedPut(const std::string& url, const std::string& bytes, httplib::Headers h = {},
                  const std::string& type = "application/octet-stream") const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    auto r = c.Put(pathOf(url).c_str(), h, bytes, type.c_str());
    Reply out;
    if (r) out = {r->status, r->body, r->headers};
    return out;
  }
  Reply signedGet(const std::string& url, const std::string& method = "GET") const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    httplib::Headers h = {{"Content-Type", "application/octet-stream"}};
    // Any method but GET becomes a PUT with an empty body to the same address.
    auto r =
        method == "GET" ? c.Get(pathOf(url).c_str(), h) : c.Put(pathOf(url).c_str(), h, "", "application/octet-stream");
    Reply out;
    if (r) out = {r->status, r->body, r->headers};
    return out;
  }
  // The path and query of an address on the service (whichever port it named).
  std::string pathOf(const std::string& url) const {
    const std::string scheme = "http://127.0.0.1:";
    if (url.rfind(scheme, 0) != 0) return url;
    // The search starts after the scheme and host, so it skips the port digits: a port followed by
    // /a?x=1 gives /a?x=1, and no slash gives the root.
    size_t slash = url.find('/', scheme.size());
    return slash == std::string::npos ? "/" : url.substr(slash);
  }

 private:
  int port_;
};

}  // namespace pw::test
