// The header of a table's sort column: its title with sort.png right of it whatever the order;
// a click reverses the order.
import QtQuick 2.12
import qv.cadrel.Theme 1.0

Rectangle {
    id: header
    property string title
    property bool bottomLine: false
    signal clicked()
    height: 30
    color: "transparent"
    Row {
        anchors.centerIn: parent
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            font.bold: true
            text: header.title
        }
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 13
            source: "qrc:/sheetlens/images/sort.png"
        }
    }
    Rectangle { visible: header.bottomLine; anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: header.clicked() }
}
