import QtQuick 2.12
import QtQuick.Window 2.12
import qv.qmlcomponents 1.0

Window {
    id: win
    property int clicks: 0
    property alias app: context.item
    width: 200
    height: 120
    visible: true
    // The application context, rebuilt at will like the shell's.
    Loader {
        id: context
        sourceComponent: Application {}
    }
    Rectangle {
        objectName: "probe"
        x: 50; y: 30; width: 100; height: 60
        color: "#ff0000"
        MouseArea { anchors.fill: parent; onClicked: win.clicks += 1 }
    }
}
