import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Sheetlens 1.0
import ".."
import "../../intakedesk/scanpages/common"
import "../DesktopUpload.js" as DesktopUpload

// The review frame on a scanned paper in a real X server: an exception list, a corrected
// number, a deleted sheet and the submitted scores.
Item {
    id: top
    width: 1280
    height: 830

    ScanHarness { id: h }
    Component { id: hostComponent; FrameHost {} }

    TestCase {
        name: "ReviewFrameEndToEnd"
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

        function call(method, url, body, header) {
            var out = null
            h.app.httpRequest(method, url, header || h.app.makeAuthHeader(), body).connect("finished", function (reply) {
                out = { status: reply.status, text: reply.responseText }
                return true
            })
            tryVerify(function () { return out !== null }, 15000)
            return out
        }

        function test_scannedPaper() {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.app.user_info.user_id !== undefined && h.app.user_info.user_id !== "" }, 20000)
            var numbers = Object.keys(e2eTotals)
            tryVerify(function () { return h.app.studentsRegister.queryName(numbers[0]) !== "" }, 20000)
            // The main window comes after the login; hidden, so that it takes neither the
            // focus nor the clicks of the cases.
            tryVerify(function () { return h.mainWindow() !== null }, 20000)
            h.mainWindow().visible = false
            top.Window.window.requestActivate()
            tryVerify(function () { return top.Window.active }, 5000)
            // The scanned sheets sent as the scanning page sends them.
            var sent = DesktopUpload.uploadAll(call, h.app.makeAuthHeader({ "Content-Type": "application/json" }), e2ePaper,
                                               h.app.user_info.user_id, JSON.parse(e2eLayout), 0, e2eSheets)
            verify(Array.isArray(sent), sent)
            compare(sent.length, numbers.length)

            var host = hostComponent.createObject(top, { app: h.app })
            var outer = host.openPaper(e2ePaper, "扫描的试卷")
            tryVerify(function () { return outer.pageLoader.item !== null && !host.stack.busy }, 10000)
            var page = outer.pageLoader.item
            tryVerify(function () { return !page.controller.sheets.hasBusy && page.controller.sheets.viewInfo !== undefined }, 60000)
            compare(page.controller.sheets.paperListModel.count, numbers.length)
            var lv = h.find(page, "correctLeftView")

            // The sheet list with its current row on the screen.
            tryVerify(function () { var c = h.find(page, "checker_0"); return c !== null && c.scaleInfo !== 1 }, 30000)
            var shot = null
            var yellow = 0
            // Until the row is drawn.
            tryVerify(function () {
                shot = grabImage(top)
                yellow = 0
                for (var y = 0; y < shot.height; y += 3)
                    for (var x = 0; x < 300; x += 3)
                        if (Qt.colorEqual(shot.pixel(x, y), "#f4ca54"))
                            ++yellow
                return yellow > 0
            }, 20000, "no current row on the screen")
            if (artifactsDir !== "")
                shot.save(artifactsDir + "/review-frame.png")

            // A number the register lacks: the sheet joins the invalid list, opened from its counter.
            var field = h.find(page, "codeField")
            var original = page.controller.sheets.viewInfo.code
            field.text = "99999999"
            field.textEdited()
            compare(page.controller.sheets.codeErrorCount, 1)
            click(h.find(lv, "codeErrorLink"))
            compare(lv.page, 1)
            compare(h.find(lv, "abnormalTitle").text, "共找到1份试卷学号未识别")
            // Corrected again through the number field: the entry stays, marked.
            field.text = original
            field.textEdited()
            compare(page.controller.sheets.codeErrorCount, 0)
            compare(lv.abnormalPapers[0].del, 1)
            click(h.find(lv, "backArrow"))
            compare(lv.page, 0)

            // Delete the last row.
            var last = page.controller.sheets.paperListModel.count - 1
            var sheetRow = null
            tryVerify(function () { sheetRow = h.find(lv, "sheetRow_" + last); return sheetRow !== null })
            click(sheetRow, 15, 14)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Yes" })
            click(h.find(lv, "sheetDelete"))
            tryVerify(function () { return page.controller.sheets.paperListModel.count === numbers.length - 1 }, 10000)
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 30000)

            // Submit: the queue first, then the scores; the frame leaves.
            var n = webservice.log().length
            click(h.find(page, "syncButton"))
            tryVerify(function () { return host.stack.depth === 1 }, 20000)
            var log = webservice.log()
            var sent = []
            for (var i = n; i < log.length; ++i)
                if (log[i].method === "POST")
                    sent.push(log[i].path.indexOf("/papers/") === 0 ? log[i].path + " " + log[i].status : "sheet " + log[i].status)
            compare(sent[sent.length - 1], "/papers/" + e2ePaper + "/answers 201")
            host.destroy()
        }
    }
}
