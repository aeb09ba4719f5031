// The file helpers, the data location and the test hooks: on (with an automation script and
// its watchdog) and off. Which cases a run takes depends on its environment (see
// CMakeLists.txt); a case whose environment is not given is skipped.
#include "components.h"
#include "testhooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

bool hooksWanted() { return qgetenv("CADREL_TEST_HOOKS") == "1"; }

// Runs an event loop until quit() of the hooks ends it (or the guard does, with -1).
int runLoop(int guardMs) {
  QEventLoop loop;
  QTimer::singleShot(guardMs, &loop, [&loop] { loop.exit(-1); });
  return loop.exec();
}

}  // namespace

class OutsideLocal : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("应用名"));
    QCoreApplication::setOrganizationName(QStringLiteral("机构"));
    QVERIFY(dir_.isValid());
  }

  void helperFiles() {
    const QString d = dir_.path();
    // FileExists and ReadTextFile, UTF-8 both ways.
    write(d + "/a.txt", QStringLiteral("中文 text\n").toUtf8());
    QVERIFY(Helper::FileExists(d + "/a.txt"));
    QVERIFY(!Helper::FileExists(d + "/none.txt"));
    QVERIFY(!Helper::FileExists(QString()));
    QCOMPARE(Helper::ReadTextFile(d + "/a.txt"), QStringLiteral("中文 text\n"));
    QCOMPARE(Helper::ReadTextFile(d + "/none.txt"), QString());

    // EnsureDirectoryExists: parents too, each new one 0700; an existing one is fine.
    const QString deep = d + "/x/y/z";
    QVERIFY(Helper::EnsureDirectoryExists(deep));
    QVERIFY(QFileInfo(deep).isDir());
    const auto others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString& p : {d + "/x", d + "/x/y", deep}) {
      QCOMPARE(QFileInfo(p).permissions() & others, QFile::Permissions());
      QCOMPARE(QFileInfo(p).permissions() & owner, owner);
    }
    QVERIFY(Helper::EnsureDirectoryExists(deep + "/"));
    QVERIFY(!Helper::EnsureDirectoryExists(d + "/a.txt/sub"));  // a file stands in the way
    QVERIFY(!Helper::EnsureDirectoryExists(QString()));

    // renameFile replaces an existing target; a missing source fails and changes nothing.
    write(d + "/from", "new");
    write(d + "/to", "old");
    QVERIFY(Helper::renameFile(d + "/from", d + "/to"));
    QCOMPARE(readAll(d + "/to"), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(d + "/from"));
    QVERIFY(!Helper::renameFile(d + "/from", d + "/to"));
    QCOMPARE(readAll(d + "/to"), QByteArray("new"));

    // copyFile overwrites and keeps the source.
    write(d + "/c1", QByteArray(300000, 'q'));
    write(d + "/c2", "short");
    QVERIFY(Helper::copyFile(d + "/c1", d + "/c2"));
    QCOMPARE(readAll(d + "/c2"), QByteArray(300000, 'q'));
    QCOMPARE(readAll(d + "/c1"), QByteArray(300000, 'q'));
    QVERIFY(!Helper::copyFile(d + "/none", d + "/c3"));
    QVERIFY(!QFileInfo::exists(d + "/c3"));

    // Addresses through QUrl: blanks and non-ASCII survive the round trip.
    const QString odd = d + "/名 字#1.png";
    const QString url = Helper::fileUrl(odd);
    QVERIFY(url.startsWith("file:///"));
    QCOMPARE(Helper::toLocalFile(QUrl(url)), odd);
  }

  void writeTextFile() {
    const QString d = dir_.path();
    QVERIFY(Utility::WriteTextFile(QStringLiteral("学号,姓名\n1,张伟\n"), d + "/out.csv"));
    QCOMPARE(readAll(d + "/out.csv"), QStringLiteral("学号,姓名\n1,张伟\n").toUtf8());
    // Replacing leaves no temporary file beside it.
    QVERIFY(Utility::WriteTextFile(QStringLiteral("2"), d + "/out.csv"));
    QCOMPARE(readAll(d + "/out.csv"), QByteArray("2"));
    QVERIFY(!Utility::WriteTextFile(QStringLiteral("x"), d + "/no/such/folder/out.csv"));
    const QStringList names = QDir(d).entryList(QDir::Files);
    for (const QString& n : names) QVERIFY2(!n.startsWith("out.csv."), qPrintable(n));
  }

  void dataLocationIsTheShellsOne() {
    const QString want = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QCOMPARE(SystemEnvironment::appDataPath(), want);
    QVERIFY(!SystemEnvironment::appDataPath().endsWith('/'));
    QVERIFY(want.contains(QStringLiteral("应用名")));
  }

  void hooksOn() {
    if (!hooksWanted()) QSKIP("needs CADREL_TEST_HOOKS=1");
    TestHooks* h = TestHooks::instance();
    QVERIFY(h->enabled());
    QCOMPARE(h->timeScale(), 0.5);
    QCOMPARE(h->scaled(1000), 500);
    QCOMPARE(h->scaled(0), 0);
    QVERIFY(Utility::Is32Bit_OS());
    // The script of the environment answers first, then what tests queue.
    QVERIFY(h->queueDialogAnswer({{"text", "退出"}, {"button", "No"}}));
    QCOMPARE(h->takeDialogAnswer("messageBox", "提示", "确实要退出?").toMap().value("button"), QVariant("Yes"));
    QCOMPARE(h->takeDialogAnswer("messageBox", "提示", "确实要退出?").toMap().value("button"), QVariant("No"));
    QVERIFY(h->takeDialogAnswer("messageBox", "提示", "确实要退出?").isNull());
  }

  void automation() {
    if (!hooksWanted() || qEnvironmentVariableIsEmpty("CADREL_AUTOMATION")) QSKIP("needs hooks and CADREL_AUTOMATION");
    QQmlApplicationEngine engine;
    engine.addImportPath(qEnvironmentVariable("PW_QML_DIR"));
    const QString shot = dir_.path() + "/probe.png";
    engine.rootContext()->setContextProperty("automationShot", shot);
    engine.load(QUrl::fromLocalFile(QStringLiteral(OUTSIDE_TEST_DIR "/probe.qml")));
    QCOMPARE(engine.rootObjects().size(), 1);
    QObject* win = engine.rootObjects().first();
    QCOMPARE(runLoop(60000), 7);
    QCOMPARE(win->property("clicks").toInt(), 1);
    const QImage img(shot);
    QCOMPARE(img.size(), QSize(100, 60));
    QCOMPARE(QColor(img.pixel(50, 30)), QColor("#ff0000"));
  }

  void watchdog() {
    if (!hooksWanted() || qEnvironmentVariableIsEmpty("CADREL_AUTOMATION_TIMEOUT"))
      QSKIP("needs hooks and CADREL_AUTOMATION_TIMEOUT");
    QQmlApplicationEngine engine;
    engine.addImportPath(qEnvironmentVariable("PW_QML_DIR"));
    engine.rootContext()->setContextProperty("automationShot", QString());
    engine.load(QUrl::fromLocalFile(QStringLiteral(OUTSIDE_TEST_DIR "/probe.qml")));
    QCOMPARE(engine.rootObjects().size(), 1);
    QCOMPARE(runLoop(60000), 3);
    const QImage img(qEnvironmentVariable("CADREL_AUTOMATION_SHOT"));
    QVERIFY(!img.isNull());
    QCOMPARE(img.size(), QSize(200, 120));
  }

  void inertWithoutHooks() {
    if (hooksWanted()) QSKIP("needs a run without CADREL_TEST_HOOKS");
    // Every other variable of the hooks is set for this run, and none may act.
    QVERIFY(!qEnvironmentVariableIsEmpty("CADREL_TIME_SCALE"));
    TestHooks* h = TestHooks::instance();
    QVERIFY(!h->enabled());
    QCOMPARE(h->timeScale(), 1.0);
    QCOMPARE(h->scaled(1000), 1000);
    QCOMPARE(Utility::Is32Bit_OS(), QSysInfo::WordSize == 32);
    QVERIFY(!h->queueDialogAnswer({{"text", ".*"}, {"button", "Yes"}}));
    QVERIFY(h->takeDialogAnswer("messageBox", "提示", "确实要退出?").isNull());
    QCOMPARE(h->logDialog("messageBox", "t", "x", QVariant()), -1);
    QVERIFY(h->dialogLog().isEmpty());
    QVERIFY(h->findItem("probe") == nullptr);

    // No automation script runs: the probe window stays unclicked and nothing quits.
    QQmlApplicationEngine engine;
    engine.addImportPath(qEnvironmentVariable("PW_QML_DIR"));
    engine.rootContext()->setContextProperty("automationShot", dir_.path() + "/never.png");
    engine.load(QUrl::fromLocalFile(QStringLiteral(OUTSIDE_TEST_DIR "/probe.qml")));
    QCOMPARE(engine.rootObjects().size(), 1);
    QCOMPARE(runLoop(1500), -1);
    QCOMPARE(engine.rootObjects().first()->property("clicks").toInt(), 0);
    QVERIFY(!QFileInfo::exists(dir_.path() + "/never.png"));
  }

 private:
  QTemporaryDir dir_;
};

QTEST_MAIN(OutsideLocal)
#include "tst_outside_local.moc"
