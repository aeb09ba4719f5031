/*
 * Fetches a template folder in steps driven by network replies. get answers from a complete
 * folder, joins a running download or asks the server for the file list; onListing checks that
 * list, then fetchNext and onFile take the files one after another into a temporary folder, and
 * succeed renames it to the final name. The state of a download sits in running_ under its uuid.
 * succeed and fail both take that entry out first, so a later callback finds nothing to act on.
 */
#include "templetmanager.h"

#include "components.h"
#include "netmanager.h"
#include "testhooks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// A matching id becomes a folder name under the root and the tail of the request address, so get
// refuses an id that does not match before using it for either.
const QRegularExpression kUuid(QStringLiteral("^[0-9]{1,40}$"));
// onListing lower-cases a digest before this match, because onFile compares it with the lower-case
// text that toHex gives.
const QRegularExpression kSha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
// The layout files, and the model pictures: uuid_S_p.png, or paper key_p with a JPEG
// extension (the paper key is the uuid followed by the section digit).
const QRegularExpression kTemplateName(
    QStringLiteral("^(JSON\\.txt|JSON_PIC_CARD\\.txt|[0-9]{1,40}_[0-9]_(0|[1-9][0-9]{0,5})\\.png|"
                   "[0-9]{2,41}_(0|[1-9][0-9]{0,5})\\.(Jpeg|jpg|jpeg|Jpg))$"));

// The folder must end with "/", as the file name is appended directly. JSON.txt can stand for the
// whole set because succeed moves a folder into place after its last file was checked.
bool complete(const QString& folder) {
  return QFileInfo(folder).isDir() && QFileInfo::exists(folder + QStringLiteral("JSON.txt"));
}

}  // namespace

TempletManager::TempletManager(QObject* parent) : QObject(parent) {}

// Stops running transfers and drops their half-filled folders. The waiting handles are children of
// this object and go with it, with neither finished nor error emitted for them.
TempletManager::~TempletManager() {
  for (Download& d : running_) {
    if (d.reply) d.reply->disconnect();
    if (!d.tmpDir.isEmpty()) QDir(d.tmpDir).removeRecursively();
  }
}

void TempletManager::setPathModel(const QString& p) {
  if (p == pathModel_) return;
  pathModel_ = p;
  emit pathModelChanged();
}

void TempletManager::setSignedUrlKeys(const QStringList& k) {
  if (k == keys_) return;
  keys_ = k;
  emit signedUrlKeysChanged();
}

void TempletManager::setNetwork(NetManager* n) {
  if (n == network_) return;
  network_ = n;
  emit networkChanged();
}

// Emits on each assignment, without the comparison that the other setters make.
void TempletManager::setHeaderProvider(const QJSValue& f) {
  headerProvider_ = f;
  emit headerProviderChanged();
}

// A running download keeps the overall timer it was started with, but its next file request
// already uses the new value.
void TempletManager::setTimeoutMs(int ms) {
  if (ms == timeoutMs_) return;
  timeoutMs_ = ms;
  emit timeoutMsChanged();
}

bool TempletManager::isTemplateFileName(const QString& name) { return kTemplateName.match(name).hasMatch(); }

// A network set from outside wins. If none is set, or it has been destroyed and the QPointer is
// null, one private NetManager is made on first need and kept as a child.
NetManager* TempletManager::net() {
  if (network_) return network_;
  if (!own_) {
    own_ = new NetManager(this);
    // Its default API base comes from the engine this manager lives in.
    if (QQmlEngine* engine = qmlEngine(this)) QQmlEngine::setContextForObject(own_, engine->rootContext());
  }
  return own_;
}

// The flag changes at once but the signal is queued, so a caller of get can still connect to
// error. After a bad id, isFailed() is true as soon as get returns, and error follows from the
// event loop.
void TempletManager::failLater(TempletHandle* h, const QString& message) {
  h->failed_ = true;
  QPointer<TempletHandle> guard(h);
  QMetaObject::invokeMethod(
      h,
      [guard, message] {
        if (guard) emit guard->error(message);
      },
      Qt::QueuedConnection);
}

// Returns a handle in each case, never null; problems are reported through it. Handles are
// children of the manager, and C++ ownership keeps the QML garbage collector from deleting them.
TempletHandle* TempletManager::get(const QString& uuid) {
  // Root "/data/t" with id "12" gives "/data/t/12/". An empty root stays empty, so that the check
  // below can refuse it instead of the path becoming "/12/".
  const QString root = pathModel_.isEmpty() || pathModel_.endsWith(QLatin1Char('/')) ? pathModel_ : pathModel_ + '/';
  const bool valid = kUuid.match(uuid).hasMatch();
  auto* handle = new TempletHandle(uuid, valid ? root + uuid + '/' : QString(), this);
  QQmlEngine::setObjectOwnership(handle, QQmlEngine::CppOwnership);
  if (!valid) {
    failLater(handle, QStringLiteral("not a paper id"));
    return handle;
  }
  if (root.isEmpty()) {
    failLater(handle, QStringLiteral("no template root"));
    return handle;
  }
  // Every caller of a running download shares its handle.
  auto it = running_.find(uuid);
  // The new handle has not been seen by a caller yet, so it can be deleted directly.
  if (it != running_.end() && it->handle) {
    delete handle;
    return it->handle;
  }
  // A folder already in place needs no request. finished is still queued, so a caller that
  // connects after get returns is told as well.
  if (complete(handle->path_)) {
    handle->finished_ = true;
    QPointer<TempletHandle> guard(handle);
    QMetaObject::invokeMethod(
        handle,
        [guard] {
          if (guard) emit guard->finished();
        },
        Qt::QueuedConnection);
    return handle;
  }
  if (!Helper::EnsureDirectoryExists(root)) {
    failLater(handle, QStringLiteral("the template root cannot be made"));
    return handle;
  }

  Download d;
  d.handle = handle;
  // This timer spans the whole download, the list and its files together, while timeoutMs_ is also
  // passed to each single request.
  d.timer = new QTimer(handle);
  d.timer->setSingleShot(true);
  connect(d.timer, &QTimer::timeout, this,
          [this, uuid] { fail(uuid, QStringLiteral("the template download timed out")); });
  // With timeoutMs_ at 0 the whole download still gets 60000 ms, though the single requests then
  // have no limit of their own. The test hooks may scale the result.
  d.timer->start(TestHooks::instance()->scaled(timeoutMs_ > 0 ? timeoutMs_ : 60000));

  QVariant headers;
  if (headerProvider_.isCallable()) {
    const QJSValue h = headerProvider_.call();
    if (h.isError()) {
      // The entry must be in running_ before fail is called: fail looks the uuid up there and
      // would otherwise return without telling the handle.
      running_.insert(uuid, d);
      fail(uuid, QStringLiteral("the request headers cannot be made"));
      return handle;
    }
    headers = h.toVariant();
  }
  NetReply* reply =
      net()->send(QStringLiteral("GET"), QStringLiteral("/templets/") + uuid, headers, QVariant(), timeoutMs_);
  d.reply = reply;
  running_.insert(uuid, d);
  connect(reply, &NetReply::finished, this, [this, uuid, reply] { onListing(uuid, reply); });
  connect(reply, &NetReply::errorChanged, this,
          [this, uuid, reply] { fail(uuid, QStringLiteral("template list failed: %1").arg(reply->status())); });
  return handle;
}

void TempletManager::onListing(const QString& uuid, NetReply* reply) {
  auto it = running_.find(uuid);
  // A reply that is not the one on record belongs to a download that has ended, possibly followed
  // by a new one for the same uuid, and is ignored.
  if (it == running_.end() || it->reply != reply) return;
  // Cleared because this reply has finished; fail would otherwise try to abort it.
  it->reply = nullptr;
  if (reply->status() != 200) return fail(uuid, QStringLiteral("template list failed: %1").arg(reply->status()));
  const QJsonDocument doc = QJsonDocument::fromJson(reply->body());
  const QJsonArray files = doc.object().value(QStringLiteral("files")).toArray();
  if (!doc.isObject() || files.isEmpty()) return fail(uuid, QStringLiteral("the template list is empty or not JSON"));
  QList<FileEntry> entries;
  QSet<QString> seen;
  for (const QJsonValue& v : files) {
    const QJsonObject o = v.toObject();
    FileEntry e;
    e.name = o.value(QStringLiteral("name")).toString();
    e.sha256 = o.value(QStringLiteral("sha256")).toString().toLower();
    // A missing or non-numeric size becomes -1 and is refused below. So is a fraction such as
    // 10.5, which differs from its whole part; the upper bound keeps the conversion to qint64 in
    // range.
    const double size = o.value(QStringLiteral("size")).toDouble(-1);
    // One unknown or repeated name rejects the whole list. The name is later appended to the
    // folder path, so it has to pass here before it reaches the disk.
    if (!isTemplateFileName(e.name) || seen.contains(e.name))
      return fail(uuid, QStringLiteral("the template list names a file it may not: %1").arg(e.name));
    seen.insert(e.name);
    if (!kSha256.match(e.sha256).hasMatch() || size < 0 || size > 1e12 || size != qint64(size))
      return fail(uuid, QStringLiteral("the template list entry of %1 is malformed").arg(e.name));
    e.size = static_cast<qint64>(size);
    // The keys are tried in the order of signed_url_keys, and the first one holding a non-empty
    // string gives the address.
    for (const QString& key : keys_) {
      const QJsonValue url = o.value(key);
      if (url.isString() && !url.toString().isEmpty()) {
        e.url = url.toString();
        break;
      }
    }
    if (e.url.isEmpty()) return fail(uuid, QStringLiteral("the template list gives no address for %1").arg(e.name));
    entries << e;
  }
  // Without the layout file, complete() would never accept the finished folder.
  if (!seen.contains(QStringLiteral("JSON.txt")))
    return fail(uuid, QStringLiteral("the template list has no layout file"));
  it->files = entries;
  // Root "/data/t" and id "12" give "/data/t/12_tmp/", which keeps unfinished sets away from the
  // final name. From here on fail removes this folder too.
  it->tmpDir = pathModel_ + (pathModel_.endsWith('/') ? "" : "/") + uuid + QStringLiteral("_tmp/");
  // A stale folder of an interrupted run goes first.
  QDir(it->tmpDir).removeRecursively();
  if (!Helper::EnsureDirectoryExists(it->tmpDir))
    return fail(uuid, QStringLiteral("the template folder cannot be made"));
  fetchNext(uuid);
}

// Requests one file at a time; next moves on in onFile, and once it reaches the end of the list
// the download succeeds.
void TempletManager::fetchNext(const QString& uuid) {
  auto it = running_.find(uuid);
  if (it == running_.end()) return;
  if (it->next >= it->files.size()) return succeed(uuid);
  // Signed addresses are used as given, with no API headers.
  NetReply* reply =
      net()->send(QStringLiteral("GET"), it->files.at(it->next).url, QVariantMap(), QVariant(), timeoutMs_);
  it->reply = reply;
  connect(reply, &NetReply::finished, this, [this, uuid, reply] { onFile(uuid, reply); });
  connect(reply, &NetReply::errorChanged, this, [this, uuid, reply] {
    fail(uuid, QStringLiteral("template file download failed: %1").arg(reply->status()));
  });
}

void TempletManager::onFile(const QString& uuid, NetReply* reply) {
  auto it = running_.find(uuid);
  if (it == running_.end() || it->reply != reply) return;
  it->reply = nullptr;
  const FileEntry& e = it->files.at(it->next);
  if (reply->status() < 200 || reply->status() > 299)
    return fail(uuid, QStringLiteral("template file download failed: %1").arg(reply->status()));
  const QByteArray bytes = reply->body();
  // The size is compared first, so the digest is not computed for a body of the wrong length.
  // Nothing is written before both agree.
  if (bytes.size() != e.size ||
      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) != e.sha256)
    return fail(uuid, QStringLiteral("template file %1 does not match its size or digest").arg(e.name));
  // Written under a "_tmp" name and then renamed, so a file bearing its listed name has been
  // written in full.
  const QString tmp = it->tmpDir + e.name + QStringLiteral("_tmp");
  QSaveFile out(tmp);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit() ||
      !Helper::renameFile(tmp, it->tmpDir + e.name))
    return fail(uuid, QStringLiteral("template file %1 cannot be written").arg(e.name));
  ++it->next;
  fetchNext(uuid);
}

// The entry leaves running_ before finished is emitted, so a handler may call get for the same
// uuid again.
void TempletManager::succeed(const QString& uuid) {
  Download d = running_.take(uuid);
  if (d.timer) d.timer->stop();
  TempletHandle* h = d.handle;
  const QString final = h ? h->path_ : QString();
  QString target = final;
  // Removes the closing "/", since the rename needs the folder's own name: "/data/t/12/" becomes
  // "/data/t/12".
  target.chop(1);
  QString from = d.tmpDir;
  from.chop(1);
  // Something left at the final name without the layout file is no template: replaced.
  if (QFileInfo::exists(target) && !complete(final)) QDir(target).removeRecursively();
  // A complete folder that appeared at the final name in the meantime is kept and the new copy
  // dropped, which counts as success too.
  const bool moved = complete(final) ? (QDir(from).removeRecursively(), true) : QDir().rename(from, target);
  if (!h) return;
  if (!moved) {
    QDir(from).removeRecursively();
    failLater(h, QStringLiteral("the template folder cannot be put in place"));
    return;
  }
  // Set before the signal so that handlers read isFinished() as true. No queueing is needed: this
  // point is reached from a reply's signal, after get has returned.
  h->finished_ = true;
  emit h->finished();
}

// The first failure takes the entry out, so a further call for the same download returns early and
// the handle gets one error. Taking it out before the abort also keeps re-entrant calls harmless.
void TempletManager::fail(const QString& uuid, const QString& message) {
  auto it = running_.find(uuid);
  if (it == running_.end()) return;
  Download d = running_.take(uuid);
  if (d.timer) d.timer->stop();
  if (d.reply) d.reply->disconnect();
  if (!d.tmpDir.isEmpty()) QDir(d.tmpDir).removeRecursively();
  if (d.handle) failLater(d.handle, message);
}
