// The recognition run page: one scan-and-recognition batch through the worker bridge, a row per
// recognised sheet, the upload chain that sends each sheet to the web service, and the
// submission of the batch. This is the view: the status line, the counters, the table and the
// buttons; the run and its state are in IntakedeskProcessController.qml.
import QtQuick 2.12
import qv.cadrel.Theme 1.0
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0
import qv.cadrel.App 1.0

Item {
    id: page
    objectName: "intakedeskProcess"

    property alias exam_data: controller.exam_data
    property alias scanToUser: controller.scanToUser
    property alias uuidPapers: controller.uuidPapers
    // The paper made elsewhere that the run is for, {uuid, name}; undefined on the other roads.
    property alias paper: controller.paper
    property alias userId: controller.userId

    property alias recognitionCount: controller.recognitionCount
    property alias uploadCount: controller.uploadCount
    property alias errorCount: controller.errorCount
    property alias retryCount: controller.retryCount
    property alias retryVisible: controller.retryVisible
    property alias driver: controller.driver
    property alias rows: controller.rows
    readonly property alias statusText: controller.statusText
    readonly property alias busy: controller.busy
    readonly property alias endEnabled: controller.endEnabled

    // Given by the scanning home page: the dialog service, the busy mask, its breadcrumb and page
    // stack, and the page itself (the completion page it holds).
    property DialogsLoader dialog: null
    property TopMask topMask: null
    property Breadcrumb breadcrumb: null
    property Item stack: null
    property Item home: null

    IntakedeskProcessController {
        id: controller
        dialog: page.dialog
        topMask: page.topMask
        breadcrumb: page.breadcrumb
        stack: page.stack
        home: page.home
    }

    function viewRow(row) { controller.viewRow(row) }
    function deleteRow(row) { controller.deleteRow(row) }
    function retryClick() { controller.retryClick() }
    function submitClick() { controller.submitClick() }
    function exitClick() { controller.exitClick() }
    function quitQuestion() { return controller.quitQuestion() }
    // Before the application quits or the context is rebuilt: the scan stops first.
    function flushBeforeQuit(done) {
        controller.stopRun()
        done()
    }

    // ---- Screen ----

    Row {
        id: statusLine
        anchors { left: parent.left; top: parent.top; leftMargin: 20; topMargin: 10 }
        spacing: 10
        height: 30
        Text { objectName: "runStatus"; text: page.statusText; font.pointSize: Theme.fontPageTitlePt }
        Image {
            objectName: "runBusy"
            source: App.assets.indic
            visible: page.busy
            width: 24
            height: 24
            RotationAnimation on rotation { from: 0; to: 360; duration: 1500; loops: Animation.Infinite; running: page.busy }
        }
    }

    Row {
        id: counters
        anchors { left: parent.left; top: statusLine.bottom; leftMargin: 20; topMargin: 6 }
        spacing: 4
        property string face: "微软雅黑"
        Text { text: "已扫描:"; font { family: counters.face; pixelSize: Theme.fontCounter } }
        Text { objectName: "countRecognised"; text: page.recognitionCount; font { family: counters.face; pixelSize: Theme.fontCounter } }
        Text { text: "份  已上传:"; font { family: counters.face; pixelSize: Theme.fontCounter } }
        Text { objectName: "countUploaded"; text: page.uploadCount; color: Theme.uploadedCount; font { family: counters.face; pixelSize: Theme.fontCounter } }
        Text { text: "份  异常卷:"; font { family: counters.face; pixelSize: Theme.fontCounter } }
        Text { objectName: "countAbnormal"; text: page.errorCount; color: Theme.alert; font { family: counters.face; pixelSize: Theme.fontCounter } }
        Text { text: "份"; font { family: counters.face; pixelSize: Theme.fontCounter } }
    }

    ListModel { id: rowModel }

    Item {
        id: table
        anchors { left: parent.left; right: parent.right; top: counters.bottom; bottom: buttons.top; margins: 20 }
        readonly property var shares: [0.10, 0.15, 0.35, 0.15, 0.10, 0.15]
        readonly property var titles: ["序号", "试卷编号", "试卷名", "学号", "状态", ""]
        Row {
            id: header
            height: 36
            Repeater {
                model: table.titles
                Text {
                    width: table.width * table.shares[index]
                    height: header.height
                    text: modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        Rectangle { id: headerLine; anchors { left: parent.left; right: parent.right; top: header.bottom }
                    height: 1; color: Theme.divider }
        ListView {
            id: list
            objectName: "runTable"
            anchors { left: parent.left; right: parent.right; top: headerLine.bottom; bottom: parent.bottom }
            clip: true
            model: page.rows
            delegate: Rectangle {
                width: list.width
                height: 40
                color: ListView.isCurrentItem ? Theme.rowChosen : "transparent"
                MouseArea { anchors.fill: parent; onClicked: list.currentIndex = index }
                Row {
                    anchors.fill: parent
                    Text { width: list.width * 0.10; height: 40; text: order; font.pixelSize: Theme.fontLarge
                           horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    Text { width: list.width * 0.15; height: 40; text: uuid; elide: Text.ElideRight
                           horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    Text { width: list.width * 0.35; height: 40; text: name; elide: Text.ElideRight
                           horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    Text { width: list.width * 0.15; height: 40; text: code
                           horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    Text { width: list.width * 0.10; height: 40; text: normal ? "√" : "!"
                           color: normal ? Theme.stateNormal : Theme.alert
                           horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    Row {
                        width: list.width * 0.15
                        height: 40
                        spacing: 6
                        Text { text: "查看原图"; color: Theme.rowLink; font.pixelSize: Theme.fontSmall
                               anchors.verticalCenter: parent.verticalCenter
                               MouseArea { anchors.fill: parent; onClicked: page.viewRow(index) } }
                        Text { text: "删除"; color: Theme.rowLink; font.pixelSize: Theme.fontSmall
                               anchors.verticalCenter: parent.verticalCenter
                               MouseArea { anchors.fill: parent; onClicked: page.deleteRow(index) } }
                    }
                }
            }
        }
    }

    component RunButton: Rectangle {
        id: button
        property alias label: caption.text
        property bool enabledState: true
        signal clicked()
        width: 80
        height: 40
        radius: 5
        border.color: !enabledState ? Theme.buttonDisabled : (hover.containsMouse ? Theme.accent : Theme.text)
        color: "transparent"
        Text { id: caption; anchors.centerIn: parent; color: button.border.color }
        MouseArea { id: hover; anchors.fill: parent; hoverEnabled: true
                    onClicked: if (button.enabledState) button.clicked() }
    }

    Row {
        id: buttons
        anchors { right: parent.right; bottom: parent.bottom; margins: 20 }
        spacing: 20
        RunButton { objectName: "retryButton"; label: "再次上传"; visible: page.retryVisible; onClicked: page.retryClick() }
        RunButton { objectName: "submitButton"; label: "提交"; enabledState: page.endEnabled; onClicked: page.submitClick() }
        RunButton { objectName: "exitButton"; label: "退出"; onClicked: page.exitClick() }
    }
}
