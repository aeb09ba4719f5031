// A bordered text button: black border and text, "#82bcfa" while hovered.
import QtQuick 2.12

Rectangle {
    id: button
    property alias text: label.text
    property int textSize: 14
    signal clicked()
    radius: 4
    border.color: area.containsMouse ? "#82bcfa" : "black"
    color: "white"
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.pixelSize: button.textSize
        color: area.containsMouse ? "#82bcfa" : "black"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
