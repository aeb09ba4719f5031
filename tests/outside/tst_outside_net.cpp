// The transport (NetManager, NetReply) and the template manager against the stand-in web
// service: what reaches the service is read back from its request log.
#include "app_interface.h"
#include "components.h"
#include "netmanager.h"
#include "templetmanager.h"
#include "testhooks.h"
#include "webservice_qt.h"

#include "sheetgen.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using pw::test::WebServiceControl;

namespace {

// What one request showed its caller, in the order the signals came.
struct Outcome {
  // Signal names in arrival order. Tests compare the whole list, so a repeated signal or a wrong
  // order fails as surely as a lacking one.
  QStringList events;
  // Both numbers start at -1 because 0 already has a meaning: requests that got no answer are
  // expected to report status 0, and error 0 is QNetworkReply::NoError. A value still at -1 means
  // the finished handler has not run.
  int status = -1;
  int error = -1;
  QString text;
  bool aliveAtFinished = false;
  // Turns null by itself once the reply is destroyed, which is how settle sees the reply go
  // without owning it.
  QPointer<NetReply> reply;
};

// An unreadable file yields a marker instead of empty bytes, so it can't be mistaken for a file
// that exists but is empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lower-case hex digest of the UTF-8 bytes, 32 characters long; the login bodies carry the
// password in this form.
QString md5(const QString& s) {
  return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

// An empty token leaves "Bearer " with its trailing blank, which is the header the login request
// is sent with.
QVariantMap apiHeaders(const QString& token) {
  return {{"Accept-Version", "1.0.0"}, {"User-Agent", "qvcadrel/1.6.6"}, {"Authorization", "Bearer " + token}};
}

// Files of a folder, by name.
QMap<QString, QByteArray> folderFiles(const QString& dir) {
  // Keyed by name, so two folders compare equal whatever order the file system lists them in. A
  // subfolder is recorded only as "<dir>"; its contents take no part in the comparison.
  QMap<QString, QByteArray> out;
  for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
    out.insert(fi.fileName(), fi.isDir() ? QByteArray("<dir>") : readAll(fi.absoluteFilePath()));
  return out;
}

}  // namespace

// Test fixture with one service, one transport and one login for the whole run. initTestCase
// generates a paper, starts the service on it, creates the NetManager through QML and fetches the
// token the later tests send. A test usually notes the log size, sends through send() or a
// manager, waits, and then checks both the signals seen here and the entries the service logged
// since. Folders written by the manager tests get a root of their own below dir_, so no test finds
// another's download.
class OutsideNet : public QObject {
  Q_OBJECT

 private:
  // Starts a request and records its signals in the returned Outcome. The handlers are connected
  // only after net_->send has returned, so this works because no signal is emitted inside that
  // call; transport checks this. The lambdas share ownership of the Outcome, so it stays valid
  // even if the test function returns early on a failed check.
  std::shared_ptr<Outcome> send(const QString& method, const QString& address, const QVariant& headers,
                                const QVariant& body, int timeout = 0) {
    NetReply* r = net_->send(method, address, headers, body, timeout);
    auto o = std::make_shared<Outcome>();
    o->reply = r;
    connect(r, &NetReply::errorChanged, this, [o] { o->events << "errorChanged"; });
    // Everything is copied out here because the reply is destroyed soon after its finished
    // handlers; a test reading it later would find only a null pointer.
    connect(r, &NetReply::finished, this, [o, r] {
      o->events << "finished";
      o->status = r->status();
      o->error = r->error();
      o->text = r->responseText();
      o->aliveAtFinished = true;
    });
    return o;
  }
  // Waits for finished, then for the reply to go: a second one would have shown by then.
  static void settle(const std::shared_ptr<Outcome>& o) {
    // A wait that gives up marks the test as failed but returns from settle only, so the caller
    // still runs on to its next check.
    QTRY_VERIFY_WITH_TIMEOUT(o->events.contains("finished"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(o->reply.isNull(), 60000);
  }
  // Every reply of the process handled and gone (the test hooks count them).
  static void quiet() { QTRY_COMPARE_WITH_TIMEOUT(TestHooks::instance()->openReplies(), 0, 60000); }
  // Log entries after index `from` whose path contains the text.
  QVariantList logged(int from, const QString& pathPart) {
    // The index comes from logSize() taken before the request: with 12 entries then, the search
    // starts at entry 12. The match is by substring, so the text passed must be one that other
    // requests of the same span don't contain.
    QVariantList out;
    const QVariantList all = ws_.log();
    for (int i = from; i < all.size(); ++i)
      if (all[i].toMap().value("path").toString().contains(pathPart)) out << all[i];
    return out;
  }
  int logSize() { return ws_.log().size(); }

  // Each call gives a manager with no handles yet, sharing only the transport and the header
  // function. The limit set here is 6000000 ms, which the scale of 0.01 turns into 60 s.
  std::unique_ptr<TempletManager> manager(const QString& root) {
    auto tm = std::make_unique<TempletManager>();
    tm->setPathModel(root);
    tm->setNetwork(net_);
    tm->setHeaderProvider(headerFn_);
    // Long enough for a loaded machine after the test scale of 0.01.
    tm->setTimeoutMs(6000000);
    return tm;
  }
  QString templetsPath() const { return "/templets/" + uuid_; }

  // Declared before headerFn_ on purpose or not, the order matters: members are destroyed in
  // reverse, so the script value goes before the engine it belongs to.
  QQmlEngine engine_;
  WebServiceControl ws_;
  QTemporaryDir dir_;
  QString gen_;
  QString uuid_;
  QString token_;
  // Created by the QML component in initTestCase and deleted by hand in cleanupTestCase, while the
  // engine and the service still exist.
  NetManager* net_ = nullptr;
  QJSValue headerFn_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The limits in the tests below are written for this scale, for example 100000 ms to mean 1 s.
    // With another value they would wait far too long or end too soon, so the run stops here.
    QCOMPARE(TestHooks::instance()->timeScale(), 0.01);
    // A paper of our own, so the downloaded folder can be compared with its source.
    pw::sheetgen::Options o;
    o.seed = 33;
    o.sheets = 0;
    o.pages = 2;
    pw::sheetgen::Truth truth;
    gen_ = dir_.path() + "/gen";
    // generate returns an error text, and an empty one means success; ws_.start below reports in
    // the same way.
    QCOMPARE(QString::fromStdString(pw::sheetgen::generate(o, gen_.toStdString(), &truth)), QString());
    uuid_ = QString::fromStdString(truth.Uuid);
    QVERIFY(!uuid_.isEmpty());
    QCOMPARE(ws_.start({"--paper", gen_ + "/template", "--paper-owner", "wang"}), QString());

    engine_.addImportPath(qEnvironmentVariable("PW_QML_DIR"));
    cadrel::ShellValues shell;
    // The service picks its address at start, so it has to be running before this line. The
    // NetManager is made after the shell values are set, and the apiBase check confirms that it
    // took the address from them.
    shell.appLocationUrl = ws_.url();
    QVERIFY(cadrel::setShellValues(&engine_, shell));
    QQmlComponent c(&engine_);
    c.setData("import qv.qmlcomponents 1.0\nNetManager {}\n", QUrl());
    // If the component can't be built, create() returns null, the cast passes that on, and the
    // next line prints the QML error.
    net_ = qobject_cast<NetManager*>(c.create());
    QVERIFY2(net_, qPrintable(c.errorString()));
    QCOMPARE(net_->apiBase(), ws_.url());

    // Logging in is a request of the transport as well.
    auto login = send("POST", "/authorizations", apiHeaders(QString()),
                      QVariantMap{{"json", QVariantMap{{"username", "wang"}, {"password", md5("Wang2024")}}}});
    settle(login);
    QCOMPARE(login->status, 201);
    token_ = QJsonDocument::fromJson(login->text.toUtf8()).object().value("access_token").toString();
    QVERIFY(!token_.isEmpty());
    // The header function below looks up the global name token each time it is called, not when it
    // is evaluated, so the property must exist before the first template request.
    engine_.globalObject().setProperty("token", token_);
    headerFn_ = engine_.evaluate(
        "(function () { return { 'Accept-Version': '1.0.0', 'User-Agent': 'qvcadrel/1.6.6',"
        " 'Authorization': 'Bearer ' + token } })");
    QVERIFY(headerFn_.isCallable());
  }

  // Runs after every test function and every data row, so a fault that was set but not used up
  // can't strike the next one.
  void cleanup() { QVERIFY(ws_.clearFaults()); }

  // The transport goes first, while the service it talks to is still running and the engine that
  // created it is alive.
  void cleanupTestCase() {
    delete net_;
    ws_.stop();
  }

  void transport_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("address");  // {base}: the service
    QTest::addColumn<QString>("auth");     // token, empty (login's "Bearer "), none
    QTest::addColumn<QString>("body");     // none, json, file, missing
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("loggedMethod");  // empty: nothing may reach the service

    // The two signal sequences a request may show: success gives finished alone, failure gives
    // errorChanged and then finished. No row expects an error without a closing finished.
    const QStringList ok{"finished"};
    const QStringList failed{"errorChanged", "finished"};
    QTest::newRow("relative") << "GET"
                              << "/user?probe=relative"
                              << "token"
                              << "none" << 200 << ok << "GET";
    QTest::newRow("absolute") << "GET"
                              << "{base}/user?probe=absolute"
                              << "token"
                              << "none" << 200 << ok << "GET";
    QTest::newRow("lower-case") << "get"
                                << "/user?probe=lower"
                                << "token"
                                << "none" << 200 << ok << "GET";
    QTest::newRow("json body") << "post"
                               << "/authorizations?probe=json"
                               << "empty"
                               << "json" << 201 << ok << "POST";
    QTest::newRow("file body") << "Post"
                               << "/authorizations?probe=file"
                               << "empty"
                               << "file" << 201 << ok << "POST";
    // The request fails on this side: status 0 and an empty logged method, meaning that the
    // service must not see even a request without a body.
    QTest::newRow("missing file") << "POST"
                                  << "/authorizations?probe=missing"
                                  << "empty"
                                  << "missing" << 0 << failed << "";
    // An HTTP error counts as a failure in the signals but keeps its status, unlike the refused
    // requests around it, which report 0.
    QTest::newRow("401 kept") << "GET"
                              << "/user?probe=401"
                              << "none"
                              << "none" << 401 << failed << "GET";
    QTest::newRow("ftp refused") << "GET"
                                 << "ftp://127.0.0.1:{port}/user?probe=ftp"
                                 << "token"
                                 << "none" << 0 << failed << "";
    QTest::newRow("file address refused") << "GET"
                                          << "file:///etc/hostname"
                                          << "token"
                                          << "none" << 0 << failed << "";
    QTest::newRow("unknown method") << "FETCH"
                                    << "/user?probe=fetch"
                                    << "token"
                                    << "none" << 0 << failed << "";
  }

  void transport() {
    QFETCH(QString, method);
    QFETCH(QString, address);
    QFETCH(QString, auth);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QStringList, events);
    QFETCH(QString, loggedMethod);

    // The placeholders are filled in here because the data rows name neither the address nor the
    // port, which are known only from the running service.
    address.replace("{base}", ws_.url()).replace("{port}", QString::number(ws_.port()));
    QVariantMap headers{{"Accept-Version", "1.0.0"}, {"User-Agent", "qvcadrel/1.6.6"}};
    if (auth == "token")
      headers.insert("Authorization", "Bearer " + token_);
    else if (auth == "empty")
      headers.insert("Authorization", "Bearer ");
    const QByteArray login =
        QJsonDocument(QJsonObject{{"username", "wang"}, {"password", md5("Wang2024")}}).toJson(QJsonDocument::Compact);
    QVariant payload;
    // The JSON is handed over as ready text, not as a map as in initTestCase, so the number of
    // bytes the service logs can be compared with login.size().
    if (body == "json") payload = QVariantMap{{"json", QString::fromUtf8(login)}};
    if (body == "file" || body == "missing") {
      // For "missing" only the path is formed, body-missing.json, and no such file is written.
      const QString path = dir_.path() + "/body-" + body + ".json";
      if (body == "file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(login);
      }
      payload = QVariantMap{{"file", path}};
    }

    const int before = logSize();
    auto o = send(method, address, headers, payload);
    QVERIFY(o->events.isEmpty());  // nothing comes inside send
    settle(o);
    QCOMPARE(o->events, events);
    QCOMPARE(o->status, status);
    QVERIFY(o->aliveAtFinished);
    // Both sides are truth values that must agree: in the 401 row the error is set and the list
    // has two signals, so false equals false.
    QCOMPARE(o->error == QNetworkReply::NoError, events == QStringList{"finished"});
    // Replies go once their finished handlers have run.
    QTRY_VERIFY_WITH_TIMEOUT(o->reply.isNull(), 10000);

    // Each probe text is unique to its row, "probe=relative" for instance, so the log search finds
    // that request alone. The file address has no probe and is searched by its own path.
    const QString probe = address.contains("probe=") ? address.mid(address.indexOf("probe=")) : "etc/hostname";
    const QVariantList seen = logged(before, probe);
    if (loggedMethod.isEmpty()) {
      QCOMPARE(seen.size(), 0);
      return;
    }
    QCOMPARE(seen.size(), 1);
    const QVariantMap e = seen[0].toMap();
    QCOMPARE(e.value("method").toString(), loggedMethod);
    QCOMPARE(e.value("status").toInt(), status);
    if (body == "json" || body == "file") QCOMPARE(e.value("bytes").toInt(), login.size());
    // The body of an error answer must still be readable in the finished handler, since callers
    // find the service's error code there.
    if (status == 401) QVERIFY2(o->text.contains("errcode"), qPrintable(o->text));
  }

  void onlyGivenHeaders() {
    const int before = logSize();
    QVariantMap headers = apiHeaders(token_);
    headers.insert("X-Probe", "1");
    auto a = send("GET", "/user?probe=headers", headers, QVariant());
    settle(a);
    QCOMPARE(a->status, 200);
    // Without credentials given, none are sent, though the last request had some.
    auto b = send("GET", "/user?probe=bare", QVariantMap{{"Accept-Version", "1.0.0"}}, QVariant());
    settle(b);
    // The answer is 400 here, while the "401 kept" row, also without credentials but with a
    // User-Agent given, gets 401.
    QCOMPARE(b->status, 400);

    // value(0) of an empty list is an invalid QVariant and becomes an empty name list, so a
    // request that was not logged fails the checks below instead of reading past the end.
    const QStringList withGiven = logged(before, "probe=headers").value(0).toMap().value("headers").toStringList();
    for (const QString& name : {"Accept-Version", "User-Agent", "Authorization", "X-Probe"})
      QVERIFY2(withGiven.contains(name, Qt::CaseInsensitive), qPrintable(withGiven.join(',')));
    const QStringList bare = logged(before, "probe=bare").value(0).toMap().value("headers").toStringList();
    // Needed before the loop: an empty list contains none of the names and would pass it without
    // proving anything.
    QVERIFY(!bare.isEmpty());
    for (const QString& name : {"Authorization", "Cookie", "X-Probe"})
      QVERIFY2(!bare.contains(name, Qt::CaseInsensitive), qPrintable(bare.join(',')));
  }

  void scaledTimeOut() {
    // 100 s scaled by 0.01 ends the request while the service holds it; unscaled, the answer
    // would come first, with a status.
    QVERIFY(ws_.addFault({{"method", "GET"}, {"path", "/user"}, {"hold", true}, {"times", 1}}) > 0);
    auto o = send("GET", "/user", apiHeaders(token_), QVariant(), 100000);
    settle(o);
    QCOMPARE(o->events, (QStringList{"errorChanged", "finished"}));
    QCOMPARE(o->error, int(QNetworkReply::TimeoutError));
    QCOMPARE(o->status, 0);
  }

  // The status line says 200, yet the body breaks off after 100 of 20000 bytes. The reply must end
  // as a failure, so that a caller never takes the fragment for the whole answer. Which error code
  // it carries is left open.
  void truncatedBody() {
    QVERIFY(ws_.addFault({{"method", "GET"},
                          {"path", "/user"},
                          {"status", 200},
                          {"body", QString(20000, 'x')},
                          {"truncate_after", 100},
                          {"times", 1}}) > 0);
    auto o = send("GET", "/user", apiHeaders(token_), QVariant());
    settle(o);
    QCOMPARE(o->events, (QStringList{"errorChanged", "finished"}));
    QVERIFY(o->error != int(QNetworkReply::NoError));
  }

  void disconnectSilences() {
    // The delay keeps the answer away until well after the disconnect below; otherwise finished
    // could come first.
    QVERIFY(ws_.addFault({{"method", "GET"}, {"path", "/user"}, {"delay_ms", 1500}, {"times", 1}}) > 0);
    auto o = send("GET", "/user", apiHeaders(token_), QVariant());
    QVERIFY(o->reply);
    o->reply->disconnect();
    // Gone, with its request aborted: nothing of it can show any more.
    QTRY_VERIFY_WITH_TIMEOUT(o->reply.isNull(), 10000);
    QCOMPARE(o->events, QStringList());

    // Silenced from its own errorChanged handler, a failed reply sends no finished.
    NetReply* r = net_->send("GET", "/user?probe=silence", QVariantMap(), QVariant());
    // r itself must not be used once the reply is gone; this guarded pointer tells when that
    // happens.
    QPointer<NetReply> alive(r);
    QStringList seen;
    connect(r, &NetReply::errorChanged, this, [&seen, r] {
      seen << "errorChanged";
      r->disconnect();
    });
    connect(r, &NetReply::finished, this, [&seen] { seen << "finished"; });
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{"errorChanged"}, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 30000);
    // Checked again after the reply has been destroyed, because a late finished could still have
    // arrived after the first comparison.
    QCOMPARE(seen, QStringList{"errorChanged"});
  }

  void writeToFileAndProgress() {
    auto list = send("GET", templetsPath(), apiHeaders(token_), QVariant());
    settle(list);
    QCOMPARE(list->status, 200);
    const QJsonObject first =
        QJsonDocument::fromJson(list->text.toUtf8()).object().value("files").toArray().at(0).toObject();
    const QString name = first.value("name").toString();
    NetReply* r = net_->send("GET", first.value("signed_url").toString(), QVariantMap(), QVariant());
    QList<qint64> progress;
    // wrote starts false and refused starts true, and one handler sets both. When the wait below
    // sees wrote turn true, refused already holds its final value.
    bool wrote = false, refused = true;
    const QString out = dir_.path() + "/written-" + name;
    connect(r, &NetReply::downloadProgress, this, [&progress](qint64 got, qint64) { progress << got; });
    // Writing happens inside the handler because the reply does not outlive it for long. The
    // second call aims at a folder that doesn't exist and must return false.
    connect(r, &NetReply::finished, this, [&, r] {
      wrote = r->writeToFile(out);
      refused = !r->writeToFile(dir_.path() + "/no/such/folder/x");
    });
    QTRY_VERIFY_WITH_TIMEOUT(wrote, 60000);
    QVERIFY(refused);
    QCOMPARE(readAll(out), readAll(gen_ + "/template/" + name));
    QVERIFY(!progress.isEmpty());
    // The last progress report has to reach the full size, 5000 for a file of 5000 bytes.
    QCOMPARE(progress.last(), qint64(readAll(out).size()));
  }

  // ---------------------------------------------------------------- template manager

  void templateFolderIsByteIdentical() {
    const QString root = dir_.path() + "/model1/";
    // Plants the remains of an interrupted download: a temporary folder holding a stray file. The
    // folder comparison below shows that stale.png did not slip into the result, and the listing
    // of root that the temporary folder is gone.
    QVERIFY(QDir().mkpath(root + uuid_ + "_tmp"));
    QFile stale(root + uuid_ + "_tmp/stale.png");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    auto tm = manager(root);
    const int before = logSize();
    TempletHandle* h = tm->get(uuid_);
    // The final path is known as soon as get returns, with its closing slash, although the folder
    // is complete only at finished.
    QCOMPARE(h->path(), root + uuid_ + "/");
    QVERIFY(!h->isFinished());
    QSignalSpy done(h, &TempletHandle::finished);
    QSignalSpy failed(h, &TempletHandle::error);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
    QCOMPARE(failed.count(), 0);
    QVERIFY(h->isFinished());
    QCOMPARE(folderFiles(h->path()), folderFiles(gen_ + "/template"));
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{uuid_});

    // The list request carries the API headers, the signed downloads none of them.
    const QVariantList list = logged(before, "/templets/");
    QCOMPARE(list.size(), 1);
    QVERIFY(list[0].toMap().value("headers").toStringList().contains("Authorization"));
    const QVariantList blobs = logged(before, "/blobs/");
    // One download for each file of the template, so nothing was fetched twice or left out.
    QCOMPARE(blobs.size(), folderFiles(gen_ + "/template").size());
    for (const QVariant& b : blobs) {
      const QStringList names = b.toMap().value("headers").toStringList();
      QVERIFY2(!names.contains("Authorization") && !names.contains("Accept-Version"), qPrintable(names.join(',')));
    }

    // A complete folder is used again without a request.
    const int again = logSize();
    TempletHandle* h2 = tm->get(uuid_);
    QVERIFY(h2->isFinished());
    // Waits for any request the second get might have started; without it the log check could run
    // too early and pass wrongly.
    quiet();
    QCOMPARE(logged(again, "/templets/").size(), 0);
    // Also by a manager that did not download it.
    auto other = manager(root);
    QVERIFY(other->get(uuid_)->isFinished());
  }

  // A second get for an id still being downloaded returns the running handle, so both callers hear
  // the same finished signal and the service is asked once.
  void twoCallersOneDownload() {
    const QString root = dir_.path() + "/model2/";
    auto tm = manager(root);
    const int before = logSize();
    TempletHandle* a = tm->get(uuid_);
    TempletHandle* b = tm->get(uuid_);
    QCOMPARE(a, b);
    QSignalSpy done(a, &TempletHandle::finished);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
    quiet();
    // The service logs a request once it has answered it: the last may come a moment later.
    const int files = folderFiles(gen_ + "/template").size();
    QTRY_VERIFY_WITH_TIMEOUT(logged(before, "/blobs/").size() >= files, 30000);
    QCOMPARE(logged(before, "/templets/").size(), 1);
    // The wait above accepts "at least" so that it can end; this exact comparison then catches
    // downloads beyond one per file.
    QCOMPARE(logged(before, "/blobs/").size(), files);
  }

  // An id becomes both a folder name below the root and part of the request address. With root
  // model3/, the id "../1" would lead to a folder 1 beside it, which refusedIds looks for.
  void refusedIds_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("parent") << "../1";
    QTest::newRow("slash") << "1/2";
    QTest::newRow("empty") << "";
    QTest::newRow("hex") << "12ab";
    QTest::newRow("too long") << QString(41, '1');
    QTest::newRow("blank") << "1 2";
  }
  void refusedIds() {
    QFETCH(QString, id);
    const QString root = dir_.path() + "/model3/";
    auto tm = manager(root);
    const int before = logSize();
    TempletHandle* h = tm->get(id);
    // The failure is queued: a caller connecting now still hears it.
    QSignalSpy failed(h, &TempletHandle::error);
    QSignalSpy done(h, &TempletHandle::finished);
    QVERIFY(!h->isFinished());
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(done.count(), 0);
    quiet();
    QCOMPARE(logged(before, "/templets").size(), 0);
    QVERIFY(!QFileInfo::exists(dir_.path() + "/1"));
    // The list is empty for an empty root as well as for one that was never created; either is
    // accepted.
    QVERIFY(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  }

  void badListings_data() {
    QTest::addColumn<QString>("fault");  // what the listing is changed into
    QTest::newRow("name outside the rule") << "name";
    QTest::newRow("name with a folder") << "folder";
    QTest::newRow("digest mismatch") << "digest";
    QTest::newRow("size mismatch") << "size";
    QTest::newRow("interrupted download") << "truncate";
    QTest::newRow("time-out") << "timeout";
    QTest::newRow("list error status") << "status";
  }
  // Takes a genuine listing, spoils only its last entry and has the service serve that once, or
  // else disturbs the list or blob request itself. Whatever the fault, the manager must report one
  // error, never finished, and leave its root empty.
  void badListings() {
    QFETCH(QString, fault);
    auto list = send("GET", templetsPath(), apiHeaders(token_), QVariant());
    settle(list);
    QCOMPARE(list->status, 200);
    QJsonObject listing = QJsonDocument::fromJson(list->text.toUtf8()).object();
    QJsonArray files = listing.value("files").toArray();
    QJsonObject last = files.last().toObject();
    bool listFault = true;
    if (fault == "name")
      last["name"] = "evil.sh";
    else if (fault == "folder")
      last["name"] = "../" + last["name"].toString();
    else if (fault == "digest")
      last["sha256"] = QString(64, 'a');
    else if (fault == "size")
      last["size"] = last["size"].toInt() + 1;
    else
      listFault = false;
    // toObject() and toArray() gave copies, so the changed entry has to be put back into the array
    // and the array into the listing, or the service would serve the original.
    files[files.size() - 1] = last;
    listing["files"] = files;

    if (listFault)
      QVERIFY(ws_.addFault({{"method", "GET"},
                            {"path", templetsPath()},
                            {"status", 200},
                            {"body", QString::fromUtf8(QJsonDocument(listing).toJson())},
                            {"times", 1}}) > 0);
    else if (fault == "truncate")
      QVERIFY(ws_.addFault(
                  {{"method", "GET"}, {"path", "/blobs/*"}, {"skip", 1}, {"truncate_after", 10}, {"times", 1}}) > 0);
    else if (fault == "timeout")
      QVERIFY(ws_.addFault({{"method", "GET"}, {"path", "/blobs/*"}, {"skip", 1}, {"hold", true}, {"times", 1}}) > 0);
    else
      QVERIFY(ws_.addFault(
                  {{"method", "GET"}, {"path", templetsPath()}, {"status", 503}, {"body", "{}"}, {"times", 1}}) > 0);

    // A root for each row, such as model-digest/, so that the check for an empty folder sees only
    // what this row left.
    const QString root = dir_.path() + "/model-" + fault + "/";
    auto tm = manager(root);
    if (fault == "timeout") tm->setTimeoutMs(100000);  // 1 s after the test scale
    TempletHandle* h = tm->get(uuid_);
    QSignalSpy failed(h, &TempletHandle::error);
    QSignalSpy done(h, &TempletHandle::finished);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
    QCOMPARE(done.count(), 0);
    QVERIFY(!h->isFinished());
    // Nothing is left behind: neither the folder nor its temporary one.
    QVERIFY(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(!QFileInfo::exists(dir_.path() + "/evil.sh"));

    // The next request starts afresh and succeeds (with the generous limit again: a whole
    // download within the shortened one depends on the machine's load).
    QVERIFY(ws_.clearFaults());
    tm->setTimeoutMs(6000000);
    TempletHandle* again = tm->get(uuid_);
    // A failed handle is not handed out again, unlike a running or finished one; otherwise one bad
    // download would block the id for good.
    QVERIFY(again != h);
    QSignalSpy ok(again, &TempletHandle::finished);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, 60000);
    QCOMPARE(folderFiles(again->path()), folderFiles(gen_ + "/template"));
  }

  void keyPreference() {
    // The stable addresses of signed_url; each listing adds fresh copies for the other key.
    auto list = send("GET", templetsPath(), apiHeaders(token_), QVariant());
    settle(list);
    // Only the paths are kept, since they are compared with the path field of the log, which has
    // no host.
    QSet<QString> plain;
    for (const QJsonValue& f : QJsonDocument::fromJson(list->text.toUtf8()).object().value("files").toArray())
      plain << QUrl(f.toObject().value("signed_url").toString()).path();

    ws_.process().setTempletKeys({"scan_zip_url"});
    const QString root = dir_.path() + "/model-keys/";
    auto tm = manager(root);
    tm->setSignedUrlKeys({"scan_zip_url", "signed_url"});
    const int before = logSize();
    TempletHandle* h = tm->get(uuid_);
    QSignalSpy done(h, &TempletHandle::finished);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
    QCOMPARE(folderFiles(h->path()), folderFiles(gen_ + "/template"));
    const QVariantList blobs = logged(before, "/blobs/");
    // Also guards the loop below, which would pass without checking anything if no download had
    // been logged.
    QCOMPARE(blobs.size(), plain.size());
    for (const QVariant& b : blobs)
      QVERIFY2(!plain.contains(b.toMap().value("path").toString()), "signed_url used before scan_zip_url");

    // A key the entries lack is passed over for the next one.
    const QString root2 = dir_.path() + "/model-keys2/";
    auto tm2 = manager(root2);
    tm2->setSignedUrlKeys({"no_such_key", "signed_url"});
    const int before2 = logSize();
    TempletHandle* h2 = tm2->get(uuid_);
    QSignalSpy done2(h2, &TempletHandle::finished);
    QTRY_COMPARE_WITH_TIMEOUT(done2.count(), 1, 60000);
    for (const QVariant& b : logged(before2, "/blobs/")) QVERIFY(plain.contains(b.toMap().value("path").toString()));
  }
};

// The moc file must be included after this, because the Q_OBJECT class is defined in a .cpp and
// not in a header.
QTEST_MAIN(OutsideNet)
#include "tst_outside_net.moc"
