/*
 * Runs the maintenance tool as a child process to ask for updates and reports the outcome through
 * checkUpdatesDone. A non-null process_ is the mark of a running check. The exit, the failed start
 * and the time-out compete to end it, and whichever comes first goes through finish(), which
 * clears process_ so that the others are ignored. Separately, runUpdaterOnExit() arms a detached
 * start of the same tool, which happens when the application is about to quit.
 */
#include "updater.h"

#include <QCoreApplication>
#include <QDebug>
#include <QXmlStreamReader>

namespace QtAutoUpdater {

namespace {

QString withExecutableSuffix(const QString& path) {
#ifdef Q_OS_WIN
  return path + QStringLiteral(".exe");
#else
  return path;
#endif
}

// The tool's own words help the log, but a runaway tool must not flood it.
QString excerpt(const QByteArray& bytes) {
  QString text = QString::fromUtf8(bytes).trimmed();
  // A 1000-character message is cut to 401: the first 400 and the ellipsis.
  if (text.size() > 400) text = text.left(400) + QStringLiteral("…");
  return text;
}

}  // namespace

// The application object must exist before an Updater is built; without it the quit signal is not
// connected and the tool is not started on exit.
Updater::Updater(const QString& toolPath, QObject* parent)
    : QObject(parent), toolPath_(withExecutableSuffix(toolPath)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Updater::onTimeout);
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &Updater::startToolOnExit);
}

Updater::~Updater() {
  if (process_) {
    // The check dies with the application; nobody waits for its answer any more.
    process_->disconnect(this);
    process_->kill();
    // The wait lets the killed process end before its QProcess is deleted, but holds up
    // destruction for 5 s at most.
    process_->waitForFinished(5000);
    delete process_;
    process_ = nullptr;
  }
}

bool Updater::checkForUpdates() {
  if (process_) return false;
  errorLog_.clear();
  updates_.clear();
  process_ = new QProcess(this);
  process_->setProgram(toolPath_);
  process_->setArguments({QStringLiteral("--checkupdates")});
  // Standard output must hold nothing but the XML; standard error is kept apart for the error
  // text.
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  // Queued, so that a start that fails inside start() still reports from the event loop.
  connect(process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &Updater::onFinished,
          Qt::QueuedConnection);
  connect(process_, &QProcess::errorOccurred, this, &Updater::onProcessError, Qt::QueuedConnection);
  // The limit is read here, so a later setCheckTimeout() leaves the running timer alone.
  timer_.start(timeoutMs_);
  process_->start(QIODevice::ReadOnly);
  return true;
}

void Updater::onProcessError(QProcess::ProcessError error) {
  // A queued call already posted survives disconnect(), so it can arrive after finish() or during
  // the next check; comparing the sender drops it.
  if (sender() != process_ || !process_) return;
  // A crash also ends in finished(); only a failed start never does.
  if (error == QProcess::FailedToStart)
    finish(true,
           QStringLiteral("The maintenance tool %1 could not be started: %2").arg(toolPath_, process_->errorString()));
}

void Updater::onFinished(int exitCode, QProcess::ExitStatus status) {
  if (sender() != process_ || !process_) return;
  // Both channels are read before finish() gives the process up.
  const QByteArray out = process_->readAllStandardOutput();
  const QByteArray err = process_->readAllStandardError();
  // Tested before the exit code, which means nothing after a crash.
  if (status == QProcess::CrashExit) {
    finish(true, QStringLiteral("The maintenance tool crashed while checking for updates"));
    return;
  }
  if (exitCode != 0) {
    QString text = QStringLiteral("The maintenance tool ended with exit code %1").arg(exitCode);
    // Exit code 2 with "no network" on standard error ends in "exit code 2: no network".
    const QString said = excerpt(err);
    if (!said.isEmpty()) text += QStringLiteral(": ") + said;
    finish(true, text);
    return;
  }
  QList<UpdateInfo> found;
  QString error;
  if (!parseUpdates(out, &found, &error)) {
    finish(true, QStringLiteral("The maintenance tool's answer is not an update list: ") + error);
    return;
  }
  // Must be set before finish(), which derives hasUpdates from updates_.
  updates_ = found;
  finish(false, QString());
}

void Updater::onTimeout() {
  if (!process_) return;
  finish(true, QStringLiteral("The maintenance tool did not answer within %1 s").arg(timeoutMs_ / 1000.0));
}

void Updater::finish(bool hasError, const QString& error) {
  timer_.stop();
  if (process_) {
    process_->disconnect(this);
    // True after a time-out, when the tool is still running.
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(5000);  // reaps it; SIGKILL ends it at once
    }
    process_->deleteLater();
    // Cleared before the signal, so a receiver may start the next check at once.
    process_ = nullptr;
  }
  errorLog_ = error;
  if (hasError) updates_.clear();
  emit checkUpdatesDone(!hasError && !updates_.isEmpty(), hasError);
}

// An empty <updates/> is a success with no entries. On failure *out may already hold some entries,
// so the caller passes a local list.
bool Updater::parseUpdates(const QByteArray& xml, QList<UpdateInfo>* out, QString* error) const {
  QXmlStreamReader reader(xml);
  if (!reader.readNextStartElement()) {
    *error = reader.hasError() ? reader.errorString() : QStringLiteral("no document element");
    return false;
  }
  if (reader.name() != QLatin1String("updates")) {
    *error = QStringLiteral("the document element is <%1>, not <updates>").arg(reader.name().toString());
    return false;
  }
  while (reader.readNextStartElement()) {
    if (reader.name() != QLatin1String("update")) {
      *error = QStringLiteral("unexpected element <%1>").arg(reader.name().toString());
      return false;
    }
    const QXmlStreamAttributes attrs = reader.attributes();
    UpdateInfo info;
    info.name = attrs.value(QLatin1String("name")).toString();
    const QString versionText = attrs.value(QLatin1String("version")).toString();
    int suffix = 0;
    // suffix is the index of the first character not parsed: "1.2.3-beta" gives 5 against a length
    // of 10 and is refused.
    info.version = QVersionNumber::fromString(versionText, &suffix);
    bool sizeOk = false;
    info.size = attrs.value(QLatin1String("size")).toULongLong(&sizeOk);
    if (info.name.isEmpty() || info.version.isNull() || suffix != versionText.size() || !sizeOk) {
      *error = QStringLiteral("an <update> needs a name, a version and a size");
      return false;
    }
    out->append(info);
    // Moves on to </update>; without it the next readNextStartElement() would stop at that end tag
    // and the loop would end after one update.
    reader.skipCurrentElement();
  }
  if (!reader.hasError()) {
    // Anything after </updates> but white space is an error of the reader too.
    while (!reader.atEnd()) reader.readNext();
  }
  if (reader.hasError()) {
    *error = reader.errorString();
    return false;
  }
  return true;
}

// Nothing starts yet; a later call replaces the arguments.
void Updater::runUpdaterOnExit(const QStringList& arguments) {
  runOnExit_ = true;
  exitArguments_ = arguments;
}

void Updater::startToolOnExit() {
  // startedOnExit_ keeps a repeated quit signal from starting the tool twice.
  if (!runOnExit_ || startedOnExit_) return;
  startedOnExit_ = true;
  if (!QProcess::startDetached(toolPath_, exitArguments_))
    qWarning().noquote() << "The maintenance tool" << toolPath_ << "could not be started";
}

}  // namespace QtAutoUpdater
