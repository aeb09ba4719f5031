// A busy cover over its parent: show(text) before a long operation, hide() after it.
import QtQuick 2.12
import QtQuick.Controls 2.12

Rectangle {
    id: mask
    property string text
    anchors.fill: parent
    visible: false
    z: 1000
    color: "#80000000"

    function show(message) {
        text = message === undefined || message === null ? "" : String(message)
        visible = true
    }
    function hide() {
        visible = false
    }

    // Everything below stays untouched while the mask is up.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    Column {
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: mask.visible
        }
        Text {
            objectName: "topMaskText"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 16
            text: mask.text
        }
    }
}
