// Stand-in home page of the printing module: its name.
import QtQuick 2.12

Rectangle {
    color: "#ffffff"
    Text {
        objectName: "moduleName"
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.pixelSize: 22
        text: "Pressline"
    }
}
