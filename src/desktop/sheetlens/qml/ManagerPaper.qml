// The marking-task lists of the review home: unset tasks on top, then the
// score-synchronisation list with search, tab, server-side sorting and pager; row actions
// open the marking-rules dialog, the review frame, the rule view and the report download.
// This is the view: the lists' state and requests are its base ManagePaperAPI, the pager and
// the row actions are in ManagerPaperController.qml.
import QtQuick 2.12
import QtQuick.Controls 2.12 as QC2
import qv.cadrel.Theme 1.0
import "HomeRules.js" as HomeRules

ManagePaperAPI {
    id: page
    objectName: "managerPaper"

    property alias searchField: searchField
    property alias jumpField: jumpField
    property alias listArea: listArea
    // Kept from the area itself, so a page asked for always fills the visible table.
    listAreaHeight: listArea.height

    function searchText() { return searchField.text }

    // The review frame of a paper: the lists' base opens it after a rule is saved.
    function pushReview(title, uuid, name, readOnly) {
        return controller.pushReview(title, uuid, name, readOnly)
    }
    function openReview(row, title, readOnly) { controller.openReview(row, title, readOnly) }

    ManagerPaperController {
        id: controller
        lists: page
        ruleView: viewSetting
        home: page.home
        breadcrumb: page.breadcrumb
        stack: page.stack
        dialog: page.dialog
        topMask: page.topMask
    }

    // ------------------------------------------------------------------ column widths

    // What must stay whole in the tables, measured in the font they are drawn in: the numbers
    // of papers, the times, the headers and the links; names and numbers elide.
    readonly property string linkGap: "             "
    TextMetrics { id: numberMetrics; text: "00000000000000000000" }
    TextMetrics { id: timeMetrics; text: "0000-00-00  00:00:00" }
    TextMetrics { id: unsetLinksMetrics; text: "设置" + page.linkGap + "删除" + page.linkGap + "详情" }
    TextMetrics { id: syncLinksMetrics; text: "查看设置分数同步下载报表" }
    TextMetrics { id: boldMetrics; font.bold: true; text: "待设置的阅卷任务(0000)" }
    TextMetrics { id: progressMetrics; font.bold: true; text: "批改进度" }
    TextMetrics { id: syncTimeMetrics; font.bold: true; text: "上次同步时间" }
    // The sort headers' picture and the space around it.
    readonly property int sortMark: 16 + 4
    readonly property var unsetColumns: HomeRules.columnWidths(unsetTable.width, [
        { share: 0.25, fill: true, min: Math.ceil(Math.max(numberMetrics.advanceWidth, boldMetrics.advanceWidth)) + 12 },
        { share: 0.4, fill: true, min: 60 },
        { share: 0.1, min: Math.ceil(timeMetrics.advanceWidth) + 16 },
        { share: 0.2, min: Math.ceil(unsetLinksMetrics.advanceWidth) + 16 }])
    readonly property var syncColumns: HomeRules.columnWidths(syncTable.width, [
        { share: 0.2, fill: true, min: Math.ceil(numberMetrics.advanceWidth) + 12 },
        { share: 0.3, fill: true, min: 60 },
        { share: 0.1, min: 55 },
        { share: 0.05, min: Math.ceil(progressMetrics.advanceWidth) + 12 },
        { share: 0.2, min: Math.ceil(Math.max(timeMetrics.advanceWidth, syncTimeMetrics.advanceWidth + sortMark)) + 16 },
        { share: 0.1, min: Math.ceil(syncLinksMetrics.advanceWidth) + 2 * 10 + 16 }])

    // ------------------------------------------------------------------ loading

    Connections {
        target: page.home
        function onToHomePage() { controller.load(page.unsetSort) }
    }

    Timer {
        id: firstLoad
        objectName: "firstLoad"
        interval: 500
        running: true
        onTriggered: controller.load(0)
    }

    // ------------------------------------------------------------------ layout

    Column {
        id: body
        anchors { fill: parent; leftMargin: 10; rightMargin: 10; bottomMargin: 10 }
        spacing: 10

        // Unset tasks, with their gap, only while there are any.
        Item {
            id: unsetBlock
            objectName: "unsetBlock"
            visible: unsetList.count > 0
            width: parent.width
            height: visible ? 140 : 0
            Column {
                id: unsetTable
                width: parent.width
                height: 120
                Rectangle {
                    width: parent.width
                    height: 30
                    color: Theme.taskBand
                    Row {
                        anchors.fill: parent
                        HomeTableCell {
                            width: page.unsetColumns[0]; bold: true; bottomLine: false
                            text: "待设置的阅卷任务(" + unsetList.count + ")"
                            objectName: "unsetTitle"
                        }
                        HomeTableCell { width: page.unsetColumns[1]; bottomLine: false }
                        HomeSortHeader {
                            width: page.unsetColumns[2]
                            title: "扫描时间"
                            objectName: "unsetSortHeader"
                            onClicked: controller.toggleUnsetSort()
                        }
                        HomeTableCell { width: page.unsetColumns[3]; bold: true; bottomLine: false; text: "操作" }
                    }
                }
                ListView {
                    id: unsetView
                    objectName: "unsetView"
                    width: parent.width
                    height: 90
                    clip: true
                    model: unsetList
                    delegate: Row {
                        id: unsetRow
                        objectName: "unsetRow_" + index
                        readonly property var row: index >= 0 && index < unsetList.count ? unsetList.get(index) : null
                        height: 30
                        Text {
                            width: page.unsetColumns[0]; height: 30
                            horizontalAlignment: Text.AlignRight; verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            text: model.paper_uuid === undefined ? "" : model.paper_uuid
                        }
                        Text {
                            width: page.unsetColumns[1]; height: 30; leftPadding: 10
                            verticalAlignment: Text.AlignVCenter
                            textFormat: Text.StyledText
                            elide: Text.ElideRight
                            text: model.paper_name_ex
                        }
                        Text {
                            objectName: "unsetTime_" + index
                            width: page.unsetColumns[2]; height: 30
                            horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            text: model.create_time === undefined ? "" : model.create_time
                        }
                        Item {
                            objectName: "unsetLinkColumn_" + index
                            width: page.unsetColumns[3]; height: 30
                            Row {
                                objectName: "unsetLinks_" + index
                                anchors.centerIn: parent
                                Repeater {
                                    model: HomeRules.unsetLinks(unsetRow.row)
                                    delegate: Row {
                                        Text {
                                            visible: index > 0
                                            textFormat: Text.PlainText
                                            text: page.linkGap
                                        }
                                        HomeLink {
                                            objectName: "unset_" + modelData + "_" + unsetRow.rowIndex
                                            text: modelData
                                            onClicked: controller.unsetAction(modelData, unsetList.get(unsetRow.rowIndex))
                                        }
                                    }
                                }
                            }
                        }
                        readonly property int rowIndex: index
                    }
                }
            }
        }

        // The tab row: one tab with the list's count.
        Item {
            width: parent.width
            height: 36
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.taskHeaderDivider }
            Item {
                id: tab
                objectName: "syncTab"
                width: tabText.implicitWidth
                height: parent.height
                Text {
                    id: tabText
                    objectName: "syncTabText"
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontNormal
                    text: "     分数同步  (" + page.syncCount + ")   "
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 2; color: Theme.text }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: controller.openTab() }
            }
        }

        // Search row, the list area 8 px below it, the pager 10 px below the area.
        Row {
            id: searchRow
            spacing: 10
            height: 30
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: "试卷名或编号"
            }
            QC2.TextField {
                id: searchField
                objectName: "searchField"
                width: 300
                height: 30
                selectByMouse: true
                placeholderText: "输入试卷名或者编号"
                Keys.onReturnPressed: controller.search()
                Keys.onEnterPressed: controller.search()
            }
            HomeButton {
                objectName: "searchButton"
                width: 70
                height: 30
                text: "查找"
                onClicked: controller.search()
            }
        }

        Item { width: 1; height: 8 - body.spacing }

        Rectangle {
            id: listArea
            objectName: "listArea"
            width: parent.width
            height: Math.max(0, body.height - y - 10 - 20)
            border.color: Theme.border
            clip: true

            QC2.BusyIndicator {
                objectName: "syncBusy"
                anchors.centerIn: parent
                width: 30
                height: 30
                running: visible
                visible: !page.flag1
            }
            Text {
                objectName: "syncEmpty"
                anchors.centerIn: parent
                visible: page.flag1 && scoreSyncList.count === 0
                textFormat: Text.PlainText
                font { bold: true; pointSize: Theme.fontEmptyListPt }
                text: "暂无数据"
            }
            Column {
                id: syncTable
                objectName: "syncTable"
                anchors.fill: parent
                anchors.margins: 1
                visible: page.flag1 && scoreSyncList.count > 0
                property int selected: -1
                Row {
                    height: 30
                    HomeTableCell { width: page.syncColumns[0]; bold: true; text: "编号" }
                    HomeTableCell { width: page.syncColumns[1]; bold: true; text: "试卷名称" }
                    HomeTableCell { width: page.syncColumns[2]; bold: true }
                    HomeTableCell { width: page.syncColumns[3]; bold: true; text: "批改进度" }
                    HomeSortHeader {
                        width: page.syncColumns[4]
                        title: "上次同步时间"
                        objectName: "syncSortHeader"
                        bottomLine: true
                        onClicked: controller.toggleSyncSort()
                    }
                    HomeTableCell { width: page.syncColumns[5]; bold: true; text: "操作" }
                }
                ListView {
                    id: syncView
                    objectName: "syncView"
                    width: parent.width
                    height: parent.height - 30
                    clip: true
                    interactive: false
                    model: scoreSyncList
                    delegate: Rectangle {
                        id: syncRow
                        objectName: "syncRow_" + index
                        readonly property int rowIndex: index
                        readonly property var row: {
                            // Read again when a sync gives the row its time.
                            var synced = model.sync_time
                            return index >= 0 && index < scoreSyncList.count ? scoreSyncList.get(index) : null
                        }
                        width: syncView.width
                        height: 40
                        color: syncTable.selected === index ? Theme.rowChosen : "transparent"
                        MouseArea { anchors.fill: parent; onClicked: syncTable.selected = syncRow.rowIndex }
                        Row {
                            anchors.fill: parent
                            Text {
                                width: page.syncColumns[0]; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                text: model.paper_uuid === undefined ? "" : model.paper_uuid
                            }
                            Text {
                                width: page.syncColumns[1]; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.StyledText
                                elide: Text.ElideRight
                                text: model.paper_name_ex
                            }
                            Item {
                                width: page.syncColumns[2]; height: 40
                                Rectangle {
                                    readonly property bool reading: String(model.score_mode) === "0"
                                    objectName: "badge_" + syncRow.rowIndex
                                    anchors.centerIn: parent
                                    width: 45
                                    height: 20
                                    radius: 5
                                    border.color: reading ? Theme.badgeReadBorder : Theme.badgeOnlineBorder
                                    Text {
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        color: parent.reading ? Theme.badgeReadText : Theme.badgeOnlineText
                                        text: parent.reading ? "纸读" : "网阅"
                                    }
                                }
                            }
                            Text {
                                width: page.syncColumns[3]; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                text: model.mark_progress
                            }
                            Text {
                                objectName: "syncTime_" + syncRow.rowIndex
                                width: page.syncColumns[4]; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                text: model.sync_time
                            }
                            Item {
                                objectName: "syncLinkColumn_" + syncRow.rowIndex
                                width: page.syncColumns[5]; height: 40
                                Row {
                                    objectName: "syncLinks_" + syncRow.rowIndex
                                    anchors.centerIn: parent
                                    spacing: 10
                                    Repeater {
                                        model: HomeRules.syncLinks(syncRow.row)
                                        delegate: HomeLink {
                                            objectName: "sync_" + modelData + "_" + syncRow.rowIndex
                                            text: modelData
                                            onClicked: {
                                                syncTable.selected = syncRow.rowIndex
                                                controller.syncAction(modelData, scoreSyncList.get(syncRow.rowIndex))
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
                    }
                }
            }
        }

        Item { width: 1; height: 10 - body.spacing }

        Row {
            id: pager
            objectName: "pager"
            anchors.right: parent.right
            height: 20
            spacing: 10
            HomePagerButton {
                objectName: "prevPage"
                rotation: 180
                onClicked: controller.prevPage()
            }
            Text {
                objectName: "pageText"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                color: Theme.textSecondary
                text: page.globalPage + "/" + page.totalPage
            }
            HomePagerButton {
                objectName: "nextPage"
                onClicked: controller.nextPage()
            }
            QC2.TextField {
                id: jumpField
                objectName: "jumpField"
                width: 60
                height: 20
                padding: 2
                selectByMouse: true
                background: Rectangle { border.color: jumpField.activeFocus ? Theme.accent : Theme.border }
            }
            Rectangle {
                objectName: "jumpButton"
                width: 40
                height: 21
                color: Theme.darkButtonFill
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    color: Theme.textInverse
                    font.bold: true
                    text: "跳转"
                }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: controller.jump(jumpField.text) }
            }
        }
    }

    // ------------------------------------------------------------------ rule view

    property Component viewSetting: Component { RuleView { lists: page } }
}
