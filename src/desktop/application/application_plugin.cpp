// The QML extension plug-in of module qv.cadrel.application. Every type of the module is a QML
// file of the library's resources, which register themselves while the library is loaded;
// Q_PLUGIN_METADATA gives the two entry points (one plug-in object, the metadata).
#include <QQmlExtensionPlugin>
#include <QtQml>

class ApplicationPlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

 public:
  // No C++ types; the engine only needs to know the module so that it can seal it after
  // loading the plug-in (its types come from the qmldir).
  void registerTypes(const char* uri) override { qmlRegisterModule(uri, 1, 0); }
};

#include "application_plugin.moc"
