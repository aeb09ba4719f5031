// What every part of the review page's controller shares: the state of the sheet list and
// its counters, the current sheet and its view, the page's signals, the requests on the way,
// the rows of the list by index and the queue of edited sheets waiting to be posted. The
// bottom layer of CorrectController.qml.
import QtQuick 2.12
import qv.cadrel.Sheetlens 1.0
import "CorrectRules.js" as Rules
import qv.cadrel.App 1.0

QtObject {
    id: ctl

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
    property var modifyPaperSet: ({})

    // The current row of the sheet list, -1 for none.
    property int currentRow: -1
    // True when the current sheet's view could not be built: its panel stops waiting.
    property bool viewFailed: false
    // Bumped after every correction so the panel rows read the view again.
    property int revision: 0
    // The panel row being edited (subject index), -1 for none.
    property int editSubject: -1

    property var studentsList: []
    property string studentListIdx: "0"

    readonly property PaperListModel paperListModel: PaperListModel {}
    readonly property ListModel pictureModel: ListModel {}

    property bool alive: true
    readonly property var openHandles: []

    signal updateScoreInfo(var score)
    signal updateCodeInfo(string code)
    signal updateCodeNameInfo(string name)
    signal updatePage(int picture, int subject, int grid, bool sel, int otherSel)
    signal modifyCurrCode(var change)
    signal modifyCodeErrorList(var add, var remove)
    signal modifyCodeSameList(var add, var remove)
    signal modifyUnknownAutoList(var add, var remove)
    signal modifyUnknownManualList(var add, var remove)
    signal submitModifyCallBack(int idx)

    Component.onDestruction: {
        alive = false
        Request.endAll(openHandles)
    }

    // ---------------------------------------------------------------- requests

    // One request of the page: done(reply) once, at its end whatever the status; nothing once
    // the page is gone.
    readonly property var requestOptions: ({ finishedOnly: true, open: openHandles, label: "request failed" })
    function ok2xx(reply) { return reply.status >= 200 && reply.status <= 299 }
    function downloadHeader() { return { "Content-Type": "application/octet-stream" } }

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

    // ---------------------------------------------------------------- edit queue

    function addModifyPaper(idx) {
        if (idx < 0)
            return
        var st = modifyPaperSet[idx]
        if (st === undefined)
            modifyPaperSet[idx] = 1
        else if (st === 2)
            modifyPaperSet[idx] = 3
    }

    function hasModifyPaper() { return Rules.queueSize(modifyPaperSet) > 0 }

    function submitModifyPaper() {
        // Only waiting sheets: one in state 3 is being posted and is posted again after that.
        var idx = Rules.nextToPost(modifyPaperSet)
        if (idx < 0)
            return
        var p = paperList[idx]
        if (!p || !p.view) {
            delete modifyPaperSet[idx]
            submitModifyPaper()
            return
        }
        var queue = modifyPaperSet
        modifyPaperSet[idx] = 2
        App.request("post", "/answerimage/full/" + p.remote.id, App.makeAuthHeader(),
                { json: Rules.postBody(p.view) }, function (reply) {
            // A list rebuilt meanwhile has its own queue.
            if (queue !== modifyPaperSet)
                return
            if (p.deleted) {
                // Deleted meanwhile: nothing to post again, nothing to report.
                delete modifyPaperSet[idx]
                if (hasModifyPaper())
                    submitModifyPaper()
                else
                    submitModifyCallBack(-1)
                return
            }
            if (reply.status === 204) {
                if (modifyPaperSet[idx] === 3)
                    modifyPaperSet[idx] = 1
                else
                    delete modifyPaperSet[idx]
                if (hasModifyPaper())
                    submitModifyPaper()
                else
                    submitModifyCallBack(-1)
            } else {
                console.log("posting sheet " + idx + ": status " + reply.status + ", error " + reply.error)
                modifyPaperSet[idx] = 1
                submitModifyCallBack(idx)
            }
        }, requestOptions)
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
