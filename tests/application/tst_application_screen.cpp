// The real launcher in a real X server: a copied application folder whose Cadrel.ini points at
// the stand-in web service; the automation script grabs the login and password-reset windows
// and logs in as wang. The main window comes with its own plug-in work: until it is built the
// context stays at the hidden login window, which is all this test needs to see.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "launcher_run.h"
#include "webservice_qt.h"

namespace {

// Not blank: enough distinct colours for a window with text, fields and pictures.
int colours(const QImage& img) {
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) seen.insert(img.pixel(x, y));
  return seen.size();
}

}  // namespace

class ApplicationScreen : public QObject {
  Q_OBJECT

 private slots:
  void loginThroughTheLauncher() {
    pw::test::WebServiceControl ws;
    const QString err = ws.start();
    QVERIFY2(err.isEmpty(), qPrintable(err));

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = root.path() + QStringLiteral("/app");
    QVERIFY(QDir().mkpath(app));
    // Copies: the shell takes its folder from the resolved program path.
    QVERIFY(pw::test::copyExecutable(QStringLiteral(APP_BIN_DIR "/cadrel"), app + QStringLiteral("/cadrel")));
    QVERIFY(
        pw::test::copyExecutable(QStringLiteral(APP_BIN_DIR "/libCadrel.so"), app + QStringLiteral("/libCadrel.so")));
    QVERIFY(QFile::link(QStringLiteral(APP_BIN_DIR "/qml"), app + QStringLiteral("/qml")));
    QVERIFY(pw::test::writeCadrelIni(app, ws.url()));

    const QString shots = QStringLiteral(APP_SHOT_DIR);
    QVERIFY(QDir().mkpath(shots));
    QFile::remove(shots + QStringLiteral("/login.png"));
    QFile::remove(shots + QStringLiteral("/forget-password.png"));
    const QString scriptPath = root.path() + QStringLiteral("/automation.qml");
    const QString scriptErr = pw::test::writeAutomationScript(QStringLiteral(APP_TEST_DIR "/automation.qml.in"),
                                                              scriptPath, {{"@SHOT_DIR@", shots.toUtf8()}});
    QVERIFY2(scriptErr.isEmpty(), qPrintable(scriptErr));

    QProcess p;
    p.setProcessEnvironment(
        pw::test::automationEnvironment(scriptPath, 90, shots + QStringLiteral("/application-timeout.png")));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(app + QStringLiteral("/cadrel"), QStringList());
    QVERIFY(p.waitForStarted());
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 7);

    for (const char* name : {"login.png", "forget-password.png"}) {
      QImage img(shots + QLatin1Char('/') + QLatin1String(name));
      QVERIFY2(!img.isNull(), name);
      QVERIFY2(img.width() >= 300 && img.height() >= 400, name);
      QVERIFY2(colours(img) > 20, name);
    }

    QStringList seen;
    for (const QVariant& v : ws.log()) {
      const QVariantMap m = v.toMap();
      seen << m.value("method").toString() + ' ' + m.value("path").toString() + ' ' + m.value("status").toString();
    }
    QVERIFY2(seen.contains(QStringLiteral("POST /authorizations 201")), qPrintable(seen.join(", ")));
    QVERIFY2(seen.contains(QStringLiteral("GET /user 200")), qPrintable(seen.join(", ")));
  }
};

QTEST_MAIN(ApplicationScreen)
#include "tst_application_screen.moc"
