// The module's text field: light top shade, a border that shows focus and hover.
import QtQuick 2.12
import QtQuick.Controls 2.12 as C

C.TextField {
    id: field
    implicitHeight: 40
    height: 40
    font.pointSize: 11
    leftPadding: 12
    selectByMouse: true
    hoverEnabled: true
    placeholderTextColor: "#ccc"
    // A field whose value breaks its rule shows a red border; restColor is the border at rest.
    property bool invalid: false
    property color restColor: "#999"
    background: Rectangle {
        implicitWidth: 200
        radius: field.contentHeight * 0.16
        border.width: 1
        border.color: field.invalid ? "red"
                    : field.activeFocus ? "#37b" : (field.hovered ? "#79e" : field.restColor)
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#e0e0e0" }
            GradientStop { position: 0.1; color: "#ffffff" }
            GradientStop { position: 1.0; color: "#ffffff" }
        }
    }
}
