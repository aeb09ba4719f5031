// A path of entries {title}; a click on an entry emits open(index).
import QtQuick 2.12

Item {
    id: crumb
    property ListModel model: ListModel {}
    // The page stack the entries stand for.
    property var st: null
    signal open(int index)

    implicitHeight: 30
    implicitWidth: row.implicitWidth

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Repeater {
            model: crumb.model
            delegate: Row {
                spacing: 4
                Text {
                    visible: index > 0
                    textFormat: Text.PlainText
                    color: "#999"
                    font.pixelSize: 14
                    text: ">"
                }
                Text {
                    objectName: "crumb_" + index
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: index === crumb.model.count - 1 ? "#303133" : "#409eff"
                    text: model.title === undefined ? "" : model.title
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: crumb.open(index)
                    }
                }
            }
        }
    }
}
