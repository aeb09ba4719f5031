/*
 * Sends HTTP requests for QML and reports the outcome of each through a NetReply. NetManager::send
 * checks the method, address and body in that order, then either passes the running Qt reply to
 * NetReply::attach or records the refusal with failLater. Both routes lead to complete, which
 * emits the signals and schedules the deletion, unless disconnect has ended the reply first. The
 * two share done_, so a reply is ended once.
 */
#include "netmanager.h"

#include "app_interface.h"
#include "testhooks.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QSaveFile>
#include <QUrl>

namespace {

const QStringList kMethods = {QStringLiteral("GET"),    QStringLiteral("HEAD"),   QStringLiteral("POST"),
                              QStringLiteral("PUT"),    QStringLiteral("DELETE"), QStringLiteral("PATCH"),
                              QStringLiteral("OPTIONS")};

// A cookie jar that keeps nothing: a reply's cookies never travel with a later request.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace

// ------------------------------------------------------------------------------ NetReply

void NetReply::attach(QNetworkReply* reply, int timeoutMs) {
  reply_ = reply;
  // As a child, the Qt reply cannot outlive this object.
  reply->setParent(this);
  connect(reply, &QNetworkReply::finished, this, &NetReply::onFinished);
  connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 got, qint64 total) {
    if (!silenced_) emit downloadProgress(got, total);
  });
  // A time-out of zero or less sets no limit.
  if (timeoutMs > 0) {
    // Qt's own transfer time-out only measures silence; this one bounds the whole request.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Must be set before abort, which makes the reply emit finished and so runs onFinished,
      // where the flag is read.
      timedOut_ = true;
      if (reply_) reply_->abort();
    });
    timer_.start(timeoutMs);
  }
}

// The completion is queued so that send can return the object and the caller can connect its
// handlers before any signal comes.
void NetReply::failLater(QNetworkReply::NetworkError code, const QString& text) {
  error_ = code;
  errorString_ = text;
  QMetaObject::invokeMethod(this, &NetReply::complete, Qt::QueuedConnection);
}

void NetReply::onFinished() {
  timer_.stop();
  QNetworkReply* r = reply_;
  // Empty once disconnect has let go of the reply.
  if (!r) return;
  // Without an HTTP answer, as after a failed connection, there is no such attribute and the
  // status becomes 0.
  status_ = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // An aborted reply is closed and has nothing to read.
  if (r->isOpen()) body_ = r->readAll();
  error_ = r->error();
  errorString_ = r->errorString();
  if (timedOut_) {
    // The abort itself reads as a cancelled operation; this replaces it so the caller can
    // recognise a time-out.
    error_ = QNetworkReply::TimeoutError;
    errorString_ = QStringLiteral("the request timed out");
  } else if (error_ == QNetworkReply::NoError && status_ >= 400) {
    // A status of 400 or more is a failure even if Qt reported none. A redirect such as 302 stays
    // a success, and the caller sees its status.
    error_ = QNetworkReply::UnknownServerError;
    errorString_ = QStringLiteral("HTTP status %1").arg(status_);
  }
  r->deleteLater();
  // Cleared before complete, whose handlers may call disconnect; that would otherwise abort a
  // reply already finished.
  reply_ = nullptr;
  complete();
}

void NetReply::complete() {
  if (done_) return;
  // Set before the signals go out, so a handler that calls disconnect does not schedule the
  // deletion as well. On failure errorChanged comes first and finished follows.
  done_ = true;
  if (!silenced_) {
    if (error_ != QNetworkReply::NoError) emit errorChanged();
    // An errorChanged handler may have silenced the reply.
    if (!silenced_) emit finished();
  }
  // Deferred, so every handler of finished has run (and read what it needs) before it goes.
  deleteLater();
}

// Writes the body that onFinished stored, so it belongs in or after the finished handler. A failed
// write leaves an earlier file at the path untouched.
bool NetReply::writeToFile(const QString& path) const {
  if (path.isEmpty()) return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(body_) != body_.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

// Ends the reply without further signals. It hides QObject's function of the same name, hence the
// qualified call below.
void NetReply::disconnect() {
  if (silenced_) return;
  silenced_ = true;
  timer_.stop();
  if (reply_) {
    QNetworkReply* r = reply_;
    reply_ = nullptr;
    // Comes before abort, whose finished signal would otherwise run onFinished.
    QObject::disconnect(r, nullptr, this, nullptr);
    r->abort();
    r->deleteLater();
  }
  // If complete has already run, or is running now, it does the deletion itself.
  if (!done_) {
    done_ = true;
    deleteLater();
  }
}

// ---------------------------------------------------------------------------- NetManager

NetManager::NetManager(QObject* parent) : QObject(parent) {}

QString NetManager::apiBase() const {
  // An address set explicitly wins, and setting it back to empty returns to the application's. The
  // application object is cached but its property is read on each call, so a changed address takes
  // effect.
  if (!apiBase_.isEmpty()) return apiBase_;
  if (!app_) {
    if (QQmlEngine* engine = qmlEngine(this)) app_ = cadrel::appInterface(engine);
  }
  return app_ ? app_->property("appLocationUrl").toString() : QString();
}

void NetManager::setApiBase(const QString& base) {
  if (base == apiBase_) return;
  apiBase_ = base;
  emit apiBaseChanged();
}

QNetworkAccessManager* NetManager::nam() {
  if (!nam_) {
    nam_ = new QNetworkAccessManager(this);
    nam_->setCookieJar(new NoCookies(nam_));
  }
  return nam_;
}

NetReply* NetManager::send(const QString& method, const QString& address, const QVariant& header, const QVariant& body,
                           int timeout) {
  auto* reply = new NetReply(this);
  // The page owns nothing: the reply goes after its finished handlers have run.
  QQmlEngine::setObjectOwnership(reply, QQmlEngine::CppOwnership);
  TestHooks::instance()->trackReply(reply);

  const QString verb = method.trimmed().toUpper();
  if (!kMethods.contains(verb)) {
    reply->failLater(QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("method not supported"));
    return reply;
  }

  QString text = address.trimmed();
  if (text.startsWith(QLatin1Char('/'))) {
    QString base = apiBase();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // Closing slashes of the base were dropped, so "B//" and "/v1" join as "B/v1". An empty base
    // leaves "/v1", which the host and scheme test below refuses.
    text = base + text;
  }
  // Strict parsing rejects malformed addresses instead of repairing them.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    reply->failLater(QNetworkReply::ProtocolUnknownError, QStringLiteral("only http and https addresses are sent"));
    return reply;
  }

  QByteArray data;
  // Kept apart from data so that an empty file is still sent as a body.
  bool hasBody = false;
  if (body.isValid() && !body.isNull()) {
    const QVariantMap form = body.toMap();
    // With both keys present, file wins. The file is read whole into memory before sending.
    if (form.contains(QStringLiteral("file"))) {
      QFile f(form.value(QStringLiteral("file")).toString());
      if (!f.open(QIODevice::ReadOnly)) {
        reply->failLater(QNetworkReply::ContentNotFoundError, QStringLiteral("the file to send cannot be read"));
        return reply;
      }
      data = f.readAll();
      if (f.error() != QFileDevice::NoError) {
        reply->failLater(QNetworkReply::ContentAccessDenied, QStringLiteral("the file to send cannot be read"));
        return reply;
      }
      hasBody = true;
    } else if (form.contains(QStringLiteral("json"))) {
      const QVariant json = form.value(QStringLiteral("json"));
      // Maps and lists are serialised here; a string goes out unchanged, so it must already be
      // JSON text.
      if (json.type() == QVariant::Map || json.type() == QVariant::List)
        data = QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact);
      else
        data = json.toString().toUtf8();
      hasBody = true;
    } else if (!form.isEmpty() || body.type() != QVariant::Map) {
      // An empty map counts as no body, but a map with other keys or a bare string is refused.
      reply->failLater(QNetworkReply::ProtocolInvalidOperationError,
                       QStringLiteral("a body is {json: text} or {file: path}"));
      return reply;
    }
  }

  QNetworkRequest request(url);
  // Nothing of our own travels with a request: no cookies, no stored credentials, no
  // redirect to an address the caller did not give.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Anything but a map yields no headers. No Content-Type is added here, so it has to come from
  // the caller.
  const QVariantMap headers = header.toMap();
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());

  QNetworkReply* r = nullptr;
  if (hasBody) {
    // The request reads from the buffer after this function returns, so it belongs to the reply
    // instead of being a local.
    auto* buffer = new QBuffer(reply);
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    r = nam()->sendCustomRequest(request, verb.toLatin1(), buffer);
  } else {
    r = nam()->sendCustomRequest(request, verb.toLatin1());
  }
  // Connected before control returns to the event loop, so the outcome cannot arrive unheard.
  reply->attach(r, TestHooks::instance()->scaled(timeout));
  return reply;
}
