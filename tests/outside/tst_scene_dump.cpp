// The scene dump of the test hooks, read as a driver of real input events reads it: over the
// local socket, for a window whose items are shown, hidden, faded out, clipped, masked and
// painted with click targets of their own.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include "testhooks.h"

// A painted item with two click targets, as the review overlay gives them.
class Targets : public QQuickItem {
  Q_OBJECT
 public:
  // The boxes are in the item's own coordinates. The item sits at the origin of the "clipper"
  // parent, which is at 100,100 and 50 wide, so the second box would start at window x 600, far
  // past the clip edge at 150.
  Q_INVOKABLE QVariantList hitBoxes() const {
    return {QVariantMap{{"question", "1"}, {"cell", 0}, {"x", 10}, {"y", 5}, {"w", 20}, {"h", 10}},
            // Wholly outside the item's clipping parent: not shown, not listed.
            QVariantMap{{"question", "1"}, {"cell", 1}, {"x", 500}, {"y", 5}, {"w", 20}, {"h", 10}}};
  }
};

namespace {

// Each objectName is the key by which the test finds an item in the dump, and the positions and
// sizes are the numbers its checks are worked out from, so change them together.
const char* const kScene = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
import Dump 1.0
Window {
    objectName: "dumpWindow"
    title: "dump"
    width: 300; height: 200
    visible: true
    Text { objectName: "shown"; x: 10; y: 20; text: "hello" }
    Text { objectName: "hidden"; visible: false; text: "not here" }
    Text { objectName: "faded"; opacity: 0; text: "not here either" }
    TextInput { objectName: "secret"; y: 50; width: 100; height: 20; echoMode: TextInput.Password; text: "hunter2"; focus: true }
    Text { objectName: "cut"; y: 80; width: 30; elide: Text.ElideRight; text: "a line longer than its width" }
    Item {
        objectName: "clipper"
        x: 100; y: 100; width: 50; height: 40
        clip: true
        Rectangle { objectName: "wide"; x: 20; width: 200; height: 10 }
        Targets { objectName: "targets"; width: 100; height: 40 }
    }
}
)";

// Gives the first match, or an empty object if there is none. Reading a value from an empty object
// yields 0, false or an empty string, so absence has to be tested with isEmpty().
QJsonObject named(const QJsonArray& items, const QString& name) {
  for (const QJsonValue& v : items)
    if (v.toObject().value("name").toString() == name) return v.toObject();
  return {};
}

}  // namespace

class SceneDump : public QObject {
  Q_OBJECT

 private slots:
  void dumpOverTheSocket() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("scene.sock");
    // Both variables are set before the first call of TestHooks::instance() here, so they are in
    // place whenever the hooks read them.
    qputenv("CADREL_TEST_HOOKS", "1");
    qputenv("CADREL_SCENE_SOCKET", path.toUtf8());
    TestHooks::instance();
    // The scene's "import Dump 1.0" resolves only if the type is registered before the component
    // is compiled.
    qmlRegisterType<Targets>("Dump", 1, 0, "Targets");

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* window = qobject_cast<QQuickWindow*>(root.data());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // An item has active focus only while its window is active, so the test waits for activation
    // before it asks for the dump.
    window->requestActivate();
    QTRY_VERIFY(window->isActive());
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));

    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(10000));
    QByteArray data;
    // The dump has no length to wait for: it is complete when the other end disconnects. Each poll
    // first collects what has come, and the event loop runs between polls.
    QTRY_VERIFY_WITH_TIMEOUT((data += socket.readAll(), socket.state() == QLocalSocket::UnconnectedState), 20000);
    data += socket.readAll();
    QJsonParseError err{};
    const QJsonObject scene = QJsonDocument::fromJson(data, &err).object();
    QCOMPARE(err.error, QJsonParseError::NoError);

    const QJsonArray windows = scene.value("windows").toArray();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows[0].toObject().value("name").toString(), QStringLiteral("dumpWindow"));
    QCOMPARE(windows[0].toObject().value("title").toString(), QStringLiteral("dump"));

    const QJsonArray items = scene.value("items").toArray();
    const QJsonObject shown = named(items, "shown");
    QCOMPARE(shown.value("text").toString(), QStringLiteral("hello"));
    QCOMPARE(shown.value("x").toInt(), origin.x() + 10);
    QCOMPARE(shown.value("y").toInt(), origin.y() + 20);
    QVERIFY(shown.value("w").toInt() > 0 && shown.value("h").toInt() > 0);

    QVERIFY(named(items, "hidden").isEmpty());
    // An item with opacity 0 still has visible set to true, so this is a separate case from the
    // hidden one.
    QVERIFY(named(items, "faded").isEmpty());
    // A password field is listed, its text never.
    QVERIFY(!named(items, "secret").isEmpty());
    // Searches the raw bytes, so the password would be found under whatever key it appeared.
    QVERIFY(!data.contains("hunter2"));
    // The focus is told where it is, and an elided text as elided.
    QCOMPARE(named(items, "secret").value("focus").toBool(), true);
    // The key must be missing altogether, not merely false.
    QVERIFY(!named(items, "shown").contains("focus"));
    QCOMPARE(named(items, "cut").value("truncated").toBool(), true);
    // Passes with the key either false or missing, since a missing value reads as false.
    QCOMPARE(shown.value("truncated").toBool(), false);

    // Only the part inside the clipping parent counts.
    const QJsonObject wide = named(items, "wide");
    // The left edge is 100 + 20 = 120 and the parent's clip ends at 150, so 30 of the 200 pixels
    // remain.
    QCOMPARE(wide.value("x").toInt(), origin.x() + 120);
    QCOMPARE(wide.value("w").toInt(), 30);
    QCOMPARE(wide.value("clipped").toBool(), true);
    QVERIFY(!shown.contains("clipped"));

    QJsonArray boxes;
    // Click targets are in the same array as the items and are told apart by their type.
    for (const QJsonValue& v : items)
      if (v.toObject().value("type").toString() == QLatin1String("hitBox")) boxes.append(v);
    QCOMPARE(boxes.size(), 1);
    const QJsonObject box = boxes[0].toObject();
    QCOMPARE(box.value("question").toString(), QStringLiteral("1"));
    QCOMPARE(box.value("cell").toInt(), 0);
    // Parent offset plus box offset: 100 + 10 across and 100 + 5 down. The box lies wholly inside
    // the clip, so it keeps its full 20 by 10.
    QCOMPARE(box.value("x").toInt(), origin.x() + 110);
    QCOMPARE(box.value("y").toInt(), origin.y() + 105);
    QCOMPARE(box.value("w").toInt(), 20);
    QCOMPARE(box.value("h").toInt(), 10);
  }
};

QTEST_MAIN(SceneDump)
#include "tst_scene_dump.moc"
