// Test double of the image-only bridge, as module qv.cadrel.Feedbridge on a test import path:
// the same QML interface as the real bridge (ScanImage), recording its configuration and every
// slot call, and letting a test deliver pages as the real bridge does (the n-th saved page is
// SavePath/n.jpeg, then scanProgress(n, 0)) and end the batch (scanProgress(n, 1)). Calls are
// also kept in the singleton BridgeLog, which outlives a page and its bridge.
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <qqml.h>

#include "scan_image.h"

class BridgeLog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)

 public:
  static BridgeLog* instance() {
    static BridgeLog* log = new BridgeLog;
    return log;
  }
  QVariantList calls() const { return calls_; }
  void record(const QString& name, const QVariantList& args) {
    calls_.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    emit callsChanged();
  }
  Q_INVOKABLE int count(const QString& name) const {
    int n = 0;
    for (const QVariant& c : calls_)
      if (c.toMap().value(QStringLiteral("name")).toString() == name) ++n;
    return n;
  }
  Q_INVOKABLE void clear() {
    calls_.clear();
    emit callsChanged();
  }

 signals:
  void callsChanged();

 private:
  QVariantList calls_;
};

class ScanImageDouble : public ScanImage {
  Q_OBJECT
  Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
  Q_PROPERTY(int saved READ saved NOTIFY callsChanged)

 public:
  explicit ScanImageDouble(QObject* parent = nullptr) : ScanImage(parent) {}

  QVariantList calls() const { return calls_; }
  int saved() const { return saved_; }

  void setConfig(QJSValue value) override {
    config_ = value;
    const QVariantMap map = value.toVariant().toMap();
    record(QStringLiteral("config"), {map});
    savePath_ = map.value(QStringLiteral("SavePath")).toString();
    // The real bridge makes the save folder when it is missing.
    if (!savePath_.isEmpty()) QDir().mkpath(savePath_);
    emit configChanged(value);
  }

  Q_INVOKABLE int callCount(const QString& name) const {
    int n = 0;
    for (const QVariant& c : calls_)
      if (c.toMap().value(QStringLiteral("name")).toString() == name) ++n;
    return n;
  }

  // Saves a copy of `picture` as the next page and reports it; the saved path, or an empty text
  // when the copy failed (nothing is reported then).
  Q_INVOKABLE QString deliver(const QString& picture) {
    const QString to = savePath_ + QStringLiteral("/%1.jpeg").arg(saved_ + 1);
    QFile::remove(to);
    if (savePath_.isEmpty() || !QFile::copy(picture, to)) return QString();
    saved_ += 1;
    emit callsChanged();
    emit scanProgress(saved_, 0);
    return to;
  }
  Q_INVOKABLE void finish() { emit scanProgress(saved_, 1); }

 public slots:
  bool StartScan(QString path = QString()) override {
    record(QStringLiteral("StartScan"), {path});
    return true;
  }
  bool NextScan() override {
    record(QStringLiteral("NextScan"), {});
    return true;
  }
  bool ExitScan() override {
    record(QStringLiteral("ExitScan"), {});
    return true;
  }

 signals:
  void callsChanged();

 private:
  void record(const QString& name, const QVariantList& args) {
    calls_.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    BridgeLog::instance()->record(name, args);
    emit callsChanged();
  }

  QVariantList calls_;
  QString savePath_;
  int saved_ = 0;
};

class ScanImageDoublePlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

 public:
  void registerTypes(const char* uri) override {
    qmlRegisterType<ScanImageDouble>(uri, 1, 0, "ScanImageDriver");
    qmlRegisterSingletonType<BridgeLog>(uri, 1, 0, "BridgeLog", [](QQmlEngine*, QJSEngine*) -> QObject* {
      QQmlEngine::setObjectOwnership(BridgeLog::instance(), QQmlEngine::CppOwnership);
      return BridgeLog::instance();
    });
  }
};

#include "scan_image_double.moc"
