// What the screen test shows: a message box and a custom dialog side by side.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Dialogs 1.2
import qv.cadrel.shared 1.0

Window {
    id: main
    width: 300
    height: 200
    x: 1200
    y: 700
    visible: true
    color: "#f7f7f7"
    property var box
    property var custom

    DialogsLoader { id: dialog }

    Component {
        id: page
        Rectangle {
            width: 420
            height: 260
            color: "#fff486"
            property string heading
            property int inits: 0
            function initParam() { inits += 1 }
            Text {
                anchors.centerIn: parent
                font.pixelSize: 20
                textFormat: Text.PlainText
                text: heading + " / initParam " + inits
            }
        }
    }

    Component.onCompleted: {
        custom = dialog.custom({ title: "查看设置", itemSource: page, itemParam: { heading: "自定义对话框" } },
                               function () {})
        custom.x = 40
        custom.y = 40
        box = dialog.messageBox({ title: "提示", text: "<b>确实要退出?</b> 文字照原样显示",
                                  icon: StandardIcon.Question,
                                  buttons: StandardButton.Yes | StandardButton.No }, function () {})
        box.x = 600
        box.y = 40
    }
}
