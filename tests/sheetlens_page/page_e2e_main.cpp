// End to end for the review page: a generated paper recognised by the real Pagewright under
// scanhost, the stand-in web service with that paper, then the page in a real X server. QML gets
// the paper's uuid and layout, the results to upload (each record's text and its pictures; the
// cases send them as the scanning page does, DesktopUpload.js), each student's true total and
// the artifacts folder.
#include <QFile>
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
      o.judgeTypes = {1, 2, 5, 9, 0, 10, 13};
      std::string error;
      batch_ = pwtest::scanGeneratedBatch("sheetlens-page", o, error);
      if (!batch_) qFatal("batch: %s", error.c_str());
      if (batch_->exitCode != 0) qFatal("scanhost failed: %s", batch_->log.c_str());
      for (const auto& s : batch_->truth.Sheets)
        totals_.insert(QString::fromStdString(s.StudentNumber), double(s.TotalScore));
      for (const auto& s : batch_->sheets) {
        QFile record(QString::fromStdString(s.recordPath));
        if (!record.open(QIODevice::ReadOnly)) qFatal("cannot read %s", s.recordPath.c_str());
        QStringList pictures;
        for (const std::string& p : s.pictures) pictures << QString::fromStdString(p);
        sheets_ << QVariantMap{{QStringLiteral("json"), QString::fromUtf8(record.readAll())},
                               {QStringLiteral("pictures"), pictures}};
      }
      const QString templ = QString::fromStdString(batch_->templates + batch_->truth.Uuid);
      QFile layout(templ + QStringLiteral("/JSON.txt"));
      if (!layout.open(QIODevice::ReadOnly)) qFatal("cannot read the layout in %s", qPrintable(templ));
      layout_ = QString::fromUtf8(layout.readAll());
      ws_ = new pw::test::WebServiceControl(this);
      const QString dir = QString::fromStdString(batch_->dir);
      const QString err = ws_->start({QStringLiteral("--paper"), templ, QStringLiteral("--students-from"),
                                      dir + QStringLiteral("gen/truth.json")});
      if (!err.isEmpty()) qFatal("webservice: %s", qPrintable(err));
    }
    QQmlContext* root = engine->rootContext();
    pw::test::setShellContext(root, ws_, 0);
    root->setContextProperty(QStringLiteral("e2ePaper"), QString::fromStdString(batch_->truth.Uuid));
    root->setContextProperty(QStringLiteral("e2eTotals"), totals_);
    root->setContextProperty(QStringLiteral("e2eSheets"), sheets_);
    root->setContextProperty(QStringLiteral("e2eLayout"), layout_);
    root->setContextProperty(QStringLiteral("artifactsDir"), qEnvironmentVariable("PW_TEST_ARTIFACTS"));
  }

  void cleanupTestCase() {
    if (ws_) ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
  std::unique_ptr<pwtest::ScannedBatch> batch_;
  QVariantMap totals_;
  QVariantList sheets_;
  QString layout_;
};

QUICK_TEST_MAIN_WITH_SETUP(sheetlens_page_e2e, Setup)

#include "page_e2e_main.moc"
