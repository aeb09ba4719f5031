// The end of a run: how many sheets were saved, a link to set the marking tasks (for the
// teacher whose sheets these are, after a run from the home page's "试卷扫描") and the way back.
import QtQuick 2.12
import qv.cadrel.Theme 1.0
import qv.cadrel.Controls 1.0
import qv.cadrel.App 1.0

Item {
    id: complete
    objectName: "scanComplete"
    property string userId: ""
    property int successNum: 0
    // Both fixed when the page is made.
    property bool isSelf: false
    property int kind: 0
    readonly property string firstLink: kind === 1 ? "设置阅卷任务" : ""
    // Given by the scanning home page: its breadcrumb, and the page itself for the jump to the
    // review module.
    property Breadcrumb breadcrumb: null
    property Item home: null

    Component.onCompleted: {
        isSelf = userId !== "" && userId === String(App.user_info.user_id)
        var crumbs = complete.breadcrumb.model
        kind = crumbs.count > 1 && crumbs.get(1).title === "试卷扫描" ? 1 : 0
    }

    function toReview() {
        // Opening entry 0 destroys this page and ends this handler: the jump goes first.
        var crumb = complete.breadcrumb
        complete.home.scanCompleteJump(1)
        crumb.visible = true
        crumb.open(0)
    }
    function continueScan() {
        complete.breadcrumb.visible = true
        complete.breadcrumb.open(1)
    }

    Text {
        x: 20
        y: 10
        textFormat: Text.PlainText
        font.pointSize: Theme.fontPageTitlePt
        text: "扫描成功"
    }
    Column {
        anchors.centerIn: parent
        spacing: 16
        Text {
            objectName: "completeSummary"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font { pointSize: Theme.fontHeadlinePt; bold: true }
            text: "您已经成功扫描" + complete.successNum + "份试卷，数据已经保存成功！"
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            Text { textFormat: Text.PlainText; font.pointSize: Theme.fontMessagePt; text: "您可以" }
            Row {
                visible: complete.isSelf && complete.firstLink !== ""
                Text { textFormat: Text.PlainText; font.pointSize: Theme.fontMessagePt; text: "去" }
                Text {
                    objectName: "linkReview"
                    textFormat: Text.PlainText
                    font { pointSize: Theme.fontMessagePt; underline: true }
                    color: Theme.scanLink
                    text: complete.firstLink
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: complete.toReview()
                    }
                }
                Text { textFormat: Text.PlainText; font.pointSize: Theme.fontMessagePt; text: "，或者" }
            }
            Text {
                objectName: "linkContinue"
                textFormat: Text.PlainText
                font { pointSize: Theme.fontMessagePt; underline: true }
                color: Theme.scanLink
                text: "返回继续扫描"
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: complete.continueScan()
                }
            }
        }
    }
}
