// The QML extension plug-in of module qv.cadrel.Intakedesk. The module's pages and pictures
// are compiled into the library as resources, registered while it is loaded.
#include <QQmlExtensionPlugin>
#include <QtQml>

#include "intakedesk_types.h"

class IntakedeskPlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

 public:
  void registerTypes(const char* uri) override {
    qmlRegisterType<MyItem>(uri, 1, 0, "MyItem");
    qmlRegisterSingletonType<Collation>(uri, 1, 0, "Collation",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Collation; });
  }
};

#include "intakedesk_plugin.moc"
