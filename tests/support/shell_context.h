// The application context of the shell for Qt Quick Tests of its pages: the names the launcher
// sets, the branding type, and the App values the shell fills, with the stand-in web service as
// the API base. Include only in tests that link the shell (oeminfo.h).
#pragma once

#include <QCoreApplication>
#include <QQmlContext>
#include <QSettings>
#include <QtQml>

#include "app_interface.h"
#include "oeminfo.h"
#include "webservice_qt.h"

namespace pw::test {

inline void setUpShellApplication() {
  QCoreApplication::setOrganizationName(QStringLiteral("QvTest"));
  QCoreApplication::setApplicationName(QStringLiteral("Cadrel"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.6.6"));
  qmlRegisterType<OEMInfo>("qv.oem", 1, 0, "OEMInfo");
}

// The stand-in web service of the whole test run, started on first use; ends the run when it
// cannot start.
inline WebServiceControl* sharedWebService(WebServiceControl*& ws, QObject* parent) {
  if (!ws) {
    ws = new WebServiceControl(parent);
    const QString err = ws->start();
    if (!err.isEmpty()) qFatal("webservice: %s", qPrintable(err));
  }
  return ws;
}

// scanSelImage is Cadrel.ini /scan/selimg, the image-only run's file choice. The engine's import
// paths must already reach the App module.
inline void setShellContext(QQmlContext* root, WebServiceControl* ws, int scanSelImage) {
  root->setContextProperty(QStringLiteral("webservice"), ws);
  cadrel::ShellValues v;
  v.applicationDirPath = QCoreApplication::applicationDirPath();
  v.appLocationUrl = ws->url();
  v.appGotoWebUrl = ws->url();
  v.isAppAlpha = false;
  v.myProxyNet = 0;
  v.myScanSelImage = scanSelImage;
  QString error;
  if (!cadrel::setShellValues(root->engine(), v, &error)) qFatal("no application interface: %s", qPrintable(error));
  // Where the settings store keeps the remembered user name and the scan settings.
  root->setContextProperty(QStringLiteral("settingsFile"), QSettings().fileName());
}

}  // namespace pw::test
