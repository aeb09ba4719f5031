// The QML extension plug-in of the Word editor bridge: one creatable type, Draftloom 1.0, under
// whatever URI the importing QML uses.
#include <QQmlExtensionPlugin>
#include <QtQml>

#include "draftloom_impl.h"

class DraftloomPlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

 public:
  void registerTypes(const char* uri) override { qmlRegisterType<DraftloomImpl>(uri, 1, 0, "Draftloom"); }
};

#include "draftloom_plugin.moc"
