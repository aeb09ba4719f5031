// Qt Quick Test of the main window and the scanning pages in the real application context,
// against the stand-in web service. The QML import path is only the folder named by
// PW_SCANPAGES_IMPORT, which holds exactly the modules the cases of one folder need.
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "shell_context.h"

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    pw::test::setUpShellApplication();
  }

  void qmlEngineAvailable(QQmlEngine* engine) {
    const QString imports = qEnvironmentVariable("PW_SCANPAGES_IMPORT");
    if (imports.isEmpty())
      qFatal("PW_SCANPAGES_IMPORT is not set");
    // Qt's own modules stay; nothing of the build's bin/qml comes in unless linked here.
    QStringList paths;
    for (const QString& p : engine->importPathList())
      if (!p.contains(QStringLiteral("/bin/qml")))
        paths << p;
    paths.prepend(imports);
    engine->setImportPathList(paths);
    // Cadrel.ini /scan/selimg as a test asks for it (the image-only run's file choice).
    pw::test::setShellContext(engine->rootContext(), pw::test::sharedWebService(ws_, this),
                              qEnvironmentVariableIntValue("PW_SCANPAGES_SELIMG"));
    // Where screenshots of a real X server run go; empty when none are kept.
    engine->rootContext()->setContextProperty(QStringLiteral("testArtifacts"),
                                              qEnvironmentVariable("PW_TEST_ARTIFACTS"));
  }

  void cleanupTestCase() {
    if (ws_)
      ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(scanpages, Setup)

#include "quick_main.moc"
