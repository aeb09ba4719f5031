// The QML plug-in of module qv.cadrel.Feedbridge.
#include <QQmlExtensionPlugin>
#include <qqml.h>

#include "intakedesk_impl.h"
#include "scan_image_impl.h"

class FeedbridgePlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

 public:
  void registerTypes(const char* uri) override {
    qmlRegisterType<ScanImageImpl>(uri, 1, 0, "ScanImageDriver");
    // One implementation under both names: the scanning page's and the printing module's.
    qmlRegisterType<IntakedeskImpl>(uri, 1, 0, "IntakedeskDriver");
    qmlRegisterType<IntakedeskImpl>(uri, 1, 0, "PresslineDriver");
  }
};

#include "feedbridge_plugin.moc"
