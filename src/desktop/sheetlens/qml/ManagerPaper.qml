// The marking-task lists of the review home: unset tasks on top, then the
// score-synchronisation list with search, tab, server-side sorting and pager; row actions
// open the marking-rules dialog, the review frame, the rule view and the report download.
import QtQuick 2.12
import QtQuick.Controls 2.12 as QC2
import QtQuick.Dialogs 1.2
import qv.qmlcomponents 1.0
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

    function message(text) {
        dialog.messageBox({ title: "提示", text: text, icon: StandardIcon.Information,
                            buttons: StandardButton.Yes })
    }
    function unionMessage() { message("联盟试卷请到网页端操作") }

    function pushReview(title, uuid, name, readOnly) {
        if (stack.busy)
            return false
        breadcrumb.model.append({ title: title })
        onlyShowView = readOnly
        stack.push({ item: String(reviewPage), properties: { uuidx: uuid, paperName: name }, immediate: true })
        return true
    }

    // Pager and tab: each keeps the search field's text unless said otherwise.
    function prevPage() { if (globalPage - 1 >= 1) getScoreSyncPapers(searchText(), globalPage - 1) }
    function nextPage() { if (globalPage + 1 <= totalPage) getScoreSyncPapers(searchText(), globalPage + 1) }
    function jump() {
        var n = HomeRules.jumpPage(jumpField.text, totalPage)
        if (n > 0)
            getScoreSyncPapers(searchText(), n)
    }
    function search() { getScoreSyncPapers(searchText(), 1) }
    function openTab() { getScoreSyncPapers("", 1) }
    function toggleUnsetSort() {
        unsetSort = 1 - unsetSort
        getUnsetPapers(unsetSort)
    }
    function toggleSyncSort() {
        syncSort = 1 - syncSort
        getScoreSyncPapers(searchText(), globalPage)
    }

    // ------------------------------------------------------------------ row actions

    function openSetting(row) {
        if (HomeRules.isUnion(row)) {
            unionMessage()
            return
        }
        var name = row.paper_name
        dialog.custom({ title: "设置", itemSource: "Setting.qml",
                        itemParam: { paperName: name, score_rule_uuid: row.score_rule_uuid, uuid: row.paper_uuid } },
                      function (uuid, status) {
                          page.settingUuid = uuid === undefined || uuid === null ? "" : String(uuid)
                          page.settingPaperName = name
                          page.goWhichPage = status === undefined || status === null ? 0 : status
                          page.getUnsetPapers(page.unsetSort)
                          page.getScoreSyncPapers("", 1)
                          return 0
                      })
    }

    function deleteRule(row) {
        var rule = row.score_rule_uuid
        dialog.messageBox({ title: "提示", text: "确定要删除？", icon: StandardIcon.Information,
                            buttons: StandardButton.Yes | StandardButton.No }, function (button) {
            if (button !== StandardButton.Yes)
                return
            topMask.show("正在删除...")
            var done = false
            httpRequest("delete", "/scorerules/" + encodeURIComponent(rule), app.makeAuthHeader())
            .connect("errorChanged", function (reply, h) {
                done = true
                topMask.hide()
                console.log("删除失败 " + reply.error)
                h.disconnect()
                return true
            }).connect("finished", function (reply) {
                if (done)
                    return true
                topMask.hide()
                if (reply.status === 204) {
                    for (var i = 0; i < unsetList.count; ++i) {
                        if (unsetList.get(i).score_rule_uuid === rule) {
                            unsetList.remove(i)
                            break
                        }
                    }
                } else {
                    console.log("删除失败 " + reply.status)
                }
                return true
            })
        })
    }

    // "详情" (read-only) and "分数同步": the scores are counted first, up to three attempts.
    function openReview(row, title, readOnly) {
        if (stack.busy)
            return
        if (!readOnly && HomeRules.isUnion(row)) {
            unionMessage()
            return
        }
        var uuid = row.paper_uuid
        var name = row.paper_name
        topMask.show("分数统计中...")
        var attempts = 0
        var send
        var failed = function () {
            if (attempts < 3) {
                send()
            } else {
                topMask.hide()
                message("网络操作异常，请重试")
            }
        }
        send = function () {
            attempts += 1
            var done = false
            httpRequest("get", "/aif/scores?paper_id=" + encodeURIComponent(uuid), app.makeAuthHeader())
            .connect("errorChanged", function (reply, h) {
                if (done)
                    return true
                done = true
                console.log("score count: " + reply.error)
                h.disconnect()
                failed()
                return true
            }).connect("finished", function (reply) {
                if (done)
                    return true
                done = true
                if (reply.status >= 200 && reply.status < 300) {
                    topMask.hide()
                    markSynced(uuid, jsonParse(reply.responseText))
                    pushReview(title, uuid, name, readOnly)
                } else {
                    failed()
                }
                return true
            })
        }
        send()
    }

    function openRuleView(row) {
        dialog.custom({ title: "查看设置", itemSource: viewSetting,
                        itemParam: { paper_name: row.paper_name, paper_uuid: row.paper_uuid,
                                     score_rule_uuid: row.score_rule_uuid } }, function () {})
    }

    function downloadReport(row) {
        var fail = function () {
            topMask.hide()
            message("下载失败")
        }
        topMask.show("正在下载...")
        var done = false
        httpRequest("get", "/statistics/" + encodeURIComponent(row.paper_uuid) + "/extraexcel", app.makeAuthHeader())
        .connect("errorChanged", function (reply, h) {
            done = true
            console.log("report: " + reply.error)
            h.disconnect()
            fail()
            return true
        }).connect("finished", function (reply) {
            if (done)
                return true
            var r = reply.status >= 200 && reply.status < 300 ? jsonParse(reply.responseText) : undefined
            var url = r ? r.signed_url : undefined
            if (!HomeRules.isWebAddress(url)) {
                fail()
                return true
            }
            var done2 = false
            httpRequest("get", url, {}).connect("errorChanged", function (reply2, h2) {
                done2 = true
                console.log("report file: " + reply2.error)
                h2.disconnect()
                fail()
                return true
            }).connect("finished", function (reply2) {
                if (done2)
                    return true
                if (!(reply2.status >= 200 && reply2.status < 300)) {
                    fail()
                    return true
                }
                topMask.hide()
                saveReport(reply2)
                return true
            })
            return true
        })
    }

    function saveReport(reply) {
        var folder = setting.path.tmp + "report/"
        var zip = folder + "excel.zip"
        if (!Helper.EnsureDirectoryExists(folder) || !reply.writeToFile(zip)) {
            message("文件保存失败，请重新下载")
            return
        }
        dialog.fileSaveDialog({ title: "选择文件", selectFolder: false, selectMultiple: false,
                                selectExisting: false, nameFilters: ["ZIP files (*.zip)"] }, function (file) {
            if (!file)
                return
            var target = Helper.toLocalFile(file)
            if (target === "" || !Helper.copyFile(zip, HomeRules.withSuffix(target, ".zip")))
                message("文件保存失败，请重新下载")
        })
    }

    // ------------------------------------------------------------------ loading

    Connections {
        target: rootCol
        function onToHomePage() {
            page.getUnsetPapers(page.unsetSort)
            page.getScoreSyncPapers(page.searchText(), page.globalPage)
        }
    }

    Timer {
        id: firstLoad
        objectName: "firstLoad"
        interval: 500
        running: true
        onTriggered: {
            page.getUnsetPapers(0)
            page.getScoreSyncPapers(page.searchText(), page.globalPage)
        }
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
                    color: "#ffcc00"
                    Row {
                        anchors.fill: parent
                        HomeTableCell {
                            width: unsetTable.width * 0.25; bold: true; bottomLine: false
                            text: "待设置的阅卷任务(" + unsetList.count + ")"
                            objectName: "unsetTitle"
                        }
                        HomeTableCell { width: unsetTable.width * 0.4; bottomLine: false }
                        HomeSortHeader {
                            width: unsetTable.width * 0.1
                            title: "扫描时间"
                            objectName: "unsetSortHeader"
                            onClicked: page.toggleUnsetSort()
                        }
                        HomeTableCell { width: unsetTable.width * 0.2; bold: true; bottomLine: false; text: "操作" }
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
                        readonly property var row: index >= 0 && index < unsetList.count ? unsetList.get(index) : null
                        height: 30
                        Text {
                            width: unsetTable.width * 0.25; height: 30
                            horizontalAlignment: Text.AlignRight; verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                            text: model.paper_uuid === undefined ? "" : model.paper_uuid
                        }
                        Text {
                            width: unsetTable.width * 0.4; height: 30; leftPadding: 10
                            verticalAlignment: Text.AlignVCenter
                            textFormat: Text.StyledText
                            elide: Text.ElideRight
                            text: model.paper_name_ex
                        }
                        Text {
                            width: unsetTable.width * 0.1; height: 30
                            horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                            text: model.create_time === undefined ? "" : model.create_time
                        }
                        Item {
                            width: unsetTable.width * 0.2; height: 30
                            Row {
                                anchors.centerIn: parent
                                Repeater {
                                    model: HomeRules.unsetLinks(unsetRow.row)
                                    delegate: Row {
                                        Text {
                                            visible: index > 0
                                            textFormat: Text.PlainText
                                            text: "             "
                                        }
                                        HomeLink {
                                            objectName: "unset_" + modelData + "_" + unsetRow.rowIndex
                                            text: modelData
                                            onClicked: page.unsetAction(modelData, unsetList.get(unsetRow.rowIndex))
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
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#cdcdcd" }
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
                    font.pixelSize: 14
                    text: "     分数同步  (" + page.syncCount + ")   "
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 2; color: "black" }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.openTab() }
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
            }
            HomeButton {
                objectName: "searchButton"
                width: 70
                height: 30
                text: "查找"
                onClicked: page.search()
            }
        }

        Item { width: 1; height: 8 - body.spacing }

        Rectangle {
            id: listArea
            objectName: "listArea"
            width: parent.width
            height: Math.max(0, body.height - y - 10 - 20)
            border.color: "#cccccc"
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
                font { bold: true; pointSize: 10 }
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
                    HomeTableCell { width: syncTable.width * 0.2; bold: true; text: "编号" }
                    HomeTableCell { width: syncTable.width * 0.3; bold: true; text: "试卷名称" }
                    HomeTableCell { width: syncTable.width * 0.1; bold: true }
                    HomeTableCell { width: syncTable.width * 0.05; bold: true; text: "批改进度" }
                    HomeSortHeader {
                        width: syncTable.width * 0.2
                        title: "上次同步时间"
                        objectName: "syncSortHeader"
                        bottomLine: true
                        onClicked: page.toggleSyncSort()
                    }
                    HomeTableCell { width: syncTable.width * 0.1; bold: true; text: "操作" }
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
                        readonly property int rowIndex: index
                        readonly property var row: {
                            // Read again when a sync gives the row its time.
                            var synced = model.sync_time
                            return index >= 0 && index < scoreSyncList.count ? scoreSyncList.get(index) : null
                        }
                        width: syncView.width
                        height: 40
                        color: syncTable.selected === index ? "#f3f3f3" : "transparent"
                        MouseArea { anchors.fill: parent; onClicked: syncTable.selected = syncRow.rowIndex }
                        Row {
                            anchors.fill: parent
                            Text {
                                width: syncTable.width * 0.2; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                text: model.paper_uuid === undefined ? "" : model.paper_uuid
                            }
                            Text {
                                width: syncTable.width * 0.3; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.StyledText
                                elide: Text.ElideRight
                                text: model.paper_name_ex
                            }
                            Item {
                                width: syncTable.width * 0.1; height: 40
                                Rectangle {
                                    readonly property bool reading: String(model.score_mode) === "0"
                                    objectName: "badge_" + syncRow.rowIndex
                                    anchors.centerIn: parent
                                    width: 45
                                    height: 20
                                    radius: 5
                                    border.color: reading ? "#249ede" : "#f6ed48"
                                    Text {
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        color: parent.reading ? "#0099cc" : "#ffcc00"
                                        text: parent.reading ? "纸读" : "网阅"
                                    }
                                }
                            }
                            Text {
                                width: syncTable.width * 0.05; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                text: model.mark_progress
                            }
                            Text {
                                width: syncTable.width * 0.2; height: 40
                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                text: model.sync_time
                            }
                            Item {
                                width: syncTable.width * 0.1; height: 40
                                Row {
                                    anchors.centerIn: parent
                                    spacing: 10
                                    Repeater {
                                        model: HomeRules.syncLinks(syncRow.row)
                                        delegate: HomeLink {
                                            objectName: "sync_" + modelData + "_" + syncRow.rowIndex
                                            text: modelData
                                            onClicked: {
                                                syncTable.selected = syncRow.rowIndex
                                                page.syncAction(modelData, scoreSyncList.get(syncRow.rowIndex))
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#cccccc" }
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
                onClicked: page.prevPage()
            }
            Text {
                objectName: "pageText"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                color: "#666666"
                text: page.globalPage + "/" + page.totalPage
            }
            HomePagerButton {
                objectName: "nextPage"
                onClicked: page.nextPage()
            }
            QC2.TextField {
                id: jumpField
                objectName: "jumpField"
                width: 60
                height: 20
                padding: 2
                selectByMouse: true
                background: Rectangle { border.color: jumpField.activeFocus ? "#82bcfa" : "#ccc" }
            }
            Rectangle {
                objectName: "jumpButton"
                width: 40
                height: 21
                color: "#666666"
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    color: "white"
                    font.bold: true
                    text: "跳转"
                }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.jump() }
            }
        }
    }

    function unsetAction(link, row) {
        if (!row)
            return
        if (link === "设置")
            openSetting(row)
        else if (link === "删除")
            deleteRule(row)
        else if (link === "详情")
            openReview(row, "详情", true)
    }

    function syncAction(link, row) {
        if (!row)
            return
        if (link === "查看设置")
            openRuleView(row)
        else if (link === "分数同步")
            openReview(row, "分数同步", false)
        else if (link === "下载报表")
            downloadReport(row)
    }

    // ------------------------------------------------------------------ rule view

    property Component viewSetting: Component {
        Item {
            id: view
            objectName: "viewSetting"
            width: 700
            height: 550
            property string paper_name: ""
            property string paper_uuid: ""
            property string score_rule_uuid: ""
            property alias rules: ruleModel
            property var initParam: function () { page.getScoreRule(view.score_rule_uuid, ruleModel) }
            ListModel { id: ruleModel }

            Text {
                x: 60
                y: 30
                textFormat: Text.PlainText
                text: "试卷名：" + view.paper_name
            }
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 60
                y: 30
                textFormat: Text.PlainText
                text: "编号：" + view.paper_uuid
            }
            Rectangle {
                id: ruleTable
                anchors.centerIn: parent
                width: 600
                height: 400
                border.color: "#ccc"
                Column {
                    anchors.fill: parent
                    Row {
                        height: 30
                        HomeTableCell { width: ruleTable.width * 0.2; text: "题号"; bold: true; rightLine: true }
                        HomeTableCell { width: ruleTable.width * 0.8 - 2; text: "批改老师"; bold: true }
                    }
                    ListView {
                        objectName: "ruleList"
                        width: parent.width
                        height: parent.height - 30
                        clip: true
                        model: ruleModel
                        delegate: Row {
                            height: 30
                            HomeTableCell { width: ruleTable.width * 0.2; text: model.num; rightLine: true }
                            HomeTableCell {
                                width: ruleTable.width * 0.8 - 2
                                text: model.teachers
                                elide: Text.ElideRight
                                tip: model.teachers
                            }
                        }
                    }
                }
            }
        }
    }
}
