// Signed addresses on the service itself: downloads, and uploads streamed to disk.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "crypto.h"
#include "server.h"

namespace ws {

void Server::getBlob(const httplib::Request& req, httplib::Response& res) {
  long truncate = -1;
  try {
    if (faultAnswered(req, res, truncate)) return;
    const std::string id = signedBlob(req.matches[1].str(), "GET", req.params);
    std::string bytes;
    if (!db_.blobStored(id) || !d_.readBlob(id, bytes)) notFound();
    res.status = 200;
    res.set_content(std::move(bytes), "application/octet-stream");
  } catch (const ApiError& e) {
    replyError(res, e);
  }
  truncateBody(res, truncate);
  writeLog(req, res);
}

// Everything that needs no body is checked before any of it is read: a refused upload's body
// is left unread and its connection ends with the answer. Signed PUTs for blobs that were never
// handed out through the API are refused too (403), and so are those of a submitted sheet.
void Server::putBlob(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  long truncate = -1;
  t_req.bytesSet = true;
  t_req.bytes = 0;
  bool bodyRead = false;
  try {
    const std::string id = uploadHead(req.matches[1].str(), req.get_header_value("Authorization"),
                                      req.get_header_value("Content-Type"), req.params);
    if (!db_.blob(id) || db_.blobSubmitted(id)) forbidden();
    FileWriter file(d_.blobPath(id));
    Sha256 hash;
    bool tooBig = false;
    std::optional<WriteError> refused;  // the rest of the body is read and dropped
    bodyRead = reader([&](const char* data, size_t len) {
      t_req.bytes += len;
      if (t_req.bytes > kMaxUpload) {
        tooBig = true;
        return false;
      }
      if (!refused) {
        try {
          file.write(data, len);
        } catch (const WriteError& e) {
          refused = e;
        }
      }
      hash.add(data, len);
      return true;
    });
    if (tooBig) fail(413, 413001, "文件过大");
    if (!bodyRead) badRequest("上传内容不完整");
    if (refused) throw *refused;
    if (applyFault(req, res, truncate)) {
      truncateBody(res, truncate);
      writeLog(req, res);
      return;
    }
    file.finish();
    {
      // The store is held from the check to the last mark, so the sheet cannot be submitted in
      // between. A stored blob is marked not stored while its file is replaced: a failure at any
      // step leaves no row that promises what the file does not hold.
      std::lock_guard<std::recursive_mutex> hold(db_.lock());
      // The sheet may have been submitted while the body came in.
      std::optional<BlobInfo> now = db_.blob(id);
      if (!now || db_.blobSubmitted(id)) forbidden();
      if (now->stored) db_.markBlobUnstored(id);
      file.install();
      db_.markBlobStored(id, static_cast<int64_t>(t_req.bytes), hash.hex());
    }
    res.status = 200;
  } catch (const ApiError& e) {
    replyError(res, e);
  } catch (const WriteError& e) {
    std::fprintf(stderr, "webservice: PUT %s: %s\n", req.path.c_str(), e.what());
    replyError(res, writeRefusal(e));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webservice: PUT %s: %s\n", req.path.c_str(), e.what());
    replyError(res, {500, 500001, "服务器内部错误", nullptr});
  }
  if (!bodyRead) res.set_header("Connection", "close");
  truncateBody(res, truncate);
  writeLog(req, res);
}

}  // namespace ws
