// A bordered text button: border and text in the text colour, the accent while hovered.
import QtQuick 2.12
import qv.cadrel.Theme 1.0

Rectangle {
    id: button
    property alias text: label.text
    property int textSize: Theme.fontNormal
    signal clicked()
    radius: 4
    border.color: area.containsMouse ? Theme.accent : Theme.text
    color: Theme.buttonBackground
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.pixelSize: button.textSize
        color: area.containsMouse ? Theme.accent : Theme.text
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
