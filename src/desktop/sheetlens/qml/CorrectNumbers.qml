// The student numbers and names of the review page's controller: the current sheet's number
// and name with the invalid and duplicate bookkeeping, the order of the list, deleting sheets,
// submitting the paper and the name search. A layer of CorrectController.qml.
import QtQuick 2.12
import QtQuick.Dialogs 1.2
import "CorrectRules.js" as Rules
import qv.cadrel.App 1.0

CorrectSheets {
    id: ctl

    // ---------------------------------------------------------------- student number

    function setCodeInfo(code) {
        if (!viewInfo || currPaper < 0)
            return
        code = code === undefined || code === null ? "" : String(code)
        var v = viewInfo
        var p = paperList[currPaper]
        var section = v.section
        var name = code !== "" ? App.studentsRegister.queryName(code) : ""
        var change = { section: section, name: name, code: code, idx: currPaper }
        var errAdd = [], errRemove = [], sameAdd = [], sameRemove = []
        var changed = code !== v.code
        var markOther = false
        var released = null
        if (changed) {
            var oldCode = v.code, oldName = v.code_name || ""
            if (oldCode !== "") {
                var ok = Rules.codeKey(section, oldCode)
                var left = (codeSet[ok] || 0) - 1
                if (left <= 0)
                    delete codeSet[ok]
                else
                    codeSet[ok] = left
                if (left >= 1 && oldName !== "") {
                    --codeSameCount
                    sameRemove.push(currPaper)
                    if (left === 1) {
                        --codeSameCount
                        released = oldCode
                    }
                }
            }
            if (oldName === "" && name !== "") {
                --codeErrorCount
                errRemove.push(currPaper)
            } else if (oldName !== "" && name === "") {
                ++codeErrorCount
                errAdd.push(change)
            }
            v.code = code
            if (code !== "") {
                var nk = Rules.codeKey(section, code)
                if (codeSet[nk] !== undefined) {
                    codeSet[nk] += 1
                    if (name !== "") {
                        ++codeSameCount
                        sameAdd.push(change)
                        if (codeSet[nk] === 2) {
                            ++codeSameCount
                            markOther = true
                        }
                    }
                } else {
                    codeSet[nk] = 1
                }
            }
        }
        var err = name !== "" ? 0 : 1
        if (code !== "" && codeCount(section, code) > 1 && name !== "")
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
            modifyCodeErrorList(errAdd, errRemove)
        if (sameAdd.length > 0 || sameRemove.length > 0)
            modifyCodeSameList(sameAdd, sameRemove)
        if (changed) {
            addModifyPaper(currPaper)
            modifyCurrCode(change)
        }
    }

    onUpdateCodeInfo: {
        if (currentRow >= 0 && viewInfo) {
            var p = paperList[currPaper]
            paperListModel.setProperty(currentRow, "err", p.err)
            paperListModel.setProperty(currentRow, "code", code)
        }
        updateCodeNameInfo(viewInfo ? viewInfo.code_name : "")
    }
    onUpdateCodeNameInfo: {
        if (currentRow >= 0)
            paperListModel.setProperty(currentRow, "name", name)
    }

    // Moves the current row to its place after a change of its number or `err`.
    function sortCurrentRow() {
        var r = currentRow
        if (r < 0 || r >= paperListModel.count)
            return
        var rows = rowsArray()
        var row = rows[r]
        rows.splice(r, 1)
        var e = errorBlockEnd(rows)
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
        moveRow(r, pos)
    }

    // The one other sheet with a number that just became a duplicate moves under the current row.
    function markNewDuplicate(code, section, sameAdd) {
        for (var r = paperListModel.count - 1; r >= 0; --r) {
            var row = paperListModel.get(r)
            if (row.err !== 0)
                break
            if (r !== currentRow && row.code === code && row.section === section) {
                paperList[row.idx].err = 2
                paperListModel.setProperty(r, "err", 2)
                sameAdd.push({ section: row.section, name: row.name, code: row.code, idx: row.idx })
                moveRow(r, r > currentRow ? currentRow + 1 : currentRow)
                return
            }
        }
    }

    // The partner of a duplicate that went away goes back among the valid rows.
    function updateDel(code, section, sameRemove) {
        var rows = rowsArray()
        var e = errorBlockEnd(rows)
        for (var r = 0; r < e; ++r) {
            var row = rows[r]
            if (r === currentRow || row.code !== code || row.section !== section)
                continue
            paperList[row.idx].err = 0
            paperListModel.setProperty(r, "err", 0)
            if (sameRemove)
                sameRemove.push(row.idx)
            rows.splice(r, 1)
            var e2 = errorBlockEnd(rows)
            var pos = e2
            while (pos < rows.length && Rules.compareInBlock(rows[pos], row) <= 0)
                ++pos
            moveRow(r, pos)
            return
        }
    }

    // ---------------------------------------------------------------- deletion

    function delSelListByIdx(idxList, callback) {
        var rowList = []
        for (var i = 0; i < idxList.length; ++i) {
            var r = rowOf(idxList[i])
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
        var list = rowList.filter(function (r) { return r >= 0 && r < paperListModel.count })
        list.sort(function (a, b) { return a - b })
        list = list.filter(function (r, i) { return i === 0 || list[i - 1] !== r })
        dialog.messageBox({ title: "提示", text: "将删除选中的" + list.length + "份试卷？",
                            buttons: StandardButton.Yes | StandardButton.No }, function (button) {
            if (!ctl.alive)
                return
            if (button !== StandardButton.Yes) {
                cb(false)
                return
            }
            topMask.show("正在删除...")
            var ids = list.map(function (r) { return paperList[paperListModel.get(r).idx].remote.id })
            App.request("post", "/answerimage/full/list/delete", App.makeAuthHeader(), { json: { ids: ids } },
                    function (reply) {
                topMask.hide()
                if (reply.status !== 204) {
                    dialog.messageBox({ title: "错误", text: "删除出错" })
                    cb(false)
                    return
                }
                removeRows(list)
                cb(true)
            }, requestOptions)
        })
    }

    // The bookkeeping after the service deleted the sheets of these rows (ascending).
    function removeRows(list) {
        // Deleted sheets are posted no more (they would fail every later flush); one being
        // posted leaves the queue when its post answers.
        for (var d = 0; d < list.length; ++d) {
            var gone = paperListModel.get(list[d]).idx
            paperList[gone].deleted = true
            if (modifyPaperSet[gone] === 1)
                delete modifyPaperSet[gone]
        }
        var r = currentRow
        currentRow = -1
        var sameRemove = [], errRemove = [], autoRemove = [], manualRemove = []
        var released = {}
        for (var i = list.length - 1; i >= 0; --i) {
            var row = list[i]
            var o = paperListModel.get(row)
            var idx = o.idx
            var p = paperList[idx]
            if (row < r || (row === r && row === paperListModel.count - 1))
                --r
            if (o.code !== "") {
                var k = Rules.codeKey(o.section, o.code)
                var left = (codeSet[k] || 0) - 1
                if (left <= 0)
                    delete codeSet[k]
                else
                    codeSet[k] = left
                if (left >= 1 && o.name !== "") {
                    sameRemove.push(idx)
                    if (left === 1) {
                        codeSameCount -= 2
                        released[k] = true
                    } else {
                        codeSameCount -= 1
                    }
                }
            }
            if (o.err === 1) {
                --codeErrorCount
                errRemove.push(idx)
            }
            var ua = p.view ? p.view.unknown_auto : p.unknown_auto
            var um = p.view ? p.view.unknown_manual : p.unknown_manual
            if (ua > 0) { --unknownAutoCount; autoRemove.push(idx) }
            if (um > 0) { --unknownManualCount; manualRemove.push(idx) }
            paperListModel.remove(row)
        }
        if (paperListModel.count > 0) {
            for (var n = 0; n < paperListModel.count; ++n) {
                var w = paperListModel.get(n)
                var key = Rules.codeKey(w.section, w.code)
                if (released[key] && sameRemove.indexOf(w.idx) < 0)
                    sameRemove.push(w.idx)
                var e = w.name !== "" ? 0 : 1
                if (w.code !== "" && (codeSet[key] || 0) > 1 && w.name !== "")
                    e = 2
                if (e !== w.err) {
                    paperList[w.idx].err = e
                    paperListModel.setProperty(n, "err", e)
                }
            }
            sortList(r)
        }
        if (sameRemove.length > 0) modifyCodeSameList(undefined, sameRemove)
        if (errRemove.length > 0) modifyCodeErrorList(undefined, errRemove)
        if (autoRemove.length > 0) modifyUnknownAutoList(undefined, autoRemove)
        if (manualRemove.length > 0) modifyUnknownManualList(undefined, manualRemove)
    }

    // Sorts the whole list again; the sheet at the given row (the current one by default)
    // is current afterwards.
    function sortList(at) {
        var row = at === undefined ? currentRow : at
        var keep = row >= 0 && row < paperListModel.count ? paperListModel.get(row).idx : -1
        var rows = Rules.sortRows(rowsArray())
        var cur = currentRow
        paperListModel.clear()
        for (var i = 0; i < rows.length; ++i)
            paperListModel.append(rows[i])
        var target = keep >= 0 ? rowOf(keep) : -1
        if (target === cur)
            currentRowChanged()
        else
            currentRow = target
    }

    // ---------------------------------------------------------------- score submission

    // Checks every number, flushes the queue and submits; {idx, msg} when a check fails.
    function submit(callback) {
        var cb = callback || function () {}
        topMask.show("正在提交...")
        var bad = Rules.submitCheck(rowsArray(), function (c) { return App.studentsRegister.hasCode(c) })
        if (bad) {
            topMask.hide()
            dialog.messageBox({ title: "提示", text: bad.msg })
            return bad
        }
        var finish = function (err) {
            topMask.hide()
            if (err)
                dialog.messageBox({ title: "提示", text: err })
            cb(err)
        }
        var post = function () {
            var ids = rowsArray().map(function (o) { return paperList[o.idx].remote.id })
            App.request("post", "/papers/" + uuid + "/answers", App.makeAuthHeader(), { json: { image_uuids: ids } },
                    function (reply) { finish(reply.status === 201 ? undefined : "提交失败！") }, requestOptions)
        }
        if (!hasModifyPaper()) {
            post()
            return undefined
        }
        var once = function (idx) {
            ctl.submitModifyCallBack.disconnect(once)
            if (idx === -1)
                post()
            else
                finish("提交失败！")
        }
        submitModifyCallBack.connect(once)
        submitModifyPaper()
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
        if (!viewInfo || text === viewInfo.code_name)
            return
        // An unknown name changes nothing: the invalid-number bookkeeping reads the view's
        // name as the register's name for its number.
        var code = App.studentsRegister.queryCodeFirst(text)
        if (code === "")
            return
        setCodeInfo(code)
        viewInfo.code_name = text
        updateCodeNameInfo(text)
    }
}
