// One message box: plain text (never rich text), an icon and the standard buttons asked for.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.2

Window {
    id: box
    property string text
    property int icon: StandardIcon.NoIcon
    property int buttons: StandardButton.Ok
    property bool answered: false
    signal answer(int button)

    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: "#ffffff"
    width: Math.max(320, Math.min(560, body.implicitWidth + 120))
    height: body.implicitHeight + 110
    minimumWidth: 240
    minimumHeight: 120

    // In the order a box shows them.
    readonly property var order: [
        [StandardButton.Ok, "确定", "Ok"], [StandardButton.Save, "保存", "Save"],
        [StandardButton.SaveAll, "全部保存", "SaveAll"], [StandardButton.Open, "打开", "Open"],
        [StandardButton.Yes, "是", "Yes"], [StandardButton.YesToAll, "全部是", "YesToAll"],
        [StandardButton.No, "否", "No"], [StandardButton.NoToAll, "全部否", "NoToAll"],
        [StandardButton.Abort, "中止", "Abort"], [StandardButton.Retry, "重试", "Retry"],
        [StandardButton.Ignore, "忽略", "Ignore"], [StandardButton.Close, "关闭", "Close"],
        [StandardButton.Cancel, "取消", "Cancel"], [StandardButton.Discard, "放弃", "Discard"],
        [StandardButton.Help, "帮助", "Help"], [StandardButton.Apply, "应用", "Apply"],
        [StandardButton.Reset, "重置", "Reset"],
        [StandardButton.RestoreDefaults, "恢复默认", "RestoreDefaults"]
    ]
    readonly property var shown: {
        var list = []
        for (var i = 0; i < order.length; ++i)
            if (buttons & order[i][0])
                list.push(order[i])
        if (list.length === 0)
            list.push(order[0])
        return list
    }

    function finish(button) {
        if (answered)
            return
        answered = true
        answer(button)
    }

    // Closing the window is the escape answer: the cancelling button, else the only one.
    function escapeButton() {
        var prefer = [StandardButton.Cancel, StandardButton.No, StandardButton.Close,
                      StandardButton.Abort, StandardButton.Ignore]
        for (var i = 0; i < prefer.length; ++i)
            if (buttons & prefer[i])
                return prefer[i]
        return shown.length === 1 ? shown[0][0] : StandardButton.NoButton
    }

    onClosing: finish(escapeButton())

    Rectangle {
        id: mark
        visible: box.icon !== StandardIcon.NoIcon
        x: 20; y: 24
        width: 32; height: 32; radius: 16
        color: box.icon === StandardIcon.Critical ? "#d9363e"
             : box.icon === StandardIcon.Warning ? "#e6a23c"
             : box.icon === StandardIcon.Question ? "#409eff" : "#67c23a"
        Text {
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: 20
            font.bold: true
            textFormat: Text.PlainText
            text: box.icon === StandardIcon.Critical ? "×"
                : box.icon === StandardIcon.Warning ? "!"
                : box.icon === StandardIcon.Question ? "?" : "i"
        }
    }

    Text {
        id: body
        objectName: "messageBoxText"
        x: mark.visible ? 66 : 24
        y: 28
        width: box.width - x - 24
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: "#303133"
        text: box.text
    }

    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        spacing: 10
        Repeater {
            model: box.shown
            Button {
                objectName: "messageBoxButton_" + modelData[2]
                text: modelData[1]
                onClicked: {
                    box.finish(modelData[0])
                    box.close()
                }
            }
        }
    }
}
