import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Sheetlens 1.0
import ".."
import "../../intakedesk/scanpages/common"
import "../DesktopUpload.js" as DesktopUpload

// A scanned paper on the review page in a real X server: every sheet's total as the truth
// has it, one correction posted and shown again by a new page.
Item {
    id: top
    width: 1280
    height: 800

    ScanHarness { id: h }
    Component { id: hostComponent; PageHost {} }

    TestCase {
        name: "ReviewPageEndToEnd"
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
        function openPage() {
            var host = hostComponent.createObject(top, { app: h.app, uuid: e2ePaper })
            tryVerify(function () { return host.page !== null }, 5000)
            tryVerify(function () { return !host.page.controller.sheets.hasBusy }, 60000)
            return host
        }
        function showRow(page, r) {
            page.controller.sheets.currentRow = r
            tryVerify(function () {
                return page.controller.sheets.viewInfo !== undefined && page.controller.sheets.currPaper === page.controller.sheets.paperListModel.get(r).idx
            }, 30000)
        }
        function picturesShown(page) {
            tryVerify(function () {
                var n = page.controller.sheets.viewInfo.images.length
                if (page.controller.sheets.pictureModel.count < n)
                    return false
                for (var i = 0; i < n; ++i)
                    if (page.controller.sheets.pictureModel.get(i).src === "")
                        return false
                // The first picture is in the window; the others may not have their rows yet.
                var c = h.find(page, "checker_0")
                return c !== null && c.scaleInfo !== 1 && c.width > 0
            }, 30000)
        }

        // The service's report: each sheet's total by student number, from scores.csv in the
        // zip (stored, one file) at the report's signed address.
        function reportTotals() {
            var r = call("get", "/statistics/" + e2ePaper + "/extraexcel")
            compare(r.status, 200, r.text)
            var bytes = null
            var x = new XMLHttpRequest()
            x.responseType = "arraybuffer"
            x.onreadystatechange = function () {
                if (x.readyState === XMLHttpRequest.DONE)
                    bytes = x.status === 200 ? new Uint8Array(x.response) : new Uint8Array(0)
            }
            x.open("GET", JSON.parse(r.text).signed_url)
            x.send()
            tryVerify(function () { return bytes !== null }, 15000)
            verify(bytes.length > 30 && bytes[0] === 0x50 && bytes[1] === 0x4b, "a zip")
            var le = function (o, n) { var v = 0; for (var i = n - 1; i >= 0; --i) v = v * 256 + bytes[o + i]; return v }
            var from = 30 + le(26, 2) + le(28, 2)
            var csv = bytes.subarray(from, from + le(18, 4))
            // Numbers and totals are ASCII; a comma or a line end is never part of a UTF-8 name.
            var totals = {}
            var fields = [""], line = 0
            for (var i = 0; i <= csv.length; ++i) {
                var ch = i < csv.length ? csv[i] : 10
                if (ch === 13)
                    continue
                if (ch === 10) {
                    if (line++ > 0 && fields.length === 4)
                        totals[fields[0]] = Number(fields[3])
                    fields = [""]
                } else if (ch === 44) {
                    fields.push("")
                } else if (ch < 128) {
                    fields[fields.length - 1] += String.fromCharCode(ch)
                }
            }
            return totals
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
            top.Window.window.width = 1280
            top.Window.window.height = 800

            var host = openPage()
            var page = host.page
            compare(page.controller.sheets.paperListModel.count, numbers.length)
            // Every sheet's total as the truth has it, and the report's the same as the page's.
            var report = reportTotals()
            compare(Object.keys(report).length, numbers.length)
            for (var r = 0; r < page.controller.sheets.paperListModel.count; ++r) {
                showRow(page, r)
                var code = page.controller.sheets.viewInfo.code
                verify(e2eTotals[code] !== undefined, code)
                fuzzyCompare(page.controller.sheets.viewInfo.score, e2eTotals[code], 1e-4, code)
                verify(report[code] !== undefined, "no report line for " + code)
                fuzzyCompare(report[code], page.controller.sheets.viewInfo.score, 1e-4, "report of " + code)
            }

            // The first sheet with its recognised cells, ticked and so green.
            showRow(page, 0)
            picturesShown(page)
            var shot = null
            var green = 0
            // Until the cells are drawn.
            tryVerify(function () {
                shot = grabImage(top)
                green = 0
                for (var y = 0; y < shot.height; y += 3)
                    for (var x = 0; x < shot.width; x += 3)
                        if (Qt.colorEqual(shot.pixel(x, y), "#00ff00"))
                            ++green
                return green > 0
            }, 20000, "no green cell edge on the screen")
            if (artifactsDir !== "")
                shot.save(artifactsDir + "/review-page.png")

            // Tick another cell of a single-choice question on picture 0 through its overlay.
            var v = page.controller.sheets.viewInfo
            var sub = -1, cell = -1
            for (var i = 0; i < v.subjects.length && sub < 0; ++i) {
                var s = v.subjects[i]
                if (s.judge_type !== 1)
                    continue
                for (var c = 0; c < s.checkGrid.length; ++c) {
                    var g = s.item.GridDetail[c].GridRange
                    if (!s.checkGrid[c].sel && g[0] === 0) {
                        sub = i
                        cell = c
                        break
                    }
                }
            }
            verify(sub >= 0, "no single-choice cell to tick")
            var title = v.subjects[sub].title
            var box = v.subjects[sub].item.GridDetail[cell].GridRange
            var list = h.find(page, "pictureList")
            list.positionViewAtIndex(0, ListView.Beginning)
            var checker = h.find(page, "checker_0")
            var k = checker.scaleInfo
            var at = checker.mapToItem(top, (box[1] + box[3] / 2) * k, (box[2] + box[4] / 2) * k)
            list.contentY += Math.max(0, at.y - (top.height - 100))
            waitForItemPolished(list)
            click(checker, (box[1] + box[3] / 2) * k, (box[2] + box[4] / 2) * k)
            tryVerify(function () { return v.subjects[sub].checkGrid[cell].sel }, 5000)
            var want = v.score
            var got = []
            var f = function (idx) { got.push(idx) }
            page.controller.queue.submitModifyCallBack.connect(f)
            page.controller.queue.submitModifyPaper()
            tryVerify(function () { return got.length > 0 }, 15000)
            compare(got, [-1])
            var id = page.controller.sheets.paperList[page.controller.sheets.currPaper].remote.id
            var stored = JSON.parse(call("get", "/answerimage/" + id + "/full").text).content.infos.answers
            compare(stored[title].answer, String(cell))

            // A new page shows the stored correction.
            host.destroy()
            wait(0)
            host = openPage()
            page = host.page
            for (var n = 0; n < page.controller.sheets.paperList.length; ++n)
                if (page.controller.sheets.paperList[n].remote.id === id)
                    page.controller.sheets.selCurRow(n)
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined && page.controller.sheets.paperList[page.controller.sheets.currPaper].remote.id === id }, 30000)
            var again = -1
            for (var q = 0; q < page.controller.sheets.viewInfo.subjects.length; ++q)
                if (page.controller.sheets.viewInfo.subjects[q].title === title)
                    again = q
            verify(page.controller.sheets.viewInfo.subjects[again].checkGrid[cell].sel)
            fuzzyCompare(page.controller.sheets.viewInfo.score, want, 1e-4)
            // The report counts the correction as the page does.
            fuzzyCompare(reportTotals()[page.controller.sheets.viewInfo.code], want, 1e-4, "report after the correction")
            host.destroy()
        }
    }
}
