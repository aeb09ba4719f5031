// The engine's App singleton (QML module qv.cadrel.App) for C++: the shell fills it with the
// values it reads at start, the transport reads the API base from it, and tests fill it as the
// shell does.
#pragma once

#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace cadrel {

// What the shell reads at start, under the names the pages know.
struct ShellValues {
  QString applicationDirPath;
  QString appLocationUrl;
  QString appGotoWebUrl;
  bool isAppAlpha = false;
  int myProxyNet = 0;
  int myScanSelImage = 0;
};

// The engine's App, made on first use; nullptr when the module cannot be imported (*error then
// says why).
inline QObject* appInterface(QQmlEngine* engine, QString* error = nullptr) {
  if (!engine) return nullptr;
  // A singleton is reached through an import; this one-line component is that import.
  QQmlComponent c(engine);
  c.setData(
      "import QtQml 2.12\nimport qv.cadrel.App 1.0\n"
      "QtObject { readonly property QtObject app: App }\n",
      QUrl());
  std::unique_ptr<QObject> probe(c.create());
  if (!probe) {
    if (error) *error = c.errorString();
    return nullptr;
  }
  return probe->property("app").value<QObject*>();
}

// Fills the engine's App with the shell's values; false when there is no App.
inline bool setShellValues(QQmlEngine* engine, const ShellValues& v, QString* error = nullptr) {
  QObject* app = appInterface(engine, error);
  if (!app) return false;
  app->setProperty("applicationDirPath", v.applicationDirPath);
  app->setProperty("appLocationUrl", v.appLocationUrl);
  app->setProperty("appGotoWebUrl", v.appGotoWebUrl);
  app->setProperty("isAppAlpha", v.isAppAlpha);
  app->setProperty("myProxyNet", v.myProxyNet);
  app->setProperty("myScanSelImage", v.myScanSelImage);
  return true;
}

}  // namespace cadrel
