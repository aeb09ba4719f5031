// The review page's bar over the pictures: the paper number on the left, the tools on the right
// (the side panels shown or hidden, previous and next sheet, the zoom). When they do not fit in
// one row (a small window, both side panels shown), the tools take rows of their own below the
// number, right-aligned, each group whole.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.Theme 1.0
import "controls"

Rectangle {
    id: topBar
    objectName: "topBar"
    // The review page (its display settings), its sheet list and the left panel.
    required property Item page
    required property CorrectSheets sheets
    required property CorrectLeftView leftView
    readonly property int rowHeight: 38
    readonly property real toolsWidth: zoomGroup.width + tools.spacing + buttonGroup.width
    readonly property bool oneRow: paperInfo.implicitWidth + 20 + toolsWidth + 20 <= width
    height: oneRow ? rowHeight : rowHeight + tools.height
    color: Theme.toolbar
    Row {
        id: paperInfo
        objectName: "paperInfo"
        x: 10
        height: topBar.rowHeight
        Text {
            id: paperNumberLabel
            objectName: "paperNumberLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: "试卷编号："
            color: Theme.textInverse
            font.bold: true
            font.pixelSize: Theme.fontNormal
            textFormat: Text.PlainText
        }
        Text {
            objectName: "paperNumber"
            anchors.verticalCenter: parent.verticalCenter
            // Elided only when not even a row of its own holds it.
            width: Math.min(implicitWidth, Math.max(0, topBar.width - 20 - paperNumberLabel.width))
            text: page.uuid
            color: Theme.textInverse
            font.bold: true
            font.pixelSize: Theme.fontNormal
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
        }
    }
    // Right to left: the buttons stay at the right, the zoom goes before them, or onto
    // the next row when the two do not fit side by side.
    Flow {
        id: tools
        objectName: "topTools"
        anchors.right: parent.right
        anchors.rightMargin: 10
        y: topBar.oneRow ? 0 : topBar.rowHeight
        width: topBar.oneRow ? topBar.toolsWidth : Math.max(0, topBar.width - 20)
        layoutDirection: Qt.RightToLeft
        spacing: 6
        Row {
            id: buttonGroup
            height: topBar.rowHeight
            spacing: 6
            TopBarBotton {
                objectName: "toggleLeft"
                anchors.verticalCenter: parent.verticalCenter
                icon: "\ue8c3"
                checkable: true
                checked: page.showLeftView === 1
                tip: (page.showLeftView === 1 ? "隐藏" : "显示") + "答卷列表面板"
                onClicked: page.showLeftView = page.showLeftView === 1 ? 0 : 1
            }
            TopBarBotton {
                objectName: "toggleRight"
                anchors.verticalCenter: parent.verticalCenter
                icon: "\ue8c4"
                checkable: true
                checked: page.showRightView === 1
                tip: (page.showRightView === 1 ? "隐藏" : "显示") + "题目面板"
                onClicked: page.showRightView = page.showRightView === 1 ? 0 : 1
            }
            TopBarBotton {
                objectName: "prevButton"
                anchors.verticalCenter: parent.verticalCenter
                icon: "\ue8c0"
                tip: "上一份"
                enabled: (sheets.currentRow, page.opCurr, leftView.abnormalRow, leftView.page, leftView.canMove(-1))
                onClicked: leftView.move(-1)
            }
            TopBarBotton {
                objectName: "nextButton"
                anchors.verticalCenter: parent.verticalCenter
                icon: "\ue8bf"
                tip: "下一份"
                enabled: (sheets.currentRow, page.opCurr, leftView.abnormalRow, leftView.page,
                          sheets.paperListModel.count, leftView.abnormalPapers, leftView.canMove(1))
                onClicked: leftView.move(1)
            }
        }
        Row {
            id: zoomGroup
            height: topBar.rowHeight
            spacing: 6
            Text { anchors.verticalCenter: parent.verticalCenter; text: "缩放："; color: Theme.textInverse }
            ComboBox {
                id: zoomBox
                objectName: "zoomBox"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 100
                model: ["自适应", "原始大小", "125%", "150%", "175%", "200%", "300%"]
                readonly property var scales: [0, 1.0, 1.25, 1.5, 1.75, 2.0, 3.0]
                onActivated: page.imgScale = scales[index]
            }
        }
    }
}
