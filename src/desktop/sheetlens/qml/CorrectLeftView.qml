// The left panel of the review page: the sheet list with its counters and footer, and the four
// exception lists (invalid numbers, duplicates, missing markings, missing answers).
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.Sheetlens 1.0
import qv.cadrel.Theme 1.0
import qv.cadrel.App 1.0

Item {
    id: panel
    objectName: "correctLeftView"
    // The controller's parts this panel shows and changes.
    required property CorrectSheets sheets
    required property CorrectNumbers numbers
    // The link to the sheets not scanned was clicked.
    signal unscanListRequested()
    // 0 the sheet list, 1 to 4 an exception list.
    property int page: 0
    property var abnormalPapers: []
    property bool hasDelete: false
    property int selectCheckCount: 0
    property int secondSelectCheckCount: 0
    property bool allChecked: false
    property bool secondAllChecked: false
    // Current row of the exception table.
    property int abnormalRow: -1
    readonly property alias sheetTable: sheetTable
    readonly property alias abnormalModel: abnormalModel

    readonly property var titles: ["", "份试卷学号未识别", "份试卷学号重复", "份试卷漏批", "份试卷漏答"]
    // Column widths of both lists: an eight-digit number with its "!" or "=" mark fits whole in
    // whatever font the system gives; the name takes what is left.
    TextMetrics { id: codeMetrics; text: "W 00000000" }
    readonly property int codeColumn: Math.max(92, Math.ceil(codeMetrics.advanceWidth) + 8)
    readonly property int pagesColumn: 40
    // Both flags whole, clear of the list's scroll bar at the right edge.
    TextMetrics { id: flagMetrics; text: "漏答 漏批" }
    readonly property int scrollBarRoom: 12
    readonly property int statusColumn: Math.ceil(flagMetrics.advanceWidth) + 6 + scrollBarRoom
    readonly property int nameColumn: Math.max(42, width - 30 - codeColumn - pagesColumn - statusColumn)

    PaperListModel { id: abnormalModel }

    onPageChanged: hasDelete = false

    // ---------------------------------------------------------------- counters and lists

    function countColor(n) { return n > 0 ? Theme.alert : Theme.countLink }

    function openList(k) {
        var counts = [0, sheets.codeErrorCount, sheets.codeSameCount, sheets.unknownManualCount, sheets.unknownAutoCount]
        if (counts[k] <= 0)
            return
        var list = k === 1 ? sheets.getCodeErrorList() : k === 2 ? sheets.getCodeSameList()
                 : k === 3 ? sheets.getUnknownManualList() : sheets.getUnknownAutoList()
        abnormalPapers = list
        secondSelectCheckCount = 0
        secondAllChecked = false
        page = k
        refill()
        if (list.length > 0)
            sheets.selCurRow(list[0].idx)
        refill()
    }

    function showSheetList() { page = 0 }

    function entryOf(idx) {
        for (var i = 0; i < abnormalPapers.length; ++i)
            if (abnormalPapers[i].idx === idx)
                return i
        return -1
    }

    // The exception table again from `abnormalPapers`; its current row the current sheet's.
    function refill() {
        abnormalModel.clear()
        for (var i = 0; i < abnormalPapers.length; ++i)
            abnormalModel.append(abnormalPapers[i])
        var r = entryOf(sheets.currPaper)
        abnormalRow = r >= 0 ? r : (abnormalPapers.length === 1 ? 0 : -1)
        secondSelectCheckCount = abnormalPapers.filter(function (e) { return e.checked }).length
    }

    function dropMarked() {
        abnormalPapers = abnormalPapers.filter(function (e) { return e.del !== 1 })
        hasDelete = false
    }

    function clickEntry(row) {
        var e = abnormalPapers[row]
        if (!e)
            return
        if (hasDelete && e.idx !== sheets.currPaper) {
            dropMarked()
            row = entryOf(e.idx)
        }
        sheets.selCurRow(e.idx)
        refill()
    }

    // Marks for lists 1, 3 and 4.
    function markChange(add, remove) {
        if (remove && remove.length > 0) {
            var i = entryOf(remove[0])
            if (i >= 0) {
                abnormalPapers[i].del = 1
                hasDelete = true
            }
        }
        if (add && add.length > 0) {
            var k = entryOf(add[0].idx)
            if (k >= 0) {
                abnormalPapers[k].del = 0
                hasDelete = false
            }
        }
        refill()
    }

    function sameChange(add, remove) {
        var list = abnormalPapers.slice()
        var at = function (idx) {
            for (var i = 0; i < list.length; ++i)
                if (list[i].idx === idx)
                    return i
            return -1
        }
        if (remove)
            for (var r = 0; r < remove.length; ++r) {
                var i = at(remove[r])
                if (i < 0)
                    continue
                if (remove[r] === sheets.currPaper) {
                    list[i].del = 1
                    hasDelete = true
                } else {
                    list.splice(i, 1)
                }
            }
        if (add && add.length > 0) {
            for (var a = 0; a < add.length; ++a) {
                var c = at(add[a].idx)
                if (c >= 0 && add[a].idx === sheets.currPaper)
                    list.splice(c, 1)
            }
            var code = String(add[0].code)
            var pos = list.length
            for (var p = 0; p < list.length; ++p)
                if (!(String(list[p].code) < code)) { pos = p; break }
            var fresh = add.filter(function (e) { return at(e.idx) < 0 }).map(function (e) {
                return { checked: false, section: e.section, name: e.name, code: e.code, idx: e.idx }
            })
            Array.prototype.splice.apply(list, [pos, 0].concat(fresh))
        }
        abnormalPapers = list
        refill()
    }

    Connections {
        target: panel.sheets
        function onModifyCodeErrorList(add, remove) { if (panel.page === 1) panel.markChange(add, remove) }
        function onModifyCodeSameList(add, remove) { if (panel.page === 2) panel.sameChange(add, remove) }
        function onModifyUnknownManualList(add, remove) { if (panel.page === 3) panel.markChange(add, remove) }
        function onModifyUnknownAutoList(add, remove) { if (panel.page === 4) panel.markChange(add, remove) }
        function onCurrPaperChanged() { if (panel.page !== 0) panel.refill() }
    }
    Connections {
        target: panel.numbers
        function onModifyCurrCode(change) {
            if (panel.page === 0)
                return
            var i = panel.entryOf(change.idx)
            if (i >= 0) {
                panel.abnormalPapers[i].code = change.code
                panel.abnormalPapers[i].name = change.name
                panel.refill()
            }
        }
    }

    // ---------------------------------------------------------------- previous and next

    function canMove(d) {
        if (page === 0) {
            var r = sheets.currentRow + d
            return sheets.currentRow >= 0 && r >= 0 && r < sheets.paperListModel.count
        }
        var e = abnormalRow + d
        return abnormalRow >= 0 && e >= 0 && e < abnormalPapers.length
    }
    function move(d) {
        if (!canMove(d))
            return
        if (page === 0)
            sheets.currentRow = sheets.currentRow + d
        else
            clickEntry(abnormalRow + d)
    }

    // ---------------------------------------------------------------- ticks and deletion

    function countTicks() {
        var n = 0
        for (var i = 0; i < sheets.paperListModel.count; ++i)
            if (sheets.paperListModel.get(i).checked)
                ++n
        selectCheckCount = n
    }
    function tickAll() {
        allChecked = !allChecked
        for (var i = 0; i < sheets.paperListModel.count; ++i)
            sheets.paperListModel.setProperty(i, "checked", allChecked)
        countTicks()
    }
    function deleteTicked() {
        var rows = []
        for (var i = 0; i < sheets.paperListModel.count; ++i)
            if (sheets.paperListModel.get(i).checked)
                rows.push(i)
        if (rows.length === 0)
            return
        numbers.delSelList(rows, function (ok) { if (ok) panel.countTicks() })
    }
    function tickAllSecond() {
        secondAllChecked = !secondAllChecked
        for (var i = 0; i < abnormalPapers.length; ++i)
            abnormalPapers[i].checked = secondAllChecked
        refill()
    }
    function deleteTickedSecond() {
        var idxs = abnormalPapers.filter(function (e) { return e.checked }).map(function (e) { return e.idx })
        if (idxs.length === 0)
            return
        numbers.delSelListByIdx(idxs, function (ok) {
            if (!ok)
                return
            panel.abnormalPapers = panel.abnormalPapers.filter(function (e) { return idxs.indexOf(e.idx) < 0 })
            panel.refill()
            panel.secondSelectCheckCount = 0
        })
    }

    // ---------------------------------------------------------------- sheet list view

    Column {
        id: header
        objectName: "sheetHeader"
        width: parent.width
        height: visible ? 75 : 0
        visible: panel.page === 0 && sheets.paperListModel.count > 0
        topPadding: 4
        spacing: 4
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            Text { text: "共扫描" }
            Text {
                objectName: "countLink"
                text: sheets.paperListModel.count
                color: Theme.countLink
                font.underline: true
                MouseArea { anchors.fill: parent; onClicked: panel.showSheetList() }
            }
            Text { text: "份试卷，查看" }
            Text {
                objectName: "unscanLink"
                text: "未扫描试卷"
                color: Theme.countLink
                font.underline: true
                MouseArea {
                    anchors.fill: parent
                    onClicked: panel.unscanListRequested()
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20
            Row {
                width: 110
                Text {
                    objectName: "codeErrorLink"
                    text: sheets.codeErrorCount
                    color: panel.countColor(sheets.codeErrorCount)
                    font.underline: true
                    MouseArea { anchors.fill: parent; onClicked: panel.openList(1) }
                }
                Text { text: "份试卷学号异常" }
            }
            Row {
                Text {
                    objectName: "codeSameLink"
                    text: sheets.codeSameCount
                    color: panel.countColor(sheets.codeSameCount)
                    font.underline: true
                    MouseArea { anchors.fill: parent; onClicked: panel.openList(2) }
                }
                Text { text: "份试卷学号重复" }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20
            Row {
                width: 110
                Text {
                    objectName: "unknownManualLink"
                    text: sheets.unknownManualCount
                    color: panel.countColor(sheets.unknownManualCount)
                    font.underline: true
                    MouseArea { anchors.fill: parent; onClicked: panel.openList(3) }
                }
                Text { text: "份试卷有漏批" }
            }
            Row {
                Text {
                    objectName: "unknownAutoLink"
                    text: sheets.unknownAutoCount
                    color: panel.countColor(sheets.unknownAutoCount)
                    font.underline: true
                    MouseArea { anchors.fill: parent; onClicked: panel.openList(4) }
                }
                Text { text: "份试卷有漏答" }
            }
        }
    }

    ListView {
        id: sheetTable
        objectName: "sheetTable"
        visible: panel.page === 0
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: footer.top }
        clip: true
        model: sheets.paperListModel
        currentIndex: sheets.currentRow
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        headerPositioning: ListView.OverlayHeader
        header: Rectangle {
            z: 2
            width: sheetTable.width
            height: 40
            color: Theme.tableHeader
            MouseArea { anchors.fill: parent; onClicked: panel.tickAll() }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                Item {
                    width: 30
                    height: 14
                    Rectangle { anchors.centerIn: parent; width: 14; height: 14; border.color: Theme.fieldBorder; color: panel.allChecked ? Theme.tick : Theme.fieldBackground }
                }
                Text { width: panel.codeColumn; text: "学号" }
                Text { width: panel.nameColumn; text: "姓名" }
                Text { width: panel.pagesColumn; text: "页数" }
                Item { width: panel.statusColumn; height: 1 }
            }
        }
        delegate: Rectangle {
            width: sheetTable.width
            height: 28
            objectName: "sheetRow_" + index
            color: index === sheets.currentRow ? Theme.rowCurrent : (Number(model.err) !== 0 ? Theme.rowError : Theme.rowBackground)
            MouseArea { anchors.fill: parent; onClicked: sheets.currentRow = index }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                Item {
                    width: 30
                    height: 28
                    Rectangle {
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        border.color: Theme.fieldBorder
                        color: model.checked ? Theme.tick : Theme.fieldBackground
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            sheets.paperListModel.setProperty(index, "checked", !model.checked)
                            panel.countTicks()
                        }
                    }
                }
                Text {
                    objectName: "sheetCode_" + index
                    width: panel.codeColumn
                    elide: Text.ElideRight
                    textFormat: Text.StyledText
                    text: (Number(model.err) === 1 ? "<b><font color=\"" + Theme.alert + "\">!</font></b> "
                           : Number(model.err) === 2 ? "<b><font color=\"" + Theme.alert + "\">=</font></b> " : "") + model.code
                }
                Text { width: panel.nameColumn; elide: Text.ElideRight; text: model.name }
                Text {
                    width: panel.pagesColumn
                    text: sheets.tpPageNo[model.section] !== undefined ? sheets.tpPageNo[model.section] : "0"
                }
                Text {
                    objectName: "sheetFlags_" + index
                    width: panel.statusColumn
                    rightPadding: panel.scrollBarRoom
                    horizontalAlignment: Text.AlignRight
                    color: index === sheets.currentRow || Number(model.err) !== 0 ? Theme.flagTextOnRow : Theme.flagText
                    text: [String(model.status).charAt(0) === "1" ? "漏答" : "",
                           String(model.status).charAt(1) === "1" ? "漏批" : ""].filter(function (t) { return t !== "" }).join(" ")
                }
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 30
            height: 30
            running: sheets.paperListModel.count === 0 && sheets.hasBusy
            visible: running
        }
    }

    Item {
        id: footer
        objectName: "sheetFooter"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 32
        visible: panel.page === 0
        Text { anchors.verticalCenter: parent.verticalCenter; x: 4; text: "共选择 " + panel.selectCheckCount + " 份" }
        CorrectDeleteButton { anchors.right: parent.right; onClicked: panel.deleteTicked(); objectName: "sheetDelete" }
    }

    // ---------------------------------------------------------------- exception list view

    CorrectExceptionView { anchors.fill: parent; panel: panel }
}
