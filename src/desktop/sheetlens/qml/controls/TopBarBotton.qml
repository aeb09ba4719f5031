// The review page's toolbar button: one icon-font glyph, white, on a clear background.
import QtQuick 2.12
import QtQuick.Controls 2.12

Button {
    id: button
    property string icon: ""
    property string tip: ""
    width: 32
    height: 32
    hoverEnabled: true
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    contentItem: Text {
        text: button.icon
        font.family: typeof iconFont !== "undefined" && iconFont ? iconFont.name : ""
        font.weight: Font.Light
        font.pixelSize: 18
        color: button.enabled ? "white" : "#ccc"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: button.checked ? "#30ffffff" : "transparent"
        border.width: button.hovered ? 1 : 0
        border.color: "#79e"
    }
}
