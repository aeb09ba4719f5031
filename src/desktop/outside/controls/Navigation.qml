// The navigation column: groups {itemId, icon, title, collapsed, subItems: [{itemId, title}]}
// appended to `model`. A click on an entry emits clickItem(itemId) and only then selects it.
import QtQuick 2.12

Item {
    id: nav
    property ListModel model: ListModel {}
    property int curSelId: -1
    // The font family of the groups' icon glyphs.
    property string iconFamily: ""
    signal clickItem(int itemId)

    implicitWidth: 170
    implicitHeight: column.implicitHeight

    function select(itemId) {
        clickItem(itemId)
        curSelId = itemId
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: parent.width
            Repeater {
                model: nav.model
                delegate: Column {
                    id: group
                    width: column.width
                    property var groupModel: nav.model.get(index)
                    Rectangle {
                        objectName: "navGroup_" + model.itemId
                        width: parent.width
                        height: 40
                        color: "#f0f0f0"
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 12
                            spacing: 8
                            Text {
                                textFormat: Text.PlainText
                                font.family: nav.iconFamily
                                font.pixelSize: 16
                                text: model.icon === undefined ? "" : model.icon
                            }
                            Text {
                                textFormat: Text.PlainText
                                font.pixelSize: 15
                                font.bold: true
                                text: model.title === undefined ? "" : model.title
                            }
                        }
                        Text {
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: model.collapsed ? "▸" : "▾"
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: nav.model.setProperty(index, "collapsed", !model.collapsed)
                        }
                    }
                    Repeater {
                        model: group.groupModel && !group.groupModel.collapsed
                               ? group.groupModel.subItems : null
                        delegate: Rectangle {
                            objectName: "navItem_" + model.itemId
                            width: group.width
                            height: 36
                            color: nav.curSelId === model.itemId ? "#ffd95a"
                                 : hover.containsMouse ? "#fff3c4" : "transparent"
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                x: 40
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                text: model.title === undefined ? "" : model.title
                            }
                            MouseArea {
                                id: hover
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: nav.select(model.itemId)
                            }
                        }
                    }
                }
            }
        }
    }
}
