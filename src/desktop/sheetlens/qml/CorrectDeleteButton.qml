// The delete button under the review page's sheet and exception lists.
import QtQuick 2.12
import qv.cadrel.Theme 1.0
import qv.cadrel.App 1.0

Rectangle {
    signal clicked()
    width: 32
    height: 32
    radius: 5
    color: "transparent"
    border.width: hover.containsMouse ? 1 : 0
    border.color: Theme.iconButtonBorder
    Text {
        anchors.centerIn: parent
        text: "\ue879"
        font.family: App.iconFont ? App.iconFont.name : ""
        font.pixelSize: Theme.iconNormal
    }
    MouseArea { id: hover; anchors.fill: parent; hoverEnabled: true; onClicked: parent.clicked() }
}
