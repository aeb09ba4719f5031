// The page of a module that this version does not carry: its name and a short note, in the
// words the rest of the desktop uses.
import QtQuick 2.12

Rectangle {
    property string moduleTitle: ""
    color: "#ffffff"
    Column {
        anchors.centerIn: parent
        spacing: 12
        Text {
            objectName: "moduleName"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font.pixelSize: 22
            color: "#303133"
            text: moduleTitle
        }
        Text {
            objectName: "moduleNote"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: "#909399"
            text: "当前版本暂不提供" + moduleTitle + "功能，敬请期待。"
        }
    }
}
