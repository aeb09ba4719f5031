// One message box: plain text (never rich text), an icon and the standard buttons asked for.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.2
import "MessageButtons.js" as Buttons

Window {
    id: box
    property string text
    property int icon: StandardIcon.NoIcon
    property int buttons: StandardButton.Ok
    property bool answered: false
    signal answer(int button)

    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: "#ffffff"
    width: Math.max(320, Math.min(560, body.implicitWidth + 120))
    height: body.implicitHeight + 110
    minimumWidth: 240
    minimumHeight: 120

    readonly property var shown: Buttons.shown(buttons)
    // What Return and Escape answer (NoButton: nothing).
    readonly property int defaultButton: Buttons.defaultButton(buttons)
    readonly property int escapeButton: Buttons.escapeButton(buttons)

    function finish(button) {
        if (answered)
            return
        answered = true
        answer(button)
    }

    // A key's answer ends the box as a click on that button would.
    function press(button) {
        if (button === StandardButton.NoButton)
            return
        finish(button)
        box.close()
    }

    // Closing the window is the escape answer.
    onClosing: finish(escapeButton)

    Rectangle {
        id: mark
        visible: box.icon !== StandardIcon.NoIcon
        x: 20; y: 24
        width: 32; height: 32; radius: 16
        color: box.icon === StandardIcon.Critical ? "#d9363e"
             : box.icon === StandardIcon.Warning ? "#e6a23c"
             : box.icon === StandardIcon.Question ? "#409eff" : "#67c23a"
        Text {
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: 20
            font.bold: true
            textFormat: Text.PlainText
            text: box.icon === StandardIcon.Critical ? "×"
                : box.icon === StandardIcon.Warning ? "!"
                : box.icon === StandardIcon.Question ? "?" : "i"
        }
    }

    Text {
        id: body
        objectName: "messageBoxText"
        x: mark.visible ? 66 : 24
        y: 28
        width: box.width - x - 24
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: "#303133"
        text: box.text
    }

    // Return answers with the button that has the focus (Tab moves it), else the default
    // button; Escape with the cancelling one.
    FocusScope {
        objectName: "messageBoxKeys"
        anchors.fill: parent
        focus: true
        Keys.onReturnPressed: box.press(box.focusedButton())
        Keys.onEnterPressed: box.press(box.focusedButton())
        Keys.onEscapePressed: box.press(box.escapeButton)

        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            spacing: 10
            Repeater {
                id: buttonRepeater
                model: box.shown
                Button {
                    readonly property int value: modelData[0]
                    objectName: "messageBoxButton_" + modelData[2]
                    text: modelData[1]
                    highlighted: value === box.defaultButton
                    focus: value === box.defaultButton
                    onClicked: box.press(value)
                }
            }
        }
    }

    function focusedButton() {
        for (var i = 0; i < buttonRepeater.count; ++i) {
            var b = buttonRepeater.itemAt(i)
            if (b && b.activeFocus)
                return b.value
        }
        return defaultButton
    }
}
