// The main panel's header: branding on the left, the user label and its menu on the right;
// choosing a school or the log-off in the menu emits leave().
import QtQuick 2.12
import qv.qmlcomponents 1.0
import qv.cadrel.Theme 1.0
import qv.cadrel.App 1.0

Rectangle {
    id: header
    objectName: "header"
    height: 80

    // The branding and colours; the user's details (name, school, the schools to switch to).
    property QtObject oem: null
    property var details: ({})
    readonly property string userLabelText: {
        var s = details.school
        var prefix = s && s.name ? s.name + "  " : ""
        return prefix + (details.name === undefined || details.name === null ? "" : details.name) + "的账户"
    }
    readonly property var schools: Array.isArray(details.all_schools) ? details.all_schools : []
    property alias userMenuOpen: userMenu.open
    // A school (its uuid) or the log-off was chosen in the menu.
    signal leave(var school, bool logoff)

    color: oem && oem.top_bar_color !== "" ? oem.top_bar_color : Theme.brandFill

    Image {
        id: barImage
        objectName: "headerBarImage"
        visible: oem && oem.bar_img !== ""
        source: visible ? Helper.fileUrl(oem.bar_img) : ""
        x: 5
        height: 80
        fillMode: Image.PreserveAspectFit
    }

    Row {
        objectName: "headerBrand"
        visible: !barImage.visible
        Item {
            width: 80
            height: 80
            Image {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 10
                width: 88
                height: 88
                sourceSize: Qt.size(88, 88)
                source: "qrc:/Application/images/logo.svg"
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 14
            Text {
                objectName: "headerAppName"
                width: Math.max(0, header.width - 450)
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font { family: "微软雅黑"; pixelSize: Theme.fontLarge; bold: true }
                color: Theme.brandText
                text: App.name
            }
            Text {
                objectName: "headerHomeUrl"
                textFormat: Text.PlainText
                font { family: "微软雅黑"; pixelSize: Theme.fontSmall; bold: true }
                color: Theme.brandText
                text: App.homeUrl
            }
        }
    }

    // The label and the menu are one item with one hover handler: moving from the label
    // onto the menu never leaves it, leaving both closes the menu.
    Item {
        id: userArea
        objectName: "userArea"
        anchors.right: parent.right
        anchors.rightMargin: 30
        y: header.height / 2 - 10
        width: Math.max(userRow.width, userMenu.open ? userMenu.width : 0)
        height: userRow.height + (userMenu.open ? 10 + userMenu.height : 0)
        HoverHandler {
            id: userHover
            onHoveredChanged: if (!hovered) userMenu.open = false
        }
        Row {
            id: userRow
            anchors.right: parent.right
            spacing: 2
            Text {
                id: userLabel
                objectName: "userLabel"
                textFormat: Text.PlainText
                font { family: "微软雅黑"; pixelSize: Theme.fontLarge }
                color: oem && oem.top_text_color !== "" ? oem.top_text_color : Theme.text
                text: header.userLabelText
            }
            Text {
                anchors.verticalCenter: userLabel.verticalCenter
                textFormat: Text.PlainText
                font { family: App.iconFont.name; pixelSize: Theme.iconSmall }
                color: userLabel.color
                rotation: 90
                text: "\ue81b"
            }
        }
        MouseArea {
            objectName: "userLabelArea"
            anchors.fill: userRow
            anchors.topMargin: 0
            height: userRow.height
            cursorShape: Qt.PointingHandCursor
            onClicked: userMenu.open = true
        }

        // The user menu, 10 px below the label, in front of the page area (the header
        // stands above the body).
        Rectangle {
            id: userMenu
            objectName: "userMenu"
            property bool open: false
            visible: open
            color: Theme.rowBackground
            border.color: Theme.userMenuBorder
            anchors.right: parent.right
            y: userRow.height + 10
            width: menuColumn.width + 2
            height: menuColumn.height + 2
            Column {
                id: menuColumn
                x: 1
                y: 1
                property real widest: 0
                Repeater {
                    id: menuEntries
                    objectName: "userMenuEntries"
                    model: header.schools.concat([{ name: "退出登陆", logoff: true }])
                    delegate: menuEntry
                }
            }
            Component {
                id: menuEntry
                Rectangle {
                    readonly property var e: modelData
                    readonly property bool logoff: !!(e && e.logoff)
                    objectName: logoff ? "userMenu_logoff" : "userMenu_" + index
                    width: Math.max(entryText.implicitWidth + 40, menuColumn.widest)
                    height: entryText.implicitHeight + 20
                    color: entryMouse.containsMouse ? Theme.userMenuHover : Theme.rowBackground
                    Text {
                        id: entryText
                        x: 20
                        y: 10
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.fontSmall
                        text: e && e.name !== undefined ? e.name : ""
                    }
                    MouseArea {
                        id: entryMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            userMenu.open = false
                            header.leave(e.uuid, logoff)
                        }
                    }
                    Component.onCompleted: menuColumn.widest = Math.max(menuColumn.widest, entryText.implicitWidth + 40)
                }
            }
        }
    }
}
