// The real launcher in a real X server with the automation hooks: login, navigation, the
// scanning picker, school switch and log-off against the stand-in web service, with
// screenshots of the main window and the scanning pages.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "launcher_run.h"
#include "screenshot_check.h"
#include "webservice_qt.h"

// The web service lives for the whole class, while the app folder belongs to wholeRoad alone. One
// launcher run goes through all the steps, and the checks afterwards read its log and its
// screenshots.
class ScanPagesProcess : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QString err = ws_.start();
    QVERIFY2(err.isEmpty(), qPrintable(err));
  }
  // Qt Test calls this after a failed wholeRoad too, so the service is stopped either way.
  void cleanupTestCase() { ws_.stop(); }

  void wholeRoad() {
    // Deleted on every way out of the method, including a failed check. The screenshots go to
    // SCAN_SHOT_DIR instead, so they are still there afterwards.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString app = dir.path() + QStringLiteral("/a/b/c/app");
    QVERIFY(QDir().mkpath(app + QStringLiteral("/qml/qv/cadrel")));
    // Copies, since the launcher takes its folder from its resolved path.
    for (const char* f : {"cadrel", "libCadrel.so"})
      QVERIFY2(pw::test::copyExecutable(QStringLiteral(SCAN_BIN_DIR "/") + QLatin1String(f),
                                        app + QLatin1Char('/') + QLatin1String(f)),
               f);
    const QString qml = QStringLiteral(SCAN_BIN_DIR "/qml/qv");
    QVERIFY(QFile::link(qml + QStringLiteral("/qmlcomponents"), app + QStringLiteral("/qml/qv/qmlcomponents")));
    // The app's own qml folder gets just the modules linked here, so a page that imports a further
    // one needs its name added to this list.
    for (const char* m : {"shared", "Controls", "Theme", "App", "application", "Formcraft", "Intakedesk", "Pressline"})
      QVERIFY(QFile::link(qml + QStringLiteral("/cadrel/") + QLatin1String(m),
                          app + QStringLiteral("/qml/qv/cadrel/") + QLatin1String(m)));
    // The review module's home page is still to come: the test-only one stands in.
    QVERIFY(QFile::link(QStringLiteral(SCAN_TEST_LENS), app + QStringLiteral("/qml/qv/cadrel/Sheetlens")));
    QVERIFY(pw::test::writeCadrelIni(app, ws_.url()));

    const QString shots = QStringLiteral(SCAN_SHOT_DIR);
    QVERIFY(QDir().mkpath(shots));
    // Old pictures go first, so that the blankness check at the end can only judge those of this
    // run.
    for (const char* f : {"mainwindow.png", "scan-choice.png", "scan-picker.png"})
      QFile::remove(shots + QLatin1Char('/') + QLatin1String(f));
    const QString scriptFile = dir.path() + QStringLiteral("/automation.qml");
    const QString scriptError =
        pw::test::writeAutomationScript(QStringLiteral(SCAN_AUTOMATION), scriptFile, {{"@SHOT_DIR@", shots.toUtf8()}});
    QVERIFY2(scriptError.isEmpty(), qPrintable(scriptError));

    // The log is examined only after this call returns, so the checks below show that a step was
    // reached, not in which order the steps came.
    const pw::test::LauncherRun run = pw::test::runLauncher(
        app + QStringLiteral("/cadrel"),
        pw::test::automationEnvironment(scriptFile, 150, shots + QStringLiteral("/scanpages-timeout.png")), 170000);
    QVERIFY2(run.startError.isEmpty(), qPrintable(run.startError));
    const QString& log = run.log;
    auto has = [&](const QString& text) { return log.contains(text); };
    QVERIFY2(run.ended, qPrintable(log.right(3000)));
    QVERIFY2(run.cleanExit, qPrintable(log.right(3000)));
    // The texts are compared exactly, including the two blanks inside each navigation name and
    // between school and account.
    QVERIFY2(has(QStringLiteral("STEP 1 navigation 0:制  作,1:扫  描,2:阅  卷,3:打  印")), qPrintable(log.right(3000)));
    QVERIFY2(has(QStringLiteral("STEP 1 label 北城第一中学  王芳的账户")), qPrintable(log.right(3000)));
    QVERIFY2(has(QStringLiteral("STEP 4 picker 王芳")), qPrintable(log.right(3000)));
    QVERIFY2(has(QStringLiteral("STEP 5 menu 东湖实验学校")), qPrintable(log.right(3000)));
    // Against the label of step 1 only the school has changed; the account part must stay the same
    // after the switch.
    QVERIFY2(has(QStringLiteral("STEP 6 label 东湖实验学校  王芳的账户")), qPrintable(log.right(3000)));
    QVERIFY2(has(QStringLiteral("STEP 8 login window wang")), qPrintable(log.right(3000)));
    // A step line in the log does not show that anything was drawn, so each picture is checked by
    // itself; a non-empty answer is the reason it was refused.
    for (const char* f : {"mainwindow.png", "scan-choice.png", "scan-picker.png"}) {
      const QString why = pw::test::blankness(shots + QLatin1Char('/') + QLatin1String(f));
      QVERIFY2(why.isEmpty(), qPrintable(why));
    }
  }

 private:
  pw::test::WebServiceControl ws_;
};

// No GUI application is needed in this process, since the windows belong to the launcher and the
// test only reads image files.
QTEST_GUILESS_MAIN(ScanPagesProcess)
#include "tst_scanpages_process.moc"
