#pragma once
// A copied application folder for one run of the real launcher: cadrel and libCadrel.so
// copied (applicationDirPath resolves links, so links would point back at the build), the
// probe Application and one-type stubs of the other modules main.qml imports, and the run's
// own runtime, data, config and temp folders.
//
// Layout below a fresh temporary root R:
//   R/a/b/c/app/            the application folder (app/qml holds the modules)
//   R/a/b/qml/, R/qml/      the shell's other two file import paths (app/../../qml and
//                           app/../../../../qml)
//   R/runtime, R/data, R/config, R/tmp

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct RunResult {
  bool finished = false;
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::NormalExit;
  QString err;  // everything on standard error
  bool hasProbe = false;
  QJsonObject probe;  // the probe's report
};

class AppFolder {
 public:
  AppFolder();
  ~AppFolder();

  bool ok() const { return ok_; }
  QString root() const { return root_; }
  QString app() const { return app_; }  // canonical path
  QString runtime() const { return runtime_; }
  QString dataHome() const { return root_ + QStringLiteral("/data"); }
  QString tmp() const { return root_ + QStringLiteral("/tmp"); }

  // Module folders below an import root; `marker` names the probe in its report.
  void writeProbe(const QString& qmlRoot, const QString& marker, const QString& mode);
  void writeStubs(const QString& qmlRoot);
  // The probe and all stubs in app/qml.
  void writeModules(const QString& mode, const QString& marker = QStringLiteral("app"));
  void installFakeTool();

  // Writes a file relative to the application folder (folders made as needed).
  void writeFile(const QString& rel, const QByteArray& content);

  QProcessEnvironment& env() { return env_; }
  // Another runtime folder for this run (the old one is still cleaned up at the end).
  void useRuntime(const QString& dir);

  // Starts the launcher (or `program`, e.g. a link to it) with this folder's environment.
  std::unique_ptr<QProcess> start(const QString& program = QString());
  // Reads standard error until the probe's line shows or the process ends.
  static bool waitForProbe(QProcess& p, RunResult* r, int timeoutMs = 60000);
  // Reads standard error until a line containing `text` shows or the process ends.
  static bool waitForText(QProcess& p, RunResult* r, const QString& text, int timeoutMs = 60000);
  static void finish(QProcess& p, RunResult* r, int timeoutMs = 60000);
  // Starts, waits for the end and collects everything.
  RunResult run(const QString& program = QString(), int timeoutMs = 60000);
  // Kills a launcher that stays and frees the single-instance segment it leaves behind.
  void kill(QProcess& p);

  // Application-data folder of the default names.
  QString defaultDataRoot() const;

  static QString readFile(const QString& path);

 private:
  void freeStaleSegment(const QString& runtimeDir);

  std::unique_ptr<QTemporaryDir> dir_;
  bool ok_ = false;
  QString root_;
  QString app_;
  QString runtime_;
  QStringList runtimes_;
  QProcessEnvironment env_;
};

// Parses the probe's line out of standard error text; false when there is none.
bool parseProbe(const QString& err, QJsonObject* out);

extern const char kInstanceKeyName[];
extern const char kDefaultApi[];
extern const char kDefaultWeb[];
