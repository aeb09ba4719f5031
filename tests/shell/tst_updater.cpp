// The updater kit stand-in against the fake maintenance tool: the check's outcomes, one
// checkUpdatesDone per check, always from the event loop of the GUI thread.

#include "updater.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using QtAutoUpdater::Updater;

// The fake tool is set up through the environment of the test process itself, so each test calls
// configure() before it starts a check. Each test also builds its own Updater, while the copy of
// the tool is shared.
class UpdaterTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void check_data();
  void check();
  void secondCheckWhileRunning();
  void newCheckClearsOldResult();

 private:
  // Runs one check with the fake tool configured by `env`; returns the signal's arguments.
  void runCheck(Updater& updater, QList<QVariant>* args, int* emissions, bool* onGuiThread, bool* synchronous);
  void configure(const QMap<QString, QString>& env);

  QTemporaryDir dir_;
  QString tool_;
};

// Qt Test runs this once before the tests. The copy gets its read and execute rights here, so the
// checks do not depend on the mode of the built file.
void UpdaterTest::initTestCase() {
  QVERIFY(dir_.isValid());
  tool_ = dir_.path() + "/maintenancetool";
  QVERIFY(QFile::copy(QStringLiteral(SHELL_FAKE_TOOL), tool_));
  QVERIFY(QFile::setPermissions(tool_, QFile::ReadOwner | QFile::ExeOwner));
}

// Clears all five variables before setting the given ones, so that FAKE_TOOL_EXIT=1 of one row
// does not fail the next. A new FAKE_TOOL_ variable has to join this list, or its value stays set
// for later tests.
void UpdaterTest::configure(const QMap<QString, QString>& env) {
  for (const char* name : {"FAKE_TOOL_OUTPUT", "FAKE_TOOL_EXIT", "FAKE_TOOL_CRASH", "FAKE_TOOL_HANG", "FAKE_TOOL_LOG"})
    qunsetenv(name);
  for (auto it = env.begin(); it != env.end(); ++it) qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
}

void UpdaterTest::runCheck(Updater& updater, QList<QVariant>* args, int* emissions, bool* onGuiThread,
                           bool* synchronous) {
  *emissions = 0;
  *onGuiThread = true;
  // The direct connection runs the lambda in whichever thread emits the signal, so currentThread()
  // tells where it came from. A queued or automatic connection would move the call to this
  // object's thread and hide a wrong one.
  auto connection = connect(
      &updater, &Updater::checkUpdatesDone, this,
      [&](bool hasUpdates, bool hasError) {
        // Counting goes on after the first signal, and one emission from another thread leaves
        // onGuiThread false for good.
        ++*emissions;
        *onGuiThread = *onGuiThread && QThread::currentThread() == thread();
        *args = {hasUpdates, hasError};
      },
      Qt::DirectConnection);
  // The count is read straight after this call, before the event loop runs again, so a count above
  // zero means that the signal was emitted inside checkForUpdates().
  const bool started = updater.checkForUpdates();
  *synchronous = *emissions != 0;
  // Spins the event loop until the first answer. A check that did not start is not waited for.
  if (started) QTRY_VERIFY_WITH_TIMEOUT(*emissions > 0, 60000);
  // Nothing more may follow: late process notices are not a second answer. They are posted by the
  // time of the first answer (the process is cut off from the updater then), so one pass of the
  // event loop hands them over.
  QTest::qWait(0);
  // The lambda writes through the caller's pointers, so it is cut off before they can go away.
  disconnect(connection);
}

void UpdaterTest::check_data() {
  QTest::addColumn<QString>("tool");  // empty: the fake tool
  QTest::addColumn<QString>("output");
  QTest::addColumn<QString>("extra");  // KEY=VALUE for the fake tool
  QTest::addColumn<int>("timeoutMs");
  QTest::addColumn<bool>("hasUpdates");
  QTest::addColumn<bool>("hasError");
  QTest::addColumn<QString>("updates");  // name/version/size;...
  QTest::addColumn<QString>("errorPart");

  const int normal = Updater::kDefaultTimeoutMs;
  // Covers both quote styles, a self-closed and a separately closed element, and a size of 0.
  // check() joins the entries in list order, so the expected text is cadrel/1.7.0/1234;models/2/0.
  QTest::newRow("two updates")
      << QString()
      << "<?xml version=\"1.0\"?>\n<updates>\n  <update name=\"cadrel\" version=\"1.7.0\" "
         "size=\"1234\"/>\n  <update name='models' version='2' size='0'></update>\n</updates>\n"
      << QString() << normal << true << false << "cadrel/1.7.0/1234;models/2/0" << QString();
  // An empty list is a successful answer without updates, unlike the empty output below, which is
  // an error.
  QTest::newRow("no updates") << QString() << "<updates/>" << QString() << normal << false << false << QString()
                              << QString();
  // The list itself is valid, so only the exit code can turn this into an error, and no update may
  // be listed.
  QTest::newRow("exit code 1") << QString() << "<updates><update name='a' version='1' size='1'/></updates>"
                               << "FAKE_TOOL_EXIT=1" << normal << false << true << QString() << "exit code 1";
  QTest::newRow("empty output") << QString() << QString() << QString() << normal << false << true << QString()
                                << "not an update list";
  QTest::newRow("unfinished XML") << QString() << "<updates><update" << QString() << normal << false << true
                                  << QString() << "not an update list";
  QTest::newRow("other document") << QString() << "<html/>" << QString() << normal << false << true << QString()
                                  << "<html>";
  QTest::newRow("other element") << QString() << "<updates><patch/></updates>" << QString() << normal << false << true
                                 << QString() << "<patch>";
  QTest::newRow("update without size") << QString() << "<updates><update name='a' version='1'/></updates>" << QString()
                                       << normal << false << true << QString() << "needs a name";
  QTest::newRow("version not a version") << QString() << "<updates><update name='a' version='1.x' size='3'/></updates>"
                                         << QString() << normal << false << true << QString() << "needs a name";
  QTest::newRow("text after the list") << QString() << "<updates/>trailing" << QString() << normal << false << true
                                       << QString() << "not an update list";
  // check() wants exactly one signal here too, and not from inside the call, although no process
  // ever runs.
  QTest::newRow("no tool") << "/nonexistent/maintenancetool" << QString() << QString() << normal << false << true
                           << QString() << "could not be started";
  // The output would pass as an empty list, so the error has to come from the way the process
  // ended.
  QTest::newRow("crash") << QString() << "<updates/>"
                         << "FAKE_TOOL_CRASH=1" << normal << false << true << QString() << "crashed";
  // The tool hangs, so the short limit of 300 ms ends the check; with the normal limit the row
  // would only take longer.
  QTest::newRow("no answer in time") << QString() << QString() << "FAKE_TOOL_HANG=1" << 300 << false << true
                                     << QString() << "did not answer";
}

void UpdaterTest::check() {
  QFETCH(QString, tool);
  QFETCH(QString, output);
  QFETCH(QString, extra);
  QFETCH(int, timeoutMs);
  QFETCH(QString, errorPart);

  QMap<QString, QString> env{{"FAKE_TOOL_OUTPUT", output}, {"FAKE_TOOL_LOG", dir_.path() + "/tool.log"}};
  // Splits at the first equals sign: FAKE_TOOL_EXIT=1 gives the key FAKE_TOOL_EXIT and the value
  // 1, and a value may itself contain the sign.
  if (!extra.isEmpty()) env.insert(extra.section('=', 0, 0), extra.section('=', 1));
  configure(env);
  // The log of the row before must not pass for this row's when the arguments are compared at the
  // end.
  QFile::remove(dir_.path() + "/tool.log");

  Updater updater(tool.isEmpty() ? tool_ : tool);
  updater.setCheckTimeout(timeoutMs);
  int emissions = 0;
  bool onGuiThread = false;
  bool synchronous = false;
  QList<QVariant> args;
  runCheck(updater, &args, &emissions, &onGuiThread, &synchronous);
  // A failed QTRY_VERIFY leaves only runCheck(), so the failure has to be asked for here before
  // the results are used.
  if (QTest::currentTestFailed()) return;
  QCOMPARE(emissions, 1);
  QVERIFY(onGuiThread);
  QVERIFY(!synchronous);
  QVERIFY(!updater.isRunning());
  // QTEST compares with the column of that name in the current row. With no arguments stored,
  // value(0) is an invalid QVariant and reads as false.
  QTEST(args.value(0).toBool(), "hasUpdates");
  QTEST(args.value(1).toBool(), "hasError");

  QStringList got;
  for (const auto& info : updater.updateInfo())
    got << QStringLiteral("%1/%2/%3").arg(info.name, info.version.toString()).arg(info.size);
  QTEST(got.join(';'), "updates");
  if (errorPart.isEmpty())
    QCOMPARE(updater.errorLog(), QString());
  else
    QVERIFY2(updater.errorLog().contains(errorPart), qPrintable(updater.errorLog()));

  // The tool's arguments, where it ran to its answer: one that is ended for not answering may
  // be ended before it wrote anything, however long its start takes on a busy machine.
  if (tool.isEmpty() && !extra.startsWith(QStringLiteral("FAKE_TOOL_HANG"))) {
    QFile log(dir_.path() + "/tool.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("--checkupdates\n"));
  }
}

// The hanging tool keeps the first check running until its 500 ms limit, so the second call surely
// meets a running check. It has to be refused with false and must not add a signal of its own.
void UpdaterTest::secondCheckWhileRunning() {
  configure({{"FAKE_TOOL_HANG", "1"}});
  Updater updater(tool_);
  updater.setCheckTimeout(500);
  QSignalSpy done(&updater, &Updater::checkUpdatesDone);
  QVERIFY(updater.checkForUpdates());
  QVERIFY(updater.isRunning());
  QVERIFY(!updater.checkForUpdates());
  QVERIFY(done.wait(60000));
  QTest::qWait(0);  // notices already posted, as above
  QCOMPARE(done.count(), 1);
}

// A failed check after a successful one does not keep the old list.
void UpdaterTest::newCheckClearsOldResult() {
  configure({{"FAKE_TOOL_OUTPUT", "<updates><update name='a' version='1' size='2'/></updates>"}});
  Updater updater(tool_);
  QSignalSpy done(&updater, &Updater::checkUpdatesDone);
  QVERIFY(updater.checkForUpdates());
  QVERIFY(done.wait(60000));
  QCOMPARE(updater.updateInfo().size(), 1);
  // The output is the same valid list as before, so an empty updateInfo() afterwards shows that
  // the exit code decided and that the first result was dropped.
  configure(
      {{"FAKE_TOOL_OUTPUT", "<updates><update name='a' version='1' size='2'/></updates>"}, {"FAKE_TOOL_EXIT", "2"}});
  QVERIFY(updater.checkForUpdates());
  QVERIFY(done.wait(60000));
  // The spy has recorded both checks of the one updater, so index 1 is the failed one.
  QCOMPARE(done.count(), 2);
  QCOMPARE(done.at(1).at(0).toBool(), false);
  QCOMPARE(done.at(1).at(1).toBool(), true);
  QVERIFY(updater.updateInfo().isEmpty());
}

QTEST_GUILESS_MAIN(UpdaterTest)
#include "tst_updater.moc"
