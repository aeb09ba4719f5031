// The network transport of the pages: NetManager::send on QNetworkAccessManager and its reply
// NetReply. Replies belong to C++ and are deleted once their `finished` handlers have run.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

class QNetworkAccessManager;

// The error codes of QNetworkReply for QML (NetworkReply.NoError, ...).
class NetworkReply : public QObject {
  Q_OBJECT
 public:
  enum NetworkError {
    NoError = QNetworkReply::NoError,
    ConnectionRefusedError = QNetworkReply::ConnectionRefusedError,
    RemoteHostClosedError = QNetworkReply::RemoteHostClosedError,
    HostNotFoundError = QNetworkReply::HostNotFoundError,
    TimeoutError = QNetworkReply::TimeoutError,
    OperationCanceledError = QNetworkReply::OperationCanceledError,
    SslHandshakeFailedError = QNetworkReply::SslHandshakeFailedError,
    TemporaryNetworkFailureError = QNetworkReply::TemporaryNetworkFailureError,
    NetworkSessionFailedError = QNetworkReply::NetworkSessionFailedError,
    BackgroundRequestNotAllowedError = QNetworkReply::BackgroundRequestNotAllowedError,
    TooManyRedirectsError = QNetworkReply::TooManyRedirectsError,
    InsecureRedirectError = QNetworkReply::InsecureRedirectError,
    UnknownNetworkError = QNetworkReply::UnknownNetworkError,
    ProxyConnectionRefusedError = QNetworkReply::ProxyConnectionRefusedError,
    ProxyConnectionClosedError = QNetworkReply::ProxyConnectionClosedError,
    ProxyNotFoundError = QNetworkReply::ProxyNotFoundError,
    ProxyTimeoutError = QNetworkReply::ProxyTimeoutError,
    ProxyAuthenticationRequiredError = QNetworkReply::ProxyAuthenticationRequiredError,
    UnknownProxyError = QNetworkReply::UnknownProxyError,
    ContentAccessDenied = QNetworkReply::ContentAccessDenied,
    ContentOperationNotPermittedError = QNetworkReply::ContentOperationNotPermittedError,
    ContentNotFoundError = QNetworkReply::ContentNotFoundError,
    AuthenticationRequiredError = QNetworkReply::AuthenticationRequiredError,
    ContentReSendError = QNetworkReply::ContentReSendError,
    ContentConflictError = QNetworkReply::ContentConflictError,
    ContentGoneError = QNetworkReply::ContentGoneError,
    UnknownContentError = QNetworkReply::UnknownContentError,
    ProtocolUnknownError = QNetworkReply::ProtocolUnknownError,
    ProtocolInvalidOperationError = QNetworkReply::ProtocolInvalidOperationError,
    ProtocolFailure = QNetworkReply::ProtocolFailure,
    InternalServerError = QNetworkReply::InternalServerError,
    OperationNotImplementedError = QNetworkReply::OperationNotImplementedError,
    ServiceUnavailableError = QNetworkReply::ServiceUnavailableError,
    UnknownServerError = QNetworkReply::UnknownServerError
  };
  Q_ENUM(NetworkError)
};

class NetReply : public QObject {
  Q_OBJECT
  Q_PROPERTY(int status READ status NOTIFY finished)
  Q_PROPERTY(QString responseText READ responseText NOTIFY finished)
  Q_PROPERTY(int error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString errorString READ errorString NOTIFY errorChanged)
  Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished)

 public:
  int status() const { return status_; }
  QString responseText() const { return QString::fromUtf8(body_); }
  QByteArray body() const { return body_; }
  int error() const { return error_; }
  QString errorString() const { return errorString_; }
  bool isFinished() const { return done_; }

  // Writes the received body to path (through a temporary file); true on success.
  Q_INVOKABLE bool writeToFile(const QString& path) const;
  // Aborts the transfer; no signal of this reply comes any more. The reply then goes.
  Q_INVOKABLE void disconnect();

 signals:
  void finished();
  void errorChanged();
  void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

 private:
  friend class NetManager;
  explicit NetReply(QObject* parent) : QObject(parent) {}
  void attach(QNetworkReply* reply, int timeoutMs);
  // Fails the request before anything was sent; the signals come queued.
  void failLater(QNetworkReply::NetworkError code, const QString& text);
  void onFinished();
  void complete();

  QPointer<QNetworkReply> reply_;
  QTimer timer_;
  QByteArray body_;
  int status_ = 0;
  int error_ = QNetworkReply::NoError;
  QString errorString_;
  bool timedOut_ = false;
  bool silenced_ = false;
  bool done_ = false;
};

class NetManager : public QObject {
  Q_OBJECT
  // Addresses beginning with "/" are taken relative to it; empty: the application's
  // App.appLocationUrl.
  Q_PROPERTY(QString apiBase READ apiBase WRITE setApiBase NOTIFY apiBaseChanged)

 public:
  explicit NetManager(QObject* parent = nullptr);

  QString apiBase() const;
  void setApiBase(const QString& base);

  // method in any case; header: a map of names to texts; body: undefined, {json: text or
  // object} or {file: path}; timeout in ms (0: none).
  Q_INVOKABLE NetReply* send(const QString& method, const QString& address, const QVariant& header = QVariant(),
                             const QVariant& body = QVariant(), int timeout = 0);

 signals:
  void apiBaseChanged();

 private:
  QNetworkAccessManager* nam();

  QString apiBase_;
  // The engine's App, found on first use.
  mutable QPointer<QObject> app_;
  QNetworkAccessManager* nam_ = nullptr;
};
