// The Qt Test side of the fixture: the desktop's own network classes against the service.
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include "webservice_qt.h"

using pw::test::WebServiceControl;

// Runs a login, an injected failure and a recovery through Qt's own network stack. The test object
// owns one service and one network manager for all slots; initTestCase starts the service before
// the first slot and cleanupTestCase stops it after the last.
class WebServiceQtTest : public QObject {
  Q_OBJECT

 private:
  WebServiceControl ws;
  QNetworkAccessManager net;

  // Turns the asynchronous request into a blocking one by running the event loop for up to 20
  // seconds. The caller releases the reply with deleteLater. Login passes an empty token.
  QNetworkReply* send(const QByteArray& verb, const QString& path, const QByteArray& body, const QString& token) {
    QNetworkRequest r(QUrl(ws.url() + path));
    r.setRawHeader("Accept-Version", "1.0.0");
    r.setRawHeader("User-Agent", "qvcadrel/1.6.6");
    r.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = net.sendCustomRequest(r, verb, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) done.wait(20000);
    return reply;
  }
  // Without an HTTP response the attribute is invalid and this gives 0, which matches no expected
  // status.
  static int status(QNetworkReply* r) { return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

 private slots:
  void initTestCase() { QCOMPARE(ws.start(), QString()); }
  void cleanupTestCase() { ws.stop(); }

  void loginThenRefusedAfterFault() {
    // The login request carries the hex MD5 digest of the password, not its text.
    const QByteArray digest = QCryptographicHash::hash("Li2024", QCryptographicHash::Md5).toHex();
    QNetworkReply* login =
        send("POST", "/authorizations", "{\"username\":\"li\",\"password\":\"" + digest + "\"}", QString());
    QCOMPARE(status(login), 201);
    const QString token = QJsonDocument::fromJson(login->readAll()).object().value("access_token").toString();
    login->deleteLater();
    QVERIFY(!token.isEmpty());

    // With times set to 1, the fault takes the first /user request and the second gets through.
    QVERIFY(ws.addFault({{"path", "/user"}, {"status", 500}, {"times", 1}}) > 0);
    QNetworkReply* failed = send("GET", "/user", {}, token);
    QCOMPARE(status(failed), 500);
    failed->deleteLater();
    QNetworkReply* user = send("GET", "/user", {}, token);
    QCOMPARE(status(user), 200);
    QCOMPARE(QJsonDocument::fromJson(user->readAll()).object().value("name").toString(), QString("李明"));
    user->deleteLater();
    // Login, the failed request and the good one make three; setting the fault is not logged.
    QCOMPARE(ws.log().size(), 3);
  }
};

QTEST_GUILESS_MAIN(WebServiceQtTest)
#include "webservice_qttest.moc"
