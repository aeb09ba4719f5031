// The review page of one paper: the sheet list, the current sheet's pictures with their
// overlays and student-number boxes, the question panel, the corrections and the edit queue.
// The host gives `uuid` and `readyTemplet` by bare name; the application context gives `app`,
// `httpRequest`, `templetManager` and `studentsRegister`.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import QtQuick.Dialogs 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Sheetlens 1.0
import "CorrectRules.js" as Rules

Item {
    id: page
    objectName: "correctView"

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

    // Display properties of the frame; opCurr: 0 the sheet list, 1 an exception list.
    property int opCurr: 0
    property real imgScale: 0
    property int showLeftView: 1
    property int showRightView: 1

    readonly property alias paperListModel: listModel
    readonly property alias pictureModel: pictures
    readonly property bool safeUuid: Rules.isSafeId(String(uuid))
    readonly property string jobDir: safeUuid ? app.setting.path.job + uuid + "/" : ""

    property bool alive: true
    property var openHandles: []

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

    PaperListModel { id: listModel }
    ListModel { id: pictures }

    Component.onCompleted: start()
    Component.onDestruction: {
        alive = false
        var hs = openHandles
        openHandles = []
        for (var i = 0; i < hs.length; ++i)
            hs[i].disconnect()
    }

    // ---------------------------------------------------------------- requests

    // One request whose outcome is handled once: done(reply) on the end, whatever the status.
    function request(method, url, header, body, done) {
        var h = httpRequest(method, url, header, body)
        var list = openHandles.slice()
        list.push(h)
        openHandles = list
        h.connect("finished", function (reply, handle) {
            forget(handle)
            if (!page.alive)
                return true
            if (reply.error !== 0 && reply.status === 0)
                console.log("request failed: " + method + " " + pathOf(url) + " error " + reply.error)
            done(reply)
            return true
        })
        return h
    }
    function forget(h) {
        var i = openHandles.indexOf(h)
        if (i >= 0) {
            var list = openHandles.slice()
            list.splice(i, 1)
            openHandles = list
        }
    }
    // Signed addresses are never logged whole.
    function pathOf(url) {
        var s = String(url)
        var q = s.indexOf("?")
        return q < 0 ? s : s.substring(0, q)
    }
    function ok2xx(reply) { return reply.status >= 200 && reply.status <= 299 }
    function downloadHeader() { return { "Content-Type": "application/octet-stream" } }

    // ---------------------------------------------------------------- start and template

    function start() {
        hasBusy = true
        if (!safeUuid) {
            console.warn("review page: the paper id is not usable")
            hasBusy = false
            return
        }
        var h = templetManager.get(uuid)
        if (!h) {
            hasBusy = false
            return
        }
        if (h.isFinished()) {
            parseTemplet()
            return
        }
        h.finished.connect(function () { if (page.alive) parseTemplet() })
        h.error.connect(function () { if (page.alive) hasBusy = false })
    }

    function parseTemplet() {
        var file = app.setting.path.model + uuid + "/JSON.txt"
        if (Helper.FileExists(file)) {
            try {
                templet = JSON.parse(Helper.ReadTextFile(file))
            } catch (e) {
                console.log(e.name + ": " + e.message)
                templet = undefined
            }
            if (templet && typeof templet === "object") {
                tpPageNo = Rules.pageLabels(templet)
                if (typeof readyTemplet === "function")
                    readyTemplet(templet, tpPageNo)
            } else {
                templet = undefined
            }
        }
        getPaperList()
    }

    // ---------------------------------------------------------------- sheet list

    function getPaperList() {
        var url = "/answerimage/full/list?user_id=" + encodeURIComponent(app.user_info.user_id)
                + "&paper_id=" + encodeURIComponent(uuid)
        request("get", url, app.makeAuthHeader(), undefined, function (reply) {
            hasBusy = false
            var r
            if (reply.status === 200) {
                try { r = JSON.parse(reply.responseText) } catch (e) { r = undefined }
            }
            if (!r || !Array.isArray(r.answers_list)) {
                console.log("sheet list: status " + reply.status + ", error " + reply.error)
                return
            }
            updatePaperList(r.answers_list)
        })
    }

    function countCode(section, code) {
        var k = Rules.codeKey(section, code)
        codeSet[k] = (codeSet[k] || 0) + 1
    }
    function codeCount(section, code) {
        return codeSet[Rules.codeKey(section, code)] || 0
    }

    function updatePaperList(students) {
        editSubject = -1
        currentRow = -1
        listModel.clear()
        currPaper = -1
        codeSet = {}
        modifyPaperSet = {}
        codeErrorCount = 0
        codeSameCount = 0
        unknownAutoCount = 0
        unknownManualCount = 0
        var list = []
        for (var i = 0; i < students.length; ++i) {
            var st = students[i] || {}
            var content = Rules.listOf(st.content)
            for (var j = 0; j < content.length; ++j) {
                var c = content[j] || {}
                var id = c.image_uuid
                if (!Rules.isSafeId(id)) {
                    console.warn("sheet list: a sheet with an unusable id is left out")
                    continue
                }
                var comment = c.comment && typeof c.comment === "object" ? c.comment : {}
                var code = comment.code !== undefined && comment.code !== null && String(comment.code) !== ""
                        ? String(comment.code)
                        : (st.student_number === undefined || st.student_number === null ? "" : String(st.student_number))
                var name = code !== "" ? studentsRegister.queryName(code) : ""
                var e = {
                    section: Rules.isNum(c.section) ? c.section : 0,
                    code: code, code_name: name,
                    err: code === "" || name === "" ? 1 : 0,
                    remote: { id: id, comment: c.comment, syncData: undefined },
                    unknown_auto: Rules.isNum(c.total_unknown) ? c.total_unknown : 0,
                    unknown_manual: Rules.isNum(c.total_unmanual) ? c.total_unmanual : 0,
                    more: [], imgs: [], imgCount: -1, view: undefined,
                    request: { json: null, imgs: null }
                }
                if (code !== "")
                    countCode(e.section, code)
                list.push(e)
            }
        }
        for (var k = 0; k < list.length; ++k) {
            var s = list[k]
            if (s.code !== "" && codeCount(s.section, s.code) > 1)
                s.err = s.code_name !== "" ? 2 : 1
        }
        paperList = list
        var rows = []
        for (var n = 0; n < list.length; ++n)
            rows.push({ checked: false, section: list[n].section, name: list[n].code_name, code: list[n].code,
                        idx: n, err: list[n].err,
                        status: Rules.statusText(list[n].unknown_auto, list[n].unknown_manual) })
        rows = Rules.sortRows(rows)
        for (var r = 0; r < rows.length; ++r) {
            listModel.append(rows[r])
            if (rows[r].err === 1) ++codeErrorCount
            if (rows[r].err === 2) ++codeSameCount
            if (list[rows[r].idx].unknown_auto !== 0) ++unknownAutoCount
            if (list[rows[r].idx].unknown_manual !== 0) ++unknownManualCount
        }
        if (rows.length > 0)
            currentRow = 0
    }

    function rowOf(idx) {
        for (var r = 0; r < listModel.count; ++r)
            if (listModel.get(r).idx === idx)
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

    onCurrentRowChanged: {
        var idx = currentRow >= 0 && currentRow < listModel.count ? listModel.get(currentRow).idx : -1
        if (idx !== currPaper) {
            currPaper = idx
            submitModifyPaper()
        }
    }

    onCurrPaperChanged: {
        editSubject = -1
        pictures.clear()
        viewFailed = false
        viewInfo = undefined
        if (currPaper >= 0) {
            getDetailsSyncData(currPaper)
            getPaperImage(currPaper)
        }
    }

    // ---------------------------------------------------------------- result JSON and view

    function cacheJson(p) { return jobDir + "r_" + p.remote.id + "_json" }

    function getDetailsSyncData(idx) { getJsonDetails(idx) }

    function getJsonDetails(idx) {
        var p = paperList[idx]
        if (!p || p.request.json)
            return
        var release = function () { p.request.json = null }
        p.request.json = request("get", "/answerimage/" + p.remote.id + "/full", app.makeAuthHeader(), undefined,
                                 function (reply) {
            var r
            if (reply.status === 200) {
                try { r = JSON.parse(reply.responseText) } catch (e) { r = undefined }
            }
            if (!r || typeof r !== "object") {
                if (reply.error !== 0)
                    console.log("sheet details: status " + reply.status + ", error " + reply.error)
                release()
                return
            }
            var content = r.content && typeof r.content === "object" ? r.content : {}
            p.more = Rules.listOf(content.details)
            p.remote.syncData = content.infos
            if (Helper.FileExists(cacheJson(p))) {
                release()
                jsonReady(idx, null)
                return
            }
            if (!Rules.isWebUrl(content.json_url)) {
                release()
                return
            }
            p.request.json = request("get", content.json_url, downloadHeader(), undefined, function (dl) {
                release()
                if (ok2xx(dl))
                    jsonReady(idx, dl)
            })
        })
    }

    function jsonReady(idx, reply) {
        var p = paperList[idx]
        Helper.EnsureDirectoryExists(jobDir)
        var file = cacheJson(p)
        if (!Helper.FileExists(file)) {
            if (!reply || !reply.writeToFile(file + "_tmp") || !Helper.renameFile(file + "_tmp", file))
                return
        }
        if (currPaper !== idx)
            return
        if (parsePaperDetail(idx)) {
            viewInfo = p.view
            viewShown()
        } else {
            console.log("sheet " + idx + " has no view")
            viewFailed = true
        }
    }

    function parsePaperDetail(idx) {
        var p = paperList[idx]
        if (p.view)
            return true
        var P = Rules.templetSection(templet, p.section)
        if (!P) {
            console.log("no template section " + p.section + " for sheet " + idx)
            return false
        }
        var res
        try {
            res = JSON.parse(Helper.ReadTextFile(cacheJson(p)))
        } catch (e) {
            console.log(e.name + ": " + e.message)
            return false
        }
        if (!res || typeof res !== "object") {
            console.log("sheet " + idx + ": the result is no record")
            return false
        }
        var pageCount = Rules.pictureCount(P)
        var view = {
            unknown_auto: p.unknown_auto, unknown_manual: p.unknown_manual,
            section: p.section, code: p.code, code_name: p.code_name,
            page_count: pageCount, codeGrid: Rules.codeGridOf(res.StudentNumber)
        }
        var stored = p.remote.syncData && p.remote.syncData.answers && typeof p.remote.syncData.answers === "object"
                ? p.remote.syncData.answers : {}
        var ua = 0, um = 0, total = 0
        var subjects = []
        var results = Rules.listOf(res.SubjectResult)
        for (var i = 0; i < results.length; ++i) {
            var item = results[i]
            if (!item || typeof item !== "object")
                continue
            var title = item.SubjectName === undefined || item.SubjectName === null ? "" : String(item.SubjectName)
            var q = Rules.findQuestion(P, title)
            var jt = Rules.isNum(item.JudgeType) ? item.JudgeType : -1
            var s = {
                question: q, item: item, title: title,
                maxScore: q && Rules.isNum(q.score) ? q.score : 0,
                subject_type: item.SubjectType, judge_type: jt, goal: 0,
                marker: undefined, has_grid_split: Rules.hasGridSplit(jt, q),
                grid_split1: -1, grid_split2: -1
            }
            s.checkGrid = Rules.makeCheckGrid(q, jt, item.GridDetail)
            for (var m = 0; m < p.more.length; ++m)
                if (p.more[m] && p.more[m].number === title)
                    s.marker = p.more[m]
            var sc = stored.hasOwnProperty(title) ? stored[title] : undefined
            if (s.marker && s.marker.mark_status !== 0 && s.marker.mark_status !== undefined) {
                var markers = Rules.listOf(s.marker.marker)
                s.goal = sc && Rules.isNum(sc.score) ? sc.score
                       : markers.length > 0 && markers[0] && Rules.isNum(markers[0].score) ? markers[0].score : 0
            } else {
                var sel = sc ? Rules.answerItems(sc.answer).filter(function (t) { return t !== "" })
                                .map(function (t) { return parseInt(t, 10) })
                             : Rules.listOf(item.RecResult)
                for (var k = 0; k < sel.length; ++k)
                    if (Rules.isNum(sel[k]) && sel[k] >= 0 && sel[k] < s.checkGrid.length)
                        s.checkGrid[sel[k]].sel = true
                s.goal = Rules.initialScore(s, sc)
            }
            var splits = Rules.gridSplits(s.checkGrid, s.has_grid_split)
            s.grid_split1 = splits.split1
            s.grid_split2 = splits.split2
            // Flags come from the stored correction, or from the sheet as read until the
            // teacher answers the question: viewing a sheet must not clear them.
            var flags = Rules.initialFlags(s, sc)
            if (flags.answer) ++ua
            if (flags.marking) ++um
            if (Rules.hasFlag(jt))
                s.unknown = flags.unknown
            subjects.push(s)
            if (s.goal >= 0)
                total += s.goal
        }
        view.score = total
        view.unknown_auto = ua
        view.unknown_manual = um
        view.subjects = Rules.sortSubjects(subjects)
        view.images = Rules.imagesOf(view.subjects, pageCount)
        view.group = Rules.groupsOf(view.subjects, function (n) { return Misc.numberToChinese(n) },
                                    function (t) { return Misc.getSubjectType(t) })
        p.view = view
        // The list row and the counters follow the view's counts.
        var row = idx === currPaper && currentRow >= 0 ? currentRow : rowOf(idx)
        if (row >= 0)
            listModel.setProperty(row, "status", Rules.statusText(ua, um))
        if ((ua > 0) !== (p.unknown_auto > 0))
            unknownAutoCount += ua > 0 ? 1 : -1
        if ((um > 0) !== (p.unknown_manual > 0))
            unknownManualCount += um > 0 ? 1 : -1
        return true
    }

    // What a new view sets going: the number bookkeeping, the score and the panel.
    function viewShown() {
        setCodeInfo(viewInfo.code)
        updateScoreInfo(viewInfo.score)
        revision += 1
    }

    // ---------------------------------------------------------------- pictures

    function picturePath(p, i, ext) { return jobDir + "r_" + p.remote.id + "_img_" + i + ext }

    function showPicture(idx, i) {
        if (idx !== currPaper)
            return
        while (pictures.count <= i)
            pictures.append({ src: "" })
        pictures.setProperty(i, "src", Helper.fileUrl(paperList[idx].imgs[i]))
    }

    function getPaperImage(idx) {
        var p = paperList[idx]
        if (!p)
            return
        if (p.imgCount >= 0) {
            var all = true
            for (var i = 0; i < p.imgCount; ++i)
                if (!p.imgs[i]) all = false
            if (all) {
                for (var k = 0; k < p.imgCount; ++k)
                    showPicture(idx, k)
                return
            }
        }
        if (p.request.imgs)
            return
        p.request.imgs = request("get", "/answerimage/" + p.remote.id + "/full", app.makeAuthHeader(), undefined,
                                 function (reply) {
            var r
            if (reply.status === 200) {
                try { r = JSON.parse(reply.responseText) } catch (e) { r = undefined }
            }
            if (!r || !r.content) {
                p.request.imgs = null
                return
            }
            var entries = Rules.listOf(r.content.image_urls).filter(function (e) {
                return e && Rules.isNum(e.page)
            })
            entries.sort(function (a, b) { return a.page - b.page })
            p.imgCount = entries.length
            var pending = 0
            var finishOne = function () {
                if (--pending === 0)
                    p.request.imgs = null
            }
            entries.forEach(function (e, n) {
                var ext = e.format ? ".png" : ".jpeg"
                var file = picturePath(p, n, ext)
                if (Helper.FileExists(file)) {
                    p.imgs[n] = file
                    showPicture(idx, n)
                    return
                }
                if (!Rules.isWebUrl(e.url))
                    return
                ++pending
                request("get", e.url, downloadHeader(), undefined, function (dl) {
                    if (ok2xx(dl)) {
                        Helper.EnsureDirectoryExists(jobDir)
                        var tmp = picturePath(p, n, "_tmp" + ext)
                        var moved = dl.writeToFile(tmp) && Helper.renameFile(tmp, file)
                        if (moved || Helper.FileExists(file)) {
                            p.imgs[n] = file
                            showPicture(idx, n)
                        }
                    }
                    finishOne()
                })
            })
            if (pending === 0)
                p.request.imgs = null
        })
    }

    // ---------------------------------------------------------------- corrections

    function validCell(s, c) { return Rules.isNum(c) && c >= 0 && c < s.checkGrid.length }

    // Applies the score rule after cell n of subject s changed; stores a changed total.
    function applyRule(s, n, selected) {
        var g2 = Rules.scoreAfterChange(s, n, selected)
        if (g2 === undefined)
            return
        var g = s.goal
        s.goal = g2
        var t = s.judge_type === 3 ? Rules.totalAfter(viewInfo.score, g, g2) : viewInfo.score - g + g2
        if (t !== viewInfo.score) {
            viewInfo.score = t
            updateScoreInfo(t)
        }
    }
    function removeCheckScore(subject, n) {
        var s = viewInfo.subjects[subject]
        var t = viewInfo.score
        var g = s.goal
        var g2 = Rules.scoreAfterChange(s, n, false)
        if (g2 === undefined)
            return t
        s.goal = g2
        return s.judge_type === 3 ? Rules.totalAfter(t, g, g2) : t - g + g2
    }
    function addCheckScore(subject, n) {
        var s = viewInfo.subjects[subject]
        var t = viewInfo.score
        var g = s.goal
        var g2 = Rules.scoreAfterChange(s, n, true)
        if (g2 === undefined)
            return t
        s.goal = g2
        return s.judge_type === 3 ? Rules.totalAfter(t, g, g2) : t - g + g2
    }
    function setCell(subject, c, selected) {
        var s = viewInfo.subjects[subject]
        s.checkGrid[c].sel = selected
        var t = selected ? addCheckScore(subject, c) : removeCheckScore(subject, c)
        if (t !== viewInfo.score) {
            viewInfo.score = t
            updateScoreInfo(t)
        }
    }

    function rowStatusOfCurrent() {
        if (currentRow >= 0)
            listModel.setProperty(currentRow, "status",
                                  Rules.statusText(viewInfo.unknown_auto, viewInfo.unknown_manual))
    }

    function updateUnknown(subject, old) {
        var s = viewInfo.subjects[subject]
        var now = Rules.isUnknown(s)
        if (now === undefined || now === !!old)
            return
        s.unknown = now
        var manual = Rules.isManualType(s.judge_type)
        var key = manual ? "unknown_manual" : "unknown_auto"
        viewInfo[key] += now ? 1 : -1
        var p = paperList[currPaper]
        var entry = [{ section: p.section, code: viewInfo.code, idx: currPaper }]
        if (!now && viewInfo[key] === 0) {
            if (manual) { --unknownManualCount; modifyUnknownManualList(undefined, [currPaper]) }
            else { --unknownAutoCount; modifyUnknownAutoList(undefined, [currPaper]) }
            rowStatusOfCurrent()
        } else if (now && viewInfo[key] === 1) {
            if (manual) { ++unknownManualCount; modifyUnknownManualList(entry, undefined) }
            else { ++unknownAutoCount; modifyUnknownAutoList(entry, undefined) }
            rowStatusOfCurrent()
        }
    }

    // A question scored by one ticked cell: types other than 2, 3, 4 and 13 without a carry bar.
    function singleMode(s) {
        return [2, 3, 4, 13].indexOf(s.judge_type) < 0 && !s.has_grid_split
    }

    // A click on the overlay of picture p.
    function onOverlaySelChanged(p, subject, add, remove) {
        if (!viewInfo || !Rules.isNum(subject) || subject < 0 || subject >= viewInfo.subjects.length)
            return
        var s = viewInfo.subjects[subject]
        var kept = s.unknown
        if (validCell(s, remove) && s.checkGrid[remove].sel)
            setCell(subject, remove, false)
        if (validCell(s, add) && !s.checkGrid[add].sel)
            setCell(subject, add, true)
        // The overlay holds one ticked cell for such a question: no other may stay ticked.
        if (singleMode(s))
            for (var c = 0; c < s.checkGrid.length; ++c)
                if (c !== add && s.checkGrid[c].sel)
                    setCell(subject, c, false)
        if ([0, 1, 6, 7, 8, 13].indexOf(s.judge_type) >= 0)
            for (var k = 0; k < s.checkGrid.length; ++k) {
                var pic = Rules.cellPicture(s, k)
                if (pic >= 0 && pic !== p)
                    updatePage(pic, subject, k, false, Rules.isNum(add) ? add : -1)
            }
        updateUnknown(subject, kept)
        revision += 1
        addModifyPaper(currPaper)
    }

    // A click on cell c in the question panel's editable row.
    function panelCellClicked(subject, c) {
        if (!viewInfo || subject < 0 || subject >= viewInfo.subjects.length)
            return
        var s = viewInfo.subjects[subject]
        if (!validCell(s, c))
            return
        var kept = s.unknown
        var jt = s.judge_type
        var p = Rules.cellPicture(s, c)
        if ([0, 1, 6, 7, 8, 13].indexOf(jt) >= 0) {
            if (s.checkGrid[c].sel) {
                setCell(subject, c, false)
                updatePage(p, subject, c, false, -1)
                for (var k = 0; k < s.checkGrid.length; ++k) {
                    var pk = Rules.cellPicture(s, k)
                    if (k !== c && pk >= 0 && pk !== p)
                        updatePage(pk, subject, k, false, -1)
                }
            } else {
                var group = panelGroup(s, c)
                if (group === null)
                    return
                for (var g = 0; g < group.length; ++g) {
                    var d = group[g]
                    if (s.checkGrid[d].sel) {
                        setCell(subject, d, false)
                        updatePage(Rules.cellPicture(s, d), subject, d, false, -1)
                    }
                }
                setCell(subject, c, true)
                updatePage(p, subject, c, true, -1)
                for (var m = 0; m < group.length; ++m) {
                    var pm = Rules.cellPicture(s, group[m])
                    if (pm >= 0 && pm !== p)
                        updatePage(pm, subject, group[m], false, c)
                }
            }
        } else if (jt === 2) {
            var now = !s.checkGrid[c].sel
            setCell(subject, c, now)
            updatePage(p, subject, c, now, -1)
        } else {
            return
        }
        updateUnknown(subject, kept)
        revision += 1
        addModifyPaper(currPaper)
    }

    // The cells a panel click on c replaces; null when a carry bar finds no group.
    function panelGroup(s, c) {
        var n = s.checkGrid.length
        var from = 0, to = n
        if (s.has_grid_split) {
            if (s.grid_split1 < 0)
                return null
            var grp = Rules.splitGroup(c, s.grid_split1, s.grid_split2)
            if (grp === 1) to = s.grid_split1
            else if (grp === 3) from = s.grid_split2
            else { from = s.grid_split1; to = s.grid_split2 >= 0 ? s.grid_split2 : n }
        } else if (s.judge_type === 13) {
            if (c === 0) to = 1
            else from = 1
        }
        var out = []
        for (var i = from; i < to; ++i)
            out.push(i)
        return out
    }

    // A question edited through a number field instead of cells.
    function typedScoreSubject(s) {
        if (s.judge_type === 3)
            return false
        return [4, 5, 11, 12].indexOf(s.judge_type) >= 0
                || (s.marker !== undefined && s.marker.mark_status !== 0 && s.marker.mark_status !== undefined)
    }

    function setTypedScore(subject, text) {
        if (!viewInfo || text === "")
            return
        var s = viewInfo.subjects[subject]
        var v = Number(text)
        if (!isFinite(v) || v < 0 || v > s.maxScore)
            return
        var old = s.goal
        viewInfo.score = viewInfo.score - s.goal + v
        s.goal = v
        updateScoreInfo(viewInfo.score)
        revision += 1
        if (v !== old)
            addModifyPaper(currPaper)
    }

    // ---------------------------------------------------------------- student number

    function setCodeInfo(code) {
        if (!viewInfo || currPaper < 0)
            return
        code = code === undefined || code === null ? "" : String(code)
        var v = viewInfo
        var p = paperList[currPaper]
        var section = v.section
        var name = code !== "" ? studentsRegister.queryName(code) : ""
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
            listModel.setProperty(currentRow, "err", p.err)
            listModel.setProperty(currentRow, "code", code)
        }
        updateCodeNameInfo(viewInfo ? viewInfo.code_name : "")
    }
    onUpdateCodeNameInfo: {
        if (currentRow >= 0)
            listModel.setProperty(currentRow, "name", name)
    }

    function rowsArray() {
        var out = []
        for (var r = 0; r < listModel.count; ++r)
            out.push(listModel.get(r))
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
        listModel.move(from, to, 1)
        var moved = cur
        if (cur === from) moved = to
        else if (from < cur && to >= cur) moved = cur - 1
        else if (from > cur && to <= cur) moved = cur + 1
        // The same sheet stays current: no activation.
        currentRow = moved
    }

    // Moves the current row to its place after a change of its number or `err`.
    function sortCurrentRow() {
        var r = currentRow
        if (r < 0 || r >= listModel.count)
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
        for (var r = listModel.count - 1; r >= 0; --r) {
            var row = listModel.get(r)
            if (row.err !== 0)
                break
            if (r !== currentRow && row.code === code && row.section === section) {
                paperList[row.idx].err = 2
                listModel.setProperty(r, "err", 2)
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
            listModel.setProperty(r, "err", 0)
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
        request("post", "/answerimage/full/" + p.remote.id, app.makeAuthHeader(),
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
        })
    }

    // ---------------------------------------------------------------- exception lists

    function entriesWhere(test) {
        var out = []
        for (var r = 0; r < listModel.count; ++r) {
            var o = listModel.get(r)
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
        var list = rowList.filter(function (r) { return r >= 0 && r < listModel.count })
        list.sort(function (a, b) { return a - b })
        list = list.filter(function (r, i) { return i === 0 || list[i - 1] !== r })
        dialog.messageBox({ title: "提示", text: "将删除选中的" + list.length + "份试卷？",
                            buttons: StandardButton.Yes | StandardButton.No }, function (button) {
            if (!page.alive)
                return
            if (button !== StandardButton.Yes) {
                cb(false)
                return
            }
            topMask.show("正在删除...")
            var ids = list.map(function (r) { return paperList[listModel.get(r).idx].remote.id })
            request("post", "/answerimage/full/list/delete", app.makeAuthHeader(), { json: { ids: ids } },
                    function (reply) {
                topMask.hide()
                if (reply.status !== 204) {
                    dialog.messageBox({ title: "错误", text: "删除出错" })
                    cb(false)
                    return
                }
                removeRows(list)
                cb(true)
            })
        })
    }

    // The bookkeeping after the service deleted the sheets of these rows (ascending).
    function removeRows(list) {
        // Deleted sheets are posted no more (they would fail every later flush); one being
        // posted leaves the queue when its post answers.
        for (var d = 0; d < list.length; ++d) {
            var gone = listModel.get(list[d]).idx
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
            var o = listModel.get(row)
            var idx = o.idx
            var p = paperList[idx]
            if (row < r || (row === r && row === listModel.count - 1))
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
            listModel.remove(row)
        }
        if (listModel.count > 0) {
            for (var n = 0; n < listModel.count; ++n) {
                var w = listModel.get(n)
                var key = Rules.codeKey(w.section, w.code)
                if (released[key] && sameRemove.indexOf(w.idx) < 0)
                    sameRemove.push(w.idx)
                var e = w.name !== "" ? 0 : 1
                if (w.code !== "" && (codeSet[key] || 0) > 1 && w.name !== "")
                    e = 2
                if (e !== w.err) {
                    paperList[w.idx].err = e
                    listModel.setProperty(n, "err", e)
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
        var keep = row >= 0 && row < listModel.count ? listModel.get(row).idx : -1
        var rows = Rules.sortRows(rowsArray())
        var cur = currentRow
        listModel.clear()
        for (var i = 0; i < rows.length; ++i)
            listModel.append(rows[i])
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
        var bad = Rules.submitCheck(rowsArray(), function (c) { return studentsRegister.hasCode(c) })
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
            request("post", "/papers/" + uuid + "/answers", app.makeAuthHeader(), { json: { image_uuids: ids } },
                    function (reply) { finish(reply.status === 201 ? undefined : "提交失败！") })
        }
        if (!hasModifyPaper()) {
            post()
            return undefined
        }
        var once = function (idx) {
            page.submitModifyCallBack.disconnect(once)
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
        var flat = studentsRegister.searchNameList(text)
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
        var code = studentsRegister.queryCodeFirst(text)
        if (code === "")
            return
        setCodeInfo(code)
        viewInfo.code_name = text
        updateCodeNameInfo(text)
    }

    // ---------------------------------------------------------------- layout

    CorrectPanels { id: panels; anchors.fill: parent; page: page }
}
