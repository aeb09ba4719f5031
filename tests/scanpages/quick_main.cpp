// Qt Quick Test of the main window and the scanning pages in the real application context,
// against the stand-in web service. The QML import path is only the folder named by
// PW_SCANPAGES_IMPORT, which holds exactly the modules the cases of one folder need.
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QtQml>
#include <QtQuickTest>

#include "oeminfo.h"
#include "webservice_qt.h"

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    QCoreApplication::setOrganizationName(QStringLiteral("QvTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Cadrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.6.6"));
    qmlRegisterType<OEMInfo>("qv.oem", 1, 0, "OEMInfo");
  }

  void qmlEngineAvailable(QQmlEngine* engine) {
    if (!ws_) {
      ws_ = new pw::test::WebServiceControl(this);
      const QString err = ws_->start();
      if (!err.isEmpty())
        qFatal("webservice: %s", qPrintable(err));
    }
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
    QQmlContext* root = engine->rootContext();
    root->setContextProperty(QStringLiteral("webservice"), ws_);
    root->setContextProperty(QStringLiteral("applicationDirPath"), QCoreApplication::applicationDirPath());
    root->setContextProperty(QStringLiteral("appLocationUrl"), ws_->url());
    root->setContextProperty(QStringLiteral("appGotoWebUrl"), ws_->url());
    root->setContextProperty(QStringLiteral("isAppAlpha"), false);
    root->setContextProperty(QStringLiteral("myProxyNet"), 0);
    // Cadrel.ini /scan/selimg as a test asks for it (the image-only run's file choice).
    root->setContextProperty(QStringLiteral("myScanSelImage"), qEnvironmentVariableIntValue("PW_SCANPAGES_SELIMG"));
    root->setContextProperty(QStringLiteral("settingsFile"), QSettings().fileName());
    // Where screenshots of a real X server run go; empty when none are kept.
    root->setContextProperty(QStringLiteral("testArtifacts"), qEnvironmentVariable("PW_TEST_ARTIFACTS"));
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
