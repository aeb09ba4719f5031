// The QML plug-in of module qv.cadrel.Feedbridge.
#include <QQmlExtensionPlugin>
#include <qqml.h>

#include "scan_image_impl.h"

class FeedbridgePlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

 public:
  void registerTypes(const char* uri) override {
    qmlRegisterType<ScanImageImpl>(uri, 1, 0, "ScanImageDriver");
  }
};

#include "feedbridge_plugin.moc"
