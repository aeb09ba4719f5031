// The web service for Qt Test and Qt Quick Test: a QObject over WebServiceProcess whose control
// API QML reaches as the context property `webservice` (see WebServiceQuickSetup).
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

#include "webservice_process.h"

namespace pw::test {

class WebServiceControl : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString url READ url CONSTANT)
  Q_PROPERTY(int port READ port CONSTANT)
  Q_PROPERTY(QString dataDir READ dataDir CONSTANT)

 public:
  explicit WebServiceControl(QObject* parent = nullptr) : QObject(parent) {}
  ~WebServiceControl() override { stop(); }

  // Empty on success, else the failure.
  QString start(const QStringList& extra = {});
  void stop();

  QString url() const { return QString::fromStdString(p_.base()); }
  int port() const { return p_.port(); }
  QString dataDir() const { return QString::fromStdString(p_.dataDir()); }
  WebServiceProcess& process() { return p_; }

  // Control API; a refusal is reported as a warning and gives -1, an empty text or an empty list.
  Q_INVOKABLE int addFault(const QVariantMap& rule);
  Q_INVOKABLE bool clearFaults();
  Q_INVOKABLE bool releaseFault(int id);
  Q_INVOKABLE QVariantList log();
  Q_INVOKABLE QVariantList pairs();
  // The faults with how many requests each has seen ({id, path, seen, hits}).
  Q_INVOKABLE QVariantList faults();
  Q_INVOKABLE QString captchaText(const QString& token);
  Q_INVOKABLE QString smsCode(const QString& mobile);
  Q_INVOKABLE bool advanceClock(double seconds);

 private:
  WebServiceProcess p_;
};

// For QUICK_TEST_MAIN_WITH_SETUP: starts the service before the first test and gives QML the
// context property `webservice`; stops it when the tests are done.
class WebServiceQuickSetup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine);
  void cleanupTestCase();

 private:
  WebServiceControl* ws_ = nullptr;
};

}  // namespace pw::test
