// Stand-in home page of the paper-making module: its name, and whether it was opened by a jump.
import QtQuick 2.12

Rectangle {
    property bool isJump: false
    color: "#ffffff"
    Column {
        anchors.centerIn: parent
        spacing: 8
        Text {
            objectName: "moduleName"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font.pixelSize: 22
            text: "Formcraft"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: isJump
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: "#909399"
            text: "isJump"
        }
    }
}
