// End to end for the review page: a generated paper recognised by the real Pagewright under
// scanhost, its results loaded into the stand-in web service for wang, then the page in a real
// X server. QML gets the paper's uuid, each student's true total and the artifacts folder.
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "scanned_batch.h"
#include "shell_context.h"

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() { pw::test::setUpShellApplication(); }

  void qmlEngineAvailable(QQmlEngine* engine) {
    if (!ws_) {
      pw::sheetgen::Options o;
      o.seed = 39;
      o.sheets = 3;
      o.pages = 2;
      o.judgeTypes = {1, 2, 5, 9};
      std::string error;
      batch_ = pwtest::scanGeneratedBatch("sheetlens-page", o, error);
      if (!batch_) qFatal("batch: %s", error.c_str());
      if (batch_->exitCode != 0) qFatal("scanhost failed: %s", batch_->log.c_str());
      for (const auto& s : batch_->truth.Sheets)
        totals_.insert(QString::fromStdString(s.StudentNumber), double(s.TotalScore));
      ws_ = new pw::test::WebServiceControl(this);
      const QString dir = QString::fromStdString(batch_->dir);
      const QString err =
          ws_->start({QStringLiteral("--paper"), QString::fromStdString(batch_->templates + batch_->truth.Uuid),
                      QStringLiteral("--students-from"), dir + QStringLiteral("gen/truth.json"),
                      QStringLiteral("--import-results"), QString::fromStdString(batch_->out), QStringLiteral("--for"),
                      QStringLiteral("wang")});
      if (!err.isEmpty()) qFatal("webservice: %s", qPrintable(err));
    }
    QQmlContext* root = engine->rootContext();
    pw::test::setShellContext(root, ws_, 0);
    root->setContextProperty(QStringLiteral("e2ePaper"), QString::fromStdString(batch_->truth.Uuid));
    root->setContextProperty(QStringLiteral("e2eTotals"), totals_);
    root->setContextProperty(QStringLiteral("artifactsDir"), qEnvironmentVariable("PW_TEST_ARTIFACTS"));
  }

  void cleanupTestCase() {
    if (ws_) ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
  std::unique_ptr<pwtest::ScannedBatch> batch_;
  QVariantMap totals_;
};

QUICK_TEST_MAIN_WITH_SETUP(sheetlens_page_e2e, Setup)

#include "page_e2e_main.moc"
