// One choice: a picture over a button and a caption.
import QtQuick 2.12
import qv.cadrel.Theme 1.0

Column {
    id: choice
    property url picture
    property string label
    property string caption
    signal clicked()
    spacing: 10
    width: 100

    Image {
        width: 100
        height: 100
        source: choice.picture
        fillMode: Image.PreserveAspectFit
    }
    Rectangle {
        objectName: choice.objectName + "_button"
        width: 100
        height: 30
        radius: 5
        border.color: mouse.containsMouse ? Theme.accent : Theme.text
        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: mouse.containsMouse ? Theme.accent : Theme.text
            text: choice.label
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: choice.clicked()
        }
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontSmall
        text: choice.caption
    }
}
