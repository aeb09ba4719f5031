import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../../scanpages/common"

// The recognition run page in the real context (logged in as wang) against the stand-in web
// service, with the worker bridge's test double: the run's states, rows and counters, and the
// upload chain with scripted faults.
Item {
    id: top
    width: 900
    height: 700

    ScanHarness { id: h }

    TestCase {
        id: tc
        name: "ScanRunPage"
        when: windowShown

        property string paperUuid: ""
        property var layout: null

        function init() {
            TestHooks.clearDialogAnswers()
            TestHooks.clearDialogLog()
            webservice.clearFaults()
        }
        function cleanup() { h.stop() }

        function home() {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            tryVerify(function () { return h.view(1).item !== null })
            return h.view(1).item
        }

        // The run page as the picker opens it, for wang or for a union exam.
        function runPage(props) {
            var hp = home()
            var c = hp.runPage("IntakedeskProcess.qml")
            verify(c !== null)
            hp.breadcrumb.visible = false
            var p = props || { scanToUser: String(h.app.user_info.user_id), userId: String(h.app.user_info.user_id) }
            hp.stack.push({ item: c, properties: hp.withHost(p), immediate: true })
            var page = hp.stack.currentItem
            compare(page.objectName, "intakedeskProcess")
            return page
        }

        // A paper of wang with its template fetched through the page's downloader.
        function paperOf(page) {
            if (paperUuid === "") {
                var state = { items: null }
                h.app.httpRequest("get", "/papers/list/thumbnails?page=1&per_page=650", h.app.makeAuthHeader())
                    .connect("finished", function (reply) {
                        state.items = JSON.parse(reply.responseText).items
                        return true
                    })
                tryVerify(function () { return state.items !== null }, 10000)
                verify(state.items.length > 0)
                paperUuid = String(state.items[0].uuid)
            }
            var d = page.driver.askTemplate(paperUuid)
            verify(d.atHand || d.errcode === 0, JSON.stringify(d))
            layout = h.app.loadTemplet(paperUuid)
            verify(layout !== null)
            return paperUuid
        }

        // A result record with its pictures in the job folder.
        function sheet(page, seq, digits, quality) {
            var nd = digits.map(function (d) { return { RecResult: d } })
            var result = { StudentNumber: { IsRec: 1, NoDetail: nd }, SubjectResult: [], PicFormat: 1, IsAbsenceMarked: 0 }
            for (var i = 0; i < 3; ++i) {
                var to = h.app.setting.path.job + paperUuid + "/" + seq + "_" + i + ".png"
                Helper.EnsureDirectoryExists(h.app.setting.path.job + paperUuid)
                Helper.copyFile(":/intakedesk/images/scan.png", to)
                verify(Helper.FileExists(to), to)
            }
            page.driver.writeRecognitionData(paperUuid, 0, seq, quality === undefined ? 1 : quality, JSON.stringify(result))
        }

        function requests(from, path) {
            var log = webservice.log()
            var out = []
            for (var i = from || 0; i < log.length; ++i)
                if (!path || log[i].path.indexOf(path) === 0)
                    out.push(log[i])
            return out
        }
        function texts(page) {
            var out = []
            for (var i = 0; i < page.rows.count; ++i) {
                var r = page.rows.get(i)
                out.push(r.order + " " + r.code + " " + (r.normal ? "√" : "!"))
            }
            return out
        }

        function test_1_start() {
            var page = runPage()
            compare(page.driver.calls, ["SetDowloader", "StartScan"])
            var c = page.driver.config
            compare(c.ModelDataPath, h.app.setting.path.scan_model)
            compare(c.ResultSavePath, h.app.setting.path.job)
            compare(c.RecogMode, 0)
            compare(c.UUID, undefined)
            compare([c.QuickMatchMode, c.QuickMatchTH, c.MgAnglesLen, c.FigQuality, c.PageReversalCorrect,
                     c.PageDisorderCorrect], [1, 0.8, 5, 50, 0, 0])
            compare(page.statusText, "正在扫描")
            verify(!page.endEnabled)
            // A bad uuid is answered with errcode 1 and makes no folder.
            var d = page.driver.askTemplate("../12")
            compare(d, { atHand: false, errcode: 1 })
            verify(!Helper.FileExists(h.app.setting.path.job + "../12"))
        }

        // No sheet: "完成", both buttons, and "提交" leaves without a request.
        function test_2_noSheet() {
            var page = runPage()
            var hp = h.view(1).item
            var from = webservice.log().length
            page.driver.recognitionProgress(0, 1)
            compare(page.statusText, "完成")
            verify(page.endEnabled)
            page.submitClick()
            compare(page.driver.calls[page.driver.calls.length - 1], "ExitScan")
            compare(hp.stack.depth, 1)
            verify(hp.breadcrumb.visible)
            compare(requests(from, "/answerimage").length, 0)
        }

        // Three sheets uploaded, one deleted, the save question answered Yes: submitted, and the
        // completion page shows.
        function test_3_run() {
            var page = runPage()
            var hp = h.view(1).item
            paperOf(page)
            var from = webservice.log().length
            sheet(page, "b1_0_1", [1, 2, 3, 4])
            sheet(page, "b1_0_2", [5, -1, 7, 8], 0)
            sheet(page, "b1_0_3", [9, 9, 9, 9])
            compare(page.recognitionCount, 3)
            compare(page.errorCount, 1)
            compare(texts(page), ["1 1234 √", "2 5*78 !", "3 9999 √"])
            compare(page.rows.get(0).name, String(layout.name))
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", text: "确定要删除该条记录？", button: "Yes" })
            page.deleteRow(1)
            tryCompare(page.rows, "count", 2)
            compare(texts(page), ["1 1234 √", "3 9999 √"])
            compare(page.recognitionCount, 3)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认", text: "成功上传所有试卷，是否立即保存？",
                                          button: "Yes" })
            page.driver.recognitionProgress(3, 1)
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 60000)
            compare(hp.stack.currentItem.successNum, 2)
            var posts = requests(from, "/answerimage/full/url")
            verify(posts.length >= 2 && posts.length <= 3, JSON.stringify(posts.length))
            var status = requests(from, "/answerimage/full/status")
            compare(status.length, 1)
            verify(status[0].status === 200 || status[0].status === 204)
            compare(page.uploadCount >= 2, true)
            // Signed uploads carry no token.
            var puts = requests(from, "/blobs/").filter(function (e) { return e.method === "PUT" })
            verify(puts.length >= 6)
            for (var i = 0; i < puts.length; ++i)
                verify(puts[i].headers.map(function (n) { return n.toLowerCase() }).indexOf("authorization") < 0)
            compare(page.driver.calls[page.driver.calls.length - 1], "ExitScan")
        }

        // An abnormal record: shown with "!", counted, never sent.
        function test_4_abnormal() {
            var page = runPage()
            paperOf(page)
            var from = webservice.log().length
            page.driver.writeRecognitionData(paperUuid, 0, "../evil", 1, "{}")
            page.driver.writeRecognitionData(paperUuid, 0, "b2_0_1", 1, "not json")
            compare(page.recognitionCount, 2)
            compare(page.errorCount, 2)
            compare(texts(page), ["1  !", "2  !"])
            page.driver.recognitionProgress(2, 1)
            compare(page.statusText, "完成")
            compare(requests(from, "/answerimage").length, 0)
            // Nothing to submit: "提交" leaves.
            page.submitClick()
            compare(page.driver.calls[page.driver.calls.length - 1], "ExitScan")
        }

        // A union exam: a sheet of another paper is reported once, and later records ignored.
        function test_5_unionMismatch() {
            var page = runPage({ exam_data: { uuid: "ex1", paper_uuid: "111", paper_name: "x" }, scanToUser: "",
                                 userId: "" })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "错误", button: "Yes" })
            page.driver.writeRecognitionData("222", 0, "b_0_1", 1, "{}")
            page.driver.writeRecognitionData("111", 0, "b_0_2", 1, "{}")
            compare(page.recognitionCount, 0)
            compare(page.rows.count, 0)
            var shown = TestHooks.dialogLog.filter(function (e) { return e.title === "错误" })
            compare(shown.length, 1)
            compare(shown[0].text, "联盟扫描到不匹配的试卷(222)，请退出重扫。")
            tryVerify(function () { return page.driver.calls.indexOf("ExitScan") >= 0 }, 5000)
        }

        // The leave question comes only with sheets.
        function test_6_exit() {
            var page = runPage()
            var hp = h.view(1).item
            page.exitClick()
            compare(hp.stack.depth, 1)
            page = runPage()
            paperOf(page)
            sheet(page, "b3_0_1", [1])
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", text: "是否放弃本批次扫描的试卷？", button: "No" })
            page.exitClick()
            compare(h.view(1).item.stack.currentItem, page)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", text: "是否放弃本批次扫描的试卷？", button: "Yes" })
            page.exitClick()
            tryVerify(function () { return h.view(1).item.stack.currentItem !== page }, 5000)
        }

        function sent(from, path) {
            return requests(from, path).map(function (e) { return e.image_uuid_sent === undefined ? "?" :
                                                                  (e.image_uuid_sent === null ? "none" : "id") })
        }

        // A failed upload makes the attempt post the record again with the reply's image_uuid;
        // the next retry pass starts without it.
        function test_7_uploadFaults() {
            var page = runPage()
            paperOf(page)
            var pc = layout.sections[0].page_count
            var pictures = pc > 2 ? Math.ceil(pc / 2) : pc
            verify(pictures > 0)
            var from = webservice.log().length
            verify(webservice.addFault({ method: "PUT", path: "/blobs/*", times: 4 * (pictures + 1), status: 500 }) >= 0)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认", text: "成功上传所有试卷，是否立即保存？",
                                          button: "No" })
            sheet(page, "b7_0_1", [7])
            page.driver.recognitionProgress(1, 1)
            tryCompare(page, "uploadCount", 1, 60000)
            compare(sent(from, "/answerimage/full/url"), ["none", "id", "id", "id", "none"])
            compare(requests(from, "/answers/images/process").length, 1)
            tryCompare(page, "statusText", "完成", 10000)
        }

        // Processing answered 201 fails the job without a re-post; after the passes the question
        // names the sheet, and "No" leaves "再次上传".
        function test_8_processingNot200() {
            var page = runPage()
            paperOf(page)
            var from = webservice.log().length
            verify(webservice.addFault({ method: "POST", path: "/answers/images/process", times: 0, status: 201 }) >= 0)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认",
                                          text: "上传时发生网络错误，还有1份试卷未上传，是否重试？", button: "No" })
            sheet(page, "b8_0_1", [8])
            page.driver.recognitionProgress(1, 1)
            tryVerify(function () { return page.retryVisible }, 60000)
            compare(requests(from, "/answerimage/full/url").length, 4, "one post per pass")
            compare(requests(from, "/answers/images/process").length, 4)
            compare(page.uploadCount, 0)
            compare(page.statusText, "完成")
            verify(page.endEnabled)
        }

        // A missing picture fails its upload: nothing is stored without it.
        function test_9_missingPicture() {
            var page = runPage()
            paperOf(page)
            var from = webservice.log().length
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认",
                                          text: "上传时发生网络错误，还有1份试卷未上传，是否重试？", button: "No" })
            var result = { StudentNumber: { IsRec: 1, NoDetail: [{ RecResult: 1 }] }, SubjectResult: [], PicFormat: 1 }
            page.driver.writeRecognitionData(paperUuid, 0, "nopic_0_1", 1, JSON.stringify(result))
            page.driver.recognitionProgress(1, 1)
            tryVerify(function () { return page.retryVisible }, 60000)
            compare(requests(from, "/answers/images/process").length, 0)
            compare(page.uploadCount, 0)
            // "再次上传" runs the passes again.
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认",
                                          text: "上传时发生网络错误，还有1份试卷未上传，是否重试？", button: "No" })
            var posts = requests(from, "/answerimage/full/url").length
            page.retryClick()
            verify(!page.retryVisible)
            tryVerify(function () { return page.retryVisible }, 60000)
            verify(requests(from, "/answerimage/full/url").length > posts)
        }

        // A failed submission keeps the page; the second press submits.
        function test_10_submissionFault() {
            var page = runPage()
            var hp = h.view(1).item
            paperOf(page)
            verify(webservice.addFault({ method: "POST", path: "/answerimage/full/status", times: 1, status: 500 }) >= 0)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认", text: "成功上传所有试卷，是否立即保存？",
                                          button: "Yes" })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", text: "提交出错", button: "Yes" })
            sheet(page, "b10_0_1", [1, 0])
            page.driver.recognitionProgress(1, 1)
            tryVerify(function () { return TestHooks.dialogLog.some(function (e) { return e.text === "提交出错" }) }, 60000)
            compare(hp.stack.currentItem, page)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认",
                                          text: "本次共扫描试卷1份，有效上传试卷1份，异常试卷0份\n是否保存本次试卷数据？", button: "Yes" })
            page.submitClick()
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 30000)
            compare(hp.stack.currentItem.successNum, 1)
        }

        // Time-outs (all time limits scaled down for this test): a teacher's job is posted four
        // times in a pass, a union exam's once.
        function test_11_timeouts() {
            var page = runPage()
            paperOf(page)
            var from = webservice.log().length
            // The first four posts are held past every time limit.
            var held = webservice.addFault({ method: "POST", path: "/answerimage/full/url", times: 4, hold: true })
            verify(held >= 0)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认", text: "成功上传所有试卷，是否立即保存？",
                                          button: "No" })
            sheet(page, "b11_0_1", [1])
            page.driver.recognitionProgress(1, 1)
            tryCompare(page, "uploadCount", 1, 60000)
            compare(page.retryCount, 3)
            // The four that timed out, then the retry pass's post.
            verify(webservice.releaseFault(held))
            tryVerify(function () { return requests(from, "/answerimage/full/url").length === 5 }, 30000)
        }
        function test_12_unionTimeout() {
            var page = runPage()
            paperOf(page)
            var hp = h.view(1).item
            hp.stack.pop()
            page = runPage({ exam_data: { uuid: "0123456789abcdef", paper_uuid: paperUuid, paper_name: "x" },
                             scanToUser: "", userId: "" })
            var from = webservice.log().length
            // Every post is held past every time limit.
            var fault = webservice.addFault({ method: "POST", path: "/aif/union", times: 0, hold: true })
            verify(fault >= 0)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认",
                                          text: "上传时发生网络错误，还有1份试卷未上传，是否重试？", button: "No" })
            sheet(page, "b12_0_1", [1])
            page.driver.recognitionProgress(1, 1)
            tryVerify(function () { return page.retryVisible }, 60000)
            // One post per pass: the first and three retry passes. The rule counts them as they
            // come, so a fifth sent after the last pass would show here.
            var seen = webservice.faults().filter(function (f) { return f.id === fault })
            compare(seen.length, 1)
            compare(seen[0].seen, 4)
            verify(webservice.releaseFault(fault))
            tryVerify(function () { return requests(from, "/aif/union").length === 4 }, 30000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
        }

        // Jobs 2 and 5 of six fail: the retry passes send them alone, and the question names 2.
        function test_13_failedJobsRetriedAlone() {
            var page = runPage()
            paperOf(page)
            var from = webservice.log().length
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认",
                                          text: "上传时发生网络错误，还有2份试卷未上传，是否重试？", button: "No" })
            var result = JSON.stringify({ StudentNumber: { IsRec: 1, NoDetail: [{ RecResult: 1 }] }, SubjectResult: [],
                                          PicFormat: 1 })
            for (var i = 0; i < 6; ++i) {
                if (i === 2 || i === 5)
                    page.driver.writeRecognitionData(paperUuid, 0, "gone" + i + "_0_1", 1, result)
                else
                    sheet(page, "b13_0_" + i, [i])
            }
            page.driver.recognitionProgress(6, 1)
            tryVerify(function () { return page.retryVisible }, 90000)
            compare(page.uploadCount, 4)
            // Four uploaded once; the two failing ones four times in each of the four passes.
            compare(requests(from, "/answerimage/full/url").length, 4 + 2 * 4 * 4)
            compare(requests(from, "/answers/images/process").length, 4)
        }

        // Every row deleted: no save question at the end, and "提交" leaves without a request.
        function test_14_allRowsDeleted() {
            var page = runPage()
            paperOf(page)
            sheet(page, "b14_0_1", [1])
            sheet(page, "b14_0_2", [2])
            for (var i = 2; i > 0; --i) {
                TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", text: "确定要删除该条记录？", button: "Yes" })
                page.deleteRow(0)
                tryCompare(page.rows, "count", i - 1)
            }
            page.driver.recognitionProgress(2, 1)
            tryCompare(page, "statusText", "完成", 30000)
            verify(page.endEnabled)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(TestHooks.dialogLog.filter(function (e) { return e.title === "请确认" }).length, 0)
            var from = webservice.log().length
            page.submitClick()
            compare(page.driver.calls[page.driver.calls.length - 1], "ExitScan")
            compare(requests(from, "/answerimage/full/status").length, 0)
        }

        // Closing the main window asks about the run while it scans and while its batch is not
        // saved, and says what is kept; the stop before quitting ends the scan first. A saved
        // batch leaves the ordinary question.
        function test_15_quitQuestion() {
            var page = runPage()
            paperOf(page)
            var panel = h.panel()
            var kept = "（之前保存的试卷不受影响）。"
            compare(panel.quitQuestion(), "正在扫描试卷，退出将停止扫描" + kept + "\n是否停止扫描并退出？")
            sheet(page, "b15_0_1", [1, 2, 3, 4])
            var scanning = "正在扫描试卷，退出将停止扫描：本批次已扫描的1份试卷尚未保存，退出后不会保留" + kept
                           + "\n是否停止扫描并退出？"
            compare(panel.quitQuestion(), scanning)
            // The main window's close asks it; No keeps everything running.
            var n = TestHooks.dialogLog.length
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "No" })
            h.mainWindow().close()
            tryVerify(function () { return TestHooks.dialogLog.length > n && TestHooks.dialogLog[n].answer !== null }, 5000)
            compare(TestHooks.dialogLog[n].text, scanning)
            verify(h.mainWindow().visible)
            verify(page.driver.calls.indexOf("ExitScan") < 0)
            // What quitting runs first stops the scan.
            var flushed = false
            panel.flushBeforeQuit(function () { flushed = true })
            verify(flushed)
            compare(page.driver.calls[page.driver.calls.length - 1], "ExitScan")
            // Scanned and uploaded, the save question answered No: still not kept.
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认", text: "成功上传所有试卷，是否立即保存？",
                                          button: "No" })
            page.driver.recognitionProgress(1, 1)
            tryVerify(function () { return !page.busy }, 60000)
            compare(panel.quitQuestion(), "本批次扫描的1份试卷尚未保存，退出后不会保留" + kept + "\n确实要退出?")
            // Saved: nothing of it is lost.
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "请确认", text: "^本次共扫描试卷", button: "Yes" })
            page.submitClick()
            tryVerify(function () { return h.view(1).item.stack.currentItem.objectName === "scanComplete" }, 60000)
            compare(panel.quitQuestion(), "")
        }
    }
}
