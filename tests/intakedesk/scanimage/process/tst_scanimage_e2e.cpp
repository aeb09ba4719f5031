// The image-only road through the real launcher in a real X server: Feedbridge starts the real
// driver, whose picture-folder source serves four pages; the pages are uploaded in pairs to the
// stand-in web service and submitted. Then the same road with Cadrel.ini /scan/selimg=1 and a
// scripted file dialog. With SCAN_IMAGE_E2E_KEEP=DIR the scanner road's service data folder and
// source pages are kept in DIR/service and DIR/pages.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "launcher_run.h"
#include "screenshot_check.h"
#include "webservice_qt.h"

namespace {

// Truncate drops whatever an earlier file held. A failed open ends the check before any write, and
// a short write or the -1 of a failed one differs from the byte count, so both give false.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as a file with no bytes.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A page of coloured blocks with a dark frame, so halving it keeps something to see.
QImage pagePicture(int w, int h, quint32 seed) {
  // The same seed gives the same number sequence, so different seeds are what make the pages
  // differ from each other.
  QRandomGenerator rng(seed);
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  // Each block takes three numbers from 0 to 255. A 640 by 880 page gets 16 columns and 22 rows,
  // 352 blocks in all.
  for (int y = 0; y < h; y += 40)
    for (int x = 0; x < w; x += 40)
      p.fillRect(x, y, 40, 40, QColor::fromRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
  p.setPen(QPen(Qt::black, 8));
  // The 8 wide pen is centred on the outline, so it reaches 4 to each side: at width 640 the
  // outline runs from 4 to 636 and the frame touches both edges. No brush is set, so the blocks
  // inside stay visible.
  p.drawRect(4, 4, w - 8, h - 8);
  return img;
}

// Merges `from` into `to`: folders are made as the iterator meets them, empty ones included, and
// files already in the target under other names stay. The first file that cannot be copied ends
// the walk with false and leaves what was copied so far.
bool copyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
    if (it.fileInfo().isDir()) {
      QDir().mkpath(target);
    } else {
      // QFile::copy refuses to overwrite, so an older copy must go first; this lets the same keep
      // folder serve several runs.
      QFile::remove(target);
      if (!QFile::copy(path, target)) return false;
    }
  }
  return true;
}

}  // namespace

// initTestCase builds one app folder, one set of pages and one TWAIN configuration under dir_, and
// both roads use them. Each road starts its own web service, hands the launcher run to runRoad,
// then checks the pairs that service received. The roads differ in the ini text, the dialog script
// and what the stored pictures must look like.
class ScanImageE2E : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the roads; when a check in it fails, Qt Test does not run them.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    app_ = dir_.path() + QStringLiteral("/app");
    QVERIFY(QDir().mkpath(app_ + QStringLiteral("/qml/qv/cadrel")));
    // Copies, since the launcher and driver take their folder from their resolved path.
    for (const char* f : {"cadrel", "libCadrel.so", "driver", "libTWAINDSM.so"})
      QVERIFY2(pw::test::copyExecutable(QStringLiteral(SCAN_BIN_DIR "/") + QLatin1String(f),
                                        app_ + QLatin1Char('/') + QLatin1String(f)),
               f);
    const QString qml = QStringLiteral(SCAN_BIN_DIR "/qml/qv");
    QVERIFY(QFile::link(qml + QStringLiteral("/qmlcomponents"), app_ + QStringLiteral("/qml/qv/qmlcomponents")));
    for (const char* m : {"shared", "Controls", "Theme", "App", "application", "Intakedesk", "Feedbridge"})
      QVERIFY(QFile::link(qml + QStringLiteral("/cadrel/") + QLatin1String(m),
                          app_ + QStringLiteral("/qml/qv/cadrel/") + QLatin1String(m)));
    // The review module's home page is a test-only one; the completion page does not open it.
    QVERIFY(QFile::link(QStringLiteral(SCAN_TEST_LENS), app_ + QStringLiteral("/qml/qv/cadrel/Sheetlens")));

    pages_ = dir_.path() + QStringLiteral("/pages");
    QVERIFY(QDir().mkpath(pages_));
    // The seeds are 18 to 21, so the four pages differ. scannerRoad relies on the size of 640 by
    // 880 when it expects half of it.
    for (int i = 1; i <= 4; ++i)
      QVERIFY(pagePicture(640, 880, 17 + i).save(pages_ + QStringLiteral("/%1.jpg").arg(i), "JPEG", 92));
    QJsonObject source{{"productName", "Folder"}, {"kind", "folder"}, {"pages", pages_}, {"default", true}};
    // fileRoad watches the size of this call log under the same file name, so the two places must
    // change together.
    QJsonObject twain{{"log", dir_.path() + QStringLiteral("/twain-calls.jsonl")}, {"sources", QJsonArray{source}}};
    twainConfig_ = dir_.path() + QStringLiteral("/twain.json");
    QVERIFY(writeFile(twainConfig_, QJsonDocument(twain).toJson()));
  }

  void scannerRoad() {
    pw::test::WebServiceControl ws;
    const QString err = ws.start();
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString shot = QStringLiteral(SCAN_SHOT_DIR "/scan-image.png");
    QDir().mkpath(QStringLiteral(SCAN_SHOT_DIR));
    // A picture left by an earlier run would otherwise satisfy the blankness check below.
    QFile::remove(shot);
    const QJsonArray script{QJsonObject{{"kind", "messageBox"}, {"title", "^请确认$"}, {"button", "Yes"}}};
    runRoad(ws, false, script, shot);
    // A failed QVERIFY inside runRoad returns only from runRoad, so the failure has to be asked
    // for here before the results are read.
    if (QTest::currentTestFailed()) return;
    const QString why = pw::test::blankness(shot);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    const nlohmann::json pairs = ws.process().pairs();
    // Four pages uploaded two at a time make two pairs.
    QCOMPARE(int(pairs.size()), 2);
    for (const auto& p : pairs) {
      QVERIFY(p["submitted"].get<bool>());
      QCOMPARE(QString::fromStdString(p["name"].get<std::string>()), QStringLiteral("img.jpg"));
      for (const auto& picture : p["pictures"]) {
        QVERIFY(picture["stored"].get<bool>());
        const QString file = QString::fromStdString(picture["file"].get<std::string>());
        QImageReader reader(file);
        // The format is then told from the bytes and not from the file name's suffix.
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // Half of the 640 by 880 source page in each direction.
        QCOMPARE(reader.size(), QSize(320, 440));
      }
    }
    const QString keep = qEnvironmentVariable("SCAN_IMAGE_E2E_KEEP");
    if (!keep.isEmpty()) {
      // Stopped first, so the database is whole on disk; the folder goes with ws.stop() below.
      ws.process().stop();
      QVERIFY(copyTree(ws.dataDir(), keep + QStringLiteral("/service")));
      QVERIFY(copyTree(pages_, keep + QStringLiteral("/pages")));
    }
    ws.stop();
  }

  void fileRoad() {
    pw::test::WebServiceControl ws;
    const QString err = ws.start();
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // The picked files: the source pages under names with a blank and a Han character.
    const QString picked = dir_.path() + QStringLiteral("/选择 的");
    QVERIFY(QDir().mkpath(picked));
    QJsonArray files;
    QStringList paths;
    // `files` holds the URLs the scripted dialog returns and `paths` the local names in the same
    // order, which the byte comparison at the end depends on.
    for (int i = 1; i <= 4; ++i) {
      const QString to = picked + QStringLiteral("/第%1页 x.jpg").arg(i);
      QFile::remove(to);
      QVERIFY(QFile::copy(pages_ + QStringLiteral("/%1.jpg").arg(i), to));
      files.append(QUrl::fromLocalFile(to).toString());
      paths << to;
    }
    const QJsonArray script{QJsonObject{{"kind", "fileDialog"}, {"title", "^选择文件$"}, {"files", files}},
                            QJsonObject{{"kind", "messageBox"}, {"title", "^请确认$"}, {"button", "Yes"}}};
    // No scanner on this road: driver never asks the TWAIN manager for anything.
    const QString calls = dir_.path() + QStringLiteral("/twain-calls.jsonl");
    // QFileInfo gives size 0 for a file that does not exist, so the comparison also holds when
    // this road runs alone and no log was ever written.
    const qint64 callsBefore = QFileInfo(calls).size();
    runRoad(ws, true, script, QString());
    if (QTest::currentTestFailed()) return;
    QCOMPARE(QFileInfo(calls).size(), callsBefore);
    const nlohmann::json pairs = ws.process().pairs();
    QCOMPARE(int(pairs.size()), 2);
    // Counts on across the pairs: with two pictures each, the second pair is compared with
    // paths[2] and paths[3]. The pictures must therefore arrive in the picked order, and byte for
    // byte, not halved as on the scanner road.
    int k = 0;
    for (const auto& p : pairs) {
      QVERIFY(p["submitted"].get<bool>());
      for (const auto& picture : p["pictures"]) {
        const QString file = QString::fromStdString(picture["file"].get<std::string>());
        QCOMPARE(readFile(file), readFile(paths[k]));
        ++k;
      }
    }
    ws.stop();
  }

 private:
  // Runs the launcher once and checks how it ended and what it logged. Its checks leave only this
  // method, so a caller must look at currentTestFailed() before going on.
  void runRoad(pw::test::WebServiceControl& ws, bool selectFiles, const QJsonArray& dialogScript, const QString& shot) {
    // Both roads share app_, so the ini is written again before each launch, with the address of
    // this road's service and its own choice of selimg.
    QVERIFY(pw::test::writeCadrelIni(app_, ws.url(), selectFiles ? QStringLiteral("[scan]\nselimg=1\n") : QString()));

    const QString scriptFile = dir_.path() + QStringLiteral("/automation.qml");
    const QString scriptErr =
        pw::test::writeAutomationScript(QStringLiteral(SCAN_AUTOMATION), scriptFile, {{"@SHOT_FILE@", shot.toUtf8()}});
    QVERIFY2(scriptErr.isEmpty(), qPrintable(scriptErr));

    QProcessEnvironment env =
        pw::test::automationEnvironment(scriptFile, 120, QStringLiteral(SCAN_SHOT_DIR "/scan-image-timeout.png"));
    env.insert(QStringLiteral("CADREL_DIALOG_SCRIPT"),
               QString::fromUtf8(QJsonDocument(dialogScript).toJson(QJsonDocument::Compact)));
    env.insert(QStringLiteral("PW_TWAIN_CONFIG"), twainConfig_);
    const pw::test::LauncherRun run = pw::test::runLauncher(app_ + QStringLiteral("/cadrel"), env, 140000);
    QVERIFY2(run.startError.isEmpty(), qPrintable(run.startError));
    const QString& log = run.log;
    // The end of the run is checked before the steps, so a hang or crash is reported as such and
    // not as a missing step; the last 3000 characters of the log go with the failure.
    QVERIFY2(run.ended, qPrintable(log.right(3000)));
    QVERIFY2(run.cleanExit, qPrintable(log.right(3000)));
    QVERIFY2(log.contains(QStringLiteral("STEP 4 picker 王芳")), qPrintable(log.right(3000)));
    QVERIFY2(log.contains(QStringLiteral("STEP 5 pages 4 uploaded 4")), qPrintable(log.right(3000)));
    QVERIFY2(log.contains(QStringLiteral("STEP 6 complete 4")), qPrintable(log.right(3000)));
  }

  // Removes its folder when the test object is destroyed, and the other members are paths inside
  // it; whatever must outlive the run has to be copied out.
  QTemporaryDir dir_;
  QString app_;
  QString pages_;
  QString twainConfig_;
};

// Gives this process a QCoreApplication only. Painting shapes into a QImage works with that, while
// drawing text would need a QGuiApplication; the launcher is a process of its own.
QTEST_GUILESS_MAIN(ScanImageE2E)
#include "tst_scanimage_e2e.moc"
