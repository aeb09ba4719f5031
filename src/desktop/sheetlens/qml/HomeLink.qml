// A link of a table row: acts only when it is the text under the pointer.
import QtQuick 2.12
import qv.cadrel.Theme 1.0

Text {
    id: link
    signal clicked()
    textFormat: Text.PlainText
    color: Theme.link
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
