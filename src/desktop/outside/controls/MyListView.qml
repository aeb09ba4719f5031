// A list view whose sections get a header row (section.property and criteria as usual).
import QtQuick 2.12

ListView {
    id: list
    clip: true
    section.delegate: Rectangle {
        width: list.width
        height: 30
        color: "#eef1f6"
        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: 10
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.bold: true
            text: section
        }
    }
}
