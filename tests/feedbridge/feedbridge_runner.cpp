// Qt Quick Test runner of the bridges. The QML side gets `fb`, which makes page pictures and
// TWAIN manager configurations, puts the real driver, a scripted fakedriver or no driver (and
// Pagewright or none) into this test's application folder, runs drivehost, reads logs and checks
// saved pages; for the worker bridge it generates papers, builds print jobs from a recognised
// batch and reads PDFs.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QtQuickTest>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

#include "print_job.h"
#include "scanned_batch.h"
#include "sheetgen.h"
#include "test_time_scale.h"

namespace {

void putU16(QByteArray& out, uint16_t v) {
  out.append(char(v & 0xff));
  out.append(char(v >> 8));
}
void putU32(QByteArray& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff));
}

QString shellQuote(const QString& s) {
  QString q = s;
  q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + q + QLatin1Char('\'');
}

}  // namespace

class FeedbridgeHelper : public QObject {
  Q_OBJECT

 public:
  explicit FeedbridgeHelper(const QString& root) : root_(root) {}
  ~FeedbridgeHelper() override { stopDrivehost(); }

  Q_INVOKABLE QString folder(const QString& name) const {
    QString path = root_ + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
  }
  Q_INVOKABLE QString path(const QString& name) const { return root_ + QLatin1Char('/') + name; }
  Q_INVOKABLE bool exists(const QString& path) const { return QFileInfo::exists(path); }
  Q_INVOKABLE QStringList files(const QString& folder) const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
  Q_INVOKABLE QSize imageSize(const QString& path) const { return QImage(path).size(); }
  Q_INVOKABLE qint64 fileSize(const QString& path) const { return QFileInfo(path).size(); }

  // A JPEG page of 32-pixel blocks of random colours; its picture is kept as path + ".png".
  Q_INVOKABLE bool jpegPage(const QString& path, int w, int h, int seed) {
    QImage img = blocks(w, h, seed, 0);
    return img.save(path + QStringLiteral(".png")) && img.save(path, "JPEG", 95);
  }

  // A bottom-up BMP file (file header, 40-byte info header, colour table, rows) with image size 0
  // and biClrUsed = colours (0: none said); pictures as jpegPage, paletted ones from a random
  // table of the declared size.
  Q_INVOKABLE bool dibPage(const QString& path, int w, int h, int bpp, int colours, int seed) {
    int entries = bpp <= 8 ? (colours != 0 ? colours : 1 << bpp) : 0;
    QImage img = blocks(w, h, seed, entries);
    if (!img.save(path + QStringLiteral(".png"))) return false;
    int stride = ((w * bpp + 31) / 32) * 4;
    QByteArray dib;
    putU32(dib, 40);
    putU32(dib, uint32_t(w));
    putU32(dib, uint32_t(h));
    putU16(dib, 1);
    putU16(dib, uint16_t(bpp));
    putU32(dib, 0);  // BI_RGB
    putU32(dib, 0);  // image size left to the reader
    putU32(dib, 7874);
    putU32(dib, 7874);
    putU32(dib, uint32_t(colours));
    putU32(dib, 0);
    QVector<QRgb> table = img.colorTable();
    for (int i = 0; i < entries; ++i) {
      QRgb c = table.value(i);
      dib.append(char(qBlue(c)));
      dib.append(char(qGreen(c)));
      dib.append(char(qRed(c)));
      dib.append(char(0));
    }
    for (int y = h - 1; y >= 0; --y) {
      QByteArray row(stride, '\0');
      for (int x = 0; x < w; ++x) {
        if (bpp == 24) {
          QRgb c = img.pixel(x, y);
          row[3 * x] = char(qBlue(c));
          row[3 * x + 1] = char(qGreen(c));
          row[3 * x + 2] = char(qRed(c));
        } else {
          int index = img.pixelIndex(x, y);
          int bit = x * bpp;
          row[bit / 8] = char(uchar(row[bit / 8]) | (index << (8 - bpp - bit % 8)));
        }
      }
      dib.append(row);
    }
    QByteArray file("BM");
    putU32(file, uint32_t(14 + dib.size()));
    putU32(file, 0);
    putU32(file, uint32_t(14 + 40 + 4 * entries));
    file.append(dib);
    return writeAll(path, file);
  }

  // A BMP whose header claims far more rows than the file holds.
  Q_INVOKABLE bool lyingDibPage(const QString& path) {
    QByteArray file("BM");
    putU32(file, 14 + 40 + 3 * 64);
    putU32(file, 0);
    putU32(file, 54);
    putU32(file, 40);
    putU32(file, 2000);
    putU32(file, 30000);
    putU16(file, 1);
    putU16(file, 24);
    for (int i = 0; i < 6; ++i) putU32(file, 0);
    file.append(QByteArray(3 * 64, '\x7f'));
    return writeAll(path, file);
  }

  // How far a saved page is from a nearest-neighbour halving of the source picture (kept as
  // source + ".png"): "" when the size is half (rounded up) and the pixels agree within JPEG
  // tolerance, else what differs.
  Q_INVOKABLE QString checkHalf(const QString& source, const QString& saved) const {
    QImage src = QImage(source + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    QImage half = QImage(saved).convertToFormat(QImage::Format_RGB32);
    if (src.isNull() || half.isNull()) return QStringLiteral("cannot load the pictures");
    QSize want((src.width() + 1) / 2, (src.height() + 1) / 2);
    if (half.size() != want)
      return QStringLiteral("size %1x%2, want %3x%4")
          .arg(half.width())
          .arg(half.height())
          .arg(want.width())
          .arg(want.height());
    double sum = 0;
    long far = 0;
    for (int y = 0; y < half.height(); ++y) {
      for (int x = 0; x < half.width(); ++x) {
        QRgb h = half.pixel(x, y);
        int best = 1000;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            int sx = qMin(2 * x + dx, src.width() - 1), sy = qMin(2 * y + dy, src.height() - 1);
            QRgb s = src.pixel(sx, sy);
            int d = qMax(qAbs(qRed(s) - qRed(h)), qMax(qAbs(qGreen(s) - qGreen(h)), qAbs(qBlue(s) - qBlue(h))));
            best = qMin(best, d);
          }
        }
        sum += best;
        if (best > 64) ++far;
      }
    }
    double n = double(half.width()) * half.height();
    if (sum / n > 12 || far > n * 0.05) {
      return QStringLiteral("pixels differ: mean %1, far %2 of %3").arg(sum / n).arg(far).arg(n);
    }
    return QString();
  }

  // The manager's configuration for driver's next start.
  Q_INVOKABLE void writeTwain(const QJSValue& config) {
    QString file = root_ + QStringLiteral("/twain.json");
    writeAll(file, QJsonDocument::fromVariant(config.toVariant()).toJson());
    qputenv("PW_TWAIN_CONFIG", file.toUtf8());
  }

  Q_INVOKABLE QString appDir() const { return QCoreApplication::applicationDirPath(); }

  Q_INVOKABLE bool useRealDriver() {
    removeDriver();
    return QFile::copy(qEnvironmentVariable("PW_BIN_DIR") + QStringLiteral("/driver"), driverPath());
  }
  // A script named driver that runs fakedriver with these options after driver's own arguments.
  Q_INVOKABLE bool useFakeDriver(const QStringList& options) {
    removeDriver();
    QString script = QStringLiteral("#!/bin/sh\nexec ") +
                     shellQuote(qEnvironmentVariable("PW_BIN_DIR") + QStringLiteral("/fakedriver")) +
                     QStringLiteral(" \"$@\"");
    for (const QString& o : options) script += QLatin1Char(' ') + shellQuote(o);
    script += QLatin1Char('\n');
    if (!writeAll(driverPath(), script.toUtf8())) return false;
    return QFile::setPermissions(driverPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  Q_INVOKABLE void removeDriver() { QFile::remove(driverPath()); }

  // JSON lines of a log whose `key` is `value` (as text).
  Q_INVOKABLE int logCount(const QString& path, const QString& key, const QString& value) const {
    int n = 0;
    for (const QVariant& v : logLines(path)) {
      if (v.toMap().value(key).toString() == value) ++n;
    }
    return n;
  }
  Q_INVOKABLE QVariantList logLines(const QString& path) const {
    QVariantList out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      QJsonDocument d = QJsonDocument::fromJson(line);
      if (d.isObject()) out << d.object().toVariantMap();
    }
    return out;
  }
  Q_INVOKABLE bool fileContains(const QString& path, const QString& text) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8());
  }
  Q_INVOKABLE bool killPid(int pid) { return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0; }

  Q_INVOKABLE bool startDrivehost(const QStringList& args) {
    stopDrivehost();
    drivehost_ = std::make_unique<QProcess>();
    drivehost_->setProcessChannelMode(QProcess::ForwardedChannels);
    drivehost_->start(qEnvironmentVariable("PW_BIN_DIR") + QStringLiteral("/drivehost"), args);
    return drivehost_->waitForStarted(20000);
  }
  // -1 while drivehost runs.
  Q_INVOKABLE int drivehostExit() const {
    if (!drivehost_ || drivehost_->state() != QProcess::NotRunning) return -1;
    return drivehost_->exitCode();
  }
  Q_INVOKABLE void stopDrivehost() {
    if (drivehost_ && drivehost_->state() != QProcess::NotRunning) {
      drivehost_->kill();
      drivehost_->waitForFinished(10000);
    }
  }
  Q_INVOKABLE void setEnv(const QString& name, const QString& value) {
    qputenv(name.toUtf8().constData(), value.toUtf8());
  }
  Q_INVOKABLE void deleteNow(QObject* object) { delete object; }

  // ---- The worker bridge ----

  // A generated paper of `sheets` two-page sheets: the template kept aside (the downloader copies
  // it), the scanned sides, an empty models and out folder, and the truth's student numbers.
  Q_INVOKABLE QVariantMap paper(const QString& name, int seed, int sheets) {
    namespace fs = std::filesystem;
    const QString dir = folder(name);
    pw::sheetgen::Options o;
    o.seed = uint64_t(seed);
    o.sheets = sheets;
    o.pages = 2;
    o.judgeTypes = {1, 2, 5};
    o.turns = {0, 180};
    o.codeSides = {0, 1};
    pw::sheetgen::Truth truth;
    const std::string error = pw::sheetgen::generate(o, (dir + QStringLiteral("/gen/")).toStdString(), &truth);
    if (!error.empty()) {
      qWarning() << "sheetgen:" << QString::fromStdString(error);
      return {};
    }
    QStringList students;
    for (const auto& t : truth.Sheets) students << QString::fromStdString(t.StudentNumber);
    QVariantMap m;
    m[QStringLiteral("uuid")] = QString::fromStdString(truth.Uuid);
    m[QStringLiteral("template")] = dir + QStringLiteral("/gen/template");
    m[QStringLiteral("scans")] = QString::fromStdString(truth.ScanFolder);
    m[QStringLiteral("students")] = students;
    return m;
  }

  Q_INVOKABLE bool copyFolder(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::create_directories(to.toStdString(), ec);
    std::filesystem::copy(from.toStdString(), to.toStdString(), std::filesystem::copy_options::recursive, ec);
    if (ec) qWarning() << "copy" << from << to << QString::fromStdString(ec.message());
    return !ec;
  }
  Q_INVOKABLE bool mkpath(const QString& path) { return QDir().mkpath(path); }
  Q_INVOKABLE bool writeText(const QString& path, const QString& text) { return writeAll(path, text.toUtf8()); }
  Q_INVOKABLE bool remove(const QString& path) { return QFile::remove(path); }
  Q_INVOKABLE QString readText(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // The student number a result JSON holds.
  Q_INVOKABLE QString studentOf(const QString& json) const {
    QString digits;
    const QVariantList nd = QJsonDocument::fromJson(json.toUtf8())
                                .object()
                                .value(QStringLiteral("StudentNumber"))
                                .toObject()
                                .value(QStringLiteral("NoDetail"))
                                .toArray()
                                .toVariantList();
    for (const QVariant& d : nd) digits += QString::number(d.toMap().value(QStringLiteral("RecResult")).toInt());
    return digits;
  }

  // Pagewright in the application folder, or none.
  Q_INVOKABLE bool usePagewright(bool present) {
    const QString target = QCoreApplication::applicationDirPath() + QStringLiteral("/Pagewright");
    if (!present) return !QFile::exists(target) || QFile::remove(target);
    return QFile::exists(target) ||
           QFile::copy(qEnvironmentVariable("PW_BIN_DIR") + QStringLiteral("/Pagewright"), target);
  }

  // The process id of a bridge's running Pagewright (0 when none runs).
  Q_INVOKABLE int workerPid(QObject* bridge) const {
    auto* p = bridge != nullptr ? bridge->findChild<QProcess*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return p != nullptr && p->state() == QProcess::Running ? int(p->processId()) : 0;
  }
  // The process id of the Pagewright a bridge started last, known from its start on, whether or
  // not the bridge has seen it running yet (0 before any start).
  Q_INVOKABLE int startedPid(QObject* bridge) const {
    auto* p = bridge != nullptr ? bridge->findChild<QProcess*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return p != nullptr ? int(p->processId()) : 0;
  }
  // True once a bridge's process is not running and its end has been handled: QProcess leaves
  // the running state inside the call that emits finished.
  Q_INVOKABLE bool processEnded(QObject* bridge) const {
    auto* p = bridge != nullptr ? bridge->findChild<QProcess*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return p != nullptr && p->state() == QProcess::NotRunning;
  }
  // How long the bridge gives Pagewright's last notice after its end (2 s) under the tests' time
  // scale: a second end notice would have come within it.
  Q_INVOKABLE int endGraceMs() const { return cadrel::scaledMs(2000, cadrel::testTimeScale()); }
  Q_INVOKABLE bool alive(int pid) const { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }
  // Pids of this user's processes running the application folder's Pagewright.
  Q_INVOKABLE int workersRunning() const {
    const QString exe = QCoreApplication::applicationDirPath() + QStringLiteral("/Pagewright");
    int n = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool ok = false;
      pid.toInt(&ok);
      if (!ok) continue;
      QFileInfo link(QStringLiteral("/proc/") + pid + QStringLiteral("/exe"));
      if (link.symLinkTarget() == exe) ++n;
    }
    return n;
  }

  // A print job built from a batch recognised by the real Pagewright (under scanhost); the batch
  // stays until the test ends, since the job names its pictures. "" when that fails.
  Q_INVOKABLE QString printJob(const QString& name, int seed, int sheets) {
    pw::sheetgen::Options o;
    o.seed = uint64_t(seed);
    o.sheets = sheets;
    o.judgeTypes = {1, 2, 4, 5};
    std::string error;
    auto batch = pwtest::scanGeneratedBatch(name.toStdString(), o, error);
    if (!batch || batch->exitCode != 0) {
      qWarning() << "scanned batch:" << QString::fromStdString(error)
                 << (batch ? QString::fromStdString(batch->log) : QString());
      return {};
    }
    pwtest::PrintJob job = pwtest::buildPrintJob(*batch);
    if (!job.error.empty()) {
      qWarning() << "print job:" << QString::fromStdString(job.error);
      return {};
    }
    batches_.push_back(std::move(batch));
    return QString::fromStdString(job.json);
  }

  // Pages of a PDF as pdfinfo reads them; -1 when it cannot.
  Q_INVOKABLE int pdfPages(const QString& path) const {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
      if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
    return -1;
  }
  Q_INVOKABLE void unsetEnv(const QString& name) { qunsetenv(name.toUtf8().constData()); }
  Q_INVOKABLE QString env(const QString& name) const { return qEnvironmentVariable(name.toUtf8().constData()); }
  Q_INVOKABLE QString tempPath() const { return QDir::tempPath(); }
  Q_INVOKABLE bool chmod(const QString& path, int mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
  }

 private:
  QString driverPath() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/driver"); }

  static bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  }

  // Blocks of 32 pixels (16 after halving, whole JPEG colour blocks), random colours (or random indices into a random
  // table of `entries`).
  static QImage blocks(int w, int h, int seed, int entries) {
    QRandomGenerator rng{quint32(seed)};
    int bw = (w + 31) / 32, bh = (h + 31) / 32;
    QImage img;
    if (entries > 0) {
      img = QImage(w, h, QImage::Format_Indexed8);
      QVector<QRgb> table;
      for (int i = 0; i < entries; ++i) table << qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256));
      if (entries == 2) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
      img.setColorTable(table);
      QVector<int> idx(bw * bh);
      for (int& i : idx) i = rng.bounded(entries);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, uint(idx[(y / 32) * bw + x / 32]));
    } else {
      img = QImage(w, h, QImage::Format_RGB32);
      QVector<QRgb> col(bw * bh);
      for (QRgb& c : col) c = qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, col[(y / 32) * bw + x / 32]);
    }
    return img;
  }

  QString root_;
  std::unique_ptr<QProcess> drivehost_;
  std::vector<std::unique_ptr<pwtest::ScannedBatch>> batches_;
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    root_ = qEnvironmentVariable("PW_TEST_TMP", QDir::tempPath()) + QStringLiteral("/feedbridge");
    QDir().mkpath(root_);
    helper_ = std::make_unique<FeedbridgeHelper>(root_);
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    engine->rootContext()->setContextProperty(QStringLiteral("fb"), helper_.get());
  }
  void cleanupTestCase() { helper_->stopDrivehost(); }

 private:
  QString root_;
  std::unique_ptr<FeedbridgeHelper> helper_;
};

QUICK_TEST_MAIN_WITH_SETUP(feedbridge, Setup)

#include "feedbridge_runner.moc"
