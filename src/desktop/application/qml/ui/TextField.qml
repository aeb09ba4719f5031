// The module's text field: light top shade, a border that shows focus and hover.
import QtQuick 2.12
import QtQuick.Controls 2.12 as C
import qv.cadrel.Theme 1.0

C.TextField {
    id: field
    implicitHeight: 40
    height: 40
    font.pointSize: Theme.fontFieldPt
    leftPadding: 12
    selectByMouse: true
    hoverEnabled: true
    placeholderTextColor: Theme.textFaint
    // A field whose value breaks its rule shows a red border; restColor is the border at rest.
    property bool invalid: false
    property color restColor: Theme.fieldBorder
    background: Rectangle {
        implicitWidth: 200
        radius: field.contentHeight * 0.16
        border.width: 1
        border.color: field.invalid ? Theme.alert
                    : field.activeFocus ? Theme.fieldBorderFocus : (field.hovered ? Theme.fieldBorderHover : field.restColor)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.fieldShade }
            GradientStop { position: 0.1; color: Theme.fieldBackground }
            GradientStop { position: 1.0; color: Theme.fieldBackground }
        }
    }
}
