// A table cell: centred plain text with a 1 px divider under it, optionally one on its
// right, and the whole text as a tooltip when asked.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.Theme 1.0

Rectangle {
    id: cell
    property alias text: label.text
    property alias elide: label.elide
    property alias textColor: label.color
    property bool bold: false
    property bool rightLine: false
    property bool bottomLine: true
    property string tip: ""
    height: 30
    color: "transparent"

    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 2
        anchors.rightMargin: 2
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.bold: cell.bold
    }
    Rectangle { visible: cell.bottomLine; anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
    Rectangle { visible: cell.rightLine; anchors.right: parent.right; width: 1; height: parent.height; color: Theme.divider }
    MouseArea {
        id: tipArea
        anchors.fill: parent
        hoverEnabled: cell.tip !== ""
        acceptedButtons: Qt.NoButton
    }
    ToolTip.visible: tip !== "" && tipArea.containsMouse
    ToolTip.text: tip
}
