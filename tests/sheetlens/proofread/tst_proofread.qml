import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../../intakedesk/scanpages/common"
import "../../../src/desktop/sheetlens/qml/synchronization/ProofRules.js" as ProofRules

// The AI proofreading page and the missing-sheet list in the real context, logged in as wang,
// against the stand-in web service. Sheets are submitted through the service's own upload road
// with answers of judge types 7 and 8 as a recognised record would carry them.
Item {
    id: top
    width: 1280
    height: 800

    ScanHarness { id: h; anchors.fill: parent }

    TestCase {
        id: tc
        name: "Proofread"
        when: windowShown

        property var hp: null
        property var host: null
        property string paper: ""
        property string wangId: ""
        property var sheets: []

        function logFrom() { return webservice.log().length }
        function paths(from, prefix) {
            var log = webservice.log()
            var out = []
            for (var i = from; i < log.length; ++i)
                if (!prefix || log[i].path.indexOf(prefix) === 0)
                    out.push(log[i].method + " " + log[i].path)
            return out
        }
        function call(method, path, body, header) {
            var done = null
            h.app.httpRequest(method, path, header === undefined ? h.app.makeAuthHeader() : header, body)
            .connect("finished", function (r) {
                done = { status: r.status, text: r.responseText }
                return true
            })
            tryVerify(function () { return done !== null }, 10000, method + " " + path)
            return done
        }

        // One submitted sheet of the math paper with the given answers; returns its image uuid.
        function submitSheet(student, answers) {
            var r = call("post", "/answerimage/full/url", { json: {
                sections: [{ section: 0, page: 0 }], student_number: student, user_id: wangId, paper_id: paper,
                answers: answers, absence: 0, PicFormat: 0, soft: {} } })
            compare(r.status, 200, r.text)
            var j = JSON.parse(r.text)
            var file = h.app.setting.path.tmp + "blob.txt"
            verify(Utility.WriteTextFile('{"SubjectResult":[]}', file))
            var octet = { "Content-Type": "application/octet-stream" }
            compare(call("put", j.json_url, { file: file }, octet).status, 200)
            compare(call("put", j.image_urls[0].url, { file: file }, octet).status, 200)
            compare(call("post", "/answers/images/process", { json: [{ uuid: paper, image_uuid: j.image_uuid, questions: [] }] }).status, 200)
            compare(call("post", "/answerimage/full/status", { json: { image_ids: [j.image_uuid], paper_id: paper,
                                                                        user_id: wangId, status: 1 } }).status, 204)
            return j.image_uuid
        }

        // The score the service holds for one question of a sheet, or undefined.
        function storedScore(image, number) {
            var r = call("get", "/answerimage/" + image + "/full")
            compare(r.status, 200)
            var a = JSON.parse(r.text).content.infos.answers[number]
            return a === undefined ? undefined : a.score
        }

        // The review home with the paper's frame pushed: the small host, or with `real` the
        // module's own review frame, as a row's link opens it.
        function home(real) {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            h.mainWindow().width = 1280
            h.mainWindow().height = 800
            h.panel().navigation.curSelId = 2
            tryVerify(function () { return h.view(2) && h.view(2).item !== null }, 10000)
            hp = h.view(2).item
            var mp = hp.stack.get(0)
            tryVerify(function () { return mp.flag1 && mp.unsetList.count > 0 }, 10000)
            for (var i = 0; i < mp.unsetList.count; ++i)
                if (mp.unsetList.get(i).paper_name === "高一数学周测")
                    paper = mp.unsetList.get(i).paper_uuid
            verify(paper !== "")
            wangId = String(h.app.user_info.user_id)
            if (sheets.length === 0) {
                sheets = [
                    submitSheet("20240101", [{ number: "7", judge_type: 7, score: 0, ai_probability: 1 },
                                             { number: "12", judge_type: 8, score: 2, ai_probability: 3 }]),
                    submitSheet("20240202", [{ number: "7", judge_type: 8, score: 5, ai_probability: 2 },
                                             { number: "12", judge_type: 7, score: 0, ai_probability: 0 }])
                ]
            }
            if (!real)
                hp.reviewPage = Qt.resolvedUrl("ProofHost.qml")
            else
                aiTemplate()
            var inputs = { uuidx: paper, paperName: "高一数学周测", dialog: h.find(h.mainWindow(), "mainDialog"),
                           topMask: h.find(h.panel(), "topMask"), pushDataCallBack: hp.pushDataCallBack }
            verify(hp.stack.push({ item: String(hp.reviewPage), properties: inputs, immediate: true }) !== null)
            host = hp.stack.currentItem
            compare(host.objectName, real ? "correctViewOuter" : "proofHost")
            return host
        }
        // The paper's layout, fetched as the frame fetches it, with question 7 judged by the
        // recognisers (judge type 7): the frame offers its AI page only for such a paper.
        function aiTemplate() {
            var handle = h.app.templetManager.get(paper)
            verify(handle !== null)
            var done = handle.isFinished()
            if (!done)
                handle.finished.connect(function () { done = true })
            tryVerify(function () { return done }, 20000, "the template was not fetched")
            var file = h.app.setting.path.model + paper + "/JSON.txt"
            var layout = JSON.parse(Helper.ReadTextFile(file))
            var marked = 0
            layout.sections.forEach(function (sec) {
                sec.questions.forEach(function (q) {
                    if (q.number === "7") {
                        q.judge_type = 7
                        ++marked
                    }
                })
            })
            compare(marked, 1)
            verify(Utility.WriteTextFile(JSON.stringify(layout), file))
        }
        function aiPage() {
            host.openAi()
            tryVerify(function () { return host.pageLoader.status === Loader.Ready }, 10000)
            return host.pageLoader.item
        }
        function waitAnswers(p) { tryVerify(function () { return !p.flag2 }, 10000) }
        function entry(p, i) {
            var e = null
            tryVerify(function () { e = h.find(p, "aiAnswer_" + i); return e !== null }, 5000, "aiAnswer_" + i)
            return e
        }
        function answerPage(list, total, prob) {
            return JSON.stringify({ total: total, answer_list: list, probability: prob || { high: 0, middle: 0, low: 0 } })
        }
        function rec(image, score, level, name, number) {
            return { image_uuid: image, url: [], answer_info: { score: score, ai_probability: level },
                     name: name, student_number: number || "20240101" }
        }

        function init() {
            TestHooks.clearDialogAnswers()
            TestHooks.clearDialogLog()
            webservice.clearFaults()
        }
        function cleanup() {
            webservice.clearFaults()
            h.stop()
            hp = null
            host = null
        }

        // ------------------------------------------------------------ pure rules

        function test_rules_pageRange_data() {
            var two = ["1-2", "3-4"]
            var three = ["1-2", "3-4", "5-6"]
            return [
                { tag: "sections 0 and 1", secs: [0, 1], tp: two, want: "1-4", file: "1至4" },
                { tag: "section 1", secs: [1], tp: two, want: "3-4", file: "3至4" },
                { tag: "span 0 to 2", secs: [0, 2], tp: three, want: "1-6", file: "1至6" },
                { tag: "sections 1 and 2", secs: [1, 2], tp: three, want: "3-6", file: "3至6" },
                { tag: "empty list", secs: [], tp: two, want: "", file: "" },
                { tag: "no list", secs: null, tp: two, want: "", file: "" },
                { tag: "section beyond the labels", secs: [0, 5], tp: two, want: "", file: "" }
            ]
        }
        function test_rules_pageRange(d) {
            var r = ProofRules.pageRange(d.secs, d.tp)
            compare(r, d.want)
            compare(ProofRules.csvText([{ student_number: "1", name: "a", class_name: "c", missing_secs: r }]),
                    "学号,姓名,班级,未扫描页\n1,a,c," + d.file + "\n")
        }

        function test_rules_csvField_data() {
            return [
                { tag: "plain", v: "张伟", want: "张伟" },
                { tag: "comma", v: "张,伟", want: "\"张,伟\"" },
                { tag: "quote", v: "张\"伟", want: "\"张\"\"伟\"" },
                { tag: "comma and quote", v: "a,\"b\"", want: "\"a,\"\"b\"\"\"" },
                { tag: "LF", v: "a\nb", want: "\"a\nb\"" },
                { tag: "CR", v: "a\rb", want: "\"a\rb\"" },
                { tag: "null", v: null, want: "" }
            ]
        }
        function test_rules_csvField(d) {
            compare(ProofRules.csvField(d.v), d.want)
        }

        function test_rules_score_data() {
            return [
                { tag: "0 to 5", cur: 0, full: 5, want: 5 },
                { tag: "5 to 0", cur: 5, full: 5, want: 0 },
                { tag: "2 to 0", cur: 2, full: 5, want: 0 },
                { tag: "0 to 2.5", cur: 0, full: 2.5, want: 2.5 }
            ]
        }
        function test_rules_score(d) {
            compare(ProofRules.flippedScore(d.cur, d.full), d.want)
        }

        function test_rules_misc() {
            compare([ProofRules.levelColor(0), ProofRules.levelColor(1), ProofRules.levelColor(2), ProofRules.levelColor(3)],
                    ["#eb3324", "#5cc83b", "#f8cc46", "#eb3324"])
            compare([ProofRules.pageCount(0), ProofRules.pageCount(25), ProofRules.pageCount(30), ProofRules.pageCount("x")], [1, 3, 3, 1])
            compare(JSON.stringify(ProofRules.proofreadBody(12, 2.5)), '{"answers":[{"number":"12","score":2.5}]}')
            compare(ProofRules.answersPath("1 2", "3&4", 2, 0, "null"),
                    "/answerimage/full/ai/list?paper_uuid=1%202&number=3%264&page=2&per_page=10&right_wrong=0&class_uuid=null")
            compare(ProofRules.sourceLine([{ name: "一班" }, { name: "二班" }]), "来源:  一班  二班")
            compare(ProofRules.sourceLine([]), "来源:  ")
        }

        // ------------------------------------------------------------ AI page

        function test_start() {
            home()
            var from = logFrom()
            var p = aiPage()
            waitAnswers(p)
            var sent = paths(from)
            var q1 = "GET /papers/" + paper + "/questions?type=1"
            var q2 = "GET /answerimage/full/missing/list?paper_uuid=" + paper + "&download=0&class_only=1"
            var q3 = "GET /answerimage/full/ai/list?paper_uuid=" + paper + "&number=7&page=1&per_page=10&right_wrong=2&class_uuid="
            verify(sent.indexOf(q1) >= 0 && sent.indexOf(q2) >= 0, sent)
            compare(sent.filter(function (s) { return s.indexOf("GET /answerimage/full/ai/") === 0 }), [q3])
            verify(sent.indexOf(q3) > sent.indexOf(q1))
            compare(p.aiQuestionListLength, 1)
            compare([p.aiQuestionNum, p.chosenRow, p.currentPage, p.totalPage], ["7", 0, 1, 1])
            compare(h.find(p, "aiCountLine").text, "共找到1道题目为人工智能批改")
            // Both sheets' answers of question 7 with their levels; the service's classes behind the fixed two.
            compare(p.aiQuestionDetail.length, 2)
            compare([p.possibilityH, p.possibilityM, p.possibilityL], [1, 1, 0])
            tryVerify(function () { return p.classNameList.length === 4 }, 5000)
            compare(p.classNameList, ["全部班级", "未识别学号", "高一(1)班", "高一(2)班"])
            compare(entry(p, 0).markColor, "#5cc83b")
            compare(entry(p, 1).markColor, "#f8cc46")
            compare(entry(p, 0).nameText, "学生姓名：张伟  学号：20240101")
            // The back arrow returns the loader to the review page.
            mouseClick(h.find(p, "aiBack"))
            compare(String(host.pageLoader.source), "qrc:///sheetlens/qml/CorrectView.qml")
        }

        function test_emptyQuestions() {
            home()
            webservice.addFault({ method: "GET", path: "/papers/*/questions", status: 200, body: "[]" })
            var from = logFrom()
            var p = aiPage()
            tryVerify(function () { return !p.flag1 }, 10000)
            compare(h.find(p, "aiCountLine").text, "共找到0道题目为人工智能批改")
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(paths(from, "/answerimage/full/ai/"), [])
            verify(p.flag2)
        }

        function test_pages_data() {
            return [
                { tag: "total 0", total: 0, pages: 1 },
                { tag: "total 25", total: 25, pages: 3 }
            ]
        }
        function test_pages(d) {
            home()
            webservice.addFault({ method: "GET", path: "/answerimage/full/ai/list", status: 200,
                                  body: answerPage([], d.total) })
            var p = aiPage()
            waitAnswers(p)
            compare([p.currentPage, p.totalPage, p.aiQuestionDetailLength], [1, d.pages, d.total])
            compare(h.find(p, "aiPageText").text, "1/" + d.pages)
            compare(h.find(p, "aiTotalLine").text, "总作答卷数: " + d.total + "份")
        }

        // Paging and "跳转" on a three-page list standing on page `from`.
        function test_paging_data() {
            return [
                { tag: "previous on page 1", at: 1, action: "aiPrev", want: 0 },
                { tag: "next on page 3", at: 3, action: "aiNext", want: 0 },
                { tag: "next", at: 1, action: "aiNext", want: 2 },
                { tag: "previous", at: 3, action: "aiPrev", want: 2 },
                { tag: "jump empty", at: 1, action: "aiJump", text: "", want: 0 },
                { tag: "jump 0", at: 1, action: "aiJump", text: "0", want: 0 },
                { tag: "jump 4 of 3", at: 1, action: "aiJump", text: "4", want: 0 },
                { tag: "jump 1.5", at: 1, action: "aiJump", text: "1.5", want: 0 },
                { tag: "jump abc", at: 1, action: "aiJump", text: "abc", want: 0 },
                { tag: "jump 2", at: 1, action: "aiJump", text: "2", want: 2 }
            ]
        }
        function test_paging(d) {
            home()
            webservice.addFault({ method: "GET", path: "/answerimage/full/ai/list", status: 200,
                                  body: answerPage([rec(sheets[0], 0, 1, "张伟")], 25) })
            var p = aiPage()
            waitAnswers(p)
            if (d.at !== 1) {
                p.getQuestionDetails(d.at, 2, "")
                tryVerify(function () { return p.currentPage === d.at }, 10000)
            }
            var from = logFrom()
            if (d.text !== undefined)
                h.find(p, "aiJumpField").text = d.text
            h.find(p, d.action).clicked()
            if (d.want === 0) {
                tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
                compare(paths(from, "/answerimage/full/ai/"), [])
                compare(p.currentPage, d.at)
            } else {
                tryVerify(function () { return p.currentPage === d.want }, 10000)
                var sent = paths(from, "/answerimage/full/ai/")
                compare(sent.length, 1)
                verify(sent[0].indexOf("&page=" + d.want + "&per_page=10&right_wrong=2&class_uuid=") > 0, sent[0])
                // Paging keeps the page shown until the reply replaces it.
                compare(p.aiQuestionDetail.length, 1)
            }
        }

        function test_filters() {
            home()
            var p = aiPage()
            waitAnswers(p)
            tryVerify(function () { return p.classNameList.length === 4 }, 5000)
            var cls = p.classList[2].uuid
            p.classBox.currentIndex = 2
            p.classBox.activated(2)
            waitAnswers(p)
            var from = logFrom()
            p.rightWrongBox.currentIndex = 2
            p.rightWrongBox.activated(2)
            verify(p.flag2)
            compare(p.aiQuestionDetail.length, 0)
            waitAnswers(p)
            p.classBox.currentIndex = 1
            p.classBox.activated(1)
            waitAnswers(p)
            var q = "GET /answerimage/full/ai/list?paper_uuid=" + paper + "&number=7&page=1&per_page=10&right_wrong=0&class_uuid="
            compare(paths(from, "/answerimage/full/ai/"), [q + cls, q + "null"])
            // Of the two answers only the 0-point one of 张伟 is wrong; his number is known, so none is left.
            compare(p.aiQuestionDetail.length, 0)
        }

        // "校正" through the real service: the stored score of the sheet's question.
        function test_proofread_data() {
            return [
                { tag: "0 to 5", number: "7", full: 5, score: 0, want: 5 },
                { tag: "5 to 0", number: "7", full: 5, score: 5, want: 0 },
                { tag: "2 to 0", number: "7", full: 5, score: 2, want: 0 },
                { tag: "full 2.5", number: "7", full: 2.5, score: 0, want: 2.5 },
                { tag: "number 12", number: "12", full: 3, score: 0, want: 3 }
            ]
        }
        function test_proofread(d) {
            home()
            webservice.addFault({ method: "GET", path: "/papers/*/questions", status: 200,
                                  body: JSON.stringify([{ number: d.number, score: d.full, answer: "A" }]) })
            webservice.addFault({ method: "GET", path: "/answerimage/full/ai/list", status: 200,
                                  body: answerPage([rec(sheets[1], d.score, 2, null, "20240202")], 1) })
            var p = aiPage()
            waitAnswers(p)
            var e = entry(p, 0)
            compare(e.nameText, "学生姓名：  学号：20240202")
            compare(e.scoreText, "得分：" + d.score)
            var from = logFrom()
            e.button.clicked()
            verify(!e.button.enabled)
            tryVerify(function () { return e.button.enabled }, 10000)
            compare(e.scoreText, "得分：" + d.want)
            compare(paths(from, "/answerimage/full/"), ["POST /answerimage/full/" + sheets[1]])
            compare(storedScore(sheets[1], d.number), d.want)
            // Pressed again, it flips back.
            e.button.clicked()
            tryVerify(function () { return e.button.enabled }, 10000)
            compare(e.scoreText, "得分：" + ProofRules.flippedScore(d.want, d.full))
        }

        function test_levels() {
            home()
            webservice.addFault({ method: "GET", path: "/answerimage/full/ai/list", status: 200,
                                  body: answerPage([rec(sheets[0], 0, 0, "a"), rec(sheets[0], 0, 1, "b"),
                                                    rec(sheets[0], 0, 2, "c"), rec(sheets[0], 0, 3, "d")], 4,
                                                   { high: 1, middle: 2, low: 3 }) })
            var p = aiPage()
            waitAnswers(p)
            compare([entry(p, 0).markColor, entry(p, 1).markColor, entry(p, 2).markColor, entry(p, 3).markColor],
                    ["#eb3324", "#5cc83b", "#f8cc46", "#eb3324"])
            var line = h.find(p, "aiLevelLine").text
            verify(line.indexOf("可靠 <font color=\"#5cc83b\">\ue8c9</font> 1份") === 6, line)
            verify(line.indexOf("一般 <font color=\"#f8cc46\">\ue8c9</font> 2份") > 0, line)
            verify(line.indexOf("较低 <font color=\"#eb3324\">\ue8c9</font> 3份") > 0, line)
        }

        function test_failedProofread() {
            home()
            webservice.addFault({ method: "GET", path: "/answerimage/full/ai/list", status: 200,
                                  body: answerPage([rec(sheets[0], 0, 1, "张伟")], 1) })
            webservice.addFault({ method: "POST", path: "/answerimage/full/*", status: 500, body: "{}" })
            var p = aiPage()
            waitAnswers(p)
            var e = entry(p, 0)
            var from = logFrom()
            e.button.clicked()
            tryVerify(function () { return paths(from, "/answerimage/full/").length === 1 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            verify(!e.button.enabled)
            compare(e.scoreText, "得分：0")
        }

        // The first question's answers come late; the second question's are shown and corrected.
        function test_superseded() {
            home()
            webservice.addFault({ method: "GET", path: "/papers/*/questions", status: 200,
                                  body: JSON.stringify([{ number: "7", score: 5, answer: "A" }, { number: "12", score: 3, answer: "B" }]) })
            webservice.addFault({ method: "GET", path: "/answerimage/full/ai/list", times: 1, delay_ms: 2000, status: 200,
                                  body: answerPage([rec(sheets[0], 0, 1, "旧题")], 1) })
            var from = logFrom()
            var p = aiPage()
            // The first question's request has reached the service; now the second question.
            tryVerify(function () { var f = webservice.faults(); return f.length === 2 && f[1].seen >= 1 }, 10000)
            p.pickQuestion(1)
            waitAnswers(p)
            compare(p.aiQuestionNum, "12")
            tryVerify(function () { return paths(from, "/answerimage/full/ai/").length === 2 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(p.aiQuestionDetail.length, 2)
            compare(p.aiQuestionDetail.map(function (a) { return a.question_number }), ["12", "12"])
            var e = entry(p, 0)
            compare(e.scoreText, "得分：2")
            e.button.clicked()
            tryVerify(function () { return e.button.enabled }, 10000)
            compare(storedScore(sheets[0], "12"), 0)
            compare(storedScore(sheets[0], "7"), undefined)
        }

        // ------------------------------------------------------------ missing sheets

        function missingPage(num) {
            host.tpPageNo = ["1-2", "3-4"]
            host.openMissing(num)
            var m = null
            tryVerify(function () { m = TestHooks.findItem("unScanListPage"); return m !== null }, 10000)
            return m
        }
        function readText(path) {
            var x = new XMLHttpRequest()
            x.open("GET", Helper.fileUrl(path), false)
            x.responseType = "arraybuffer"
            x.send()
            var b = new Uint8Array(x.response)
            var s = ""
            for (var i = 0; i < b.length; ++i)
                s += String.fromCharCode(b[i])
            return s
        }
        function utf8(s) { return unescape(encodeURIComponent(s)) }

        function test_missingScripted() {
            home()
            webservice.addFault({ method: "GET", path: "/answerimage/full/missing/list", status: 200, body: JSON.stringify({
                class_names: [{ name: "一班" }, { name: "二班" }],
                missing_list: [
                    { student_number: "1", name: "张,\"伟\"", class_name: "一班", missing_secs: [0, 1] },
                    { student_number: "2", name: "李", class_name: "二班", missing_secs: [1] },
                    { student_number: "3", name: "王", class_name: "二班", missing_secs: [] },
                    { student_number: "4", name: "赵", class_name: "二班", missing_secs: [3] } ] }) })
            var from = logFrom()
            var m = missingPage()
            tryVerify(function () { return m.rows.count === 4 }, 10000)
            compare(paths(from, "/answerimage/full/missing/"), ["GET /answerimage/full/missing/list?paper_uuid=" + paper + "&download=0&class_only=0"])
            compare(h.find(m, "scanCountLine").text, "本次扫描共扫描0份试卷")
            compare(h.find(m, "sourceLine").text, "来源:  一班  二班")
            var ranges = []
            for (var i = 0; i < m.rows.count; ++i)
                ranges.push(m.rows.get(i).missing_secs)
            compare(ranges, ["1-4", "3-4", "", ""])
            var target = h.app.setting.path.tmp + "missing.csv"
            TestHooks.queueDialogAnswer({ kind: "fileSaveDialog", files: target })
            mouseClick(h.find(m, "downloadLink"))
            tryVerify(function () { return Helper.FileExists(target) }, 10000)
            compare(readText(target), utf8("学号,姓名,班级,未扫描页\n1,\"张,\"\"伟\"\"\",一班,1至4\n2,李,二班,3至4\n3,王,二班,\n4,赵,二班,\n"))
            // A name typed without the extension gets it.
            var bare = h.app.setting.path.tmp + "missing-typed"
            TestHooks.queueDialogAnswer({ kind: "fileSaveDialog", files: bare })
            mouseClick(h.find(m, "downloadLink"))
            tryVerify(function () { return Helper.FileExists(bare + ".csv") }, 10000)
            verify(!Helper.FileExists(bare))
            compare(readText(bare + ".csv"), readText(target))
            var n = TestHooks.dialogLog.length
            // Cancelled: nothing written.
            var other = h.app.setting.path.tmp + "cancelled.csv"
            TestHooks.queueDialogAnswer({ kind: "fileSaveDialog", files: false })
            h.find(m, "downloadLink").clicked()
            tryVerify(function () { return TestHooks.dialogLog.length > n }, 5000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            verify(!Helper.FileExists(other))
        }

        function test_missingBeforeReply() {
            home()
            var held = webservice.addFault({ method: "GET", path: "/answerimage/full/missing/list", status: 200, hold: true,
                                             body: JSON.stringify({ class_names: [], missing_list: [] }) })
            var from = logFrom()
            var m = missingPage(7)
            compare(h.find(m, "scanCountLine").text, "本次扫描共扫描7份试卷")
            compare(h.find(m, "sourceLine").text, "来源：")
            var target = h.app.setting.path.tmp + "early.csv"
            TestHooks.queueDialogAnswer({ kind: "fileSaveDialog", files: Helper.fileUrl(target) })
            h.find(m, "downloadLink").clicked()
            tryVerify(function () { return Helper.FileExists(target) }, 10000)
            compare(readText(target), utf8("学号,姓名,班级,未扫描页\n"))
            // The held list goes, and is answered within this test.
            verify(webservice.releaseFault(held))
            tryVerify(function () { return paths(from, "/answerimage/full/missing/list").length === 1 }, 30000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
        }

        // The dialog closed while its list is still on the way: the late answer finds no page
        // and gives no script error.
        function test_missingClosedMidRequest() {
            home()
            var held = webservice.addFault({ method: "GET", path: "/answerimage/full/missing/list", status: 200, hold: true,
                                             body: JSON.stringify({ class_names: [{ name: "一班" }],
                                                                    missing_list: [{ student_number: "1", name: "张伟", class_name: "一班", missing_secs: [0] }] }) })
            var mark = warningLog.mark()
            var from = logFrom()
            var m = missingPage(3)
            verify(m.request !== null, "the list came before the dialog closed")
            m.Window.window.close()
            tryVerify(function () { return TestHooks.findItem("unScanListPage") === null }, 5000)
            verify(webservice.releaseFault(held))
            // The service has answered (its log line follows the answer), with room for the answer
            // to be handled.
            tryVerify(function () { return paths(from, "/answerimage/full/missing/list").length === 1 }, 30000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            var errors = warningLog.since(mark).filter(function (w) { return /Error|null/.test(w) })
            compare(errors, [])
        }

        function test_missingService() {
            home()
            var m = missingPage(2)
            tryVerify(function () { return m.rows.count > 0 }, 10000)
            // Both seeded sheets cover section 0 of one student in each class: everyone else misses it.
            compare(h.find(m, "sourceLine").text, "来源:  高一(1)班  高一(2)班")
            var numbers = []
            for (var i = 0; i < m.rows.count; ++i)
                numbers.push(m.rows.get(i).student_number)
            verify(numbers.indexOf("20240102") >= 0, numbers)
            compare(numbers.indexOf("20240101"), -1)
            compare(numbers.indexOf("20240202"), -1)
        }

        // ------------------------------------------------------------ real X server

        // Grabs the item until it shows at least `colours` colours (drawn, not blank).
        function shoot(item, name, colours) {
            var img = null
            var n = 0
            tryVerify(function () {
                img = grabImage(item)
                var seen = {}
                n = 0
                for (var y = 2; y < item.height - 2; y += Math.max(1, Math.floor(item.height / 40)))
                    for (var x = 2; x < item.width - 2; x += Math.max(1, Math.floor(item.width / 40))) {
                        var c = String(img.pixel(x, y))
                        if (!seen[c]) {
                            seen[c] = true
                            n += 1
                        }
                    }
                return n >= colours
            }, 20000, name + ": too few colours")
            if (testArtifacts !== "")
                img.save(testArtifacts + "/" + name)
            return img
        }

        // Through the real review frame's 查看 menu: the AI page, then the missing-sheet dialog.
        function menuClick(name) {
            var button = h.find(host, "menuButton")
            tryVerify(function () { return button.enabled }, 20000, "the frame read no template")
            mouseClick(button)
            tryVerify(function () { return host.menu.visible }, 5000)
            var entry = h.find(host, name)
            verify(entry !== null, name)
            mouseClick(entry)
        }

        function test_screens() {
            home(true)
            tryVerify(function () { return host.hasAI }, 20000)
            menuClick("menuAI")
            tryVerify(function () { return host.pageLoader.item && host.pageLoader.item.objectName === "aiProofread" }, 10000)
            verify(!host.isReviewPage())
            var p = host.pageLoader.item
            waitAnswers(p)
            tryVerify(function () { return p.classNameList.length === 4 }, 5000)
            compare(p.aiQuestionDetail.length, 2)
            // The chosen question's row in its highlight, once drawn.
            var row = h.find(p, "aiQuestion_0")
            var at = row.mapToItem(null, row.width - 5, 5)
            tryVerify(function () { return String(grabImage(h.mainWindow().contentItem).pixel(at.x, at.y)) === "#fbe49d" }, 20000)
            var shot = shoot(h.mainWindow().contentItem, "ai-proofread.png", 4)
            compare(String(shot.pixel(at.x, at.y)), "#fbe49d")
            // The missing-sheet dialog of the same frame, and its list exported.
            webservice.addFault({ method: "GET", path: "/answerimage/full/missing/list", status: 200, body: JSON.stringify({
                class_names: [{ name: "高一(1)班" }, { name: "高一(2)班" }],
                missing_list: [
                    { student_number: "20240102", name: "刘,\"洋\"", class_name: "高一(1)班", missing_secs: [0] },
                    { student_number: "20240201", name: "徐强", class_name: "高一(2)班", missing_secs: [0] } ] }) })
            menuClick("menuUnScan")
            var m = null
            tryVerify(function () { m = TestHooks.findItem("unScanListPage"); return m !== null }, 10000)
            compare(TestHooks.dialogLog[TestHooks.dialogLog.length - 1].title, "未扫描名单")
            // Opened from the AI page: no sheet count of a review list.
            compare(h.find(m, "scanCountLine").text, "本次扫描共扫描0份试卷")
            tryVerify(function () { return m.rows.count === 2 }, 10000)
            // The pages are the labels of the layout the frame read (one sheet, pages 1-2).
            compare(host.tpPageNo, ["1-2"])
            compare([m.rows.get(0).missing_secs, m.rows.get(1).missing_secs], ["1-2", "1-2"])
            shoot(m, "missing-sheets.png", 3)
            var target = (testArtifacts !== "" ? testArtifacts + "/" : h.app.setting.path.tmp) + "missing.csv"
            TestHooks.queueDialogAnswer({ kind: "fileSaveDialog", files: target })
            mouseClick(h.find(m, "downloadLink"))
            tryVerify(function () { return Helper.FileExists(target) }, 10000)
            compare(readText(target), utf8("学号,姓名,班级,未扫描页\n20240102,\"刘,\"\"洋\"\"\",高一(1)班,1至2\n20240201,徐强,高一(2)班,1至2\n"))
        }
    }
}
