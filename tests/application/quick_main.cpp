// Qt Quick Test of the application context: the stand-in web service is the API base, the shell's
// branding type and root-context properties are given as the shell gives them, and the names
// match the ones the launcher sets.
#include <QCoreApplication>
#include <QDir>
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
    engine->addImportPath(QStringLiteral(PW_QML_IMPORT));
    QQmlContext* root = engine->rootContext();
    root->setContextProperty(QStringLiteral("webservice"), ws_);
    root->setContextProperty(QStringLiteral("applicationDirPath"), QCoreApplication::applicationDirPath());
    root->setContextProperty(QStringLiteral("appLocationUrl"), ws_->url());
    root->setContextProperty(QStringLiteral("appGotoWebUrl"), ws_->url());
    root->setContextProperty(QStringLiteral("isAppAlpha"), false);
    root->setContextProperty(QStringLiteral("myProxyNet"), 0);
    root->setContextProperty(QStringLiteral("myScanSelImage"), 0);
    // Where the settings store keeps the remembered user name and the scan settings.
    root->setContextProperty(QStringLiteral("settingsFile"), QSettings().fileName());
  }

  void cleanupTestCase() {
    if (ws_)
      ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(application, Setup)

#include "quick_main.moc"
