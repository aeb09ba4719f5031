// The small button beside the navigation that hides or shows it.
import QtQuick 2.12

Rectangle {
    id: button
    property url picture
    signal clicked()
    width: 30
    height: 60
    radius: 4
    border.color: mouse.containsMouse ? "#82bcfa" : "black"
    gradient: Gradient {
        GradientStop { position: 0; color: "#f1f1f1" }
        GradientStop { position: 1; color: "#e4e4e4" }
    }
    Image {
        anchors.centerIn: parent
        source: button.picture
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
