#pragma once
// The self-update kit as the shell uses it: one check by the maintenance tool, the list of
// updates it found, and a start of the tool when the application quits.
//
// The tool's check contract: `<tool> --checkupdates` exits 0 and prints
//   <updates><update name="…" version="…" size="…"/>…</updates>
// on standard output. A failed start, a crash, another exit code, output that is not that XML,
// or no end within the time limit make the check fail with an error text.

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVersionNumber>

namespace QtAutoUpdater {

class Updater : public QObject {
  Q_OBJECT
 public:
  struct UpdateInfo {
    QString name;
    QVersionNumber version;
    quint64 size = 0;
  };

  // toolPath: the maintenance tool without the platform's executable suffix (added here).
  explicit Updater(const QString& toolPath, QObject* parent = nullptr);
  ~Updater() override;

  QString maintenanceToolPath() const { return toolPath_; }
  bool isRunning() const { return process_ != nullptr; }
  // The error text of the last check; empty when it succeeded.
  QString errorLog() const { return errorLog_; }
  QList<UpdateInfo> updateInfo() const { return updates_; }

  // Starts the check; false when a check is already running. `checkUpdatesDone` follows once,
  // always from the event loop, never from inside this call.
  bool checkForUpdates();

  // The tool is started detached with these arguments when the application quits.
  void runUpdaterOnExit(const QStringList& arguments);

  // Time limit of one check (60 s); tests shorten it.
  void setCheckTimeout(int ms) { timeoutMs_ = ms; }

  static constexpr int kDefaultTimeoutMs = 60000;

 signals:
  void checkUpdatesDone(bool hasUpdates, bool hasError);

 private:
  void onFinished(int exitCode, QProcess::ExitStatus status);
  void onProcessError(QProcess::ProcessError error);
  void onTimeout();
  void finish(bool hasError, const QString& error);
  void startToolOnExit();
  bool parseUpdates(const QByteArray& xml, QList<UpdateInfo>* out, QString* error) const;

  QString toolPath_;
  QProcess* process_ = nullptr;
  QTimer timer_;
  int timeoutMs_ = kDefaultTimeoutMs;
  QString errorLog_;
  QList<UpdateInfo> updates_;
  bool runOnExit_ = false;
  bool startedOnExit_ = false;
  QStringList exitArguments_;
};

}  // namespace QtAutoUpdater
