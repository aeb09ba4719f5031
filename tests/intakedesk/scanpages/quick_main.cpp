// Qt Quick Test of the main window and the scanning pages in the real application context,
// against the stand-in web service. The QML import path is only the folder named by
// PW_SCANPAGES_IMPORT, which holds exactly the modules the cases of one folder need.
#include <QMutex>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "shell_context.h"

// The warnings of the run from the first mark() on, kept so that a case can show that a step
// gave no script error; they still reach the test log. The handler goes in at the first mark(),
// over the one the test log puts in when the cases start.
class WarningLog : public QObject {
  Q_OBJECT
 public:
  explicit WarningLog(QObject* parent) : QObject(parent) { self_ = this; }
  ~WarningLog() override {
    if (installed_) {
      const QtMessageHandler current = qInstallMessageHandler(previous_);
      if (current != &WarningLog::handle) qInstallMessageHandler(current);
    }
    self_ = nullptr;
  }
  // The number of warnings so far, the index a later since() starts from.
  Q_INVOKABLE int mark() {
    if (!installed_) {
      installed_ = true;
      previous_ = qInstallMessageHandler(&WarningLog::handle);
    }
    QMutexLocker lock(&mutex_);
    return lines_.size();
  }
  // The warnings from index `from` on.
  Q_INVOKABLE QStringList since(int from) const {
    QMutexLocker lock(&mutex_);
    return from < 0 || from >= lines_.size() ? QStringList() : lines_.mid(from);
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (self_ && (type == QtWarningMsg || type == QtCriticalMsg)) {
      QMutexLocker lock(&self_->mutex_);
      if (self_->lines_.size() < 10000) self_->lines_ << msg;
    }
    if (previous_) previous_(type, ctx, msg);
  }
  static WarningLog* self_;
  static QtMessageHandler previous_;
  mutable QMutex mutex_;
  QStringList lines_;
  bool installed_ = false;
};
WarningLog* WarningLog::self_ = nullptr;
QtMessageHandler WarningLog::previous_ = nullptr;

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() { pw::test::setUpShellApplication(); }

  void qmlEngineAvailable(QQmlEngine* engine) {
    if (!warnings_) warnings_ = new WarningLog(this);
    const QString imports = qEnvironmentVariable("PW_SCANPAGES_IMPORT");
    if (imports.isEmpty()) qFatal("PW_SCANPAGES_IMPORT is not set");
    // Qt's own modules stay; nothing of the build's bin/qml comes in unless linked here.
    QStringList paths;
    for (const QString& p : engine->importPathList())
      if (!p.contains(QStringLiteral("/bin/qml"))) paths << p;
    paths.prepend(imports);
    engine->setImportPathList(paths);
    // Cadrel.ini /scan/selimg as a test asks for it (the image-only run's file choice).
    pw::test::setShellContext(engine->rootContext(), pw::test::sharedWebService(ws_, this),
                              qEnvironmentVariableIntValue("PW_SCANPAGES_SELIMG"));
    // Where screenshots of a real X server run go; empty when none are kept.
    engine->rootContext()->setContextProperty(QStringLiteral("warningLog"), warnings_);
    engine->rootContext()->setContextProperty(QStringLiteral("testArtifacts"),
                                              qEnvironmentVariable("PW_TEST_ARTIFACTS"));
  }

  void cleanupTestCase() {
    if (ws_) ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
  WarningLog* warnings_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(scanpages, Setup)

#include "quick_main.moc"
