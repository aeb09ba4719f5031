// The shell as the user starts it: the real launcher and library copied into an application
// folder of each case's own, main.qml loaded against the probe Application and stub modules.

#include "appfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSharedMemory>
#include <QTest>
#include <QThread>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each case builds a fresh application folder, fills it with modules and settings files, runs the
// launcher as a child process and judges it from outside: exit code, standard error, the probe's
// JSON report and what is left on disk. Folder contents and environment must be in place before
// the start, since the child reads them as it comes up. The probe's mode decides how a run ends:
// "quit" ends with 0, "exit7" with 7, and "stay" runs until it is killed or the application itself
// quits. Slots with a _data partner run once per row, with inputs and expected values side by
// side. Cases share only the constants and small helpers here, so they do not depend on one
// another's order.
const QString kName = QStringLiteral("Quorvane智慧教育助手");
const QString kNameAlpha = QStringLiteral("Quorvane智慧教育助手(Alpha版)");
const QString kOrg = QStringLiteral("Quorvane网络");

QByteArray utf8(const QString& s) { return s.toUtf8(); }

// Uses lstat, so a link is judged itself and not its target. The mask 07777 drops the file type
// and keeps the permission bits with setuid, setgid and sticky. A path that cannot be read gives
// 0, which never equals the non-zero modes the cases expect, so a vanished file fails the
// comparison.
mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// chmod sets exactly these bits whatever the umask is, and follows links. The result is returned
// so that callers can stop a case whose preparation failed.
bool setMode(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// Keeps the last 3000 characters of standard error, where the reason for a failure usually stands.
// The error text goes in with the last arg call, so percent signs inside it are not taken for
// place markers.
QString describe(const RunResult& r) {
  return QStringLiteral("exit %1 (%2), stderr:\n%3")
      .arg(r.exitCode)
      .arg(r.exitStatus == QProcess::NormalExit ? "normal" : "crash")
      .arg(r.err.right(3000));
}

// Waits with a generous limit for a condition that another process makes true.
template <class F>
bool eventually(F condition, int timeoutMs = 30000) {
  // QElapsedTimer measures passed time, so the limit does not depend on the wall clock being left
  // alone.
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds returns at once and even a
  // limit of 0 gets one test. With the default limit and the 50 ms pause there are at most about
  // 600 tests.
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QThread::msleep(50);
  }
  return true;
}

}  // namespace

// Qt Test finds the cases through the meta-object: the private slots are the tests, and a slot
// named x_data fills the table for x before x runs. There is no init or cleanup slot; each case
// that starts the launcher owns its AppFolder as a local, whose destructor also runs when a failed
// check returns early.
class ShellTest : public QObject {
  Q_OBJECT
 private slots:
  void exportsOnlyStartCadrel();
  void launcherFailures();
  void exitCodeAndLinkedLauncher();

  void settings_data();
  void settings();
  void oemInfo_data();
  void oemInfo();

  void importOrder();
  void missingModule();
  void standardDialogsInChinese();

  void singleInstance();
  void foreignSegmentUnderTheSameKey();
  void runtimeFolderFallback();

  void purge_data();
  void purge();
  void purgeLinks();

  void updater_data();
  void updater();
  void updateFoundQuitsAndStartsTool();
  void quietStartWithoutTool();
};

// Inspects the built library itself, so no application folder is needed. Any further symbol in the
// dynamic table makes the list differ, which guards the library's hidden-by-default visibility.
void ShellTest::exportsOnlyStartCadrel() {
  QProcess nm;
  nm.start(QStringLiteral("nm"),
           {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(SHELL_BIN_DIR "/libCadrel.so")});
  // Also returns false when nm cannot be started, so a machine without the tool fails here and not
  // with a confusing empty list.
  QVERIFY(nm.waitForFinished(30000));
  QCOMPARE(nm.exitCode(), 0);
  QStringList names;
  // A line of nm reads like "0000000000001139 T StartCadrel"; section with index -1 takes the last
  // field, the name. The output ends in a newline, so the split leaves an empty last piece that
  // has to be skipped.
  for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n'))
    if (!line.trimmed().isEmpty()) names << line.section(QLatin1Char(' '), -1);
  QCOMPARE(names, QStringList{QStringLiteral("StartCadrel")});
}

// A missing library or entry point: one line on standard error and exit 3.
void ShellTest::launcherFailures() {
  {
    // No modules are written in either half: the launcher is expected to give up before any QML is
    // loaded.
    AppFolder f;
    QVERIFY(f.ok());
    QVERIFY(QFile::remove(f.app() + "/libCadrel.so"));
    const RunResult r = f.run();
    QVERIFY2(r.finished && r.exitStatus == QProcess::NormalExit, qPrintable(describe(r)));
    QCOMPARE(r.exitCode, 3);
    // After trimming, no newline left means one line at most; the next check rules out an empty
    // message, as it must name the library.
    QCOMPARE(r.err.trimmed().count('\n'), 0);
    QVERIFY(r.err.contains("libCadrel.so"));
  }
  {
    AppFolder f;
    QVERIFY(f.ok());
    QVERIFY(QFile::remove(f.app() + "/libCadrel.so"));
    // QFile::copy refuses to overwrite, so the real library has to be removed first. The
    // replacement loads, which moves the failure from opening the library to looking up the entry
    // point.
    QVERIFY(QFile::copy(QStringLiteral(SHELL_NOSTART_LIB), f.app() + "/libCadrel.so"));
    const RunResult r = f.run();
    QVERIFY2(r.finished, qPrintable(describe(r)));
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.err.trimmed().count('\n'), 0);
    // The message has to name the symbol here, which tells this failure apart from the one above
    // with the same exit code.
    QVERIFY(r.err.contains("StartCadrel"));
  }
}

// The launcher exits with StartCadrel's value, and its folder is its real one even when it is
// started through a link.
void ShellTest::exitCodeAndLinkedLauncher() {
  AppFolder f;
  QVERIFY(f.ok());
  // 7 differs from the exit codes the other cases expect (0, 1, 3 and 255), so it can only come
  // from the probe's own request.
  f.writeModules(QStringLiteral("exit7"));
  QDir().mkpath(f.root() + "/elsewhere");
  // The folder of the link holds neither library nor modules. A launcher that took the link's
  // folder for its own would find nothing to load.
  QVERIFY(QFile::link(f.app() + "/cadrel", f.root() + "/elsewhere/cadrel"));
  const RunResult r = f.run(f.root() + "/elsewhere/cadrel");
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 7);
  // f.app() is a canonical path, so plain string comparison works even if the temp folder is
  // itself reached through a link.
  QCOMPARE(r.probe.value("applicationDirPath").toString(), f.app());
}

// Each row gives the two file contents, then the values the probe must report. The addresses are
// resolved key by key: a non-empty value in oem.ini, else one in Cadrel.ini, else the built-in
// default. String literals are stored as QString, matching the columns.
void ShellTest::settings_data() {
  QTest::addColumn<QString>("oemIni");     // null: no file
  QTest::addColumn<QString>("cadrelIni");  // null: no file
  QTest::addColumn<QString>("api");
  QTest::addColumn<QString>("web");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("org");
  QTest::addColumn<bool>("alpha");
  QTest::addColumn<int>("proxy");
  QTest::addColumn<int>("selimg");

  const QString cadrel =
      QStringLiteral("[url]\napi=https://cadrel.example/api\ngotoWebUrl=https://cadrel.example/web\n");
  QTest::newRow("no files") << QString() << QString() << kDefaultApi << kDefaultWeb << kName << kOrg << false << 0 << 0;
  QTest::newRow("oem.ini wins") << "[url]\napi=https://oem.example/api\ngotoWebUrl=https://oem.example/web\n"
                                << cadrel << "https://oem.example/api"
                                << "https://oem.example/web" << kName << kOrg << false << 0 << 0;
  QTest::newRow("empty oem values fall back to Cadrel.ini")
      << "[url]\napi=\ngotoWebUrl=\n"
      << cadrel << "https://cadrel.example/api"
      << "https://cadrel.example/web" << kName << kOrg << false << 0 << 0;
  QTest::newRow("empty oem values, no Cadrel.ini")
      << "[url]\napi=\ngotoWebUrl=\n"
      << QString() << kDefaultApi << kDefaultWeb << kName << kOrg << false << 0 << 0;
  QTest::newRow("Cadrel.ini without the keys") << QString() << "[other]\nx=1\n"
                                               << kDefaultApi << kDefaultWeb << kName << kOrg << false << 0 << 0;
  // Only api is set, so the web address stays at its default while the "test." in the api address
  // switches both the flag and the default name.
  QTest::newRow("test. makes the alpha name")
      << QString() << "[url]\napi=https://test.cadrel.example/api\n"
      << "https://test.cadrel.example/api" << kDefaultWeb << kNameAlpha << kOrg << true << 0 << 0;
  QTest::newRow("test. anywhere, oem name kept")
      << "[app]\nname=Campus\norganiz=District\n[url]\napi=https://x.example/test.api\n"
      << QString() << "https://x.example/test.api" << kDefaultWeb << "Campus"
      << "District" << true << 0 << 0;
  // The search is case-sensitive, so an upper-case host leaves flag and name alone.
  QTest::newRow("TEST. is not the flag") << "[url]\napi=https://TEST.example/api\n"
                                         << QString() << "https://TEST.example/api" << kDefaultWeb << kName << kOrg
                                         << false << 0 << 0;
  // Has no column of its own: settings() compares the version with 1.6.6 in each row, and here
  // neither 9.9.9 nor 2.0 may get through.
  QTest::newRow("version fixed") << "[app]\nversion=9.9.9\n"
                                 << "[app]\nversion=2.0\n"
                                 << kDefaultApi << kDefaultWeb << kName << kOrg << false << 0 << 0;
  // These two numbers have a single source, unlike the addresses: net=3 and selimg=1 in oem.ini
  // still give 0 and 0.
  QTest::newRow("proxy and selimg only in oem.ini are ignored")
      << "[proxy]\nnet=3\n[scan]\nselimg=1\n"
      << QString() << kDefaultApi << kDefaultWeb << kName << kOrg << false << 0 << 0;
  QTest::newRow("proxy and selimg from Cadrel.ini") << QString() << "[proxy]\nnet=2\n[scan]\nselimg=1\n"
                                                    << kDefaultApi << kDefaultWeb << kName << kOrg << false << 2 << 1;
  // Text that is no number reads as 0, the same as a missing key.
  QTest::newRow("proxy not a number") << QString() << "[proxy]\nnet=abc\n"
                                      << kDefaultApi << kDefaultWeb << kName << kOrg << false << 0 << 0;
  QTest::newRow("Chinese name and organisation")
      << QStringLiteral("[app]\nname=阳光中学阅卷助手\norganiz=阳光教育\n") << QString() << kDefaultApi << kDefaultWeb
      << QStringLiteral("阳光中学阅卷助手") << QStringLiteral("阳光教育") << false << 0 << 0;
  // QSettings splits an unquoted INI value at commas into a string list, and a plain toString() on
  // such a list gives an empty string. The row holds the application to reading the name whole.
  QTest::newRow("name with a comma") << "[app]\nname=Campus, North\n"
                                     << QString() << kDefaultApi << kDefaultWeb << "Campus, North" << kOrg << false << 0
                                     << 0;
}

void ShellTest::settings() {
  QFETCH(QString, oemIni);
  QFETCH(QString, cadrelIni);
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("quit"));
  // Null and empty differ here: a null string leaves the file out, while an empty one would create
  // an empty file.
  if (!oemIni.isNull()) f.writeFile("oem.ini", utf8(oemIni));
  if (!cadrelIni.isNull()) f.writeFile("Cadrel.ini", utf8(cadrelIni));
  const RunResult r = f.run();
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 0);
  const QJsonObject& p = r.probe;
  QCOMPARE(p.value("applicationDirPath").toString(), f.app());
  // QTEST compares with the column of the given name in the current row, which is why those
  // columns are not fetched above.
  QTEST(p.value("appLocationUrl").toString(), "api");
  QTEST(p.value("appGotoWebUrl").toString(), "web");
  QTEST(p.value("name").toString(), "name");
  QTEST(p.value("organization").toString(), "org");
  QCOMPARE(p.value("version").toString(), QStringLiteral("1.6.6"));
  QTEST(p.value("isAppAlpha").toBool(), "alpha");
  // toBool() also gives false for a missing key or another type, so the type is checked
  // separately; otherwise the rows expecting false would pass without the value being there.
  QVERIFY(p.value("isAppAlpha").isBool());
  // The fallback -1 occurs in no row, so a missing or non-numeric entry cannot pass for the
  // expected 0.
  QTEST(p.value("myProxyNet").toInt(-1), "proxy");
  QTEST(p.value("myScanSelImage").toInt(-1), "selimg");
}

// Rows list only the keys that differ from the defaults, so an empty object means the ini changed
// nothing. Picture names are relative to app/images and come back as full paths.
void ShellTest::oemInfo_data() {
  QTest::addColumn<QString>("ini");          // images/oem.ini; null: no file
  QTest::addColumn<QStringList>("files");    // created below app/
  QTest::addColumn<QJsonObject>("changes");  // against the defaults; @ = app/images

  QTest::newRow("no file") << QString() << QStringList() << QJsonObject();
  QTest::newRow("pictures present") << "[img]\nlogo=logo.png\nbar=bar.png\ngo=sub/go.png\n"
                                    << QStringList{"images/logo.png", "images/bar.png", "images/sub/go.png"}
                                    << QJsonObject{{"main_logo", "@/logo.png"},
                                                   {"bar_img", "@/bar.png"},
                                                   {"go_img", "@/sub/go.png"}};
  // A picture that does not exist leaves its own key empty and does not affect the others: bar is
  // still reported.
  QTest::newRow("picture missing") << "[img]\nlogo=missing.png\nbar=bar.png\n"
                                   << QStringList{"images/bar.png"} << QJsonObject{{"bar_img", "@/bar.png"}};
  // Writing images/sub/x.png is what creates the folder "sub". It exists, but only a file counts
  // as a picture.
  QTest::newRow("picture names a folder") << "[img]\nlogo=sub\n" << QStringList{"images/sub/x.png"} << QJsonObject();
  // Three ways out of app/images: straight up, down and up again (sub/../../secret.png ends at
  // app/secret.png), and an absolute path. The target and the folder "sub" really exist, so the
  // empty results come from the location and not from a missing file.
  QTest::newRow("picture outside the images folder")
      << "[img]\nlogo=../secret.png\nbar=sub/../../secret.png\ngo=@APP@/secret.png\n"
      << QStringList{"secret.png", "images/sub/x.png"} << QJsonObject();
  QTest::newRow("banner_font_px 0") << "[text]\nbanner_font_px=0\n" << QStringList() << QJsonObject();
  QTest::newRow("banner_font_px 30") << "[text]\nbanner_font_px=30\n"
                                     << QStringList() << QJsonObject{{"banner_font_px", 30}};
  // Both texts read as 0, but only one shows as a change: banner_font_px is 0 by default, while
  // go_visible is 1 by default and drops to 0.
  QTest::newRow("banner_font_px abc, go_visible abc") << "[text]\nbanner_font_px=abc\n[img]\ngo_visible=abc\n"
                                                      << QStringList() << QJsonObject{{"go_visible", 0}};
  QTest::newRow("go_visible 0") << "[img]\ngo_visible=0\n" << QStringList() << QJsonObject{{"go_visible", 0}};
  QTest::newRow("Chinese banner and colours") << QStringLiteral(
                                                     "[text]\nbanner=唯因材施教　愿教学相长\nbanner_color=#825121\n"
                                                     "[style]\ntop_bar_color=#FFF486\ntop_text_color=#000\n")
                                              << QStringList()
                                              << QJsonObject{{"banner", QStringLiteral("唯因材施教　愿教学相长")},
                                                             {"banner_color", "#825121"},
                                                             {"top_bar_color", "#FFF486"},
                                                             {"top_text_color", "#000"}};
  QTest::newRow("banner with a comma") << "[text]\nbanner=Learn, then teach\n"
                                       << QStringList() << QJsonObject{{"banner", "Learn, then teach"}};
}

void ShellTest::oemInfo() {
  QFETCH(QString, ini);
  QFETCH(QStringList, files);
  QFETCH(QJsonObject, changes);
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("quit"));
  // The content is plain text, not image data: the expected paths depend on where a file lies, not
  // on what it holds.
  for (const QString& file : files) f.writeFile(file, "picture");
  // The application folder is known only at run time, so the row carries @APP@ and it is filled in
  // here, on a copy of the text.
  if (!ini.isNull()) f.writeFile("images/oem.ini", utf8(QString(ini).replace("@APP@", f.app())));
  const RunResult r = f.run();
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));

  QJsonObject expected{{"main_logo", ""},     {"bar_img", ""},       {"go_img", ""},
                       {"go_visible", 1},     {"banner", ""},        {"banner_color", ""},
                       {"banner_font_px", 0}, {"top_bar_color", ""}, {"top_text_color", ""}};
  // Lays the row's changes over the defaults. "@/logo.png" becomes the app folder followed by
  // /images/logo.png; numbers such as 30 pass through untouched.
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    QJsonValue v = it.value();
    if (v.isString()) v = v.toString().replace("@", f.app() + "/images");
    expected.insert(it.key(), v);
  }
  // Compares the whole object, so an extra key, a missing one or a number sent as a string fails
  // as well.
  QCOMPARE(r.probe.value("oem").toObject(), expected);
}

// The search order of the file import paths: app/qml, then app/../../../../qml, then
// app/../../qml; each removal reveals the next, and with none left the start fails.
void ShellTest::importOrder() {
  AppFolder f;
  QVERIFY(f.ok());
  // The stubs go only into app/qml and stay there throughout. What moves between the three roots
  // is the application module alone, told apart by its marker.
  f.writeStubs(f.app() + "/qml");
  f.writeProbe(f.app() + "/qml", "app", "quit");
  f.writeProbe(f.root() + "/qml", "up4", "quit");
  f.writeProbe(f.root() + "/a/b/qml", "up2", "quit");

  const QStringList order = {"app", "up4", "up2"};
  const QStringList folders = {f.app() + "/qml/qv/cadrel/application", f.root() + "/qml/qv/cadrel/application",
                               f.root() + "/a/b/qml/qv/cadrel/application"};
  // Round 0 finds all three and must take "app", round 1 finds two and must take "up4", round 2
  // has only "up2". The folder is removed after the check, so the next round sees one candidate
  // fewer.
  for (int i = 0; i < order.size(); ++i) {
    const RunResult r = f.run();
    QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
    QCOMPARE(r.probe.value("marker").toString(), order[i]);
    QVERIFY(QDir(folders[i]).removeRecursively());
  }
  const RunResult r = f.run();
  QVERIFY2(r.finished && !r.hasProbe, qPrintable(describe(r)));
  // An exit status keeps eight bits, so -1 arrives as 255.
  QCOMPARE(r.exitCode, 255);
}

// Qt's own texts of the standard dialogs (the file dialog, the Quick dialogs) come from the
// system's Chinese catalogues, as the application's own texts are Chinese.
void ShellTest::standardDialogsInChinese() {
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("quit"));
  const RunResult r = f.run();
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  // Qt's Chinese for "Look in:" and, below, "Cancel". Both depend on Qt's translation files being
  // installed on the machine that runs the test.
  QCOMPARE(r.probe.value("fileDialogText").toString(), QString::fromUtf8("查找范围："));
  QCOMPARE(r.probe.value("quickDialogText").toString(), QString::fromUtf8("取消"));
}

// A module main.qml imports is missing: -1 (255 from the launcher), nothing started.
void ShellTest::missingModule() {
  AppFolder f;
  QVERIFY(f.ok());
  // With "stay" a start that wrongly succeeded would not end by itself and would run into the time
  // limit, instead of looking like a regular exit.
  f.writeModules(QStringLiteral("stay"));
  // The probe module is left in place, so a report would show that the application had come up in
  // spite of the gap.
  QVERIFY(QDir(f.app() + "/qml/qv/cadrel/Sheetlens").removeRecursively());
  const RunResult r = f.run();
  QVERIFY2(r.finished && r.exitStatus == QProcess::NormalExit, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 255);
  QVERIFY(!r.hasProbe);
  QVERIFY2(r.err.contains("qv.cadrel.Sheetlens"), qPrintable(r.err));
}

void ShellTest::singleInstance() {
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("stay"));
  AppFolder other;  // another installation of the same user
  QVERIFY(other.ok());
  other.writeModules(QStringLiteral("stay"));
  // Sharing the runtime folder is what makes the two installations meet: the instance key lives
  // there and not in the application folder.
  other.env().insert("XDG_RUNTIME_DIR", f.runtime());

  RunResult first;
  auto p1 = f.start();
  // The probe's line proves that the first instance is up and holds the key. Starting the second
  // any earlier would be a race over which of them wins.
  QVERIFY2(AppFolder::waitForProbe(*p1, &first), qPrintable(describe(first)));

  // While the first runs, a second start returns 1 at once and loads nothing.
  for (AppFolder* where : {&f, &other}) {
    const RunResult r = where->run();
    QVERIFY2(r.finished, qPrintable(describe(r)));
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.hasProbe);
    QVERIFY2(r.err.trimmed().isEmpty(), qPrintable(r.err));  // silently
  }

  // Another runtime folder never meets this one.
  other.useRuntime(other.root() + "/runtime2");
  RunResult parallel;
  auto p2 = other.start();
  // The first instance is still running at this point, so success here shows that the two keys are
  // really separate.
  QVERIFY2(AppFolder::waitForProbe(*p2, &parallel), qPrintable(describe(parallel)));
  other.kill(*p2);

  // A killed instance leaves its segment behind; the next start still runs.
  p1->kill();
  // The process was killed directly and not through AppFolder::kill, which would free the segment
  // and leave nothing to test. Waiting makes sure the process is gone, and with it its attachment,
  // before the next start looks at the segment.
  QVERIFY(p1->waitForFinished(30000));
  RunResult next;
  auto p3 = f.start();
  QVERIFY2(AppFolder::waitForProbe(*p3, &next), qPrintable(describe(next)));
  f.kill(*p3);
}

// A live shared-memory segment of another program under the system key that the instance's key
// file would give (keys keep only 16 bits of a file's inode, so unrelated files share them) does
// not count as a running instance.
void ShellTest::foreignSegmentUnderTheSameKey() {
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("quit"));
  // Has to be the very name the launcher uses in its runtime folder, since the key is derived from
  // this file.
  const QByteArray keyFile =
      QFile::encodeName(f.runtime() + "/CADREL_SingleInstance_6A638739-03FF-47F1-92E4-FDD0499F1D04");
  QFile touch(QFile::decodeName(keyFile));
  // ftok reads the file's inode, so the file must exist before the key is computed.
  QVERIFY(touch.open(QIODevice::WriteOnly));
  touch.close();
  // The key is made of the low 16 bits of the inode, the low 8 bits of the device number and the
  // given letter: inodes 3 and 65539 on one device collide. The letter must match the one Qt
  // passes for its own System V keys.
  const key_t key = ::ftok(keyFile.constData(), 'Q');
  QVERIFY(key != -1);
  // IPC_EXCL makes the call fail if the key is already taken, so the segment is surely the test's
  // own and may be removed afterwards.
  const int id = ::shmget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  QVERIFY2(id >= 0, "the key is free before the test");
  // Staying attached keeps the segment's attach count above zero, which marks it as in use; one
  // without attachments would look like the remains of a dead process.
  void* held = ::shmat(id, nullptr, 0);
  QVERIFY(held != reinterpret_cast<void*>(-1));
  const RunResult r = f.run();
  ::shmdt(held);
  ::shmctl(id, IPC_RMID, nullptr);
  // Segment and attachment are released before these checks, because a failed QVERIFY leaves the
  // function at once and a System V segment outlives its process.
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 0);
}

// Without XDG_RUNTIME_DIR the key lives in a 0700 folder of the user in the temp folder; a
// folder of that name that others may write to is not trusted.
void ShellTest::runtimeFolderFallback() {
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("quit"));
  f.env().remove("XDG_RUNTIME_DIR");
  // The user's number is part of the name, so users sharing one temp folder get separate folders.
  const QString folder = f.tmp() + "/cadrel-runtime-" + QString::number(getuid());
  RunResult r = f.run();
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 0);
  QVERIFY(QFileInfo(folder).isDir());
  QCOMPARE(modeOf(folder), mode_t(0700));

  // The first run created the folder, so only its mode differs in the second. Refusal shows as
  // exit 1 with no probe report, the same code a second instance gives.
  QVERIFY(setMode(folder, 0777));
  r = f.run();
  QVERIFY2(r.finished, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 1);
  QVERIFY(!r.hasProbe);
  QVERIFY(setMode(folder, 0700));
}

// Only cadrel_1 and cadrel_del are up for deletion; neighbours such as keep.txt stay. The last
// column names folders as well as files, each as an entry of its own.
void ShellTest::purge_data() {
  QTest::addColumn<QStringList>("before");  // below the data location; trailing / = folder
  QTest::addColumn<QStringList>("readOnly");
  QTest::addColumn<QStringList>("after");  // every entry left, sorted

  QTest::newRow("nothing") << QStringList() << QStringList() << QStringList();
  QTest::newRow("cadrel_1 goes") << QStringList{"cadrel_1/db/a.db", "cadrel_1/scan_m/", "cadrel_1/.hidden", "keep.txt"}
                                 << QStringList() << QStringList{"keep.txt"};
  // A leftover cadrel_del is dealt with first and cadrel_1 then survives that run, so its two
  // folders and the file are all still listed.
  QTest::newRow("cadrel_del left over: deleted, cadrel_1 kept")
      << QStringList{"cadrel_del/old/x.png", "cadrel_1/tmp/y.json"} << QStringList()
      << QStringList{"cadrel_1", "cadrel_1/tmp", "cadrel_1/tmp/y.json"};
  // Removing an entry needs write permission on its folder, not on the entry, so "rodir" and
  // "deep" are the real obstacles: the deletion has to give itself write access before it can
  // empty them.
  QTest::newRow("read-only file and folder")
      << QStringList{"cadrel_1/ro.txt", "cadrel_1/rodir/inner.txt", "cadrel_1/rodir/deep/z"}
      << QStringList{"cadrel_1/ro.txt", "cadrel_1/rodir/inner.txt", "cadrel_1/rodir/deep", "cadrel_1/rodir"}
      << QStringList();
}

void ShellTest::purge() {
  QFETCH(QStringList, before);
  QFETCH(QStringList, readOnly);
  QFETCH(QStringList, after);
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("quit"));
  const QString data = f.defaultDataRoot();
  QVERIFY(QDir().mkpath(data));
  for (const QString& e : before) {
    if (e.endsWith('/'))
      QVERIFY(QDir().mkpath(data + "/" + e));
    else
      f.writeFile(data + "/" + e, "x");
  }
  // Set only after all files are written, as nothing could be created in a read-only folder.
  // Folders keep the x bit (0500) so that they can still be entered; files get 0400.
  for (const QString& e : readOnly) QVERIFY(setMode(data + "/" + e, QFileInfo(data + "/" + e).isDir() ? 0500 : 0400));

  const RunResult r = f.run();
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 0);

  // The deletion runs in the thread pool, which the application waits for as it ends.
  QStringList left;
  // Hidden and System are needed to see dot files and dangling links; without them a leftover of
  // that kind would go unnoticed.
  QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) left << QDir(data).relativeFilePath(it.next());
  // Directory order is unspecified, so the list is sorted to match the column.
  left.sort();
  QCOMPARE(left, after);
}

// Links inside the deleted folder, and a data root that is itself a link, go as links: their
// targets and the targets' modes stay.
void ShellTest::purgeLinks() {
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("quit"));
  const QString data = f.defaultDataRoot();
  const QString outside = f.root() + "/outside";
  f.writeFile(outside + "/dir/file.txt", "keep");
  f.writeFile(outside + "/file.txt", "keep");
  f.writeFile(outside + "/root/inner.txt", "keep");
  // The targets are made read-only on purpose: a deletion that followed a link would have to
  // change these modes to get on, and the comparisons below would show it.
  QVERIFY(setMode(outside + "/dir/file.txt", 0444));
  QVERIFY(setMode(outside + "/dir", 0555));
  QVERIFY(setMode(outside + "/file.txt", 0444));
  f.writeFile(data + "/cadrel_1/sub/x", "x");
  QVERIFY(QFile::link(outside + "/dir", data + "/cadrel_1/linkdir"));
  QVERIFY(QFile::link(outside + "/file.txt", data + "/cadrel_1/sub/linkfile"));
  // The target never exists. Tests that follow links call such an entry absent, yet it still keeps
  // its folder from being removed.
  QVERIFY(QFile::link(outside + "/gone", data + "/cadrel_1/dangling"));

  RunResult r = f.run();
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  QVERIFY(!QFileInfo(data + "/cadrel_1").exists());
  QVERIFY(!QFileInfo(data + "/cadrel_del").exists());
  QCOMPARE(AppFolder::readFile(outside + "/dir/file.txt"), QStringLiteral("keep"));
  QCOMPARE(modeOf(outside + "/dir"), mode_t(0555));
  QCOMPARE(modeOf(outside + "/dir/file.txt"), mode_t(0444));
  QCOMPARE(modeOf(outside + "/file.txt"), mode_t(0444));

  // Possible only because the first run removed the real cadrel_1. Now the folder to delete is
  // itself a link to one with content.
  QVERIFY(QFile::link(outside + "/root", data + "/cadrel_1"));
  r = f.run();
  QVERIFY2(r.finished && r.hasProbe, qPrintable(describe(r)));
  // Asks for the link itself; exists() would follow it and describe the target instead.
  QVERIFY(!QFileInfo(data + "/cadrel_1").isSymLink());
  QVERIFY(!QFileInfo(data + "/cadrel_del").isSymLink());
  QCOMPARE(AppFolder::readFile(outside + "/root/inner.txt"), QStringLiteral("keep"));
  // Gives the folder its write permission back so that the temporary root can be removed with its
  // content.
  QVERIFY(setMode(outside + "/dir", 0755));
}

// Update checks that find nothing or fail are only logged: the application runs on.
void ShellTest::updater_data() {
  QTest::addColumn<bool>("tool");
  QTest::addColumn<QString>("output");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<bool>("hasError");

  QTest::newRow("no updates") << true << "<updates/>" << 0 << false;
  // The list is well-formed and names an update, but the tool's exit code outweighs it: the check
  // counts as failed and no update is reported.
  QTest::newRow("exit 1") << true << "<updates><update name='a' version='1' size='1'/></updates>" << 1 << true;
  // The reverse case: the tool exits with 0, but its output breaks off inside a tag.
  QTest::newRow("bad XML") << true << "<updates><update" << 0 << true;
  // Exit code and error flag are placeholders here, as updater() returns before it looks at the
  // flag.
  QTest::newRow("no tool") << false << QString() << 0 << false;
}

// A normal start, where no maintenance tool is installed, writes nothing about updates; a tool
// that fails still says so without being asked.
void ShellTest::quietStartWithoutTool() {
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("stay"));
  RunResult r;
  auto p = f.start();
  QVERIFY(AppFolder::waitForProbe(*p, &r));
  f.kill(*p);
  // waitForProbe stops reading at the probe's line. What came later is still buffered in the
  // process object after the kill and is added here, so late messages are covered too.
  r.err += QString::fromUtf8(p->readAllStandardError());
  QVERIFY2(!r.err.contains("Has ") && !r.err.contains("maintenance tool"), qPrintable(r.err));

  AppFolder g;
  QVERIFY(g.ok());
  g.writeModules(QStringLiteral("stay"));
  g.installFakeTool();
  // Cut-off XML makes the check fail. No logging rule is set in this case, so the message has to
  // appear with the default settings.
  g.env().insert("FAKE_TOOL_OUTPUT", "<updates><update");
  RunResult e;
  auto q = g.start();
  QVERIFY2(AppFolder::waitForText(*q, &e, "Has errors: true"), qPrintable(describe(e)));
  QVERIFY2(e.err.contains("not an update list"), qPrintable(e.err));
  g.kill(*q);
}

void ShellTest::updater() {
  QFETCH(bool, tool);
  QFETCH(QString, output);
  QFETCH(int, exitCode);
  QFETCH(bool, hasError);
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("stay"));
  if (tool) f.installFakeTool();
  f.env().insert("FAKE_TOOL_OUTPUT", output);
  f.env().insert("FAKE_TOOL_EXIT", QString::number(exitCode));

  // The check's report is debug output: shown here on request.
  f.env().insert("QT_LOGGING_RULES", "cadrel.update.debug=true");

  RunResult r;
  auto p = f.start();
  if (!tool) {
    // No tool installed: no check at all, said only as debug output.
    QVERIFY2(AppFolder::waitForText(*p, &r, "No update check: no maintenance tool at"), qPrintable(describe(r)));
    QVERIFY(AppFolder::waitForProbe(*p, &r));
    QVERIFY2(!r.err.contains("Has errors"), qPrintable(r.err));
    f.kill(*p);
    return;
  }
  // The checks on "Has updates" and "Has errors" below look only at text already read, so they
  // rely on those lines coming before this one.
  QVERIFY2(AppFolder::waitForText(*p, &r, "Error string:"), qPrintable(describe(r)));
  QVERIFY(AppFolder::waitForProbe(*p, &r));
  // Holds for each row with a tool, including the one whose list names an update but whose tool
  // exits with 1.
  QVERIFY2(r.err.contains("Has updates: false"), qPrintable(r.err));
  QVERIFY2(r.err.contains(hasError ? "Has errors: true" : "Has errors: false"), qPrintable(r.err));
  // The check is over and handled; the application must still be running.
  QVERIFY2(!p->waitForFinished(1500), qPrintable(describe(r)));
  f.kill(*p);
  // One line only: the tool was asked for updates and was not started a second time as the
  // updater.
  if (tool) QCOMPARE(AppFolder::readFile(f.root() + "/tool.log"), QStringLiteral("--checkupdates\n"));
}

// An update found quits at once with 0, and the maintenance tool starts as the application
// exits.
void ShellTest::updateFoundQuitsAndStartsTool() {
  AppFolder f;
  QVERIFY(f.ok());
  // The probe does not quit by itself in this mode, so the exit with 0 must come from the update
  // that was found.
  f.writeModules(QStringLiteral("stay"));
  f.installFakeTool();
  f.env().insert("FAKE_TOOL_OUTPUT", "<updates><update name=\"cadrel\" version=\"1.7.0\" size=\"1234\"/></updates>");
  const RunResult r = f.run();
  QVERIFY2(r.finished && r.exitStatus == QProcess::NormalExit, qPrintable(describe(r)));
  QCOMPARE(r.exitCode, 0);
  QVERIFY2(r.err.contains("Has updates: true"), qPrintable(r.err));
  QVERIFY2(r.err.contains("cadrel 1.7.0 1234"), qPrintable(r.err));
  const QString log = f.root() + "/tool.log";
  // The tool outlives the launcher and may write its line after run() has returned, so the log is
  // polled. Two newlines mean that both lines are complete.
  QVERIFY(eventually([&] { return AppFolder::readFile(log).count('\n') >= 2; }));
  QCOMPARE(AppFolder::readFile(log), QStringLiteral("--checkupdates\n--updater skipPrompt=true\n"));
}

// The test process needs no display of its own, only a QCoreApplication; the launcher runs
// separately. The moc file below is included because the Q_OBJECT class is defined in this source
// and not in a header.
QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
