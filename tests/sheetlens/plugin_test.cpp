// The plug-in library as Qt loads it: its metadata, Qt's instance entry point handing out one
// guarded object, registration under the engine's URI, and its resource trees, which exist
// exactly while the library is loaded.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtTest>

// Loads the built plug-in the way Qt does and checks what it exposes: metadata, instance,
// resources and type registration. Qt Test runs the slots in the order declared here, and that
// order matters: the first test needs a process in which the library is not loaded and unloads it
// at its end, while the last one registers its types and leaves it loaded.
class SheetlensPluginTest : public QObject {
  Q_OBJECT

 private slots:
  void oneGuardedInstanceAndResources();
  void metadata();
  void registersUnderTheEnginesUri();
};

namespace {

const char* kQmldir = "qml/qv/cadrel/Sheetlens/qmldir";
const char* kPictures[] = {"point", "play_fill", "sort", "offline_fill", "del", "addition_fill"};

using InstanceFn = QObject* (*)();

}  // namespace

void SheetlensPluginTest::metadata() {
  QPluginLoader loader(SHEETLENS_LIBRARY);
  // The metadata is read without creating the plug-in object.
  const QJsonObject meta = loader.metaData();
  QCOMPARE(meta.value("IID").toString(), QString("org.qt-project.Qt.QQmlExtensionInterface"));
  QCOMPARE(meta.value("className").toString(), QString("SheetlensPlugin"));
  QVERIFY(meta.value("MetaData").toObject().isEmpty());
}

void SheetlensPluginTest::oneGuardedInstanceAndResources() {
  // Taken before loading, this shows that the resources found later come from the library itself.
  QVERIFY(!QFile::exists(QString(":/") + kQmldir));

  QLibrary lib(SHEETLENS_LIBRARY);
  QVERIFY2(lib.load(), qPrintable(lib.errorString()));
  const auto instance = reinterpret_cast<InstanceFn>(lib.resolve("qt_plugin_instance"));
  QVERIFY(instance != nullptr);
  QVERIFY(lib.resolve("qt_plugin_query_metadata") != nullptr);

  QPointer<QObject> first = instance();
  QVERIFY(first);
  QCOMPARE(instance(), first.data());
  QCOMPARE(first->metaObject()->className(), "SheetlensPlugin");
  QVERIFY(qobject_cast<QQmlExtensionPlugin*>(first.data()) != nullptr);
  // With no parent, the object has no other owner, so this test deletes it itself.
  QVERIFY(first->parent() == nullptr);
  // Deleted, it is made again on the next call, and that one is then kept.
  delete first.data();
  QVERIFY(first.isNull());
  QPointer<QObject> second = instance();
  QVERIFY(second);
  QCOMPARE(instance(), second.data());

  QFile qmldir(QString(":/") + kQmldir);
  QVERIFY(qmldir.open(QIODevice::ReadOnly));
  QCOMPARE(
      QString::fromUtf8(qmldir.readAll()),
      QString("module qv.cadrel.Sheetlens\n\nHomePage 1.0 qrc:///sheetlens/qml/HomePage.qml\n\nplugin Sheetlens\n"));
  // The bytes lie in the library's memory, so the file is closed before the unloading below.
  qmldir.close();
  for (const char* name : kPictures) {
    const QImage img(QString(":/sheetlens/images/%1.png").arg(name));
    QVERIFY2(!img.isNull(), name);
  }

  // The object's destructor is code in the library and has to run while that is still mapped.
  delete second.data();
  QVERIFY(lib.unload());
  QVERIFY(!lib.isLoaded());
  QVERIFY(!QFile::exists(QString(":/") + kQmldir));
  QVERIFY(!QFile::exists(":/sheetlens/images/point.png"));
}

void SheetlensPluginTest::registersUnderTheEnginesUri() {
  QLibrary lib(SHEETLENS_LIBRARY);
  QVERIFY(lib.load());
  const auto instance = reinterpret_cast<InstanceFn>(lib.resolve("qt_plugin_instance"));
  auto* plugin = qobject_cast<QQmlExtensionPlugin*>(instance());
  QVERIFY(plugin != nullptr);
  // A URI that differs from the module name in qmldir shows that the passed name is used, not a
  // fixed one.
  plugin->registerTypes("review.elsewhere");

  QQmlEngine engine;
  QQmlComponent c(&engine);
  c.setData(
      "import QtQuick 2.15\nimport review.elsewhere 1.0\n"
      "Item { property var m: PaperListModel {} property var p: PaperChecker { scaleInfo: 2 } }",
      QUrl::fromLocalFile(QDir::tempPath() + "/registered.qml"));
  // Declared after the engine and the component, so the created object is destroyed before both.
  QScopedPointer<QObject> o(c.create());
  QVERIFY2(o, qPrintable(c.errorString()));
  QCOMPARE(o->property("m").value<QObject*>()->metaObject()->className(), "PaperListModel");
  QCOMPARE(o->property("p").value<QObject*>()->property("scaleInfo").toDouble(), 2.0);
  // The library stays loaded: its types are registered with the process.
}

QTEST_MAIN(SheetlensPluginTest)
#include "plugin_test.moc"
