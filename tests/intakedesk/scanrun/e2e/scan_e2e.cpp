// End to end through the real desktop: a generated paper on the stand-in web service, its
// scanned sheets served by the stand-in TWAIN manager's picture-folder source, and the real
// launcher under an X server driven by an automation script: log in as wang, "扫  描",
// "试卷扫描", "开始". Feedbridge starts Pagewright, Pagewright starts driver, the template comes
// from the service, every sheet is recognised, shown, uploaded and submitted. The first picture
// upload is answered 500, so the chain posts that record again with its image_uuid.
//
// SCAN_E2E_SHEETS (default 6) and SCAN_E2E_SEED (default 36) shape the paper; SCAN_E2E_KEEP=DIR
// keeps the service's data (DIR/service), the paper with truth.json (DIR/paper) and the
// screenshots (DIR/screenshots).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <sqlite3.h>

#include "launcher_run.h"
#include "sheetgen.h"
#include "webservice_qt.h"

namespace {

// Not blank: more than a handful of colours and not one colour over nearly all of it.
QString blankness(const QString& path) {
  QImage img(path);
  if (img.isNull()) return QStringLiteral("cannot read ") + path;
  QHash<QRgb, int> counts;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) counts[img.pixel(x, y)] += 1;
  const int total = ((img.width() + 1) / 2) * ((img.height() + 1) / 2);
  int top = 0;
  for (int n : counts) top = std::max(top, n);
  if (img.width() < 200 || counts.size() < 16 || top > total * 97 / 100) return QStringLiteral("blank: ") + path;
  return QString();
}

int envInt(const char* name, int fallback) {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(name, &ok);
  return ok && v > 0 ? v : fallback;
}

// Rows of a query on the service's database, opened read-only through the library; every
// field as text. A database that cannot be read fails the test rather than giving no rows.
QList<QStringList> query(const QString& db, const QString& sql, const QStringList& args = {}) {
  QList<QStringList> rows;
  sqlite3* h = nullptr;
  const auto fail = [&](const char* what) {
    const QString why = QStringLiteral("%1 %2: %3")
                            .arg(QLatin1String(what), db, QString::fromUtf8(h ? sqlite3_errmsg(h) : "no memory"));
    QTest::qFail(qPrintable(why), __FILE__, __LINE__);
  };
  if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    fail("cannot open");
    sqlite3_close(h);
    return rows;
  }
  sqlite3_busy_timeout(h, 30000);
  sqlite3_stmt* st = nullptr;
  const QByteArray text = sql.toUtf8();
  if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) {
    fail("cannot query");
    sqlite3_close(h);
    return rows;
  }
  for (int i = 0; i < args.size(); ++i) {
    const QByteArray a = args[i].toUtf8();
    sqlite3_bind_text(st, i + 1, a.constData(), int(a.size()), SQLITE_TRANSIENT);
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    QStringList row;
    for (int c = 0; c < sqlite3_column_count(st); ++c)
      row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
    rows << row;
  }
  if (rc != SQLITE_DONE) fail("cannot read");
  sqlite3_finalize(st);
  sqlite3_close(h);
  return rows;
}

}  // namespace

class ScanEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void wholeRun() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int sheets = envInt("SCAN_E2E_SHEETS", 6);
    const int seed = envInt("SCAN_E2E_SEED", 36);

    // The paper: JPEG scans, mild skew and print scale.
    pw::sheetgen::Options o;
    o.seed = uint64_t(seed);
    o.sheets = sheets;
    o.pages = 2;
    o.judgeTypes = {1, 2, 5, 9};
    o.jpegScans = true;
    o.skew = {-0.6, 0.6};
    o.scaleX = {0.99, 1.01};
    o.scaleY = {0.99, 1.01};
    pw::sheetgen::Truth truth;
    const QString paper = dir.path() + QStringLiteral("/paper/");
    const std::string genError = pw::sheetgen::generate(o, paper.toStdString(), &truth);
    QVERIFY2(genError.empty(), genError.c_str());

    pw::test::WebServiceControl ws;
    const QString err = ws.start({QStringLiteral("--paper"), paper + QStringLiteral("template"),
                                  QStringLiteral("--paper-owner"), QStringLiteral("wang")});
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // The first picture (or result) upload fails once.
    QVERIFY(ws.addFault({{QStringLiteral("method"), QStringLiteral("PUT")},
                         {QStringLiteral("path"), QStringLiteral("/blobs/*")},
                         {QStringLiteral("times"), 1},
                         {QStringLiteral("status"), 500}}) >= 0);

    // The application folder as an installation has it (copies: programs find their folder by
    // their resolved path).
    const QString app = dir.path() + QStringLiteral("/app");
    QVERIFY(QDir().mkpath(app + QStringLiteral("/qml/qv/cadrel")));
    for (const char* f : {"cadrel", "libCadrel.so", "Pagewright", "driver", "libTWAINDSM.so"})
      QVERIFY2(pw::test::copyExecutable(QStringLiteral(SCAN_BIN_DIR "/") + QLatin1String(f),
                                        app + QLatin1Char('/') + QLatin1String(f)),
               f);
    const QString qml = QStringLiteral(SCAN_BIN_DIR "/qml/qv");
    QVERIFY(QFile::link(qml + QStringLiteral("/qmlcomponents"), app + QStringLiteral("/qml/qv/qmlcomponents")));
    for (const char* m : {"shared", "Controls", "Theme", "App", "application", "Intakedesk"})
      QVERIFY(QFile::link(qml + QStringLiteral("/cadrel/") + QLatin1String(m),
                          app + QStringLiteral("/qml/qv/cadrel/") + QLatin1String(m)));
    // The plug-in is copied: it finds nothing of its own beside it, but the shell resolves it.
    QVERIFY(QDir().mkpath(app + QStringLiteral("/qml/qv/cadrel/Feedbridge")));
    for (const char* f : {"qmldir", "libFeedbridge.so"})
      QVERIFY2(QFile::copy(qml + QStringLiteral("/cadrel/Feedbridge/") + QLatin1String(f),
                           app + QStringLiteral("/qml/qv/cadrel/Feedbridge/") + QLatin1String(f)),
               f);
    QVERIFY(QFile::link(QStringLiteral(SCAN_TEST_LENS), app + QStringLiteral("/qml/qv/cadrel/Sheetlens")));
    QVERIFY(pw::test::writeCadrelIni(app, ws.url()));

    // The scanner: the picture-folder source over the generated JPEG sides.
    const QString twain = dir.path() + QStringLiteral("/twain.json");
    {
      QJsonObject source{{QStringLiteral("productName"), QStringLiteral("Folder")},
                         {QStringLiteral("manufacturer"), QStringLiteral("Test Maker")},
                         {QStringLiteral("pages"), QString::fromStdString(truth.ScanFolder)}};
      QJsonObject cfg{{QStringLiteral("sources"), QJsonArray{source}}};
      QFile f(twain);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QJsonDocument(cfg).toJson());
    }

    const QString shots = QStringLiteral(SCAN_SHOT_DIR);
    QVERIFY(QDir().mkpath(shots));
    for (const char* f : {"scan-run.png", "scan-complete.png"})
      QFile::remove(shots + QLatin1Char('/') + QLatin1String(f));
    const QString scriptFile = dir.path() + QStringLiteral("/automation.qml");
    const QString scriptError =
        pw::test::writeAutomationScript(QStringLiteral(SCAN_AUTOMATION), scriptFile,
                                        {{"@SHOT_DIR@", shots.toUtf8()}, {"@SHEETS@", QByteArray::number(sheets)}});
    QVERIFY2(scriptError.isEmpty(), qPrintable(scriptError));

    QProcess p;
    QProcessEnvironment env =
        pw::test::automationEnvironment(scriptFile, 500, shots + QStringLiteral("/scan-e2e-timeout.png"));
    env.insert(
        QStringLiteral("CADREL_DIALOG_SCRIPT"),
        QStringLiteral("[{\"kind\":\"messageBox\",\"title\":\"请确认\",\"text\":\"成功上传所有试卷，是否立即保存？\","
                       "\"button\":\"Yes\"}]"));
    env.insert(QStringLiteral("PW_TWAIN_CONFIG"), twain);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardOutputFile(dir.path() + QStringLiteral("/cadrel.log"));
    p.start(app + QStringLiteral("/cadrel"), QStringList());
    QVERIFY2(p.waitForStarted(20000), qPrintable(p.errorString()));
    const bool ended = p.waitForFinished(540000);
    if (!ended) p.kill(), p.waitForFinished(5000);
    QFile logFile(dir.path() + QStringLiteral("/cadrel.log"));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    const QString tail = log.right(4000);

    if (qEnvironmentVariableIsSet("SCAN_E2E_KEEP")) {
      const QString keep = qEnvironmentVariable("SCAN_E2E_KEEP");
      QDir().mkpath(keep);
      QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), ws.dataDir(), keep + QStringLiteral("/service")});
      QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), paper, keep + QStringLiteral("/paper")});
      QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), shots, keep + QStringLiteral("/screenshots")});
    }

    QVERIFY2(ended, qPrintable(tail));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(tail));
    QVERIFY2(log.contains(QStringLiteral("STEP 3 picker 王芳")), qPrintable(tail));
    QVERIFY2(log.contains(QStringLiteral("STEP 4 counts %1 0").arg(sheets)), qPrintable(tail));
    QVERIFY2(log.contains(QStringLiteral("STEP 5 complete %1").arg(sheets)), qPrintable(tail));

    // The rows: every sheet's student number, each row normal.
    QStringList want, got;
    for (const auto& t : truth.Sheets) want << QString::fromStdString(t.StudentNumber);
    const int at = log.indexOf(QStringLiteral("STEP 4 rows "));
    QVERIFY(at >= 0);
    const QString rowsLine = log.mid(at + 12, log.indexOf(QLatin1Char('\n'), at) - at - 12);
    for (const QString& r : rowsLine.split(QLatin1Char(','))) {
      const QStringList f = r.split(QLatin1Char(':'));
      QVERIFY2(f.size() >= 3 && f[2] == QLatin1String("ok"), qPrintable(r));
      got << f[1];
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    QCOMPARE(got, want);

    // The service: one submitted sheet per generated sheet, with its student number, its result
    // JSON and every page picture (PNG) stored.
    const QString db = ws.dataDir() + QStringLiteral("/webservice.sqlite");
    const QString uuid = QString::fromStdString(truth.Uuid);
    const auto stored = query(db,
                              QStringLiteral("SELECT uuid, student_number, json_blob, submitted FROM sheets "
                                             "WHERE paper_uuid=?1 AND deleted=0"),
                              {uuid});
    QStringList numbers;
    for (const QStringList& s : stored) {
      QCOMPARE(s.size(), 4);
      QCOMPARE(s[3], QStringLiteral("1"));
      numbers << s[1];
      QCOMPARE(query(db, QStringLiteral("SELECT stored FROM blobs WHERE id=?1"), {s[2]}).value(0).value(0),
               QStringLiteral("1"));
      const auto pages = query(db, QStringLiteral("SELECT blob FROM sheet_pages WHERE sheet=?1"), {s[0]});
      QCOMPARE(pages.size(), 2);
      for (const QStringList& pg : pages) {
        QFile blob(ws.dataDir() + QStringLiteral("/blobs/") + pg[0]);
        QVERIFY2(blob.open(QIODevice::ReadOnly), qPrintable(blob.fileName()));
        QCOMPARE(blob.read(4), QByteArray("\x89PNG"));
      }
    }
    std::sort(numbers.begin(), numbers.end());
    QCOMPARE(numbers, want);

    // The request log: the re-post after the failed upload carried the first reply's image_uuid,
    // every status request was answered 204, and no signed upload carried a token.
    int reposts = 0, status = 0;
    for (const QVariant& v : ws.log()) {
      const QVariantMap e = v.toMap();
      const QString path = e.value(QStringLiteral("path")).toString();
      if (path == QLatin1String("/answerimage/full/url") && e.contains(QStringLiteral("image_uuid_sent")) &&
          !e.value(QStringLiteral("image_uuid_sent")).isNull())
        ++reposts;
      if (path == QLatin1String("/answerimage/full/status")) {
        ++status;
        QCOMPARE(e.value(QStringLiteral("status")).toInt(), 204);
      }
      if (path.startsWith(QLatin1String("/blobs/")) &&
          e.value(QStringLiteral("method")).toString() == QLatin1String("PUT"))
        for (const QVariant& h : e.value(QStringLiteral("headers")).toList())
          QVERIFY2(h.toString().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) != 0, qPrintable(path));
    }
    QCOMPARE(reposts, 1);
    QCOMPARE(status, 1);

    for (const char* f : {"scan-run.png", "scan-complete.png"}) {
      const QString why = blankness(shots + QLatin1Char('/') + QLatin1String(f));
      QVERIFY2(why.isEmpty(), qPrintable(why));
    }
  }
};

QTEST_GUILESS_MAIN(ScanEndToEnd)
#include "scan_e2e.moc"
