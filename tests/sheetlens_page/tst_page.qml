import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Sheetlens 1.0
import "../intakedesk/scanpages/common"
import "../../src/desktop/sheetlens/qml/CorrectRules.js" as Rules

// The review page against the stand-in service, logged in as wang through the real context.
// Each case uploads its own sheets of paper 8800001 and deletes them again.
Item {
    id: top
    width: 1280
    height: 800

    ScanHarness { id: h }
    property var host: null
    readonly property string paper: "8800001"

    Component { id: hostComponent; PageHost {} }

    TestCase {
        id: tc
        name: "ReviewPage"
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

        property bool loggedIn: false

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

        function init() { webservice.clearFaults(); TestHooks.clearDialogAnswers() }

        function cleanup() {
            closePage()
            webservice.clearFaults()
            // Every sheet of the paper goes, so the next case starts from an empty list.
            var r = call("get", "/answerimage/full/list?user_id=" + h.app.user_info.user_id + "&paper_id=" + paper)
            var ids = []
            var list = JSON.parse(r.text).answers_list
            for (var i = 0; i < list.length; ++i)
                for (var j = 0; j < list[i].content.length; ++j)
                    ids.push(list[i].content[j].image_uuid)
            if (ids.length > 0)
                compare(call("post", "/answerimage/full/list/delete", { json: { ids: ids } }).status, 204)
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

        // Questions of section 0 as the fixture's layout has them: number, judge type, cells,
        // recognised cells; row r puts the cells at y = 180 + 30 r.
        readonly property var section0: [
            { n: "12", jt: 2, cells: 4, rec: [0, 1, 2] },
            { n: "1", jt: 1, cells: 4, rec: [1] },
            { n: "2", jt: 2, cells: 4, rec: [0, 2] },
            { n: "3", jt: 2, cells: 4, rec: [0, 1] },
            { n: "4", jt: 0, cells: 3, rec: [] },
            { n: "5", jt: 0, cells: 7, rec: [0, 3, 6] },
            { n: "6", jt: 13, cells: 4, rec: [] },
            { n: "7", jt: 3, cells: 4, rec: [0, 2] },
            { n: "8", jt: 5, cells: 0, rec: [], score: 4 },
            { n: "9", jt: 9, cells: 0, rec: [], score: 3.5 },
            { n: "11", jt: 1, cells: 4, rec: [2], pics: [0, 0, 1, 1] },
        ]
        readonly property var section1: [ { n: "1", jt: 1, cells: 4, rec: [0] } ]

        function cellBox(row, j, q) {
            return [q.pics ? q.pics[j] : 0, 20 + 30 * j, 180 + 30 * row, 20, 20]
        }

        // A result record: the number read from the bubbles (unread digits are -1).
        function result(code, section, over) {
            var nd = []
            for (var k = 0; k < 8; ++k) {
                var d = k < code.length ? code.charCodeAt(k) - 48 : -1
                nd.push({ RecResult: d >= 0 && d <= 9 ? d : -1, X: ten(210 + 22 * k), Y: ten(20, 14),
                          W: ten(16), H: ten(10) })
            }
            var qs = section === 0 ? section0 : section1
            var subs = []
            for (var r = 0; r < qs.length; ++r) {
                var q = qs[r]
                var rec = over && over[q.n] ? over[q.n] : q.rec
                var grid = []
                for (var j = 0; j < q.cells; ++j)
                    grid.push({ GridRange: cellBox(r, j, q), Score: 0 })
                subs.push({ SubjectName: q.n, SubjectType: 1, JudgeType: q.jt, ScoreResult: q.score || 0,
                            SubjectRange: [0, 15, 175 + 30 * r, 250, 30], GridDetail: grid, RecResult: rec,
                            SubRecResult: null, AIConfidenceLevel: 0, ExtraTagResult: 0 })
            }
            return { StudentNumber: { IsRec: code.length === 8 ? 1 : -1, NumberLength: 8, NoDetail: nd },
                     SubjectResult: subs, IsAbsenceMarked: 0, PicFormat: 1 }
        }

        // Uploads and submits one sheet as the scanning page does; returns its image uuid.
        function upload(code, section, opts) {
            var o = opts || {}
            var res = o.result || result(code, section, o.rec)
            var r = call("post", "/answerimage/full/url", { json: {
                user_id: h.app.user_info.user_id, paper_id: paper, student_number: code, PicFormat: 1,
                sections: [{ page: 0, section: section }, { page: 1, section: section }], answers: o.answers || [] } })
            compare(r.status, 200, r.text)
            var a = JSON.parse(r.text)
            var put = { "Content-Type": "application/octet-stream" }
            compare(call("put", a.json_url, { json: o.jsonText || JSON.stringify(res) }, put).status, 200)
            for (var i = 0; i < a.image_urls.length; ++i)
                compare(call("put", a.image_urls[i].url, { file: fixtureDir + "/side" + a.image_urls[i].page + ".png" }, put).status, 200)
            compare(call("post", "/answers/images/process", { json: [{ uuid: paper, image_uuid: a.image_uuid }] }).status, 200)
            compare(call("post", "/answerimage/full/status", { json: {
                user_id: h.app.user_info.user_id, paper_id: paper, image_ids: [a.image_uuid] } }).status, 204)
            if (o.corrected !== undefined)
                compare(call("post", "/answerimage/full/" + a.image_uuid, { json: { student_number: o.corrected } }).status, 204)
            return a.image_uuid
        }

        function openPage() {
            host = hostComponent.createObject(top, { app: h.app })
            tryVerify(function () { return host.page !== null }, 5000)
            tryVerify(function () { return !host.page.controller.sheets.hasBusy }, 15000)
            return host.page
        }
        function closePage() {
            if (host) {
                host.destroy()
                host = null
                wait(0)
            }
        }
        function rows(page) {
            var out = []
            for (var i = 0; i < page.controller.sheets.paperListModel.count; ++i) {
                var r = page.controller.sheets.paperListModel.get(i)
                out.push(r.code + "/" + r.section + "/" + r.err)
            }
            return out
        }
        function idOf(page, row) { return page.controller.sheets.paperList[page.controller.sheets.paperListModel.get(row).idx].remote.id }
        function show(page, id) {
            for (var i = 0; i < page.controller.sheets.paperList.length; ++i)
                if (page.controller.sheets.paperList[i].remote.id === id) {
                    verify(page.controller.sheets.selCurRow(i) >= 0)
                    tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 15000)
                    return i
                }
            fail("no sheet " + id)
        }
        function subjectOf(page, title) {
            var s = page.controller.sheets.viewInfo.subjects
            for (var i = 0; i < s.length; ++i)
                if (s[i].title === title)
                    return i
            return -1
        }
        function logFrom(n) {
            var log = webservice.log()
            var out = []
            for (var i = n; i < log.length; ++i)
                out.push(log[i].method + " " + log[i].path + " " + log[i].status)
            return out
        }
        function jobDir() { return h.app.setting.path.job + paper + "/" }
        function checker(page, p) { return h.find(page, "checker_" + p) }
        // Clicks cell j of the question in fixture row r on the overlay of picture p.
        function clickCell(page, p, row, j) {
            // Original size, and the picture scrolled into the window.
            page.imgScale = 1
            var list = h.find(page, "pictureList")
            list.positionViewAtIndex(p, ListView.Beginning)
            var c = null
            tryVerify(function () { c = checker(page, p); return c !== null && c.width === 400 }, 10000)
            // The pictures above p loaded too: one that loads later grows and pushes p down.
            tryVerify(function () {
                for (var k = 0; k < p; ++k) {
                    var img = h.find(page, "picture_" + k)
                    if (img === null || img.status !== Image.Ready)
                        return false
                }
                return true
            }, 10000)
            list.positionViewAtIndex(p, ListView.Beginning)
            waitForItemPolished(list)
            var s = c.scaleInfo
            var x = (20 + 30 * j + 10) * s, y = (180 + 30 * row + 10) * s
            // The cell inside the list's view when the click comes.
            tryVerify(function () {
                var q = c.mapToItem(list, x, y)
                return q.x >= 0 && q.x < list.width && q.y >= 0 && q.y < list.height
            }, 10000)
            click(c, x, y)
        }
        function stored(id) {
            var r = call("get", "/answerimage/" + id + "/full")
            return JSON.parse(r.text).content.infos.answers
        }
        function flush(page) {
            var got = []
            var f = function (idx) { got.push(idx) }
            page.controller.queue.submitModifyCallBack.connect(f)
            page.controller.queue.submitModifyPaper()
            tryVerify(function () { return got.length > 0 }, 15000)
            page.controller.queue.submitModifyCallBack.disconnect(f)
            return got[0]
        }

        // ------------------------------------------------------------ cases

        function test_listAndView() {
            var s1 = upload("20240101", 0)
            var s2 = upload("20240101", 1)
            upload("20240102", 0)
            upload("20240102", 0)
            upload("", 0)
            upload("99999999", 0)
            var s7 = upload("20240103", 0, { corrected: "20240104" })
            var page = openPage()
            compare(host.readyCalls.length, 1)
            compare(host.readyCalls[0].labels, ["1-2", "3-6"])
            // Errors first, by number then section; two sections are no duplicates.
            compare(rows(page), ["/0/1", "20240102/0/2", "20240102/0/2", "99999999/0/1",
                                 "20240101/0/0", "20240101/1/0", "20240104/0/0"])
            compare([page.controller.sheets.codeErrorCount, page.controller.sheets.codeSameCount], [2, 2])
            compare(page.controller.sheets.currentRow, 0)
            compare(page.controller.sheets.paperListModel.get(6).name, "杨磊")
            compare(idOf(page, 6), s7)

            var idx = show(page, s1)
            var v = page.controller.sheets.viewInfo
            compare(v.subjects.map(function (s) { return s.title }),
                    ["1", "2", "3", "4", "5", "6", "7", "8", "9", "11", "12"])
            compare(v.subjects.map(function (s) { return s.goal }), [3, 4, 2, 2, 11.5, 4, 2, 4, 3.5, 2, 4])
            compare(v.score, 42)
            compare(v.page_count, 2)
            compare(v.images.length, 2)
            compare(v.images[1].subjects, [{ idx: 9 }])
            compare(v.codeGrid.length, 8)
            compare(v.group[""].count, 11)
            compare(h.find(page, "scoreText").text, "42")
            compare(h.find(page, "codeField").text, "20240101")
            compare(h.find(page, "nameField").text, "张伟")
            // Cache files under their final names; picture rows are file addresses.
            verify(Helper.FileExists(jobDir() + "r_" + s1 + "_json"))
            verify(!Helper.FileExists(jobDir() + "r_" + s1 + "_json_tmp"))
            tryVerify(function () { return page.controller.sheets.pictureModel.count === 2 && page.controller.sheets.pictureModel.get(0).src !== "" && page.controller.sheets.pictureModel.get(1).src !== "" }, 10000)
            compare(page.controller.sheets.pictureModel.get(0).src, Helper.fileUrl(jobDir() + "r_" + s1 + "_img_0.png"))
            verify(Helper.FileExists(jobDir() + "r_" + s1 + "_img_1.png"))
            verify(!Helper.FileExists(jobDir() + "r_" + s1 + "_img_1_tmp.png"))
            compare(page.controller.sheets.paperListModel.get(page.controller.sheets.currentRow).idx, idx)

            // A section of four template pages has two pictures.
            show(page, s2)
            compare(page.controller.sheets.viewInfo.page_count, 2)
            compare(page.controller.sheets.viewInfo.score, 3)

            // A second page instance downloads nothing that is cached.
            closePage()
            var n = webservice.log().length
            page = openPage()
            show(page, s1)
            tryVerify(function () { return page.controller.sheets.pictureModel.count === 2 && page.controller.sheets.pictureModel.get(1).src !== "" }, 10000)
            var after = logFrom(n).filter(function (l) { return l.indexOf("/blobs/") >= 0 })
            compare(after, [])
            compare(page.controller.sheets.viewInfo.score, 42)
        }

        function test_failures() {
            var good = upload("20240101", 0)
            // The list answers 500: empty page, not busy.
            webservice.addFault({ method: "GET", path: "/answerimage/full/list", status: 500, times: 1 })
            var page = openPage()
            compare(page.controller.sheets.paperListModel.count, 0)
            compare(page.controller.sheets.currPaper, -1)
            verify(h.find(page, "emptyText").visible)
            closePage()

            // Details 500: nothing shown, the panel keeps waiting.
            webservice.addFault({ method: "GET", path: "/answerimage/*/full", status: 500, times: 2 })
            page = openPage()
            compare(page.controller.sheets.paperListModel.count, 1)
            tryVerify(function () { return webservice.log().filter(function (l) { return l.status === 500 }).length >= 2 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(page.controller.sheets.viewInfo, undefined)
            compare(page.controller.sheets.pictureModel.count, 0)
            verify(h.find(page, "panelBusy").running)
            closePage()

            // The result JSON download answers 404: no view, the pictures come.
            var bad = upload("20240102", 0)
            var d = JSON.parse(call("get", "/answerimage/" + bad + "/full").text).content
            var blob = d.json_url.substring(d.json_url.indexOf("/blobs/"), d.json_url.indexOf("?"))
            webservice.addFault({ method: "GET", path: blob, status: 404, times: 0 })
            page = openPage()
            page.controller.sheets.selCurRow(page.controller.sheets.paperList[0].remote.id === bad ? 0 : 1) // the row is found below
            for (var i = 0; i < page.controller.sheets.paperList.length; ++i)
                if (page.controller.sheets.paperList[i].remote.id === bad)
                    page.controller.sheets.selCurRow(i)
            tryVerify(function () { return page.controller.sheets.pictureModel.count === 2 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(page.controller.sheets.viewInfo, undefined)
            verify(!Helper.FileExists(jobDir() + "r_" + bad + "_json"))
            closePage()
            webservice.clearFaults()

            // A broken cached result: logged, pictures shown, the panel stops waiting.
            verify(Utility.WriteTextFile("{broken", jobDir() + "r_" + bad + "_json"))
            page = openPage()
            for (i = 0; i < page.controller.sheets.paperList.length; ++i)
                if (page.controller.sheets.paperList[i].remote.id === bad)
                    page.controller.sheets.selCurRow(i)
            tryVerify(function () { return page.controller.sheets.viewFailed }, 10000)
            compare(page.controller.sheets.viewInfo, undefined)
            tryVerify(function () { return page.controller.sheets.pictureModel.count === 2 }, 10000)
            verify(!h.find(page, "panelBusy").running)
            closePage()

            // An id that cannot be a file name is left out.
            webservice.addFault({ method: "GET", path: "/answerimage/full/list", status: 200, times: 1,
                                  body: JSON.stringify({ answers_list: [{ student_number: "20240101", content: [
                                      { section: 0, image_uuid: "../x", comment: null },
                                      { section: 0, image_uuid: good, comment: null }] }] }) })
            page = openPage()
            compare(page.controller.sheets.paperListModel.count, 1)
            compare(idOf(page, 0), good)
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            compare(page.controller.sheets.viewInfo.score, 42)
        }

        function test_overlayClicks() {
            // Question 4 (row 4) comes with two ticked cells; question 11 has cells on both pictures.
            var id = upload("20240101", 0, { rec: { "4": [0, 2] } })
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            tryVerify(function () { return page.controller.sheets.pictureModel.count === 2 && page.controller.sheets.pictureModel.get(1).src !== "" }, 10000)
            var q4 = subjectOf(page, "4"), q1 = subjectOf(page, "1"), q11 = subjectOf(page, "11")
            compare(page.controller.sheets.viewInfo.subjects[q4].goal, 2)
            // Single choice: C instead of B.
            clickCell(page, 0, 1, 2)
            compare(page.controller.sheets.viewInfo.subjects[q1].goal, 0)
            compare(page.controller.sheets.viewInfo.score, 39)
            compare(h.find(page, "scoreText").text, "39")
            verify(page.controller.queue.hasModifyPaper())
            // Hand judge: one click leaves only the clicked cell ticked.
            clickCell(page, 0, 4, 1)
            compare(page.controller.sheets.viewInfo.subjects[q4].checkGrid.map(function (c) { return c.sel }), [false, true, false])
            compare(page.controller.sheets.viewInfo.subjects[q4].goal, 1)
            // Question 11: ticking cell 0 on picture 0 makes picture 1's overlay drop cell 2, so
            // a click there ticks it again instead of unticking it.
            clickCell(page, 0, 10, 0)
            compare(page.controller.sheets.viewInfo.subjects[q11].checkGrid.map(function (c) { return c.sel }), [true, false, false, false])
            // Picture 1's overlay hears of that tick in its own time: the click waits until it
            // shows cell 2 dropped.
            tryVerify(function () {
                return checker(page, 1).hitBoxes().some(function (b) {
                    return b.question === "11" && b.cell === 2 && !b.selected
                })
            }, 10000)
            clickCell(page, 1, 10, 2)
            compare(page.controller.sheets.viewInfo.subjects[q11].checkGrid.map(function (c) { return c.sel }), [false, false, true, false])
            compare(page.controller.sheets.viewInfo.subjects[q11].goal, 2)
            compare(flush(page), -1)
            var st = stored(id)
            compare(st["1"], { answer: "2", score: 0, unknown: 0 })
            compare(st["4"], { answer: "1", score: 1, unknown_manual: 0 })
            compare(st["11"].answer, "2")
            compare(st["8"].score, 4)
            // A new page shows the stored corrections.
            closePage()
            page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            compare(page.controller.sheets.viewInfo.score, 38)
            compare(page.controller.sheets.viewInfo.subjects[q4].checkGrid.map(function (c) { return c.sel }), [false, true, false])
        }

        function test_panel() {
            // Question 6 marked; question 4 left unmarked, a missing marking from the start.
            upload("20240101", 0, { rec: { "6": [1] } })
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            var q5 = subjectOf(page, "5"), q6 = subjectOf(page, "6"), q8 = subjectOf(page, "8"), q7 = subjectOf(page, "7")
            var v = page.controller.sheets.viewInfo
            // Carry bar [10, 20 | 0, 1, 2 | 0, 0.5] ticked 0, 3, 6: all groups, so marked.
            compare(v.subjects[q5].unknown, false)
            compare(v.subjects[subjectOf(page, "4")].unknown, true)
            compare(v.unknown_manual, 1)
            compare(page.controller.sheets.unknownManualCount, 1)
            page.controller.marks.panelCellClicked(q5, 1)
            compare(v.subjects[q5].checkGrid.map(function (c) { return c.sel }), [false, true, false, true, false, false, true])
            compare(v.subjects[q5].goal, 21.5)
            // Unticking the middle group's cell leaves the bar unmarked: a missing marking.
            page.controller.marks.panelCellClicked(q5, 3)
            compare(v.subjects[q5].unknown, true)
            compare(v.unknown_manual, 2)
            compare(page.controller.sheets.unknownManualCount, 1)
            compare(page.controller.sheets.paperListModel.get(page.controller.sheets.currentRow).status, "01")
            page.controller.marks.panelCellClicked(q5, 4)
            compare(v.subjects[q5].unknown, false)
            compare(v.unknown_manual, 1)
            compare(page.controller.sheets.unknownManualCount, 1)
            compare(v.subjects[q5].goal, 22.5)
            // Praise cell: no score change; another cell replaces the ticked one.
            var before = v.score
            page.controller.marks.panelCellClicked(q6, 0)
            compare(v.score, before)
            page.controller.marks.panelCellClicked(q6, 2)
            compare(v.subjects[q6].goal, 2)
            page.controller.marks.panelCellClicked(q6, 3)
            compare(v.subjects[q6].checkGrid.map(function (c) { return c.sel }), [true, false, false, true])
            compare(v.subjects[q6].goal, 4)
            page.controller.marks.panelCellClicked(q6, 3)
            compare(v.subjects[q6].goal, 4)
            // Sentence breaks are never edited in the panel.
            page.controller.marks.panelCellClicked(q7, 1)
            compare(v.subjects[q7].goal, 2)
            // With the mouse: the row of question 4 becomes editable and shows every cell; a
            // click on the first cell ticks it (hand judge: the cell's score).
            var row4 = null
            tryVerify(function () { row4 = h.find(page, "question_4"); return row4 !== null }, 5000)
            click(row4, 5, 5)
            compare(page.controller.marks.editSubject, subjectOf(page, "4"))
            var cell0 = h.find(row4, "cell_0")
            tryVerify(function () { return cell0.visible && cell0.width === 18 })
            compare(h.find(row4, "cell_2").visible, true)
            // The cells are laid out after the title once the row has been positioned again.
            tryVerify(function () { return cell0.mapToItem(row4, 0, 0).x >= 44 })
            click(cell0)
            compare(v.subjects[subjectOf(page, "4")].checkGrid[0].sel, true)
            compare(v.subjects[subjectOf(page, "4")].goal, 2)
            compare(v.subjects[subjectOf(page, "4")].unknown, false)
            // The sheet's last missing marking is gone.
            compare(v.unknown_manual, 0)
            compare(page.controller.sheets.unknownManualCount, 0)
            compare(page.controller.sheets.paperListModel.get(page.controller.sheets.currentRow).status, "00")
            // Typed score through the row's field.
            var row = null
            tryVerify(function () { row = h.find(page, "question_8"); return row !== null }, 5000)
            click(row, 5, 5)
            var field = h.find(row, "scoreField")
            tryVerify(function () { return field.activeFocus })
            before = v.score
            keyClick(Qt.Key_2)
            keyClick(Qt.Key_Period)
            keyClick(Qt.Key_5)
            compare(v.subjects[q8].goal, 2.5)
            compare(v.score, before - 4 + 2.5)
            keyClick(Qt.Key_9)   // 2.59 is refused
            compare(v.subjects[q8].goal, 2.5)
            // Above the full marks: kept in the field, not taken, and said beside it.
            var problem = h.find(row, "scoreProblem")
            verify(!problem.visible)
            field.selectAll()
            keyClick(Qt.Key_9)
            keyClick(Qt.Key_9)
            compare(field.text, "99")
            compare(v.subjects[q8].goal, 2.5)
            compare(v.score, before - 4 + 2.5)
            verify(problem.visible)
            compare(problem.text, "超过满分" + v.subjects[q8].maxScore + "分")
            field.selectAll()
            keyClick(Qt.Key_1)
            compare(v.subjects[q8].goal, 1)
            verify(!problem.visible)
        }

        function test_numbers() {
            var a = upload("20240101", 0)
            var b = upload("20240105", 0)
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            compare(rows(page), ["20240101/0/0", "20240105/0/0"])
            var dups = []
            page.controller.sheets.modifyCodeSameList.connect(function (add, remove) { dups.push([add ? add.length : 0, remove ? remove.length : 0]) })
            // Typing the other sheet's number: both duplicates, counted twice.
            var field = h.find(page, "codeField")
            field.text = "20240105"
            field.textEdited()
            compare(rows(page), ["20240105/0/2", "20240105/0/2"])
            compare(page.controller.sheets.codeSameCount, 2)
            compare(page.controller.sheets.paperListModel.get(page.controller.sheets.currentRow).idx, page.controller.sheets.currPaper)
            compare(dups, [[2, 0]])
            compare(h.find(page, "nameField").text, "赵敏")
            // And back: both released.
            field.text = "20240101"
            field.textEdited()
            compare(rows(page), ["20240101/0/0", "20240105/0/0"])
            compare(page.controller.sheets.codeSameCount, 0)
            compare(dups[1], [0, 2])
            // A bubble: digit 7 at position 3 gives an unknown number, so the row moves up.
            tryVerify(function () { var c = checker(page, 0); return c !== null && c.scaleInfo !== 1 }, 10000)
            var bubble = h.find(page, "bubble_3_7")
            verify(bubble !== null)
            click(bubble)
            compare(page.controller.sheets.viewInfo.code, "20270101")
            compare(page.controller.sheets.codeErrorCount, 1)
            compare(rows(page), ["20270101/0/1", "20240105/0/0"])
            compare(page.controller.sheets.currentRow, 0)
            // The eight digits after the "!" mark are shown whole.
            var codeText = null
            tryVerify(function () { codeText = h.find(page, "sheetCode_0"); return codeText !== null && codeText.text.indexOf("20270101") >= 0 })
            verify(!codeText.truncated, codeText.text)
            // The name search list by keys: 刘洋 is 20240102.
            var name = h.find(page, "nameField")
            top.Window.window.requestActivate()
            tryVerify(function () { return top.Window.active }, 5000)
            name.forceActiveFocus()
            tryVerify(function () { return name.activeFocus })
            name.selectAll()
            keyClick(Qt.Key_Backspace)
            name.insert(0, "刘")
            name.textEdited()
            tryVerify(function () { return page.controller.numbers.studentsList.length > 0 })
            compare(page.controller.numbers.studentsList[0].name, "刘洋")
            // The list stays inside the window, though the field ends near its right edge.
            var win = top.Window.window
            var list = null
            tryVerify(function () { list = h.find(win.contentItem.parent || win.contentItem, "searchList"); return list !== null && list.visible && list.width > 0 }, 5000)
            var right = list.mapToItem(null, list.width, 0).x
            verify(right <= win.width, right + " > " + win.width)
            verify(list.mapToItem(null, 0, 0).x >= 0)
            keyClick(Qt.Key_Return)
            compare(page.controller.sheets.viewInfo.code, "20240102")
            compare(page.controller.sheets.codeErrorCount, 0)
            compare(rows(page), ["20240102/0/0", "20240105/0/0"])
            compare(flush(page), -1)
            var r = JSON.parse(call("get", "/answerimage/full/list?user_id=" + h.app.user_info.user_id + "&paper_id=" + paper).text)
            var codes = []
            r.answers_list.forEach(function (s) { s.content.forEach(function (c) { codes.push(c.comment.code) }) })
            verify(codes.indexOf("20240102") >= 0)
        }

        // The answers of section 0 as the scanning page uploads them: a blank question of the
        // types that carry a flag is flagged.
        function scannedAnswers(over) {
            return section0.map(function (q) {
                var rec = over && over[q.n] ? over[q.n] : q.rec
                var a = { number: q.n, judge_type: q.jt, answer: rec.join(",") }
                if (q.jt === 0 || q.jt === 1 || q.jt === 2 || q.jt === 13)
                    a.unknown = rec.length === 0 ? 1 : 0
                return a
            })
        }
        function listed() {
            var r = call("get", "/answerimage/full/list?user_id=" + h.app.user_info.user_id + "&paper_id=" + paper)
            var out = {}
            JSON.parse(r.text).answers_list.forEach(function (st) {
                st.content.forEach(function (c) { out[c.image_uuid] = [c.total_unknown, c.total_unmanual] })
            })
            return out
        }

        function test_missingKept() {
            // Three sheets with question 1 left blank; questions 4 and 6 marked.
            var over = { "1": [], "4": [1], "6": [1] }
            var ids = []
            for (var i = 0; i < 3; ++i)
                ids.push(upload("2024010" + (i + 1), 0, { rec: over, answers: scannedAnswers(over) }))
            var page = openPage()
            compare(page.controller.sheets.unknownAutoCount, 3)
            compare(page.controller.sheets.unknownManualCount, 0)
            // Looking at every sheet keeps every flag, in the counter, the row and the question.
            for (var r = 0; r < 3; ++r) {
                page.controller.sheets.currentRow = r
                tryVerify(function () { return page.controller.sheets.viewInfo !== undefined && page.controller.sheets.currPaper === page.controller.sheets.paperListModel.get(r).idx }, 15000)
                var q1 = subjectOf(page, "1")
                compare(page.controller.sheets.viewInfo.subjects[q1].unknown, true)
                compare(page.controller.sheets.viewInfo.unknown_auto, 1)
                compare(page.controller.sheets.paperListModel.get(r).status, "10")
                compare(page.controller.sheets.unknownAutoCount, 3)
                var row1 = null
                tryVerify(function () { row1 = h.find(page, "question_1"); return row1 !== null }, 5000)
                var title = h.find(row1, "title")
                verify(title !== null)
                verify(Qt.colorEqual(title.color, "red"))
            }
            compare(page.controller.sheets.getUnknownAutoList().length, 3)
            // A correction of another question posts the blank question still flagged.
            page.controller.marks.panelCellClicked(subjectOf(page, "2"), 1)
            compare(flush(page), -1)
            var st = stored(idOf(page, 2))
            compare(st["1"], { answer: "", score: 0, unknown: 1 })
            var l = listed()
            compare(ids.map(function (id) { return l[id] }), [[1, 0], [1, 0], [1, 0]])
            // Answering it clears the flag, here and on the service.
            page.controller.marks.panelCellClicked(subjectOf(page, "1"), 1)
            compare(page.controller.sheets.unknownAutoCount, 2)
            compare(flush(page), -1)
            compare(listed()[idOf(page, page.controller.sheets.currentRow)], [0, 0])
        }

        function test_queue() {
            var ids = []
            for (var i = 0; i < 4; ++i)
                ids.push(upload("2024010" + (i + 1), 0))
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            // Sheets 1 and 3 waiting: 1 first, 3 after it.
            var q1 = subjectOf(page, "1")
            page.controller.sheets.selCurRow(1)
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined && page.controller.sheets.currPaper === 1 }, 10000)
            page.controller.marks.panelCellClicked(q1, 0)
            var n = webservice.log().length
            page.controller.sheets.selCurRow(3)    // flushes sheet 1
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined && page.controller.sheets.currPaper === 3 }, 10000)
            tryVerify(function () { return !page.controller.queue.hasModifyPaper() }, 10000)
            page.controller.marks.panelCellClicked(q1, 3)
            compare(page.controller.queue.modifyPaperSet, { 3: Rules.QueueState.Waiting })
            page.controller.queue.modifyPaperSet[1] = Rules.QueueState.Waiting
            compare(flush(page), -1)
            var posts = logFrom(n).filter(function (l) { return l.indexOf("POST /answerimage/full/") === 0 })
            compare(posts, ["POST /answerimage/full/" + ids[1] + " 204", "POST /answerimage/full/" + ids[1] + " 204",
                            "POST /answerimage/full/" + ids[3] + " 204"])
            compare(stored(ids[3])["1"], { answer: "3", score: 0, unknown: 0 })

            // A correction during a post gives a second post; overlapping flushes never post
            // one sheet twice at once.
            webservice.addFault({ method: "POST", path: "/answerimage/full/" + ids[3], delay_ms: 1500, times: 1 })
            page.controller.marks.panelCellClicked(q1, 1)
            n = webservice.log().length
            var got = []
            var f = function (idx) { got.push(idx) }
            page.controller.queue.submitModifyCallBack.connect(f)
            page.controller.queue.submitModifyPaper()
            page.controller.queue.submitModifyPaper()
            compare(page.controller.queue.modifyPaperSet, { 3: Rules.QueueState.Posting })
            page.controller.marks.panelCellClicked(q1, 2)
            compare(page.controller.queue.modifyPaperSet, { 3: Rules.QueueState.PostingChanged })
            page.controller.queue.submitModifyPaper()
            tryVerify(function () { return got.length > 0 && !page.controller.queue.hasModifyPaper() }, 15000)
            page.controller.queue.submitModifyCallBack.disconnect(f)
            compare(got, [-1])
            posts = logFrom(n).filter(function (l) { return l.indexOf("POST /answerimage/full/") === 0 })
            compare(posts.length, 2)
            compare(stored(ids[3])["1"].answer, "2")

            // 200 instead of 204 is a failure: the sheet stays queued.
            webservice.addFault({ method: "POST", path: "/answerimage/full/" + ids[3], status: 200, body: "{}", times: 1 })
            page.controller.marks.panelCellClicked(q1, 0)
            compare(flush(page), 3)
            compare(page.controller.queue.modifyPaperSet, { 3: Rules.QueueState.Waiting })
            compare(flush(page), -1)
            compare(stored(ids[3])["1"].answer, "0")
        }
    
        function test_deletion() {
            var a = upload("20240101", 0)
            var b = upload("20240102", 0)
            var c = upload("20240102", 0)
            var d = upload("20240103", 0)
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            compare(rows(page), ["20240102/0/2", "20240102/0/2", "20240101/0/0", "20240103/0/0"])
            compare(page.controller.sheets.codeSameCount, 2)
            // No: nothing happens.
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "No" })
            var answers = []
            page.controller.numbers.delSelList([0], function (ok) { answers.push(ok) })
            tryVerify(function () { return answers.length === 1 })
            compare(answers, [false])
            compare(page.controller.sheets.paperListModel.count, 4)
            // The service fails: "删除出错", nothing changes.
            webservice.addFault({ method: "POST", path: "/answerimage/full/list/delete", status: 500, times: 1 })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Yes" })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "错误", button: "Ok" })
            page.controller.numbers.delSelList([0], function (ok) { answers.push(ok) })
            tryVerify(function () { return answers.length === 2 }, 10000)
            compare(answers[1], false)
            compare(rows(page), ["20240102/0/2", "20240102/0/2", "20240101/0/0", "20240103/0/0"])
            var log = TestHooks.dialogLog
            compare(log[log.length - 1].text, "删除出错")
            // A queued correction on the sheet that goes: later flushes still succeed.
            page.controller.sheets.selCurRow(page.controller.sheets.paperListModel.get(1).idx)
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined && page.controller.sheets.currentRow === 1 }, 10000)
            page.controller.marks.panelCellClicked(subjectOf(page, "1"), 0)
            verify(page.controller.queue.hasModifyPaper())
            var gone = page.controller.sheets.paperListModel.get(1).idx
            var sameRemoved = []
            page.controller.sheets.modifyCodeSameList.connect(function (add, remove) { sameRemoved = remove })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Yes" })
            page.controller.numbers.delSelListByIdx([gone], function (ok) { answers.push(ok) })
            tryVerify(function () { return answers.length === 3 }, 10000)
            compare(answers[2], true)
            // The partner is released: the duplicate count falls by 2; the next sheet is current.
            compare(rows(page), ["20240101/0/0", "20240102/0/0", "20240103/0/0"])
            compare(page.controller.sheets.codeSameCount, 0)
            compare(sameRemoved.length, 2)
            // The deleted row's successor (before the sort) is current.
            compare(page.controller.sheets.paperListModel.get(page.controller.sheets.currentRow).code, "20240101")
            verify(!page.controller.queue.hasModifyPaper())
            // The current row last: the row above becomes current.
            page.controller.sheets.selCurRow(page.controller.sheets.paperListModel.get(2).idx)
            tryVerify(function () { return page.controller.sheets.currentRow === 2 && page.controller.sheets.viewInfo !== undefined }, 10000)
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Yes" })
            page.controller.numbers.delSelList([2], function (ok) { answers.push(ok) })
            tryVerify(function () { return answers.length === 4 }, 10000)
            compare(page.controller.sheets.currentRow, 1)
            compare(page.controller.sheets.paperListModel.get(1).code, "20240102")
            // The submission then goes through with the sheets left, in list order.
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            page.controller.marks.panelCellClicked(subjectOf(page, "1"), 2)
            var done = []
            var n = webservice.log().length
            compare(page.controller.numbers.submit(function (err) { done.push(err === undefined ? "ok" : err) }), undefined)
            tryVerify(function () { return done.length === 1 }, 10000)
            compare(done, ["ok"])
            var posts = logFrom(n).map(function (l) { return l.split(" ").slice(0, 2).join(" ") })
            compare(posts, ["POST /answerimage/full/" + b, "POST /papers/" + paper + "/answers"])
            // The ids of the sheets left, in list order.
            compare(serviceStore.lastSubmission(paper), [a, b])
        }

        function test_submitChecks() {
            upload("20240101", 0)
            upload("20240101", 0)
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            var n = webservice.log().length
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Ok" })
            var called = false
            var bad = page.controller.numbers.submit(function () { called = true })
            compare(bad, { idx: 1, msg: "提交失败！有多个相同的学号20240101,请保持唯一." })
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            verify(!called)
            compare(logFrom(n).filter(function (l) { return l.indexOf("POST") === 0 }), [])
            // A 200 is no success.
            page.controller.numbers.setCodeInfo("20240102")
            webservice.addFault({ method: "POST", path: "/papers/*", status: 200, body: "{}", times: 1 })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Ok" })
            var out = []
            compare(page.controller.numbers.submit(function (err) { out.push(err) }), undefined)
            tryVerify(function () { return out.length === 1 }, 10000)
            compare(out, ["提交失败！"])
        }

        // Templates the page cannot use: the list still loads, the sheet shows its pictures and
        // the panel stops waiting.
        function test_templates_data() {
            return [
                { tag: "broken", text: "{broken", ready: 0 },
                { tag: "no sections", text: "{\"name\": \"x\"}", ready: 1 },
            ]
        }
        function test_templates(d) {
            var id = upload("20240101", 0)
            // The cached template first, then replaced for this case.
            var page = openPage()
            closePage()
            var file = h.app.setting.path.model + paper + "/JSON.txt"
            var saved = Helper.ReadTextFile(file)
            verify(saved.length > 0)
            verify(Utility.WriteTextFile(d.text, file))
            try {
                page = openPage()
                compare(host.readyCalls.length, d.ready)
                compare(page.controller.sheets.paperListModel.count, 1)
                tryVerify(function () { return page.controller.sheets.viewFailed }, 10000)
                compare(page.controller.sheets.viewInfo, undefined)
                tryVerify(function () { return page.controller.sheets.pictureModel.count === 2 }, 10000)
                verify(!h.find(page, "panelBusy").running)
            } finally {
                closePage()
                verify(Utility.WriteTextFile(saved, file))
            }
        }

        function test_oddResults() {
            // A question the template lacks, a cell on a picture past the sheet's count, a sheet
            // of a paper the template has no section for.
            var res = result("20240101", 0)
            res.SubjectResult.push({ SubjectName: "99", SubjectType: 1, JudgeType: 1, ScoreResult: 0,
                                     SubjectRange: [0, 15, 520, 100, 20],
                                     GridDetail: [{ GridRange: [3, 20, 520, 20, 20], Score: 0 }], RecResult: [0] })
            upload("20240101", 0, { result: res })
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            var q = subjectOf(page, "99")
            compare(page.controller.sheets.viewInfo.subjects[q].maxScore, 0)
            compare(page.controller.sheets.viewInfo.subjects[q].question, undefined)
            compare(page.controller.sheets.viewInfo.images.length, 4)
            compare(page.controller.sheets.viewInfo.images[3].subjects, [{ idx: q }])
            compare(page.controller.sheets.viewInfo.score, 42)
            // A paper the service does not know: the template fails, nothing is listed.
            closePage()
            host = hostComponent.createObject(top, { app: h.app, uuid: "8800009" })
            tryVerify(function () { return host.page !== null && !host.page.controller.sheets.hasBusy }, 15000)
            compare(host.page.controller.sheets.paperListModel.count, 0)
            compare(host.readyCalls.length, 0)
        }

        // A sheet deleted while its post is on the way: the post's failure is neither queued
        // again nor reported, and the flush ends well.
        function test_deleteDuringPost() {
            var a = upload("20240101", 0)
            var b = upload("20240102", 0)
            var page = openPage()
            tryVerify(function () { return page.controller.sheets.viewInfo !== undefined }, 10000)
            page.controller.marks.panelCellClicked(subjectOf(page, "1"), 0)
            var held = webservice.addFault({ method: "POST", path: "/answerimage/full/" + a, hold: true, status: 404, times: 1 })
            var got = []
            var f = function (idx) { got.push(idx) }
            page.controller.queue.submitModifyCallBack.connect(f)
            page.controller.queue.submitModifyPaper()
            compare(page.controller.queue.modifyPaperSet, { 0: 2 })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", button: "Yes" })
            var done = []
            page.controller.numbers.delSelList([0], function (ok) { done.push(ok) })
            tryVerify(function () { return done.length === 1 }, 10000)
            compare(done, [true])
            // Deleted: now the post's failure comes.
            verify(webservice.releaseFault(held))
            tryVerify(function () { return got.length === 1 }, 10000)
            page.controller.queue.submitModifyCallBack.disconnect(f)
            compare(got, [-1])
            verify(!page.controller.queue.hasModifyPaper())
            // The submission afterwards posts nothing of the deleted sheet.
            var out = []
            page.controller.numbers.submit(function (err) { out.push(err === undefined ? "ok" : err) })
            tryVerify(function () { return out.length === 1 }, 10000)
            compare(out, ["ok"])
            compare(serviceStore.lastSubmission(paper), [b])
        }
}
}
