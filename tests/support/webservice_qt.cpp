/*
 * Passes calls from QML on to WebServiceProcess and converts values between Qt and nlohmann::json
 * on the way. Control calls run inside guarded(), which keeps exceptions out of the engine.
 * WebServiceQuickSetup owns one service for the whole run and hands it to each engine.
 */
#include "webservice_qt.h"

#include <QJsonDocument>
#include <QQmlContext>
#include <QtDebug>

namespace pw::test {

// The two libraries share no types, so values cross as JSON text, here and in fromJson().
static nlohmann::json toJson(const QVariant& v) {
  return nlohmann::json::parse(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact).toStdString());
}

static QVariant fromJson(const nlohmann::json& j) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(j.dump())).toVariant();
}

QString WebServiceControl::start(const QStringList& extra) {
  std::vector<std::string> args;
  for (const QString& a : extra) args.push_back(a.toStdString());
  return QString::fromStdString(p_.start(args));
}

void WebServiceControl::stop() {
  p_.stop();
  p_.removeData();
}

// A control call that fails (service gone, bad reply) is a warning and the fallback value, so a
// QML test sees a plain failed check instead of an exception crossing the engine.
template <class T, class F>
static T guarded(T fallback, F&& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return fallback;
  }
}

int WebServiceControl::addFault(const QVariantMap& rule) {
  return guarded(-1, [&] { return p_.addFault(toJson(rule)); });
}

bool WebServiceControl::clearFaults() {
  // The control call returns nothing, so reaching the return means that it did not throw.
  return guarded(false, [&] {
    p_.clearFaults();
    return true;
  });
}

bool WebServiceControl::releaseFault(int id) {
  return guarded(false, [&] {
    p_.releaseFault(id);
    return true;
  });
}

// QJsonDocument takes objects or arrays only; these replies are arrays.
QVariantList WebServiceControl::log() {
  return guarded(QVariantList{}, [&] { return fromJson(p_.log()).toList(); });
}

QVariantList WebServiceControl::pairs() {
  return guarded(QVariantList{}, [&] { return fromJson(p_.pairs()).toList(); });
}

QVariantList WebServiceControl::faults() {
  return guarded(QVariantList{}, [&] { return fromJson(p_.faults()).toList(); });
}

QString WebServiceControl::captchaText(const QString& token) {
  return guarded(QString{}, [&] { return QString::fromStdString(p_.captchaText(token.toStdString())); });
}

QString WebServiceControl::smsCode(const QString& mobile) {
  return guarded(QString{}, [&] { return QString::fromStdString(p_.smsCode(mobile.toStdString())); });
}

bool WebServiceControl::advanceClock(double seconds) {
  return guarded(false, [&] {
    // QML numbers are doubles; the fraction is cut off, so 1.9 advances by 1 second.
    p_.advanceClock(static_cast<long long>(seconds));
    return true;
  });
}

// May be called for several engines in a run. The service starts with the first, and later ones
// get the same object.
void WebServiceQuickSetup::qmlEngineAvailable(QQmlEngine* engine) {
  if (!ws_) {
    ws_ = new WebServiceControl(this);
    QString err = ws_->start();
    if (!err.isEmpty()) qFatal("webservice: %s", qPrintable(err));
  }
  engine->rootContext()->setContextProperty("webservice", ws_);
}

void WebServiceQuickSetup::cleanupTestCase() {
  // Without an engine no service was ever started, and ws_ is still null.
  if (ws_) ws_->stop();
}

}  // namespace pw::test
