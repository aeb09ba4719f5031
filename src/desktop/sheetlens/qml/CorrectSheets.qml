// The sheet list of the review page: the sheets and their rows, the current row and sheet with
// its view and pictures, the counters and the four exception lists. The other parts of the
// controller (CorrectController.qml) change it; the panels bind to it.
import QtQuick 2.12
import qv.cadrel.Sheetlens 1.0
import "CorrectRules.js" as Rules

QtObject {
    id: sheets

    // ---------------------------------------------------------------- state
    property var templet
    property var tpPageNo: []
    property var paperList: []
    property int currPaper: -1
    property var viewInfo
    property var codeSet: ({})
    property int codeErrorCount: 0
    property int codeSameCount: 0
    property int unknownAutoCount: 0
    property int unknownManualCount: 0
    property bool hasBusy: false

    // The current row of the sheet list, -1 for none.
    property int currentRow: -1
    // True when the current sheet's view could not be built: its panel stops waiting.
    property bool viewFailed: false

    readonly property PaperListModel paperListModel: PaperListModel {}
    readonly property ListModel pictureModel: ListModel {}

    // What entered (add: entries) or left (remove: sheet indices) an exception list.
    signal modifyCodeErrorList(var add, var remove)
    signal modifyCodeSameList(var add, var remove)
    signal modifyUnknownAutoList(var add, var remove)
    signal modifyUnknownManualList(var add, var remove)

    // ---------------------------------------------------------------- sheet list rows

    function countCode(section, code) {
        var k = Rules.codeKey(section, code)
        codeSet[k] = (codeSet[k] || 0) + 1
    }
    function codeCount(section, code) {
        return codeSet[Rules.codeKey(section, code)] || 0
    }

    function rowOf(idx) {
        for (var r = 0; r < paperListModel.count; ++r)
            if (paperListModel.get(r).idx === idx)
                return r
        return -1
    }

    // Makes the sheet's row current; the row, -1 when the sheet is not listed.
    function selCurRow(idx) {
        var r = rowOf(idx)
        if (r >= 0)
            currentRow = r
        return r
    }

    function rowsArray() {
        var out = []
        for (var r = 0; r < paperListModel.count; ++r)
            out.push(paperListModel.get(r))
        return out
    }
    function errorBlockEnd(rows) {
        var e = 0
        while (e < rows.length && rows[e].err !== 0)
            ++e
        return e
    }
    function moveRow(from, to) {
        if (from === to)
            return
        var cur = currentRow
        paperListModel.move(from, to, 1)
        var moved = cur
        if (cur === from) moved = to
        else if (from < cur && to >= cur) moved = cur - 1
        else if (from > cur && to <= cur) moved = cur + 1
        // The same sheet stays current: no activation.
        currentRow = moved
    }

    // ---------------------------------------------------------------- exception lists

    function entriesWhere(test) {
        var out = []
        for (var r = 0; r < paperListModel.count; ++r) {
            var o = paperListModel.get(r)
            if (test(o, paperList[o.idx]))
                out.push({ checked: false, section: o.section, name: o.name, code: o.code, idx: o.idx })
        }
        return out
    }
    function getCodeErrorList() { return entriesWhere(function (o) { return o.err === 1 }) }
    function getCodeSameList() { return entriesWhere(function (o) { return o.err === 2 }) }
    function getUnknownManualList() {
        return entriesWhere(function (o, p) { return (p.view ? p.view.unknown_manual : p.unknown_manual) > 0 })
    }
    function getUnknownAutoList() {
        return entriesWhere(function (o, p) { return (p.view ? p.view.unknown_auto : p.unknown_auto) > 0 })
    }
}
