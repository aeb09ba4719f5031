// The QML module qv.qmlcomponents 1.0.
#include "components.h"
#include "netmanager.h"
#include "templetmanager.h"
#include "testhooks.h"

#include <QQmlExtensionPlugin>
#include <QtQml>

// The class is declared inside a .cpp file, so the moc output is included at the end; without that
// include its Q_OBJECT code would not be built.
class QmlComponentsPlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

 public:
  void registerTypes(const char* uri) override {
    qmlRegisterType<Application>(uri, 1, 0, "Application");
    // The engine calls a singleton's provider when QML first uses the type, once per engine.
    // TestHooks::provider hands the same object to each of them.
    qmlRegisterSingletonType<SystemEnvironment>(uri, 1, 0, "SystemEnvironment", &SystemEnvironment::provider);
    qmlRegisterSingletonType<Helper>(uri, 1, 0, "Helper", &Helper::provider);
    qmlRegisterSingletonType<Utility>(uri, 1, 0, "Utility", &Utility::provider);
    qmlRegisterSingletonType<Misc>(uri, 1, 0, "Misc", &Misc::provider);
    qmlRegisterSingletonType<TestHooks>(uri, 1, 0, "TestHooks", &TestHooks::provider);
    qmlRegisterSingletonType<DialogSupport>(uri, 1, 0, "DialogSupport", &DialogSupport::provider);
    qmlRegisterType<NetManager>(uri, 1, 0, "NetManager");
    // Pages can name an uncreatable type, its enums and its properties, but declaring one as an
    // element fails with the text given here.
    qmlRegisterUncreatableType<NetReply>(uri, 1, 0, "NetReply", QStringLiteral("replies come from NetManager.send"));
    qmlRegisterUncreatableType<NetworkReply>(uri, 1, 0, "NetworkReply", QStringLiteral("holds the error codes only"));
    qmlRegisterType<TempletManager>(uri, 1, 0, "TempletManager");
    qmlRegisterUncreatableType<TempletHandle>(uri, 1, 0, "TempletHandle", QStringLiteral("handles come from get"));
    qmlRegisterType<StudentsRegister>(uri, 1, 0, "StudentsRegister");
    qmlRegisterType<RemoteAccess>(uri, 1, 0, "RemoteAccess");
    qmlRegisterType<AccessManager>(uri, 1, 0, "AccessManager");
  }
};

#include "plugin.moc"
