// Test double of the worker bridge for page tests, under the real bridge's QML name and
// interface: it records every slot call (the configuration is the interface's own property),
// calls the downloader as the bridge does (askTemplate, waiting for downloadComplete when the
// downloader answers false), and the test emits the bridge's signals itself.
#include <QEventLoop>
#include <QQmlExtensionPlugin>
#include <QTimer>
#include <QVariantMap>
#include <qqml.h>

#include "intakedesk.h"

class IntakedeskDouble : public Intakedesk {
  Q_OBJECT
  Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

 public:
  explicit IntakedeskDouble(QObject* parent = nullptr) : Intakedesk(parent) {}
  QStringList calls() const { return calls_; }

  // {atHand, errcode}: errcode -1 when the downloader had the template at hand, else that of the
  // downloadComplete that ended the wait (-2 when none came within 30 s).
  Q_INVOKABLE QVariantMap askTemplate(const QString& uuid) {
    QVariantMap out;
    QJSValue r = QJSValue(downloader_).call(QJSValueList{uuid});
    const bool atHand = !r.isError() && r.toBool();
    out[QStringLiteral("atHand")] = atHand;
    out[QStringLiteral("errcode")] = -1;
    if (atHand) return out;
    int code = -2;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &Intakedesk::downloadComplete, &loop, [&](const QString&, int errcode) {
      code = errcode;
      loop.quit();
    });
    limit.start(30000);
    loop.exec();
    out[QStringLiteral("errcode")] = code;
    return out;
  }

 signals:
  void callsChanged();

 public slots:
  bool StartScan(QString path = QString()) override {
    return record(path.isEmpty() ? QStringLiteral("StartScan") : QStringLiteral("StartScan:") + path);
  }
  bool NextScan() override { return record(QStringLiteral("NextScan")); }
  bool ExitScan() override { return record(QStringLiteral("ExitScan")); }
  bool SetDowloader(QJSValue cb) override {
    if (!cb.isCallable()) return false;
    downloader_ = cb;
    return record(QStringLiteral("SetDowloader"));
  }
  bool MakePrinterOutput(QString) override { return record(QStringLiteral("MakePrinterOutput")); }

 private:
  bool record(const QString& call) {
    calls_ << call;
    emit callsChanged();
    return true;
  }
  QStringList calls_;
  QJSValue downloader_;
};

class FeedbridgeDoublePlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

 public:
  void registerTypes(const char* uri) override { qmlRegisterType<IntakedeskDouble>(uri, 1, 0, "IntakedeskDriver"); }
};

#include "intakedesk_double.moc"
