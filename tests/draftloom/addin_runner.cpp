// Qt Quick Test runner of the add-in protocol: the real Draftloom plug-in, loaded from the
// build's QML folder, against fakeaddin in this test's own message namespace.
//
// The QML side gets `addin`, which starts fakeaddin, reads its event log, counts the plug-in's
// close waits (PW_DRAFTLOOM_WAIT_LOG) and makes folders for a test.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QThread>
#include <QtQuickTest>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

class AddinHelper : public QObject {
  Q_OBJECT

 public:
  explicit AddinHelper(const QString& root) : root_(root) {}
  ~AddinHelper() override { stopAll(); }

  // Starts fakeaddin with the options given and returns once its window exists.
  Q_INVOKABLE bool start(const QStringList& options) {
    auto p = std::make_unique<QProcess>();
    log_ = root_ + QStringLiteral("/addin-%1.log").arg(++started_);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(qEnvironmentVariable("PW_BIN_DIR") + QStringLiteral("/fakeaddin"),
             QStringList{QStringLiteral("--log"), log_} + options);
    if (!p->waitForStarted(20000)) return false;
    processes_.push_back(std::move(p));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(QStringLiteral("ready")) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The events of the latest fakeaddin, as objects.
  Q_INVOKABLE QVariantList events() const {
    QVariantList out;
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      QJsonDocument d = QJsonDocument::fromJson(line);
      if (d.isObject()) out << d.object().toVariantMap();
    }
    return out;
  }

  // Events with that "ev" (and, when given, that "msg").
  Q_INVOKABLE int count(const QString& ev, const QString& msg = QString()) const {
    int n = 0;
    for (const QVariant& e : events()) {
      QVariantMap m = e.toMap();
      if (m.value(QStringLiteral("ev")).toString() == ev &&
          (msg.isEmpty() || m.value(QStringLiteral("msg")).toString() == msg))
        ++n;
    }
    return n;
  }

  // Blocks (without running this program's event loop) until the latest fakeaddin logged an
  // event with that "ev"; false after ms.
  Q_INVOKABLE bool waitWithoutEventLoop(const QString& ev, int ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (count(ev) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Whether the latest fakeaddin has ended.
  Q_INVOKABLE bool ended() const { return processes_.empty() || processes_.back()->state() == QProcess::NotRunning; }

  Q_INVOKABLE void stopAll() {
    for (auto& p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(10000);
      }
    }
    processes_.clear();
  }

  // Close waits of the plug-in since the last call.
  Q_INVOKABLE int takeWaits() {
    QFile f(waitLog());
    int n = 0;
    if (f.open(QIODevice::ReadOnly)) n = f.readAll().count('\n');
    f.remove();
    return n;
  }

  Q_INVOKABLE QString folder(const QString& name) const { return root_ + QLatin1Char('/') + name; }
  Q_INVOKABLE bool exists(const QString& path) const { return QFileInfo::exists(path); }
  Q_INVOKABLE void setEnv(const QString& name, const QString& value) {
    if (value.isNull())
      qunsetenv(name.toUtf8().constData());
    else
      qputenv(name.toUtf8().constData(), value.toUtf8());
  }
  // Deletes at once, not at the next turn of the event loop as destroy() does.
  Q_INVOKABLE void deleteNow(QObject* object) { delete object; }

  QString waitLog() const { return root_ + QStringLiteral("/waits.log"); }

 private:
  QString root_;
  QString log_;
  int started_ = 0;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    QString tmp = qEnvironmentVariable("PW_TEST_TMP", QDir::tempPath());
    root_ = tmp + QStringLiteral("/draftloom-addin");
    QDir().mkpath(root_);
    helper_ = std::make_unique<AddinHelper>(root_);
    // Word is reached through the scripted automation, which starts nothing.
    QFile(root_ + QStringLiteral("/components")).open(QIODevice::WriteOnly);
    QFile(root_ + QStringLiteral("/script")).open(QIODevice::WriteOnly);
    qputenv("PW_COMPONENTS", (root_ + QStringLiteral("/components")).toUtf8());
    qputenv("PW_AUTOMATION_FAKE", (root_ + QStringLiteral("/script")).toUtf8());
    qputenv("PW_REGISTRY_FILE", (root_ + QStringLiteral("/registry.json")).toUtf8());
    qputenv("PW_DRAFTLOOM_WAIT_LOG", helper_->waitLog().toUtf8());
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(qEnvironmentVariable("PW_QML_DIR"));
    engine->rootContext()->setContextProperty(QStringLiteral("addin"), helper_.get());
  }
  void cleanupTestCase() { helper_->stopAll(); }

 private:
  QString root_;
  std::unique_ptr<AddinHelper> helper_;
};

QUICK_TEST_MAIN_WITH_SETUP(draftloom_addin, Setup)

#include "addin_runner.moc"
