import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Sheetlens 1.0
import "../intakedesk/scanpages/common"

// The review frame on a page stack under a breadcrumb, against the stand-in service.
Item {
    id: top
    width: 1280
    height: 830

    ScanHarness { id: h }
    property var host: null
    Component { id: hostComponent; FrameHost {} }

    TestCase {
        name: "ReviewFrame"
        when: windowShown

        // Clicks only into the active window: another top-level window of the context must
        // not take the click.
        function activate() {
            if (!top.Window.active) {
                top.Window.window.requestActivate()
                tryVerify(function () { return top.Window.active }, 5000)
            }
        }
        function click(item, x, y) {
            verify(item !== null && item !== undefined, "nothing to click")
            activate()
            if (x === undefined)
                mouseClick(item)
            else
                mouseClick(item, x, y)
        }

        function initTestCase() {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.app.user_info.user_id !== undefined && h.app.user_info.user_id !== "" }, 20000)
            tryVerify(function () { return h.app.studentsRegister.queryName("20240101") !== "" }, 20000)
            // The main window comes after the login; hidden, so that it takes neither the
            // focus nor the clicks of the cases.
            tryVerify(function () { return h.mainWindow() !== null }, 20000)
            h.mainWindow().visible = false
            top.Window.window.requestActivate()
            tryVerify(function () { return top.Window.active }, 5000)
        }
        function init() { webservice.clearFaults(); TestHooks.clearDialogAnswers(); TestHooks.clearDialogLog() }
        function cleanup() {
            if (host) {
                host.destroy()
                host = null
                wait(0)
            }
            webservice.clearFaults()
            for (var p = 0; p < 2; ++p) {
                var r = call("get", "/answerimage/full/list?user_id=" + h.app.user_info.user_id + "&paper_id=" + ["8800001", "8800002"][p])
                var ids = []
                JSON.parse(r.text).answers_list.forEach(function (s) { s.content.forEach(function (c) { ids.push(c.image_uuid) }) })
                if (ids.length > 0)
                    compare(call("post", "/answerimage/full/list/delete", { json: { ids: ids } }).status, 204)
            }
        }

        // ------------------------------------------------------------ helpers

        function call(method, url, body, header) {
            var out = null
            var hd = header || h.app.makeAuthHeader({ "Content-Type": "application/json" })
            h.app.httpRequest(method, url, hd, body).connect("finished", function (reply) {
                out = { status: reply.status, text: reply.responseText }
                return true
            })
            tryVerify(function () { return out !== null }, 15000)
            return out
        }
        function ten(a, step) {
            var out = []
            for (var i = 0; i < 10; ++i)
                out.push(a + (step || 0) * i)
            return out
        }
        // A sheet with question 1 (single choice, B ticked unless `rec` says otherwise) and, on
        // the AI paper, question 2.
        function upload(paper, code, answers, rec) {
            var nd = []
            for (var k = 0; k < 8; ++k) {
                var d = k < code.length ? code.charCodeAt(k) - 48 : -1
                nd.push({ RecResult: d >= 0 && d <= 9 ? d : -1, X: ten(210 + 22 * k), Y: ten(20, 14), W: ten(16), H: ten(10) })
            }
            var grid = []
            for (var j = 0; j < 4; ++j)
                grid.push({ GridRange: [0, 20 + 30 * j, 180, 20, 20], Score: 0 })
            var subs = [{ SubjectName: "1", SubjectType: 1, JudgeType: 1, ScoreResult: 3, SubjectRange: [0, 15, 175, 250, 30],
                          GridDetail: grid, RecResult: rec || [1] }]
            if (paper === "8800002")
                subs.push({ SubjectName: "2", SubjectType: 2, JudgeType: 7, ScoreResult: 4, SubjectRange: [0, 15, 205, 250, 30],
                            GridDetail: [], RecResult: [] })
            var res = { StudentNumber: { IsRec: 1, NumberLength: 8, NoDetail: nd }, SubjectResult: subs,
                        IsAbsenceMarked: 0, PicFormat: 1 }
            var r = call("post", "/answerimage/full/url", { json: {
                user_id: h.app.user_info.user_id, paper_id: paper, student_number: code, PicFormat: 1,
                sections: [{ page: 0, section: 0 }, { page: 1, section: 0 }], answers: answers || [] } })
            compare(r.status, 200, r.text)
            var a = JSON.parse(r.text)
            var put = { "Content-Type": "application/octet-stream" }
            compare(call("put", a.json_url, { json: JSON.stringify(res) }, put).status, 200)
            for (var i = 0; i < a.image_urls.length; ++i)
                compare(call("put", a.image_urls[i].url, { file: fixtureDir + "/side" + a.image_urls[i].page + ".png" }, put).status, 200)
            compare(call("post", "/answers/images/process", { json: [{ uuid: paper, image_uuid: a.image_uuid }] }).status, 200)
            compare(call("post", "/answerimage/full/status", { json: {
                user_id: h.app.user_info.user_id, paper_id: paper, image_ids: [a.image_uuid] } }).status, 204)
            return a.image_uuid
        }
        function openFrame(paper) {
            host = hostComponent.createObject(top, { app: h.app })
            var outer = host.openPaper(paper, "复查测试卷")
            tryVerify(function () { return outer.pageLoader.item !== null && !host.stack.busy }, 5000)
            var page = outer.pageLoader.item
            tryVerify(function () { return !page.controller.sheets.hasBusy }, 15000)
            verify(outer.status, "the template was not read")
            return outer
        }
        function review(outer) { return outer.pageLoader.item }
        function viewShown(page) {
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
        }
        function menuClick(outer, name) {
            click(h.find(outer, "menuButton"))
            tryVerify(function () { return outer.menu.visible })
            click(h.find(outer, name))
        }
        function posts(from) {
            var log = webservice.log()
            var out = []
            for (var i = from; i < log.length; ++i)
                if (log[i].method === "POST")
                    out.push(log[i].path + " " + log[i].status)
            return out
        }
        function lastDialog() {
            var l = TestHooks.dialogLog
            return l.length > 0 ? l[l.length - 1] : null
        }
        function left(page) { return h.find(page, "correctLeftView") }
        // The missing-sheets page inside the custom dialog window that is open.
        function unScanDialog() {
            var found = null
            tryVerify(function () { found = TestHooks.findItem("unScanListPage"); return found !== null }, 10000)
            var l = TestHooks.dialogLog
            compare(l[l.length - 1].title, "未扫描名单")
            return found
        }
        function closeDialogs() {
            var page = TestHooks.findItem("unScanListPage")
            if (page && page.Window.window)
                page.Window.window.close()
            tryVerify(function () { return TestHooks.findItem("unScanListPage") === null }, 5000)
            activate()
        }

        // ------------------------------------------------------------ cases

        function test_menuAndFlushes() {
            var id = upload("8800001", "20240101")
            var outer = openFrame("8800001")
            compare(outer.tpPageNo, ["1-2", "3-6"])
            // No judge type 7 or 8: the AI entry is grey and does nothing.
            compare(outer.hasAI, false)
            menuClick(outer, "menuAI")
            compare(String(outer.pageLoader.source), outer.reviewSource)
            outer.menu.visible = false
            host.destroy()
            host = null

            id = upload("8800002", "20240102")
            outer = openFrame("8800002")
            compare(outer.hasAI, true)
            var page = review(outer)
            viewShown(page)
            // A failed post: "提交数据失败", nothing loaded, the correction stays queued.
            page.controller.marks.panelCellClicked(0, 0)
            webservice.addFault({ method: "POST", path: "/answerimage/full/" + id, status: 500, times: 1 })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提交数据失败", button: "Ok" })
            menuClick(outer, "menuAI")
            tryVerify(function () { return lastDialog() && lastDialog().title === "提交数据失败" }, 10000)
            compare(String(outer.pageLoader.source), outer.reviewSource)
            verify(page.controller.queue.hasModifyPaper())
            verify(!h.find(host, "topMask").visible)
            // Again: the correction is posted before the AI page loads.
            var n = webservice.log().length
            menuClick(outer, "menuAI")
            tryVerify(function () { return outer.pageLoader.item && outer.pageLoader.item.objectName === "aiProofread" }, 10000)
            compare(posts(n).slice(0, 1), ["/answerimage/full/" + id + " 204"])
            verify(!outer.isReviewPage())
            // The missing-sheets dialog from the AI page gets no sheet count.
            menuClick(outer, "menuUnScan")
            var dlg = unScanDialog()
            compare(dlg.num, 0)
            compare(dlg.uuid, "8800002")
            closeDialogs()
            // Back to a new review page, whose sheet count the dialog gets.
            menuClick(outer, "menuBack")
            tryVerify(function () { return outer.isReviewPage() && outer.pageLoader.item && !outer.pageLoader.item.controller.sheets.hasBusy }, 10000)
            verify(outer.pageLoader.item !== page)
            menuClick(outer, "menuUnScan")
            dlg = unScanDialog()
            compare(dlg.num, 1)
            compare(dlg.tpPageNo, ["1-2"])
            closeDialogs()
            // The sheet list's own link asks the frame for the same dialog.
            var before = TestHooks.dialogLog.length
            click(h.find(outer.pageLoader.item, "unscanLink"))
            dlg = unScanDialog()
            compare(TestHooks.dialogLog.length, before + 1)
            compare([dlg.num, dlg.uuid], [1, "8800002"])
            closeDialogs()
        }

        // The pushing page says whether the paper is open for viewing only: then the review page
        // offers no score synchronisation, also once the frame has built it again.
        function test_viewOnly_data() {
            return [{ tag: "view only", only: true, sync: false }, { tag: "review", only: false, sync: true }]
        }
        function test_viewOnly(d) {
            upload("8800001", "20240101")
            host = hostComponent.createObject(top, { app: h.app, onlyShowView: d.only })
            var outer = host.openPaper("8800001", "复查测试卷")
            tryVerify(function () { return outer.pageLoader.item !== null && !host.stack.busy }, 5000)
            compare(h.find(review(outer), "syncButton").visible, d.sync)
            outer.pageLoader.source = ""
            outer.backToReview()
            tryVerify(function () { return outer.pageLoader.item !== null }, 5000)
            compare(h.find(review(outer), "syncButton").visible, d.sync)
        }

        function test_breadcrumb() {
            var id = upload("8800001", "20240101")
            var outer = openFrame("8800001")
            var page = review(outer)
            viewShown(page)
            compare(host.stack.depth, 2)
            // The post fails: the retry question; Yes posts again and leaves on success.
            page.controller.marks.panelCellClicked(0, 0)
            webservice.addFault({ method: "POST", path: "/answerimage/full/" + id, status: 500, times: 1 })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提交数据失败,是否重新提交？", button: "Yes" })
            var n = webservice.log().length
            click(h.find(host, "crumb_0"))
            tryVerify(function () { return host.stack.depth === 1 }, 10000)
            compare(posts(n), ["/answerimage/full/" + id + " 500", "/answerimage/full/" + id + " 204"])
            compare(host.callbacks, [0])
            compare(host.breadcrumb.model.count, 1)
            // No leaves without the post.
            outer = host.openPaper("8800001", "复查测试卷")
            tryVerify(function () { return outer.pageLoader.item !== null && outer.pageLoader.item.controller.sheets.viewInfo !== undefined && !host.stack.busy }, 15000)
            page = review(outer)
            page.controller.marks.panelCellClicked(0, 2)
            webservice.addFault({ method: "POST", path: "/answerimage/full/" + id, status: 500, times: 1 })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提交数据失败,是否重新提交？", button: "No" })
            n = webservice.log().length
            click(h.find(host, "crumb_0"))
            tryVerify(function () { return host.stack.depth === 1 }, 10000)
            compare(posts(n), ["/answerimage/full/" + id + " 500"])
            compare(JSON.parse(call("get", "/answerimage/" + id + "/full").text).content.infos.answers["1"].answer, "0")
        }

        function test_leftPanel() {
            upload("8800001", "20240101")
            upload("8800001", "20240103")
            upload("8800001", "")
            upload("8800001", "99999999")
            var outer = openFrame("8800001")
            var page = review(outer)
            viewShown(page)
            var lv = left(page)
            verify(Qt.colorEqual(h.find(lv, "codeErrorLink").color, "red"))
            verify(Qt.colorEqual(h.find(lv, "codeSameLink").color, "blue"))
            // A counter of 0 opens nothing.
            click(h.find(lv, "codeSameLink"))
            compare(lv.page, 0)
            click(h.find(lv, "codeErrorLink"))
            compare(lv.page, 1)
            compare(h.find(lv, "abnormalTitle").text, "共找到2份试卷学号未识别")
            compare(lv.abnormalPapers.map(function (e) { return e.code }), ["", "99999999"])
            compare(page.controller.sheets.currPaper, lv.abnormalPapers[0].idx)
            compare(page.opCurr, 1)
            // The first entry corrected to a valid number stays, marked, until another is clicked.
            viewShown(page)
            page.controller.numbers.setCodeInfo("20240104")
            compare(lv.abnormalPapers.length, 2)
            compare(lv.abnormalPapers[0].del, 1)
            compare(lv.abnormalPapers[0].code, "20240104")
            verify(lv.hasDelete)
            lv.clickEntry(1)
            compare(lv.abnormalPapers.map(function (e) { return e.code }), ["99999999"])
            compare(page.controller.sheets.currPaper, lv.abnormalPapers[0].idx)
            compare(lv.abnormalRow, 0)
            // One entry: previous and next both off.
            verify(!h.find(page, "prevButton").enabled)
            verify(!h.find(page, "nextButton").enabled)
            // Back to the sheet list: next moves there; the corrected row sits in the valid block.
            click(h.find(lv, "backArrow"))
            compare(lv.page, 0)
            compare(page.opCurr, 0)
            var codes = []
            for (var r = 0; r < page.controller.sheets.paperListModel.count; ++r)
                codes.push(page.controller.sheets.paperListModel.get(r).code + "/" + page.controller.sheets.paperListModel.get(r).err)
            compare(codes, ["99999999/1", "20240101/0", "20240103/0", "20240104/0"])
            compare(page.controller.sheets.currentRow, 0)
            verify(!h.find(page, "prevButton").enabled)
            click(h.find(page, "nextButton"))
            compare(page.controller.sheets.currentRow, 1)
            // Ticks and deletion from the list's footer.
            var sheetRow = null
            tryVerify(function () { sheetRow = h.find(lv, "sheetRow_3"); return sheetRow !== null })
            click(sheetRow, 15, 14)
            compare(lv.selectCheckCount, 1)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Yes" })
            click(h.find(lv, "sheetDelete"))
            tryVerify(function () { return page.controller.sheets.paperListModel.count === 3 }, 10000)
            compare(lv.selectCheckCount, 0)
        }

        function test_zoomAndSubmit() {
            upload("8800001", "20240101")
            upload("8800001", "20240102")
            var outer = openFrame("8800001")
            var page = review(outer)
            viewShown(page)
            tryVerify(function () { var c = h.find(page, "checker_0"); return c !== null && c.scaleInfo !== 1 }, 10000)
            var zoom = h.find(page, "zoomBox")
            zoom.currentIndex = 5
            zoom.activated(5)
            compare(page.imgScale, 2)
            var pic = h.find(page, "picture_0")
            tryVerify(function () { return pic.width === 800 })
            compare(h.find(page, "checker_0").scaleInfo, 2)
            zoom.currentIndex = 0
            zoom.activated(0)
            var list = h.find(page, "pictureList")
            tryVerify(function () { return pic.width === list.width - 20 })
            // Hiding the left panel.
            var tl = h.find(page, "toggleLeft")
            click(tl)
            compare(page.showLeftView, 0)
            verify(!h.find(page, "leftArea").visible)
            // The score button: a queued correction first, then the ids in list order; 201 leaves.
            page.controller.marks.panelCellClicked(0, 0)
            var ids = [page.controller.sheets.paperList[page.controller.sheets.paperListModel.get(0).idx].remote.id,
                       page.controller.sheets.paperList[page.controller.sheets.paperListModel.get(1).idx].remote.id]
            var n = webservice.log().length
            click(h.find(page, "syncButton"))
            tryVerify(function () { return host.stack.depth === 1 }, 10000)
            compare(posts(n), ["/answerimage/full/" + ids[0] + " 204", "/papers/8800001/answers 201"])
            compare(serviceStore.lastSubmission("8800001"), ids)
        }
    
        function codes(list) { return list.map(function (e) { return e.code + (e.del === 1 ? "*" : "") }) }

        function test_exceptionLists() {
            upload("8800001", "20240101")
            // Question 1 left blank, flagged as the scanning page flags it.
            upload("8800001", "20240102", [{ number: "1", judge_type: 1, unknown: 1 }], [])
            upload("8800001", "20240103")
            upload("8800001", "20240103")
            var outer = openFrame("8800001")
            var page = review(outer)
            viewShown(page)
            var lv = left(page)
            compare([page.controller.sheets.codeSameCount, page.controller.sheets.unknownAutoCount, page.controller.sheets.unknownManualCount], [2, 1, 0])
            verify(Qt.colorEqual(h.find(lv, "unknownManualLink").color, "blue"))

            // Missing answers: the sheet the service counts; showing it keeps the blank
            // question flagged and the counter as it was.
            click(h.find(lv, "unknownAutoLink"))
            compare(lv.page, 4)
            compare(h.find(lv, "abnormalTitle").text, "共找到1份试卷漏答")
            compare(codes(lv.abnormalPapers), ["20240102"])
            viewShown(page)
            compare(page.controller.sheets.viewInfo.code, "20240102")
            compare(page.controller.sheets.viewInfo.subjects[0].unknown, true)
            compare(page.controller.sheets.unknownAutoCount, 1)
            compare(codes(lv.abnormalPapers), ["20240102"])
            // Ticking an answer marks the entry, unticking it flags the sheet again.
            page.controller.marks.panelCellClicked(0, 1)
            compare(page.controller.sheets.unknownAutoCount, 0)
            compare(codes(lv.abnormalPapers), ["20240102*"])
            page.controller.marks.panelCellClicked(0, 1)
            compare(page.controller.sheets.unknownAutoCount, 1)
            page.controller.marks.panelCellClicked(0, 1)
            compare(page.controller.sheets.unknownAutoCount, 0)
            verify(lv.hasDelete)
            click(h.find(lv, "backArrow"))
            verify(!lv.hasDelete)

            // Duplicates: the current entry changed to another sheet's number leaves its partner;
            // both sheets with the new number come in by number.
            click(h.find(lv, "codeSameLink"))
            compare(lv.page, 2)
            compare(h.find(lv, "abnormalTitle").text, "共找到2份试卷学号重复")
            compare(codes(lv.abnormalPapers), ["20240103", "20240103"])
            viewShown(page)
            var cur = page.controller.sheets.currPaper
            compare(lv.abnormalPapers[0].idx, cur)
            page.controller.numbers.setCodeInfo("20240101")
            compare(codes(lv.abnormalPapers), ["20240101", "20240101"])
            compare(lv.abnormalPapers[0].idx, cur)
            compare(page.controller.sheets.codeSameCount, 2)
            // Back to 20240103: the other 20240101 sheet leaves, this one stays marked.
            page.controller.numbers.setCodeInfo("20240103")
            compare(codes(lv.abnormalPapers), ["20240103", "20240103"])
            verify(lv.abnormalPapers.some(function (e) { return e.idx === cur }))

            // Deleting a ticked entry of the list: it leaves the list and the sheet list.
            var other = lv.abnormalPapers.filter(function (e) { return e.idx !== cur })[0]
            verify(other !== undefined)
            var row = lv.entryOf(other.idx)
            var rowItem = null
            tryVerify(function () { rowItem = h.find(lv, "abnormalRow_" + row); return rowItem !== null })
            click(rowItem, 15, 14)
            compare(lv.secondSelectCheckCount, 1)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Yes" })
            click(h.find(lv, "abnormalDelete"))
            tryVerify(function () { return lv.entryOf(other.idx) < 0 }, 10000)
            compare(lv.secondSelectCheckCount, 0)
            compare(page.controller.sheets.rowOf(other.idx), -1)
            compare(page.controller.sheets.codeSameCount, 0)
            // Its partner is a duplicate no more: the title counts none.
            compare(h.find(lv, "abnormalTitle").text, "共找到0份试卷学号重复")
        }
}
}
