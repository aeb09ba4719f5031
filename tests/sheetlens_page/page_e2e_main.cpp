// End to end for the review page: a generated paper recognised by the real Pagewright under
// scanhost, its results loaded into the stand-in web service for wang, then the page in a real
// X server. QML gets the paper's uuid, each student's true total and the artifacts folder.
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QtQml>
#include <QtQuickTest>

#include "oeminfo.h"
#include "scanned_batch.h"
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
      pw::sheetgen::Options o;
      o.seed = 39;
      o.sheets = 3;
      o.pages = 2;
      o.judgeTypes = {1, 2, 5, 9};
      std::string error;
      batch_ = pwtest::scanGeneratedBatch("sheetlens-page", o, error);
      if (!batch_)
        qFatal("batch: %s", error.c_str());
      if (batch_->exitCode != 0)
        qFatal("scanhost failed: %s", batch_->log.c_str());
      for (const auto& s : batch_->truth.Sheets)
        totals_.insert(QString::fromStdString(s.StudentNumber), double(s.TotalScore));
      ws_ = new pw::test::WebServiceControl(this);
      const QString dir = QString::fromStdString(batch_->dir);
      const QString err = ws_->start({QStringLiteral("--paper"),
                                      QString::fromStdString(batch_->templates + batch_->truth.Uuid),
                                      QStringLiteral("--students-from"), dir + QStringLiteral("gen/truth.json"),
                                      QStringLiteral("--import-results"), QString::fromStdString(batch_->out),
                                      QStringLiteral("--for"), QStringLiteral("wang")});
      if (!err.isEmpty())
        qFatal("webservice: %s", qPrintable(err));
    }
    QQmlContext* root = engine->rootContext();
    root->setContextProperty(QStringLiteral("webservice"), ws_);
    root->setContextProperty(QStringLiteral("e2ePaper"), QString::fromStdString(batch_->truth.Uuid));
    root->setContextProperty(QStringLiteral("e2eTotals"), totals_);
    root->setContextProperty(QStringLiteral("artifactsDir"), qEnvironmentVariable("PW_TEST_ARTIFACTS"));
    root->setContextProperty(QStringLiteral("applicationDirPath"), QCoreApplication::applicationDirPath());
    root->setContextProperty(QStringLiteral("appLocationUrl"), ws_->url());
    root->setContextProperty(QStringLiteral("appGotoWebUrl"), ws_->url());
    root->setContextProperty(QStringLiteral("isAppAlpha"), false);
    root->setContextProperty(QStringLiteral("myProxyNet"), 0);
    root->setContextProperty(QStringLiteral("myScanSelImage"), 0);
    root->setContextProperty(QStringLiteral("settingsFile"), QSettings().fileName());
  }

  void cleanupTestCase() {
    if (ws_)
      ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
  std::unique_ptr<pwtest::ScannedBatch> batch_;
  QVariantMap totals_;
};

QUICK_TEST_MAIN_WITH_SETUP(sheetlens_page_e2e, Setup)

#include "page_e2e_main.moc"
