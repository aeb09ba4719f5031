// The QML extension plug-in of module qv.cadrel.Sheetlens. Its resources (the module's pages,
// pictures and its qmldir) are compiled into the library and registered while it is loaded.
#include <QQmlExtensionPlugin>
#include <QtQml>

#include "paperchecker.h"
#include "paperlistmodel.h"

class SheetlensPlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

 public:
  void registerTypes(const char* uri) override {
    qmlRegisterType<PaperChecker>(uri, 1, 0, "PaperChecker");
    qmlRegisterType<PaperListModel>(uri, 1, 0, "PaperListModel");
  }
};

#include "sheetlens_plugin.moc"
