// A 20 x 20 pager button with the grey play triangle.
import QtQuick 2.12
import qv.cadrel.Theme 1.0

Rectangle {
    id: button
    signal clicked()
    width: 20
    height: 20
    color: Theme.pagerFill
    border.color: area.containsMouse ? Theme.accent : Theme.pagerBorder
    Image {
        anchors.centerIn: parent
        width: 12
        height: 12
        source: "qrc:/sheetlens/images/play_fill.png"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
