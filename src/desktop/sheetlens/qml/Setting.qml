// The marking-rules dialog of an unset task: paper reading is saved here, online marking is
// set on the web (the dialog only says so). Ends through `callback` (paper uuid, status).
import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.2
import qv.cadrel.shared 1.0
import qv.cadrel.Theme 1.0

SettingAPI {
    id: settingPage
    objectName: "settingDialog"
    width: 700
    height: 250

    // Entries offered: both, or online marking alone when the paper allows nothing else.
    readonly property var modes: marking_mode === 1 ? ["网上阅卷"] : ["网上阅卷", "纸上读卷"]
    readonly property bool online: modeBox.currentText === "网上阅卷"
    property alias modeBox: modeBox
    property alias okButton: okButton
    property alias cancelButton: cancelButton
    property alias note: note
    property alias mask: mask
    // Given by the dialog it is shown in: its answer (paper uuid, status), and the dialog service.
    property var callback
    property DialogsLoader dialog: null

    onModesChanged: modeBox.currentIndex = modes.length - 1
    onOnlineChanged: applyLayout()

    // The dialog window follows the page's height; the page is only ever shown in its own
    // dialog, so the window it is in is that dialog (none while it is being made elsewhere).
    function applyLayout() {
        var dlg = settingPage.Window.window
        if (online) {
            settingPage.height = 700
            if (dlg) {
                dlg.height = 700
                dlg.x = Screen.desktopAvailableWidth / 2 - 350
                dlg.y = Screen.desktopAvailableHeight / 2 - 350
            }
        } else {
            settingPage.height = 250
            if (dlg)
                dlg.height = 250
        }
    }

    function end(uuid, status) {
        if (typeof settingPage.callback === "function")
            settingPage.callback(uuid, status)
    }

    function save() {
        settingPage.dialog.messageBox({ title: "提示", text: "确定提交当前设置吗？提交后设置内容不可修改",
                            icon: StandardIcon.Information, buttons: StandardButton.Yes | StandardButton.No },
                          function (button) {
            if (button !== StandardButton.Yes)
                return
            mask.show("正在提交...")
            saveRule(function (ok) {
                mask.hide()
                if (ok)
                    settingPage.end(settingPage.uuid, 2)
            })
        })
    }

    Component.onCompleted: loadMarkingMode()

    // Header: paper name on the left, its uuid on the right, a line under them.
    Item {
        id: header
        width: parent.width
        height: 30
        Text {
            x: 30
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: settingPage.paperName
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 30
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "编号：" + settingPage.uuid
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.headerDivider }
    }

    Text {
        anchors.left: modeBox.left
        anchors.bottom: modeBox.top
        anchors.bottomMargin: 10
        textFormat: Text.PlainText
        text: "阅卷模式"
    }

    ComboBox {
        id: modeBox
        objectName: "modeBox"
        width: 350
        height: 25
        x: (parent.width - width) / 2
        y: 90
        model: settingPage.modes
        currentIndex: settingPage.modes.length - 1
        background: Rectangle { color: Theme.comboBackground; border.color: Theme.fieldBorder; radius: 5 }
        indicator: Image {
            x: modeBox.width - width - 8
            y: (modeBox.height - height) / 2
            width: 10
            height: 13
            source: "qrc:/sheetlens/images/sort.png"
        }
    }

    Text {
        id: note
        objectName: "onlineNote"
        visible: settingPage.online
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: modeBox.bottom
        anchors.topMargin: 25
        textFormat: Text.PlainText
        color: Theme.alert
        text: "设置网阅请到网页上设置"
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        spacing: 20
        HomeButton {
            id: cancelButton
            objectName: "settingCancel"
            width: 140
            height: 40
            text: "取消"
            onClicked: settingPage.end("", 0)
        }
        HomeButton {
            id: okButton
            objectName: "settingOk"
            visible: !settingPage.online
            width: 140
            height: 40
            text: "确定"
            onClicked: settingPage.save()
        }
    }

    TopMask { id: mask; objectName: "settingMask" }
}
