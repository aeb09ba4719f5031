// The controller of the review page (CorrectView.qml is its view): the template, the sheet
// list, each sheet's view and pictures, and what a new current row sets going. A QML object
// rather than a script library: the panels bind to its state and listen to its signals, and it
// holds the list models and the requests of one page. Its parts lie in layers, each using only
// those below it: CorrectSheets (state, requests, queue), CorrectNumbers (numbers, list order,
// deletion, submission), CorrectMarks (corrections), and this file on top.
// The host gives `uuid` and `readyTemplet` by bare name; the application is reached through App.
import QtQuick 2.12
import qv.qmlcomponents 1.0
import "CorrectRules.js" as Rules
import "../../common/Ids.js" as Ids
import qv.cadrel.App 1.0

CorrectMarks {
    id: ctl

    readonly property bool safeUuid: Ids.isPaperUuid(String(uuid))
    readonly property string jobDir: safeUuid ? App.setting.path.job + uuid + "/" : ""

    // ---------------------------------------------------------------- start and template

    function start() {
        hasBusy = true
        if (!safeUuid) {
            console.warn("review page: the paper id is not usable")
            hasBusy = false
            return
        }
        var h = App.templetManager.get(uuid)
        if (!h) {
            hasBusy = false
            return
        }
        if (h.isFinished()) {
            parseTemplet()
            return
        }
        h.finished.connect(function () { if (ctl.alive) parseTemplet() })
        h.error.connect(function () { if (ctl.alive) hasBusy = false })
    }

    function parseTemplet() {
        var file = App.setting.path.model + uuid + "/JSON.txt"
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
        var url = "/answerimage/full/list?user_id=" + encodeURIComponent(App.user_info.user_id)
                + "&paper_id=" + encodeURIComponent(uuid)
        App.request("get", url, App.makeAuthHeader(), undefined, function (reply) {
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
        }, requestOptions)
    }

    function updatePaperList(students) {
        editSubject = -1
        currentRow = -1
        paperListModel.clear()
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
            paperListModel.append(rows[r])
            if (rows[r].err === 1) ++codeErrorCount
            if (rows[r].err === 2) ++codeSameCount
            if (list[rows[r].idx].unknown_auto !== 0) ++unknownAutoCount
            if (list[rows[r].idx].unknown_manual !== 0) ++unknownManualCount
        }
        if (rows.length > 0)
            currentRow = 0
    }

    onCurrentRowChanged: {
        var idx = currentRow >= 0 && currentRow < paperListModel.count ? paperListModel.get(currentRow).idx : -1
        if (idx !== currPaper) {
            currPaper = idx
            submitModifyPaper()
        }
    }

    onCurrPaperChanged: {
        editSubject = -1
        pictureModel.clear()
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
            p.request.json = App.request("get", content.json_url, downloadHeader(), undefined, function (dl) {
                release()
                if (ok2xx(dl))
                    jsonReady(idx, dl)
            }, requestOptions)
        }, requestOptions)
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
        var row = idx === currPaper && currentRow >= 0 ? currentRow : rowOf(idx)
        if (row >= 0)
            paperListModel.setProperty(row, "status", Rules.statusText(ua, um))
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
        while (pictureModel.count <= i)
            pictureModel.append({ src: "" })
        pictureModel.setProperty(i, "src", Helper.fileUrl(paperList[idx].imgs[i]))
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
                App.request("get", e.url, downloadHeader(), undefined, function (dl) {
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
                }, requestOptions)
            })
            if (pending === 0)
                p.request.imgs = null
        }, requestOptions)
    }
}
