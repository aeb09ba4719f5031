// The small button beside the navigation that hides or shows it.
import QtQuick 2.12
import qv.cadrel.Theme 1.0

Rectangle {
    id: button
    property url picture
    signal clicked()
    width: 30
    height: 60
    radius: 4
    border.color: mouse.containsMouse ? Theme.accent : Theme.text
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.sideButtonTop }
        GradientStop { position: 1; color: Theme.sideButtonBottom }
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
