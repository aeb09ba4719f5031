// Signed addresses on the service itself: downloads, and uploads streamed to disk.
#include <cstdio>
#include <stdexcept>

#include "crypto.h"
#include "server.h"

namespace ws {

void Server::routesBlobs() {
  auto check = [this](const httplib::Request& req, const char* method) {
    const std::string id = req.matches[1].str();
    if (!isHex32(id)) badRequest();
    const std::string op = param(req, "op"), exp = param(req, "expires"), sig = param(req, "sig");
    if ((op == "get" ? "GET" : op == "put" ? "PUT" : "") != std::string(method)) forbidden();
    if (exp.empty() || exp.size() > 12 || exp.find_first_not_of("0123456789") != std::string::npos) forbidden();
    const std::string want = hmacSha256Hex(d_.signingKey(), std::string(method) + "\n" + id + "\n" + exp);
    if (!constantTimeEqual(want, sig)) forbidden();
    if (std::stoll(exp) <= d_.now()) forbidden();
    return id;
  };

  svr_.Get("/blobs/(.+)", [this, check](const httplib::Request& req, httplib::Response& res) {
    long truncate = -1;
    try {
      if (faultAnswered(req, res, truncate)) return;
      const std::string id = check(req, "GET");
      std::string bytes;
      if (!db_.blobStored(id) || !d_.readBlob(id, bytes)) notFound();
      res.status = 200;
      res.set_content(std::move(bytes), "application/octet-stream");
    } catch (const ApiError& e) {
      replyError(res, e);
    }
    truncateBody(res, truncate);
    writeLog(req, res);
  });

  // Signed PUTs for blobs that were never handed out through the API are refused too (403).
  auto put = [this, check](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    long truncate = -1;
    t_req.bytesSet = true;
    t_req.bytes = 0;
    std::string tmp;
    std::FILE* f = nullptr;
    bool tooBig = false;
    try {
      // The body is always read to its end so that the connection stays in step.
      bool valid = true;
      ApiError early{0, 0, {}, nullptr};
      std::string id;
      try {
        if (req.has_header("Authorization")) fail(400, 400004, "签名地址不接受令牌");
        std::string type = req.get_header_value("Content-Type");
        if (type != "application/octet-stream") fail(400, 400005, "内容类型必须为 application/octet-stream");
        id = check(req, "PUT");
        if (!db_.blob(id)) forbidden();
      } catch (const ApiError& e) {
        valid = false;
        early = e;
      }
      if (valid) {
        tmp = d_.blobPath(id) + ".tmp-" + randomHex(6);
        f = std::fopen(tmp.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write a blob");
      }
      Sha256 hash;
      reader([&](const char* data, size_t len) {
        t_req.bytes += len;
        if (t_req.bytes > kMaxUpload) tooBig = true;
        if (f && !tooBig) {
          std::fwrite(data, 1, len, f);
          hash.add(data, len);
        }
        return true;
      });
      bool ok = true;
      if (f) ok = std::fclose(f) == 0;
      f = nullptr;
      if (!valid) throw early;
      if (tooBig) {
        std::remove(tmp.c_str());
        fail(413, 413001, "文件过大");
      }
      if (applyFault(req, res, truncate)) {
        std::remove(tmp.c_str());
        truncateBody(res, truncate);
        writeLog(req, res);
        return;
      }
      if (!ok || !d_.putBlobFile(id, tmp, t_req.bytes, hash.hex())) throw std::runtime_error("cannot store a blob");
      res.status = 200;
    } catch (const ApiError& e) {
      replyError(res, e);
    } catch (const std::exception& e) {
      if (f) std::fclose(f);
      if (!tmp.empty()) std::remove(tmp.c_str());
      replyError(res, {500, 500001, "服务器内部错误", nullptr});
    }
    truncateBody(res, truncate);
    writeLog(req, res);
  };
  svr_.Put("/blobs/(.+)", put);
}

}  // namespace ws
