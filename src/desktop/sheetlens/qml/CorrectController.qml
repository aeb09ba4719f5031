// The controller of the review page (CorrectView.qml is its view): one object whose named parts
// the view binds to: `sheets` (the sheet list, the current sheet and its view), `queue` (the edit
// queue), `numbers` (student numbers and names, list order, deletion, submission) and `marks`
// (corrections). This file loads the template, the sheet list, each sheet's view and pictures,
// and sets going what a new current row needs. The application is reached through App.
import QtQuick 2.12
import qv.qmlcomponents 1.0
import qv.cadrel.shared 1.0
import "CorrectRules.js" as Rules
import "../../common/Ids.js" as Ids
import qv.cadrel.App 1.0

QtObject {
    id: controller

    // From the host page: the paper, the dialogs and the busy mask.
    required property string uuid
    required property DialogsLoader dialog
    required property TopMask topMask

    readonly property CorrectRequests requests: CorrectRequests { id: requests }
    readonly property CorrectSheets sheets: CorrectSheets {
        id: sheets
        onCurrentRowChanged: controller.currentRowMoved()
        onCurrPaperChanged: controller.currPaperMoved()
    }
    readonly property CorrectQueue queue: CorrectQueue { id: queue; sheets: sheets; requests: requests }
    readonly property CorrectNumbers numbers: CorrectNumbers {
        id: numbers
        sheets: sheets
        queue: queue
        requests: requests
        uuid: controller.uuid
        dialog: controller.dialog
        topMask: controller.topMask
    }
    readonly property CorrectMarks marks: CorrectMarks { id: marks; sheets: sheets; queue: queue }

    // The paper's template was read: its page labels by section.
    signal templetReady(var templet, var labels)

    readonly property bool safeUuid: Ids.isPaperUuid(String(uuid))
    readonly property string jobDir: safeUuid ? App.setting.path.job + uuid + "/" : ""

    // ---------------------------------------------------------------- start and template

    function start() {
        sheets.hasBusy = true
        if (!safeUuid) {
            console.warn("review page: the paper id is not usable")
            sheets.hasBusy = false
            return
        }
        var h = App.templetManager.get(uuid)
        if (!h) {
            sheets.hasBusy = false
            return
        }
        if (h.isFinished()) {
            parseTemplet()
            return
        }
        h.finished.connect(function () { if (requests.alive) parseTemplet() })
        h.error.connect(function () { if (requests.alive) sheets.hasBusy = false })
    }

    function parseTemplet() {
        var file = App.setting.path.model + uuid + "/JSON.txt"
        if (Helper.FileExists(file)) {
            try {
                sheets.templet = JSON.parse(Helper.ReadTextFile(file))
            } catch (e) {
                console.log(e.name + ": " + e.message)
                sheets.templet = undefined
            }
            if (sheets.templet && typeof sheets.templet === "object") {
                sheets.tpPageNo = Rules.pageLabels(sheets.templet)
                templetReady(sheets.templet, sheets.tpPageNo)
            } else {
                sheets.templet = undefined
            }
        }
        getPaperList()
    }

    // ---------------------------------------------------------------- sheet list

    function getPaperList() {
        var url = "/answerimage/full/list?user_id=" + encodeURIComponent(App.user_info.user_id)
                + "&paper_id=" + encodeURIComponent(uuid)
        App.request("get", url, App.makeAuthHeader(), undefined, function (reply) {
            sheets.hasBusy = false
            var r
            if (reply.status === 200) {
                try { r = JSON.parse(reply.responseText) } catch (e) { r = undefined }
            }
            if (!r || !Array.isArray(r.answers_list)) {
                console.log("sheet list: status " + reply.status + ", error " + reply.error)
                return
            }
            updatePaperList(r.answers_list)
        }, requests.options)
    }

    function updatePaperList(students) {
        marks.editSubject = -1
        sheets.currentRow = -1
        sheets.paperListModel.clear()
        sheets.currPaper = -1
        sheets.codeSet = {}
        queue.modifyPaperSet = {}
        sheets.codeErrorCount = 0
        sheets.codeSameCount = 0
        sheets.unknownAutoCount = 0
        sheets.unknownManualCount = 0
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
                var name = code !== "" ? App.studentsRegister.queryName(code) : ""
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
                    sheets.countCode(e.section, code)
                list.push(e)
            }
        }
        for (var k = 0; k < list.length; ++k) {
            var s = list[k]
            if (s.code !== "" && sheets.codeCount(s.section, s.code) > 1)
                s.err = s.code_name !== "" ? 2 : 1
        }
        sheets.paperList = list
        var rows = []
        for (var n = 0; n < list.length; ++n)
            rows.push({ checked: false, section: list[n].section, name: list[n].code_name, code: list[n].code,
                        idx: n, err: list[n].err,
                        status: Rules.statusText(list[n].unknown_auto, list[n].unknown_manual) })
        rows = Rules.sortRows(rows)
        for (var r = 0; r < rows.length; ++r) {
            sheets.paperListModel.append(rows[r])
            if (rows[r].err === 1) ++sheets.codeErrorCount
            if (rows[r].err === 2) ++sheets.codeSameCount
            if (list[rows[r].idx].unknown_auto !== 0) ++sheets.unknownAutoCount
            if (list[rows[r].idx].unknown_manual !== 0) ++sheets.unknownManualCount
        }
        if (rows.length > 0)
            sheets.currentRow = 0
    }

    // A new current row: its sheet becomes current, and the queue is posted.
    function currentRowMoved() {
        var row = sheets.currentRow
        var idx = row >= 0 && row < sheets.paperListModel.count ? sheets.paperListModel.get(row).idx : -1
        if (idx !== sheets.currPaper) {
            sheets.currPaper = idx
            queue.submitModifyPaper()
        }
    }

    // A new current sheet: its view and pictures are fetched (or taken from the cache).
    function currPaperMoved() {
        marks.editSubject = -1
        sheets.pictureModel.clear()
        sheets.viewFailed = false
        sheets.viewInfo = undefined
        if (sheets.currPaper >= 0) {
            getJsonDetails(sheets.currPaper)
            getPaperImage(sheets.currPaper)
        }
    }

    // ---------------------------------------------------------------- result JSON and view

    function cacheJson(p) { return jobDir + "r_" + p.remote.id + "_json" }

    function getJsonDetails(idx) {
        var p = sheets.paperList[idx]
        if (!p || p.request.json)
            return
        var release = function () { p.request.json = null }
        p.request.json = App.request("get", "/answerimage/" + p.remote.id + "/full", App.makeAuthHeader(), undefined,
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
            p.request.json = App.request("get", content.json_url, requests.downloadHeader(), undefined, function (dl) {
                release()
                if (requests.ok2xx(dl))
                    jsonReady(idx, dl)
            }, requests.options)
        }, requests.options)
    }

    function jsonReady(idx, reply) {
        var p = sheets.paperList[idx]
        Helper.EnsureDirectoryExists(jobDir)
        var file = cacheJson(p)
        if (!Helper.FileExists(file)) {
            if (!reply || !reply.writeToFile(file + "_tmp") || !Helper.renameFile(file + "_tmp", file))
                return
        }
        if (sheets.currPaper !== idx)
            return
        if (parsePaperDetail(idx)) {
            sheets.viewInfo = p.view
            viewShown()
        } else {
            console.log("sheet " + idx + " has no view")
            sheets.viewFailed = true
        }
    }

    function parsePaperDetail(idx) {
        var p = sheets.paperList[idx]
        if (p.view)
            return true
        var P = Rules.templetSection(sheets.templet, p.section)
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
        var ua = 0, um = 0
        var subjects = Rules.subjectsOf(P, res, stored, p.more)
        for (var i = 0; i < subjects.length; ++i) {
            var s = subjects[i]
            // Flags come from the stored correction, or from the sheet as read until the
            // teacher answers the question: viewing a sheet must not clear them.
            var flags = Rules.initialFlags(s, Rules.storedOf(stored, s.title))
            if (flags.answer) ++ua
            if (flags.marking) ++um
            if (Rules.hasFlag(s.judge_type))
                s.unknown = flags.unknown
        }
        view.score = Rules.totalOf(subjects)
        view.unknown_auto = ua
        view.unknown_manual = um
        view.subjects = Rules.sortSubjects(subjects)
        view.images = Rules.imagesOf(view.subjects, pageCount)
        view.group = Rules.groupsOf(view.subjects, function (n) { return Misc.numberToChinese(n) },
                                    function (t) { return Misc.getSubjectType(t) })
        p.view = view
        // The list row and the counters follow the view's counts.
        var row = idx === sheets.currPaper && sheets.currentRow >= 0 ? sheets.currentRow : sheets.rowOf(idx)
        if (row >= 0)
            sheets.paperListModel.setProperty(row, "status", Rules.statusText(ua, um))
        if ((ua > 0) !== (p.unknown_auto > 0))
            sheets.unknownAutoCount += ua > 0 ? 1 : -1
        if ((um > 0) !== (p.unknown_manual > 0))
            sheets.unknownManualCount += um > 0 ? 1 : -1
        return true
    }

    // What a new view sets going: the number bookkeeping, the score and the panel.
    function viewShown() {
        numbers.setCodeInfo(sheets.viewInfo.code)
        marks.updateScoreInfo(sheets.viewInfo.score)
        marks.revision += 1
    }

    // ---------------------------------------------------------------- pictures

    function picturePath(p, i, ext) { return jobDir + "r_" + p.remote.id + "_img_" + i + ext }

    function showPicture(idx, i) {
        if (idx !== sheets.currPaper)
            return
        while (sheets.pictureModel.count <= i)
            sheets.pictureModel.append({ src: "" })
        sheets.pictureModel.setProperty(i, "src", Helper.fileUrl(sheets.paperList[idx].imgs[i]))
    }

    function getPaperImage(idx) {
        var p = sheets.paperList[idx]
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
        p.request.imgs = App.request("get", "/answerimage/" + p.remote.id + "/full", App.makeAuthHeader(), undefined,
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
                App.request("get", e.url, requests.downloadHeader(), undefined, function (dl) {
                    if (requests.ok2xx(dl)) {
                        Helper.EnsureDirectoryExists(jobDir)
                        var tmp = picturePath(p, n, "_tmp" + ext)
                        var moved = dl.writeToFile(tmp) && Helper.renameFile(tmp, file)
                        if (moved || Helper.FileExists(file)) {
                            p.imgs[n] = file
                            showPicture(idx, n)
                        }
                    }
                    finishOne()
                }, requests.options)
            })
            if (pending === 0)
                p.request.imgs = null
        }, requests.options)
    }
}
