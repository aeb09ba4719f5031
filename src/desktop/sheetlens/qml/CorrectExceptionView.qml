// The exception list of the review page's left panel: the sheets with an invalid or duplicate
// number, missing markings or missing answers, with ticks to delete them.
import QtQuick 2.12
import qv.cadrel.Theme 1.0
import qv.cadrel.App 1.0

Item {
    id: abnormalView
    objectName: "abnormalView"
    // The left panel (CorrectLeftView.qml): the list, its marks and ticks and what they do.
    required property Item panel
    visible: panel.page !== 0
    Row {
        id: abnormalHead
        height: 40
        spacing: 6
        Text {
            objectName: "backArrow"
            anchors.verticalCenter: parent.verticalCenter
            text: "\uE8C0"
            font.family: App.iconFont ? App.iconFont.name : ""
            font.pointSize: Theme.iconBackPt
            color: Theme.textMuted
            MouseArea { anchors.fill: parent; onClicked: panel.showSheetList() }
        }
        Text {
            objectName: "abnormalTitle"
            anchors.verticalCenter: parent.verticalCenter
            // Entries put right (kept, marked, until another is clicked) or gone count no more.
            text: "共找到" + panel.abnormalPapers.filter(function (e) { return e.del !== 1 }).length
                  + panel.titles[panel.page]
        }
    }
    ListView {
        id: abnormalTable
        objectName: "abnormalTable"
        anchors { left: parent.left; right: parent.right; top: abnormalHead.bottom; bottom: abnormalFooter.top }
        clip: true
        model: abnormalModel
        currentIndex: panel.abnormalRow
        headerPositioning: ListView.OverlayHeader
        header: Rectangle {
            z: 2
            width: abnormalTable.width
            height: 40
            color: Theme.tableHeader
            MouseArea { anchors.fill: parent; onClicked: panel.tickAllSecond() }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                Item {
                    width: 30
                    height: 14
                    Rectangle { anchors.centerIn: parent; width: 14; height: 14; border.color: Theme.fieldBorder; color: panel.secondAllChecked ? Theme.tick : Theme.fieldBackground }
                }
                Text { width: panel.codeColumn; text: "学号" }
                Text { width: panel.nameColumn; text: "姓名" }
                Text { width: panel.pagesColumn; text: "页数" }
            }
        }
        delegate: Rectangle {
            width: abnormalTable.width
            height: 28
            objectName: "abnormalRow_" + index
            color: index === panel.abnormalRow ? Theme.rowCurrent : Theme.rowBackground
            MouseArea { anchors.fill: parent; onClicked: panel.clickEntry(index) }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                Item {
                    width: 30
                    height: 28
                    Rectangle { anchors.centerIn: parent; width: 14; height: 14; border.color: Theme.fieldBorder; color: model.checked ? Theme.tick : Theme.fieldBackground }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            panel.abnormalPapers[index].checked = !panel.abnormalPapers[index].checked
                            panel.refill()
                        }
                    }
                }
                Text { width: panel.codeColumn; elide: Text.ElideRight; text: model.code }
                Text { width: panel.nameColumn; elide: Text.ElideRight; text: model.name }
                Text { width: panel.pagesColumn; text: sheets.tpPageNo[model.section] !== undefined ? sheets.tpPageNo[model.section] : "0" }
            }
        }
    }
    Item {
        id: abnormalFooter
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 32
        Text { anchors.verticalCenter: parent.verticalCenter; x: 4; text: "共选择 " + panel.secondSelectCheckCount + " 份" }
        CorrectDeleteButton { anchors.right: parent.right; onClicked: panel.deleteTickedSecond(); objectName: "abnormalDelete" }
    }
}
