// Qt Quick Test of the review page in the real application context against the stand-in web
// service, which starts with a small paper of our own whose questions cover the judge types
// the page scores. Sheets are uploaded by the cases themselves, as the scanning page would.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml>
#include <QtQuickTest>

#include "oeminfo.h"
#include "webservice_qt.h"

namespace {

// Pictures of 400 x 560 with a grey frame, one per side; white enough to show the overlay.
bool writePicture(const QString& path, int n) {
  QImage img(400, 560, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setPen(QColor(120, 120, 120));
  p.drawRect(5, 5, 389, 549);
  p.drawText(20, 540, QStringLiteral("side %1").arg(n));
  p.end();
  return img.save(path, "PNG");
}

}  // namespace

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
      if (!dir_.isValid())
        qFatal("no temporary folder");
      const QString tpl = dir_.filePath(QStringLiteral("paper"));
      QDir().mkpath(tpl);
      if (!QFile::copy(QStringLiteral(PAGE_FIXTURE_DIR "/JSON.txt"), tpl + QStringLiteral("/JSON.txt")))
        qFatal("cannot copy the layout");
      // A second paper with a hand-written question the recognisers judge.
      const QString ai = dir_.filePath(QStringLiteral("paper_ai"));
      QDir().mkpath(ai);
      if (!QFile::copy(QStringLiteral(PAGE_FIXTURE_DIR "/JSON_ai.txt"), ai + QStringLiteral("/JSON.txt")))
        qFatal("cannot copy the second layout");
      for (int i = 0; i < 2; ++i)
        if (!writePicture(dir_.filePath(QStringLiteral("side%1.png").arg(i)), i))
          qFatal("cannot write a picture");
      ws_ = new pw::test::WebServiceControl(this);
      const QString err = ws_->start({QStringLiteral("--paper"), tpl, QStringLiteral("--paper"), ai});
      if (!err.isEmpty())
        qFatal("webservice: %s", qPrintable(err));
    }
    QQmlContext* root = engine->rootContext();
    root->setContextProperty(QStringLiteral("webservice"), ws_);
    root->setContextProperty(QStringLiteral("fixtureDir"), dir_.path());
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
  QTemporaryDir dir_;
};

QUICK_TEST_MAIN_WITH_SETUP(sheetlens_page, Setup)

#include "page_main.moc"
