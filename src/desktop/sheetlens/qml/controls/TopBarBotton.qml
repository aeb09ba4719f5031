// The review page's toolbar button: one icon-font glyph, white, on a clear background.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.Theme 1.0
import qv.cadrel.App 1.0

Rectangle {
    id: button
    property string icon: ""
    property string tip: ""
    property bool checkable: false
    property bool checked: false
    readonly property bool hovered: area.containsMouse
    signal clicked()
    width: 32
    height: 32
    implicitWidth: 32
    implicitHeight: 32
    color: checked ? Theme.toolbarChecked : "transparent"
    border.width: hovered ? 1 : 0
    border.color: Theme.toolbarBorderHover
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip

    Text {
        anchors.centerIn: parent
        text: button.icon
        font.family: App.iconFont ? App.iconFont.name : ""
        font.weight: Font.Light
        font.pixelSize: Theme.iconNormal
        color: button.enabled ? Theme.textInverse : Theme.buttonDisabled
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
