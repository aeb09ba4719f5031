// A launcher run under the automation hooks in a real X server: the application folder, its
// Cadrel.ini against the stand-in web service, the automation script and the run's
// environment. Shared by the process tests of the desktop.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace pw::test {

// A copy that the owner may run: the launcher takes its folder from its resolved path, so a
// link would not do.
inline bool copyExecutable(const QString& from, const QString& to) {
  QFile::remove(to);
  return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from) | QFileDevice::ExeOwner);
}

// Cadrel.ini of the application folder with url as API base and web address, then extra.
inline bool writeCadrelIni(const QString& appDir, const QString& url, const QString& extra = QString()) {
  QFile ini(appDir + QStringLiteral("/Cadrel.ini"));
  if (!ini.open(QIODevice::WriteOnly)) return false;
  const QByteArray text = QStringLiteral("[url]\napi=%1\ngotoWebUrl=%1\n").arg(url).toUtf8() + extra.toUtf8();
  return ini.write(text) == text.size();
}

// The automation script written from its template with each placeholder replaced; empty when
// it was written, else what went wrong.
inline QString writeAutomationScript(const QString& templatePath, const QString& scriptPath,
                                     const QList<QPair<QByteArray, QByteArray>>& replacements) {
  QFile tpl(templatePath);
  if (!tpl.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read ") + templatePath;
  QByteArray script = tpl.readAll();
  if (script.isEmpty()) return QStringLiteral("empty ") + templatePath;
  for (const auto& r : replacements) script.replace(r.first, r.second);
  QFile out(scriptPath);
  if (!out.open(QIODevice::WriteOnly) || out.write(script) != script.size())
    return QStringLiteral("cannot write ") + scriptPath;
  return QString();
}

// The launcher's environment for a scripted run: the test hooks on, the script, its time limit
// and where the screenshot goes when the limit is reached.
inline QProcessEnvironment automationEnvironment(const QString& scriptFile, int timeoutSeconds,
                                                 const QString& timeoutShot) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CADREL_TEST_HOOKS"), QStringLiteral("1"));
  env.insert(QStringLiteral("CADREL_AUTOMATION"), scriptFile);
  env.insert(QStringLiteral("CADREL_AUTOMATION_TIMEOUT"), QString::number(timeoutSeconds));
  env.insert(QStringLiteral("CADREL_AUTOMATION_SHOT"), timeoutShot);
  return env;
}

// How a launcher run ended, with its standard output and error together.
struct LauncherRun {
  QString startError;      // empty when it started
  bool ended = false;      // within the time limit; otherwise it was killed
  bool cleanExit = false;  // ended normally with exit code 0
  QString log;
};

// Runs program with env to its end, or kills it at waitMs.
inline LauncherRun runLauncher(const QString& program, const QProcessEnvironment& env, int waitMs) {
  LauncherRun run;
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, QStringList());
  if (!p.waitForStarted(20000)) {
    run.startError = p.errorString();
    return run;
  }
  run.ended = p.waitForFinished(waitMs);
  if (!run.ended) p.kill(), p.waitForFinished(5000);
  run.log = QString::fromUtf8(p.readAll());
  run.cleanExit = run.ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return run;
}

}  // namespace pw::test
