// Qt Quick Test of the review page in the real application context against the stand-in web
// service, which starts with a small paper of our own whose questions cover the judge types
// the page scores. Sheets are uploaded by the cases themselves, as the scanning page would.
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <sqlite3.h>

#include "shell_context.h"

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

// What the service stored of a score submission, read from its database as the service keeps
// it (the request log holds no bodies).
class StoreReader : public QObject {
  Q_OBJECT
 public:
  explicit StoreReader(const QString& dataDir, QObject* parent) : QObject(parent), dir_(dataDir) {}
  // The image uuids of the paper's last submission, as sent; an empty list when none.
  Q_INVOKABLE QStringList lastSubmission(const QString& paper) const {
    QStringList out;
    sqlite3* db = nullptr;
    const QByteArray path = (dir_ + QStringLiteral("/webservice.sqlite")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT image_uuids FROM paper_answers WHERE paper_uuid=? ORDER BY rowid DESC LIMIT 1",
                           -1, &st, nullptr) == SQLITE_OK) {
      const QByteArray p = paper.toUtf8();
      sqlite3_bind_text(st, 1, p.constData(), p.size(), SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        const QJsonArray a =
            QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))).array();
        for (const QJsonValue& v : a) out << v.toString();
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

 private:
  QString dir_;
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() { pw::test::setUpShellApplication(); }

  void qmlEngineAvailable(QQmlEngine* engine) {
    if (!ws_) {
      if (!dir_.isValid()) qFatal("no temporary folder");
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
        if (!writePicture(dir_.filePath(QStringLiteral("side%1.png").arg(i)), i)) qFatal("cannot write a picture");
      ws_ = new pw::test::WebServiceControl(this);
      const QString err = ws_->start({QStringLiteral("--paper"), tpl, QStringLiteral("--paper"), ai});
      if (!err.isEmpty()) qFatal("webservice: %s", qPrintable(err));
    }
    QQmlContext* root = engine->rootContext();
    pw::test::setShellContext(root, ws_, 0);
    if (!store_) store_ = new StoreReader(ws_->dataDir(), this);
    root->setContextProperty(QStringLiteral("serviceStore"), store_);
    root->setContextProperty(QStringLiteral("fixtureDir"), dir_.path());
  }

  void cleanupTestCase() {
    if (ws_) ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
  StoreReader* store_ = nullptr;
  QTemporaryDir dir_;
};

QUICK_TEST_MAIN_WITH_SETUP(sheetlens_page, Setup)

#include "page_main.moc"
