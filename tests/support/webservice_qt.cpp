#include "webservice_qt.h"

#include <QJsonDocument>
#include <QQmlContext>
#include <QtDebug>

namespace pw::test {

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

int WebServiceControl::addFault(const QVariantMap& rule) {
  try {
    return p_.addFault(toJson(rule));
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return -1;
  }
}

bool WebServiceControl::clearFaults() {
  try {
    p_.clearFaults();
    return true;
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return false;
  }
}

QVariantList WebServiceControl::log() {
  try {
    nlohmann::json j = p_.log();
    // QJsonDocument takes objects or arrays only; the log is an array.
    return fromJson(j).toList();
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return {};
  }
}

QVariantList WebServiceControl::pairs() {
  try {
    return fromJson(p_.pairs()).toList();
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return {};
  }
}

QString WebServiceControl::captchaText(const QString& token) {
  try {
    return QString::fromStdString(p_.captchaText(token.toStdString()));
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return {};
  }
}

QString WebServiceControl::smsCode(const QString& mobile) {
  try {
    return QString::fromStdString(p_.smsCode(mobile.toStdString()));
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return {};
  }
}

bool WebServiceControl::advanceClock(double seconds) {
  try {
    p_.advanceClock(static_cast<long long>(seconds));
    return true;
  } catch (const std::exception& e) {
    qWarning() << "webservice:" << e.what();
    return false;
  }
}

void WebServiceQuickSetup::qmlEngineAvailable(QQmlEngine* engine) {
  if (!ws_) {
    ws_ = new WebServiceControl(this);
    QString err = ws_->start();
    if (!err.isEmpty()) qFatal("webservice: %s", qPrintable(err));
  }
  engine->rootContext()->setContextProperty("webservice", ws_);
}

void WebServiceQuickSetup::cleanupTestCase() {
  if (ws_) ws_->stop();
}

}  // namespace pw::test
