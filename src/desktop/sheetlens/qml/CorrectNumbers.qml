// The student numbers and names of the review page: the current sheet's number and name with
// the invalid and duplicate bookkeeping, the order of the list, deleting sheets, submitting the
// paper and the name search. A part of CorrectController.qml.
import QtQuick 2.12
import QtQuick.Dialogs 1.2
import qv.cadrel.shared 1.0
import "CorrectRules.js" as Rules
import qv.cadrel.App 1.0

QtObject {
    id: numbers

    required property CorrectSheets sheets
    required property CorrectQueue queue
    required property CorrectRequests requests
    // The paper, and the host page's dialogs and busy mask.
    required property string uuid
    required property DialogsLoader dialog
    required property TopMask topMask

    // The name search: the matches as {code, name}, and the highlighted one.
    property var studentsList: []
    property string studentListIdx: "0"

    // The current sheet's number (and with it its name) changed.
    signal updateCodeInfo(string code)
    signal updateCodeNameInfo(string name)
    // The current sheet's number was changed: {section, name, code, idx}.
    signal modifyCurrCode(var change)

    // ---------------------------------------------------------------- student number

    function setCodeInfo(code) {
        if (!sheets.viewInfo || sheets.currPaper < 0)
            return
        code = code === undefined || code === null ? "" : String(code)
        var v = sheets.viewInfo
        var p = sheets.paperList[sheets.currPaper]
        var section = v.section
        var name = code !== "" ? App.studentsRegister.queryName(code) : ""
        var change = { section: section, name: name, code: code, idx: sheets.currPaper }
        var errAdd = [], errRemove = [], sameAdd = [], sameRemove = []
        var changed = code !== v.code
        var markOther = false
        var released = null
        if (changed) {
            var oldCode = v.code, oldName = v.code_name || ""
            if (oldCode !== "") {
                var ok = Rules.codeKey(section, oldCode)
                var left = (sheets.codeSet[ok] || 0) - 1
                if (left <= 0)
                    delete sheets.codeSet[ok]
                else
                    sheets.codeSet[ok] = left
                if (left >= 1 && oldName !== "") {
                    --sheets.codeSameCount
                    sameRemove.push(sheets.currPaper)
                    if (left === 1) {
                        --sheets.codeSameCount
                        released = oldCode
                    }
                }
            }
            if (oldName === "" && name !== "") {
                --sheets.codeErrorCount
                errRemove.push(sheets.currPaper)
            } else if (oldName !== "" && name === "") {
                ++sheets.codeErrorCount
                errAdd.push(change)
            }
            v.code = code
            if (code !== "") {
                var nk = Rules.codeKey(section, code)
                if (sheets.codeSet[nk] !== undefined) {
                    sheets.codeSet[nk] += 1
                    if (name !== "") {
                        ++sheets.codeSameCount
                        sameAdd.push(change)
                        if (sheets.codeSet[nk] === 2) {
                            ++sheets.codeSameCount
                            markOther = true
                        }
                    }
                } else {
                    sheets.codeSet[nk] = 1
                }
            }
        }
        var err = name !== "" ? 0 : 1
        if (code !== "" && sheets.codeCount(section, code) > 1 && name !== "")
            err = 2
        p.err = err
        p.code = code
        p.code_name = name
        v.code_name = name
        updateCodeInfo(code)
        sortCurrentRow()
        if (markOther)
            markNewDuplicate(code, section, sameAdd)
        if (released !== null)
            updateDel(released, section, sameRemove)
        if (errAdd.length > 0 || errRemove.length > 0)
            sheets.modifyCodeErrorList(errAdd, errRemove)
        if (sameAdd.length > 0 || sameRemove.length > 0)
            sheets.modifyCodeSameList(sameAdd, sameRemove)
        if (changed) {
            queue.addModifyPaper(sheets.currPaper)
            modifyCurrCode(change)
        }
    }

    onUpdateCodeInfo: {
        if (sheets.currentRow >= 0 && sheets.viewInfo) {
            var p = sheets.paperList[sheets.currPaper]
            sheets.paperListModel.setProperty(sheets.currentRow, "err", p.err)
            sheets.paperListModel.setProperty(sheets.currentRow, "code", code)
        }
        updateCodeNameInfo(sheets.viewInfo ? sheets.viewInfo.code_name : "")
    }
    onUpdateCodeNameInfo: {
        if (sheets.currentRow >= 0)
            sheets.paperListModel.setProperty(sheets.currentRow, "name", name)
    }

    // Moves the current row to its place after a change of its number or `err`.
    function sortCurrentRow() {
        var r = sheets.currentRow
        if (r < 0 || r >= sheets.paperListModel.count)
            return
        var rows = sheets.rowsArray()
        var row = rows[r]
        rows.splice(r, 1)
        var e = sheets.errorBlockEnd(rows)
        var inErr = row.err !== 0
        var b0 = inErr ? 0 : e, b1 = inErr ? e : rows.length
        var pos
        if (r >= b0 && r <= b1) {
            pos = r
            while (pos > b0 && Rules.compareInBlock(rows[pos - 1], row) > 0)
                --pos
            if (pos === r)
                while (pos < b1 && Rules.compareInBlock(rows[pos], row) < 0)
                    ++pos
        } else {
            pos = b0
            while (pos < b1 && Rules.compareInBlock(rows[pos], row) <= 0)
                ++pos
        }
        sheets.moveRow(r, pos)
    }

    // The one other sheet with a number that just became a duplicate moves under the current row.
    function markNewDuplicate(code, section, sameAdd) {
        for (var r = sheets.paperListModel.count - 1; r >= 0; --r) {
            var row = sheets.paperListModel.get(r)
            if (row.err !== 0)
                break
            if (r !== sheets.currentRow && row.code === code && row.section === section) {
                sheets.paperList[row.idx].err = 2
                sheets.paperListModel.setProperty(r, "err", 2)
                sameAdd.push({ section: row.section, name: row.name, code: row.code, idx: row.idx })
                sheets.moveRow(r, r > sheets.currentRow ? sheets.currentRow + 1 : sheets.currentRow)
                return
            }
        }
    }

    // The partner of a duplicate that went away goes back among the valid rows.
    function updateDel(code, section, sameRemove) {
        var rows = sheets.rowsArray()
        var e = sheets.errorBlockEnd(rows)
        for (var r = 0; r < e; ++r) {
            var row = rows[r]
            if (r === sheets.currentRow || row.code !== code || row.section !== section)
                continue
            sheets.paperList[row.idx].err = 0
            sheets.paperListModel.setProperty(r, "err", 0)
            if (sameRemove)
                sameRemove.push(row.idx)
            rows.splice(r, 1)
            var e2 = sheets.errorBlockEnd(rows)
            var pos = e2
            while (pos < rows.length && Rules.compareInBlock(rows[pos], row) <= 0)
                ++pos
            sheets.moveRow(r, pos)
            return
        }
    }

    // ---------------------------------------------------------------- deletion

    function delSelListByIdx(idxList, callback) {
        var rowList = []
        for (var i = 0; i < idxList.length; ++i) {
            var r = sheets.rowOf(idxList[i])
            if (r >= 0)
                rowList.push(r)
        }
        if (rowList.length === 0) {
            if (callback)
                callback(false)
            return
        }
        delSelList(rowList, callback)
    }

    function delSelList(rowList, callback) {
        var cb = callback || function () {}
        var list = rowList.filter(function (r) { return r >= 0 && r < sheets.paperListModel.count })
        list.sort(function (a, b) { return a - b })
        list = list.filter(function (r, i) { return i === 0 || list[i - 1] !== r })
        numbers.dialog.messageBox({ title: "提示", text: "将删除选中的" + list.length + "份试卷？",
                            buttons: StandardButton.Yes | StandardButton.No }, function (button) {
            if (!requests.alive)
                return
            if (button !== StandardButton.Yes) {
                cb(false)
                return
            }
            numbers.topMask.show("正在删除...")
            var ids = list.map(function (r) { return sheets.paperList[sheets.paperListModel.get(r).idx].remote.id })
            App.request("post", "/answerimage/full/list/delete", App.makeAuthHeader(), { json: { ids: ids } },
                    function (reply) {
                numbers.topMask.hide()
                if (reply.status !== 204) {
                    numbers.dialog.messageBox({ title: "错误", text: "删除出错" })
                    cb(false)
                    return
                }
                removeRows(list)
                cb(true)
            }, requests.options)
        })
    }

    // The bookkeeping after the service deleted the sheets of these rows (ascending).
    function removeRows(list) {
        for (var d = 0; d < list.length; ++d) {
            var gone = sheets.paperListModel.get(list[d]).idx
            sheets.paperList[gone].deleted = true
            queue.dropDeleted(gone)
        }
        var r = sheets.currentRow
        sheets.currentRow = -1
        var sameRemove = [], errRemove = [], autoRemove = [], manualRemove = []
        var released = {}
        for (var i = list.length - 1; i >= 0; --i) {
            var row = list[i]
            var o = sheets.paperListModel.get(row)
            var idx = o.idx
            var p = sheets.paperList[idx]
            if (row < r || (row === r && row === sheets.paperListModel.count - 1))
                --r
            if (o.code !== "") {
                var k = Rules.codeKey(o.section, o.code)
                var left = (sheets.codeSet[k] || 0) - 1
                if (left <= 0)
                    delete sheets.codeSet[k]
                else
                    sheets.codeSet[k] = left
                if (left >= 1 && o.name !== "") {
                    sameRemove.push(idx)
                    if (left === 1) {
                        sheets.codeSameCount -= 2
                        released[k] = true
                    } else {
                        sheets.codeSameCount -= 1
                    }
                }
            }
            if (o.err === 1) {
                --sheets.codeErrorCount
                errRemove.push(idx)
            }
            var ua = p.view ? p.view.unknown_auto : p.unknown_auto
            var um = p.view ? p.view.unknown_manual : p.unknown_manual
            if (ua > 0) { --sheets.unknownAutoCount; autoRemove.push(idx) }
            if (um > 0) { --sheets.unknownManualCount; manualRemove.push(idx) }
            sheets.paperListModel.remove(row)
        }
        if (sheets.paperListModel.count > 0) {
            for (var n = 0; n < sheets.paperListModel.count; ++n) {
                var w = sheets.paperListModel.get(n)
                var key = Rules.codeKey(w.section, w.code)
                if (released[key] && sameRemove.indexOf(w.idx) < 0)
                    sameRemove.push(w.idx)
                var e = w.name !== "" ? 0 : 1
                if (w.code !== "" && (sheets.codeSet[key] || 0) > 1 && w.name !== "")
                    e = 2
                if (e !== w.err) {
                    sheets.paperList[w.idx].err = e
                    sheets.paperListModel.setProperty(n, "err", e)
                }
            }
            sortList(r)
        }
        if (sameRemove.length > 0) sheets.modifyCodeSameList(undefined, sameRemove)
        if (errRemove.length > 0) sheets.modifyCodeErrorList(undefined, errRemove)
        if (autoRemove.length > 0) sheets.modifyUnknownAutoList(undefined, autoRemove)
        if (manualRemove.length > 0) sheets.modifyUnknownManualList(undefined, manualRemove)
    }

    // Sorts the whole list again; the sheet at the given row (the current one by default)
    // is current afterwards.
    function sortList(at) {
        var row = at === undefined ? sheets.currentRow : at
        var keep = row >= 0 && row < sheets.paperListModel.count ? sheets.paperListModel.get(row).idx : -1
        var rows = Rules.sortRows(sheets.rowsArray())
        var cur = sheets.currentRow
        sheets.paperListModel.clear()
        for (var i = 0; i < rows.length; ++i)
            sheets.paperListModel.append(rows[i])
        var target = keep >= 0 ? sheets.rowOf(keep) : -1
        if (target === cur)
            sheets.currentRowChanged()
        else
            sheets.currentRow = target
    }

    // ---------------------------------------------------------------- score submission

    // Checks every number, flushes the queue and submits; {idx, msg} when a check fails.
    function submit(callback) {
        var cb = callback || function () {}
        numbers.topMask.show("正在提交...")
        var bad = Rules.submitCheck(sheets.rowsArray(), function (c) { return App.studentsRegister.hasCode(c) })
        if (bad) {
            numbers.topMask.hide()
            numbers.dialog.messageBox({ title: "提示", text: bad.msg })
            return bad
        }
        var finish = function (err) {
            numbers.topMask.hide()
            if (err)
                numbers.dialog.messageBox({ title: "提示", text: err })
            cb(err)
        }
        var post = function () {
            var ids = sheets.rowsArray().map(function (o) { return sheets.paperList[o.idx].remote.id })
            App.request("post", "/papers/" + uuid + "/answers", App.makeAuthHeader(), { json: { image_uuids: ids } },
                    function (reply) { finish(reply.status === 201 ? undefined : "提交失败！") }, requests.options)
        }
        if (!queue.hasModifyPaper()) {
            post()
            return undefined
        }
        var once = function (idx) {
            queue.submitModifyCallBack.disconnect(once)
            if (idx === -1)
                post()
            else
                finish("提交失败！")
        }
        queue.submitModifyCallBack.connect(once)
        queue.submitModifyPaper()
        return undefined
    }

    // ---------------------------------------------------------------- name search

    function searchNames(text) {
        var flat = App.studentsRegister.searchNameList(text)
        var list = []
        for (var i = 0; i + 1 < flat.length; i += 2)
            list.push({ code: flat[i], name: flat[i + 1] })
        studentsList = list
        studentListIdx = "0"
        return list
    }

    function setNameText(text) {
        if (!sheets.viewInfo || text === sheets.viewInfo.code_name)
            return
        // An unknown name changes nothing: the invalid-number bookkeeping reads the view's
        // name as the register's name for its number.
        var code = App.studentsRegister.queryCodeFirst(text)
        if (code === "")
            return
        setCodeInfo(code)
        sheets.viewInfo.code_name = text
        updateCodeNameInfo(text)
    }
}
