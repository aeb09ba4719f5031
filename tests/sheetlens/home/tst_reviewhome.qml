import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../../intakedesk/scanpages/common"
import "../../../src/desktop/sheetlens/qml/HomeRules.js" as HomeRules

// The review module's home page in the real context, logged in as wang (北城第一中学, an
// administrator), against the stand-in web service and its sample papers.
Item {
    id: top
    width: 1280
    height: 800

    ScanHarness { id: h; anchors.fill: parent }
    // Drawn only while a sheet picture is taken from it.
    Rectangle {
        id: sheetSide
        visible: false
        z: 100
        width: 400
        height: 560
        color: "white"
        border.color: "#787878"
        Text { x: 20; y: 530; text: "高一数学周测" }
    }

    TestCase {
        id: tc
        name: "ReviewHome"
        when: windowShown

        property var hp: null
        property var mp: null
        // Papers of the sample by name, kept from the first full list.
        property var known: ({})

        // The review home; with `real` the module's own review frame opens for a paper, else
        // the small stand-in frame that shows what the home page hands over.
        function home(real) {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            // The size the page is laid out for; at the window's first 800 px the link column
            // ends beyond the window's edge.
            h.mainWindow().width = 1280
            h.mainWindow().height = 800
            h.panel().navigation.curSelId = 2
            tryVerify(function () { return h.view(2) && h.view(2).item !== null }, 10000)
            hp = h.view(2).item
            if (!real)
                hp.reviewPage = Qt.resolvedUrl("TestFrame.qml")
            mp = hp.stack.get(0)
            tryVerify(function () { return mp.flag1 && mp.unsetList.count > 0 }, 10000)
            // The unset table takes its place above the list area before a page size is read.
            tryVerify(function () { return mp.listArea.y > 140 }, 5000)
            for (var i = 0; i < mp.unsetList.count; ++i) {
                var r = mp.unsetList.get(i)
                known[r.paper_name] = { paper_uuid: r.paper_uuid, score_rule_uuid: r.score_rule_uuid }
            }
            return hp
        }
        function logFrom() { return webservice.log().length }
        function paths(from, prefix) {
            var log = webservice.log()
            var out = []
            for (var i = from; i < log.length; ++i)
                if (!prefix || log[i].path.indexOf(prefix) === 0)
                    out.push(log[i].method + " " + log[i].path)
            return out
        }
        function crumbs() {
            var out = []
            for (var i = 0; i < hp.breadcrumb.model.count; ++i)
                out.push(hp.breadcrumb.model.get(i).title)
            return out
        }
        function rows(model, key) {
            var out = []
            for (var i = 0; i < model.count; ++i)
                out.push(model.get(i)[key])
            return out
        }
        // Delegates come with the next polish of their list: the item is waited for.
        function item(name) {
            var it = null
            tryVerify(function () { it = h.find(hp, name); return it !== null }, 5000, name)
            return it
        }
        // A click by mouse where the item lies inside its window, else by its own signal.
        function press(name) {
            var it = item(name)
            var p = it.mapToItem(null, it.width / 2, it.height / 2)
            var w = h.mainWindow()
            if (p.x >= 0 && p.y >= 0 && p.x < w.width && p.y < w.height)
                mouseClick(it)
            else
                it.clicked()
        }
        function dialogsFrom(n) {
            var out = []
            var log = TestHooks.dialogLog
            for (var i = n; i < log.length; ++i)
                out.push(log[i].kind + ":" + log[i].text)
            return out
        }
        function waitSync() { tryVerify(function () { return mp.flag1 }, 10000) }
        function syncReply(papers, length) {
            webservice.addFault({ method: "GET", path: "/scoreinfos/papers/list/v2", status: 200,
                                  body: JSON.stringify({ length: length, papers: papers }) })
        }
        function paperUuid(name) {
            return known[name] ? known[name].paper_uuid : ""
        }
        function unsetIndex(name) {
            for (var i = 0; i < mp.unsetList.count; ++i)
                if (mp.unsetList.get(i).paper_name === name)
                    return i
            return -1
        }
        function sendRule(paperName, mode) {
            var row = known[paperName]
            var status = 0
            h.app.httpRequest("post", "/scorerules/v2/" + row.score_rule_uuid, h.app.makeAuthHeader(),
                              { json: { mode: mode, paper_uuid: row.paper_uuid } }).connect("finished", function (r) {
                status = r.status
                return true
            })
            tryVerify(function () { return status !== 0 }, 10000)
            compare(status, 204)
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
            mp = null
        }

        // ------------------------------------------------------------ pure rules

        function test_rules_perPage_data() {
            return [
                { tag: "60 px", h: 60, n: 1 }, { tag: "79 px", h: 79, n: 1 }, { tag: "0", h: 0, n: 1 },
                { tag: "negative", h: -40, n: 1 }, { tag: "80 px", h: 80, n: 1 }, { tag: "120 px", h: 120, n: 2 },
                { tag: "439 px", h: 439, n: 9 }, { tag: "NaN", h: NaN, n: 1 }
            ]
        }
        function test_rules_perPage(d) {
            compare(HomeRules.perPage(d.h), d.n)
        }

        // The review home's tables: proportions while there is room, then the columns that
        // elide give way to the ones whose content must stay whole.
        function test_rules_columnWidths_data() {
            var cols = [{ share: 0.25, min: 150, fill: true }, { share: 0.4, min: 60, fill: true },
                        { share: 0.1, min: 140 }, { share: 0.2, min: 190 }]
            return [
                { tag: "wide: the shares", total: 2000, cols: cols, want: [500, 800, 200, 400] },
                { tag: "narrow: mins kept, fills share the rest", total: 800, cols: cols,
                  want: [165, 264, 140, 190] },
                { tag: "narrower: a fill at its min", total: 600, cols: cols, want: [150, 90, 140, 190] },
                { tag: "too narrow: every min", total: 300, cols: cols, want: [150, 60, 140, 190] },
                { tag: "no fill", total: 1000, cols: [{ share: 0.5, min: 0 }, { share: 0.5, min: 700 }],
                  want: [500, 700] },
                { tag: "no min given", total: 100, cols: [{ share: 0.3, fill: true }, { share: 0.7 }], want: [30, 70] }
            ]
        }
        function test_rules_columnWidths(d) {
            compare(HomeRules.columnWidths(d.total, d.cols), d.want)
        }

        function test_rules_suffix_data() {
            return [
                { tag: "typed without one", path: "/tmp/list", want: "/tmp/list.csv" },
                { tag: "typed with it", path: "/tmp/list.csv", want: "/tmp/list.csv" },
                { tag: "another extension kept", path: "/tmp/list.txt", want: "/tmp/list.txt" },
                { tag: "upper case kept", path: "/tmp/LIST.CSV", want: "/tmp/LIST.CSV" },
                { tag: "trailing dot", path: "/tmp/list.", want: "/tmp/list.csv" },
                { tag: "dotted folder", path: "/tmp/a.b/list", want: "/tmp/a.b/list.csv" },
                { tag: "hidden name", path: "/tmp/.list", want: "/tmp/.list.csv" },
                { tag: "folder only", path: "/tmp/", want: "/tmp/" }
            ]
        }
        function test_rules_suffix(d) {
            compare(HomeRules.withSuffix(d.path, ".csv"), d.want)
        }

        function test_rules_keys_data() {
            return [
                { tag: "reply order", text: '{"config_json":{"question_config":{"1":{},"2":{},"4.1":{},"5":{}}}}', keys: ["1", "2", "4.1", "5"] },
                { tag: "integer-like after others", text: '{"config_json":{"question_config":{"3":0,"12.1":0,"1":0}}}', keys: ["3", "12.1", "1"] },
                { tag: "nested and strings", text: '{"a":"}{\\"","config_json":{"x":[{"question_config":1}],"question_config":{"b\\"c":{"mark_by":["}"]},"2":{}}}}', keys: ["b\"c", "2"] },
                { tag: "repeated key, last wins", text: '{"config_json":{"question_config":{"9":0},"question_config":{"7":0,"8":0}}}', keys: ["7", "8"] },
                { tag: "repeated inner key", text: '{"config_json":{"question_config":{"2":0,"1":0,"2":1}}}', keys: ["2", "1"] },
                { tag: "missing", text: '{"config_json":{}}', keys: [] },
                { tag: "not an object", text: '{"config_json":{"question_config":[1,2]}}', keys: [] },
                { tag: "broken text", text: '{"config_json":{"question_config":{"1":', keys: [] }
            ]
        }
        function test_rules_keys(d) {
            compare(HomeRules.keyOrder(d.text, ["config_json", "question_config"]), d.keys)
        }

        function test_rules_ruleRows() {
            var users = [{ id: "a1", name: "王芳" }, { id: 7, name: "李明" }, { id: "b2", name: "Anna" }]
            var text = '{"config_json":{"question_config":{"5":{"mark_by":["a1","7"]},"1":{"mark_by":["b2","b2"]},' +
                       '"4.1":{"mark_by":["zz"]},"2":{"mark_by":[]},"3":{}}}}'
            var cfg = JSON.parse(text).config_json.question_config
            var r = HomeRules.ruleRows(users, cfg, HomeRules.keyOrder(text, ["config_json", "question_config"]))
            compare(r, [{ num: "5", teachers: "王芳,李明" }, { num: "1", teachers: "Anna,Anna" },
                        { num: "4.1", teachers: "" }, { num: "2", teachers: "" }, { num: "3", teachers: "" }])
        }

        function test_rules_rows() {
            var show = function (v) { return "T" + v }
            var reply = { papers: [
                { paper_uuid: "1", paper_name: "a<b>", config_status: 0, create_time: 1, exam_uuid: "" },
                { paper_uuid: "2", paper_name: "b", config_status: 1, create_time: 2 },
                { paper_uuid: "3", paper_name: "c", config_status: "0", create_time: 3 },
                { paper_uuid: "4", paper_name: "d", config_status: 0, create_time: 4, exam_uuid: "e1" }
            ] }
            var last = HomeRules.unsetRows(JSON.parse(JSON.stringify(reply)), 0, show)
            compare(last.map(function (p) { return p.paper_uuid }), ["4", "1"])
            compare(last[0].op_btn, 1)
            compare(last[0].paper_name_ex, "d <font color=\"red\">(联盟)</font>")
            compare(last[1].paper_name_ex, "a&lt;b&gt;")
            compare(last[1].create_time, "T1")
            var first = HomeRules.unsetRows(JSON.parse(JSON.stringify(reply)), 1, show)
            compare(first.map(function (p) { return p.paper_uuid }), ["1", "4"])
            compare(HomeRules.unsetRows({}, 0, show), [])
            compare(HomeRules.unsetLinks(last[0]), ["设置"])
            compare(HomeRules.unsetLinks(last[1]), ["设置", "删除", "详情"])
        }

        // ------------------------------------------------------------ lists against the service

        function test_lists() {
            home()
            // Server order is the order of the sample; flag 0 shows it last to first.
            compare(rows(mp.unsetList, "paper_name"), ["联盟语文联考", "外来物理试卷", "外来英语试卷", "高一数学周测"])
            var union = mp.unsetList.get(0)
            compare(union.op_btn, 1)
            verify(union.paper_name_ex.indexOf("(联盟)") > 0)
            verify(/^\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d$/.test(union.create_time), union.create_time)
            verify(h.find(hp, "unset_设置_0") !== null)
            compare(h.find(hp, "unset_删除_0"), null)
            verify(h.find(hp, "unset_删除_1") !== null && h.find(hp, "unset_详情_1") !== null)
            compare(h.find(hp, "unsetTitle").text, "待设置的阅卷任务(4)")
            // Only the union exam is listed before any rule is set.
            compare(rows(mp.scoreSyncList, "paper_name"), ["联盟语文联考"])
            compare(mp.scoreSyncList.get(0).sync_time, "无")
            compare(HomeRules.syncLinks(mp.scoreSyncList.get(0)), ["分数同步"])
            compare(h.find(hp, "syncTabText").text, "     分数同步  (1)   ")
            // The sort header reverses the unset order.
            var from = logFrom()
            press("unsetSortHeader")
            tryVerify(function () { return mp.unsetList.count === 4 && mp.unsetList.get(0).paper_name === "高一数学周测" }, 10000)
            compare(mp.unsetSort, 1)
            compare(paths(from), ["GET /scorerules/papers/list"])
            // A union exam's links answer with the union message only.
            var n = TestHooks.dialogLog.length
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: "联盟试卷请到网页端操作", button: "Yes" })
            press("sync_分数同步_0")
            tryVerify(function () { return dialogsFrom(n).length === 1 }, 5000)
            compare(dialogsFrom(n), ["messageBox:联盟试卷请到网页端操作"])
            compare(hp.stack.depth, 1)
        }

        function test_query() {
            home()
            // The sort header asks for the other order with the field's text, the search for
            // page 1 with the percent-encoded text, the tab for page 1 without text.
            var from = logFrom()
            press("syncSortHeader")
            waitSync()
            mp.searchField.text = "数学 & 1"
            press("searchButton")
            waitSync()
            mp.searchField.text = "高一"
            press("syncTab")
            waitSync()
            var q = "&score_mode=&start=&end=&page=1&per_page=" + mp.perPage + "&order=asc"
            compare(paths(from, "/scoreinfos"), [
                "GET /scoreinfos/papers/list/v2?search_text=" + q,
                "GET /scoreinfos/papers/list/v2?search_text=%E6%95%B0%E5%AD%A6%20%26%201" + q,
                "GET /scoreinfos/papers/list/v2?search_text=" + q])
            verify(mp.perPage >= 1)
            compare(mp.syncSort, 1)
            compare(mp.searchField.text, "高一")
            // The search finds papers by number as well as by name.
            sendRule("高一数学周测", 0)
            mp.searchField.text = paperUuid("高一数学周测")
            press("searchButton")
            waitSync()
            tryVerify(function () { return mp.scoreSyncList.count === 1 }, 5000)
            compare(mp.scoreSyncList.get(0).paper_name, "高一数学周测")
            // Return in the field searches as the button does.
            var w = h.mainWindow()
            w.requestActivate()
            tryCompare(w, "active", true)
            mp.searchField.text = "高一"
            mp.searchField.forceActiveFocus()
            tryVerify(function () { return mp.searchField.activeFocus }, 5000)
            from = logFrom()
            keyClick(Qt.Key_Return)
            waitSync()
            tryVerify(function () { return paths(from, "/scoreinfos").length === 1 }, 5000)
            compare(paths(from, "/scoreinfos"), ["GET /scoreinfos/papers/list/v2?search_text=%E9%AB%98%E4%B8%80" + q])
        }

        function test_scriptedRows() {
            home()
            syncReply([
                { paper_uuid: "11", paper_name: "在线", score_rule_uuid: "r1", exam_uuid: "", is_admin: 1, score_mode: 1,
                  mark_count: 3, total_count: 4, sync_time: "2026-01-02T03:04:05Z" },
                { paper_uuid: "12", paper_name: "别人", score_rule_uuid: "r2", exam_uuid: "", is_admin: 0, score_mode: 0 },
                { paper_uuid: "13", paper_name: "在线无卷", score_rule_uuid: "r3", exam_uuid: "", is_admin: 1, score_mode: "1",
                  mark_count: 0, total_count: 0, sync_time: "" },
                { paper_uuid: "14", paper_name: "纸读", score_rule_uuid: "r4", exam_uuid: null, is_admin: 1, score_mode: "0",
                  mark_count: 1, total_count: 9 },
                { paper_uuid: "15", paper_name: "其他模式", score_rule_uuid: "r5", exam_uuid: "", is_admin: 1, score_mode: 2 },
                { paper_uuid: "16", paper_name: "联盟", score_rule_uuid: "r6", exam_uuid: "e", is_admin: 1, score_mode: 1,
                  sync_time: "2026-01-02T03:04:05Z" }
            ], 23)
            press("searchButton")
            waitSync()
            compare(rows(mp.scoreSyncList, "paper_uuid"), ["11", "13", "14", "16"])
            compare(rows(mp.scoreSyncList, "mark_progress"), ["75%", "100%", "100%", "100%"])
            compare(mp.scoreSyncList.get(1).sync_time, "无")
            compare(mp.scoreSyncList.get(2).sync_time, "无")
            verify(mp.scoreSyncList.get(0).sync_time !== "无")
            compare(HomeRules.syncLinks(mp.scoreSyncList.get(0)), ["查看设置", "分数同步", "下载报表"])
            compare(HomeRules.syncLinks(mp.scoreSyncList.get(1)), ["查看设置", "分数同步"])
            compare(HomeRules.syncLinks(mp.scoreSyncList.get(2)), ["分数同步"])
            compare(HomeRules.syncLinks(mp.scoreSyncList.get(3)), ["分数同步"])
            verify(mp.scoreSyncList.get(3).paper_name_ex.indexOf("(联盟)") > 0)
            // Hidden rows still count in the tab and the pages.
            compare(mp.syncCount, 23)
            compare(mp.totalPage, Math.ceil(23 / mp.perPage))
            compare(h.find(hp, "syncTabText").text, "     分数同步  (23)   ")
            compare(item("badge_0").children[0].text, "网阅")
            compare(item("badge_2").children[0].text, "纸读")
            // A reply without a list: empty state, page 1 of 1, count 0.
            webservice.clearFaults()
            webservice.addFault({ method: "GET", path: "/scoreinfos/papers/list/v2", status: 500, body: "oops" })
            press("searchButton")
            waitSync()
            compare(mp.scoreSyncList.count, 0)
            compare([mp.globalPage, mp.totalPage, mp.syncCount], [1, 1, 0])
            verify(h.find(hp, "syncEmpty").visible)
        }

        // "(length, page asked)": pager buttons and the jump field as one table.
        function test_pager_data() {
            return [
                { tag: "jump empty", page: 2, action: "jump", text: "", want: 0 },
                { tag: "jump 0", page: 2, action: "jump", text: "0", want: 0 },
                { tag: "jump -1", page: 2, action: "jump", text: "-1", want: 0 },
                { tag: "jump 2.5", page: 2, action: "jump", text: "2.5", want: 0 },
                { tag: "jump abc", page: 2, action: "jump", text: "abc", want: 0 },
                { tag: "jump above", page: 2, action: "jump", text: "4", want: 0 },
                { tag: "jump valid", page: 2, action: "jump", text: "3", want: 3 },
                { tag: "jump blanks", page: 2, action: "jump", text: " 1 ", want: 1 },
                { tag: "previous on the first", page: 1, action: "prevPage", want: 0 },
                { tag: "previous", page: 2, action: "prevPage", want: 1 },
                { tag: "next on the last", page: 3, action: "nextPage", want: 0 },
                { tag: "next", page: 2, action: "nextPage", want: 3 }
            ]
        }
        function test_pager(d) {
            home()
            var papers = [{ paper_uuid: "11", paper_name: "x", is_admin: 1, score_mode: 0 }]
            // Three pages whatever the page size is.
            webservice.addFault({ method: "GET", path: "/scoreinfos/papers/list/v2", status: 200,
                                  body: JSON.stringify({ length: 3 * mp.perPage, papers: papers }) })
            mp.getScoreSyncPapers("", d.page)
            waitSync()
            compare([mp.globalPage, mp.totalPage], [d.page, 3])
            compare(h.find(hp, "pageText").text, d.page + "/3")
            var from = logFrom()
            if (d.action === "jump") {
                mp.jumpField.text = d.text
                press("jumpButton")
            } else {
                press(d.action)
            }
            if (d.want === 0) {
                tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
                compare(paths(from, "/scoreinfos"), [])
                compare(mp.globalPage, d.page)
            } else {
                waitSync()
                var sent = paths(from, "/scoreinfos")
                compare(sent.length, 1)
                verify(sent[0].indexOf("&page=" + d.want + "&") > 0, sent[0])
                compare(mp.globalPage, d.want)
            }
        }

        function test_lateReply() {
            home()
            var held = webservice.addFault({ method: "GET", path: "/scoreinfos/papers/list/v2", times: 1, status: 200, hold: true,
                                             body: JSON.stringify({ length: 1, papers: [{ paper_uuid: "1", paper_name: "旧", is_admin: 1, score_mode: 0 }] }) })
            webservice.addFault({ method: "GET", path: "/scoreinfos/papers/list/v2", status: 200,
                                  body: JSON.stringify({ length: 1, papers: [{ paper_uuid: "2", paper_name: "新", is_admin: 1, score_mode: 0 }] }) })
            var from = webservice.log().length
            mp.getScoreSyncPapers("", 1)
            // The second load starts once the service holds the first request.
            tryVerify(function () { var f = webservice.faults(); return f.length === 2 && f[0].waiting === 1 }, 10000)
            mp.getScoreSyncPapers("", 1)
            waitSync()
            compare(rows(mp.scoreSyncList, "paper_name"), ["新"])
            // The older reply comes after the newer one, and goes.
            var list = "/scoreinfos/papers/list/v2"
            tryVerify(function () { return paths(from, list).length >= 1 }, 10000)
            var answered = paths(from, list).length
            verify(webservice.releaseFault(held))
            tryVerify(function () { return paths(from, list).length === answered + 1 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(rows(mp.scoreSyncList, "paper_name"), ["新"])
        }

        // ------------------------------------------------------------ opening the review frame

        function test_openReview_data() {
            return [
                { tag: "fails twice", fails: 2, opens: true },
                { tag: "fails three times", fails: 3, opens: false }
            ]
        }
        function test_openReview(d) {
            home()
            var i = unsetIndex("外来英语试卷")
            var uuid = mp.unsetList.get(i).paper_uuid
            webservice.addFault({ method: "GET", path: "/aif/scores", times: d.fails, status: 500, body: "{}" })
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: "网络操作异常，请重试", button: "Yes" })
            var n = TestHooks.dialogLog.length
            var from = logFrom()
            press("unset_详情_" + i)
            if (d.opens) {
                tryVerify(function () { return hp.stack.depth === 2 }, 10000)
                var f = hp.stack.currentItem
                compare(f.objectName, "testFrame")
                compare([f.uuidx, f.paperName], [uuid, "外来英语试卷"])
                compare(crumbs(), ["阅卷管理", "详情"])
                compare(hp.onlyShowView, true)
                compare(dialogsFrom(n), [])
            } else {
                tryVerify(function () { return dialogsFrom(n).length === 1 }, 10000)
                compare(dialogsFrom(n), ["messageBox:网络操作异常，请重试"])
                compare(hp.stack.depth, 1)
                compare(crumbs(), ["阅卷管理"])
            }
            compare(paths(from, "/aif"), Array(Math.min(d.fails + 1, 3)).fill("GET /aif/scores?paper_id=" + uuid))
            tryVerify(function () { return !h.find(h.panel(), "topMask").visible }, 5000)
        }

        // The breadcrumb lets the frame post its edit before the lists reload.
        function test_breadcrumbBack() {
            home()
            sendRule("外来英语试卷", 0)
            mp.getScoreSyncPapers("", 1)
            waitSync()
            var j = -1
            for (var k = 0; k < mp.scoreSyncList.count; ++k)
                if (mp.scoreSyncList.get(k).paper_name === "外来英语试卷")
                    j = k
            verify(j >= 0)
            press("sync_分数同步_" + j)
            // The frame in place, its push over, before the breadcrumb is pressed.
            tryVerify(function () { return hp.stack.depth === 2 && !hp.stack.busy }, 10000)
            // Every request of the steps before (the home's loads, the rule, the score count) is
            // answered, and so logged, before the mark: the frame's post is the first one after it.
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "the opening's requests answered")
            compare(crumbs(), ["阅卷管理", "分数同步"])
            compare(hp.onlyShowView, false)
            var f = hp.stack.currentItem
            f.pending = true
            var calls = []
            f.pushDataCalled.connect(function (idx) { calls.push(idx) })
            var from = logFrom()
            press("crumb_0")
            tryVerify(function () { return calls.length === 1 }, 10000, "the frame was asked to post")
            // It leaves once its post is answered.
            tryVerify(function () { return hp.stack.depth === 1 }, 30000)
            compare(calls, [0])
            compare(crumbs(), ["阅卷管理"])
            tryVerify(function () { return paths(from).length >= 3 }, 10000)
            var sent = paths(from)
            compare(sent[0], "GET /users/list/u")
            verify(sent.indexOf("GET /scorerules/papers/list") > 0, sent)
            verify(sent.some(function (s) { return s.indexOf("GET /scoreinfos/papers/list/v2?") === 0 }), sent)
            // A level that does not exist does nothing.
            hp.openLevel(5)
            compare(hp.stack.depth, 1)
        }

        // A score sync shows its time and the report link at once, without reading the list again.
        function test_syncShowsTime() {
            home()
            sendRule("外来英语试卷", 0)
            mp.getScoreSyncPapers("", 1)
            waitSync()
            var j = -1
            for (var k = 0; k < mp.scoreSyncList.count; ++k)
                if (mp.scoreSyncList.get(k).paper_name === "外来英语试卷")
                    j = k
            verify(j >= 0)
            compare(mp.scoreSyncList.get(j).sync_time, "无")
            compare(h.find(hp, "sync_下载报表_" + j), null)
            var from = logFrom()
            press("sync_分数同步_" + j)
            tryVerify(function () { return hp.stack.depth === 2 }, 10000)
            verify(mp.scoreSyncList.get(j).sync_time !== "无")
            tryVerify(function () { return h.find(hp, "sync_下载报表_" + j) !== null }, 5000)
            compare(paths(from, "/scoreinfos"), [])
        }

        // 分数同步 on the review page: the scores are sent, the frame leaves, and the paper's row
        // shows the sync's time with the report link at once, without the row's own 分数同步.
        function test_reviewSyncOffersReport() {
            home(true)
            var name = "高一数学周测"
            var paper = known[name].paper_uuid
            sendRule(name, 0)
            upload(paper, "20240101")
            var row = function () {
                for (var k = 0; k < mp.scoreSyncList.count; ++k)
                    if (mp.scoreSyncList.get(k).paper_uuid === paper)
                        return k
                return -1
            }
            mp.getScoreSyncPapers("", 1)
            waitSync()
            verify(row() >= 0)
            compare(mp.scoreSyncList.get(row()).sync_time, "无")
            compare(h.find(hp, "sync_下载报表_" + row()), null)

            verify(mp.pushReview("分数同步", paper, name, false))
            tryVerify(function () { return hp.stack.depth === 2 && !hp.stack.busy }, 10000)
            var f = hp.stack.currentItem
            tryVerify(function () { return f.status && f.pageLoader.item !== null }, 20000, "the frame read no template")
            var page = f.pageLoader.item
            tryVerify(function () { return !page.controller.sheets.hasBusy && page.controller.sheets.viewInfo !== undefined }, 20000, "the sheet is not shown")
            var from = logFrom()
            mouseClick(h.find(page, "syncButton"))
            tryVerify(function () { return hp.stack.depth === 1 }, 20000)
            compare(paths(from, "/papers/").filter(function (e) { return e.indexOf("POST ") === 0 }),
                    ["POST /papers/" + paper + "/answers"])
            tryVerify(function () { return row() >= 0 && mp.scoreSyncList.get(row()).sync_time !== "无" }, 10000)
            tryVerify(function () { return h.find(hp, "sync_下载报表_" + row()) !== null }, 5000)
            compare(paths(from, "/aif/scores"), [])
        }

        // Quitting: the main panel has the review frame post its queued correction first; a
        // failed post asks again, and No lets the application go without it.
        function test_quitPostsCorrections() {
            home(true)
            var paper = known["高一数学周测"].paper_uuid
            var sheet = upload(paper, "20240101")
            verify(mp.pushReview("分数同步", paper, "高一数学周测", false))
            tryVerify(function () { return hp.stack.depth === 2 && !hp.stack.busy }, 10000)
            var f = hp.stack.currentItem
            compare(f.objectName, "correctViewOuter")
            tryVerify(function () { return f.status && f.pageLoader.item !== null }, 20000, "the frame read no template")
            var page = f.pageLoader.item
            tryVerify(function () { return !page.controller.sheets.hasBusy && page.controller.sheets.viewInfo !== undefined }, 20000, "the sheet is not shown")
            // Pictures scrolled under the top bar stay under it: the bar is drawn whole.
            tryVerify(function () { return page.controller.sheets.pictureModel.count > 0 && page.controller.sheets.pictureModel.get(0).src !== "" }, 20000)
            page.imgScale = 3
            var pictures = h.find(page, "pictureList")
            tryVerify(function () { return pictures.contentHeight > pictures.height * 2 }, 10000)
            pictures.contentY = pictures.contentHeight / 3
            var bar = h.find(page, "topBar")
            wait(0)
            var shot = grabImage(h.mainWindow().contentItem)
            var barColour = Qt.rgba(0x77 / 255, 0x88 / 255, 0x99 / 255, 1)
            // Along the bar's own ground, left of its controls.
            for (var bx = 2; bx < bar.width * 0.4; bx += 23) {
                var at = bar.mapToItem(null, bx, 2)
                compare(String(shot.pixel(at.x, at.y)), String(barColour), "top bar at " + bx)
            }
            page.imgScale = 0

            page.controller.marks.panelCellClicked(0, 0)
            verify(page.controller.queue.hasModifyPaper())
            var from = logFrom()
            var done = 0
            h.panel().flushBeforeQuit(function () { done += 1 })
            tryVerify(function () { return done === 1 }, 15000)
            compare(paths(from, "/answerimage/full/"), ["POST /answerimage/full/" + sheet])
            verify(!page.controller.queue.hasModifyPaper())
            compare(JSON.parse(call("get", "/answerimage/" + sheet + "/full").text).content.infos.answers["1"].answer, "0")

            page.controller.marks.panelCellClicked(0, 2)
            webservice.addFault({ method: "POST", path: "/answerimage/full/" + sheet, status: 500, times: 2 })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提交数据失败,是否重新提交？", button: "Yes" })
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提交数据失败,是否重新提交？", button: "No" })
            from = logFrom()
            h.panel().flushBeforeQuit(function () { done += 1 })
            tryVerify(function () { return done === 2 }, 15000)
            compare(paths(from, "/answerimage/full/"), ["POST /answerimage/full/" + sheet, "POST /answerimage/full/" + sheet])
            verify(page.controller.queue.hasModifyPaper())
        }

        function test_toRefresh() {
            home()
            var v = h.view(2)
            var first = v.item
            mp.openReview(mp.unsetList.get(unsetIndex("外来英语试卷")), "详情", true)
            tryVerify(function () { return hp.stack.depth === 2 }, 10000)
            hp.toRefresh(v)
            compare(v.item, first)
            hp.openLevel(0)
            compare(hp.stack.depth, 1)
            hp.toRefresh(v)
            tryVerify(function () { return v.item !== null && v.item !== first }, 5000)
        }

        // ------------------------------------------------------------ deleting a rule

        function test_deleteRule_data() {
            return [
                { tag: "500", fault: { status: 500, body: "{}" }, removed: false },
                { tag: "200", fault: { status: 200, body: "{}" }, removed: false },
                { tag: "204", fault: null, removed: true }
            ]
        }
        function test_deleteRule(d) {
            home()
            var i = unsetIndex("外来物理试卷")
            verify(i >= 0)
            var before = mp.unsetList.count
            var rule = mp.unsetList.get(i).score_rule_uuid
            if (d.fault)
                webservice.addFault({ method: "DELETE", path: "/scorerules/*", status: d.fault.status, body: d.fault.body })
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: "确定要删除？", button: "Yes" })
            var from = logFrom()
            press("unset_删除_" + i)
            tryVerify(function () { return paths(from, "/scorerules/").length === 1 }, 10000)
            compare(paths(from, "/scorerules/"), ["DELETE /scorerules/" + rule])
            tryVerify(function () { return !h.find(h.panel(), "topMask").visible }, 5000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(unsetIndex("外来物理试卷") < 0, d.removed)
            compare(mp.unsetList.count, before - (d.removed ? 1 : 0))
        }

        // ------------------------------------------------------------ report

        function readBytes(url) {
            var x = new XMLHttpRequest()
            x.open("GET", url, false)
            x.responseType = "arraybuffer"
            x.send()
            return new Uint8Array(x.response)
        }
        function sameBytes(a, b) {
            if (a.length !== b.length)
                return false
            for (var i = 0; i < a.length; ++i)
                if (a[i] !== b[i])
                    return false
            return true
        }

        function reportRow() {
            sendRule("高一数学周测", 0)
            var uuid = paperUuid("高一数学周测")
            var ok = 0
            h.app.httpRequest("get", "/aif/scores?paper_id=" + uuid, h.app.makeAuthHeader()).connect("finished", function (r) {
                ok = r.status
                return true
            })
            tryVerify(function () { return ok !== 0 }, 5000)
            mp.searchField.text = "高一数学周测"
            press("searchButton")
            waitSync()
            compare(mp.scoreSyncList.count, 1)
            verify(mp.scoreSyncList.get(0).sync_time !== "无")
            item("sync_下载报表_0")
            return uuid
        }

        function test_report() {
            home()
            var uuid = reportRow()
            var target = h.app.setting.path.tmp + "chosen.zip"
            verify(Utility.WriteTextFile("an older file that is longer than nothing", target))
            TestHooks.queueDialogAnswer({ kind: "fileSaveDialog", files: target })
            var n = TestHooks.dialogLog.length
            press("sync_下载报表_0")
            tryVerify(function () { return dialogsFrom(n).length === 1 }, 10000)
            compare(dialogsFrom(n), ["fileSaveDialog:"])
            // The service's bytes, fetched again through a signed address of its own.
            var url = ""
            h.app.httpRequest("get", "/statistics/" + uuid + "/extraexcel", h.app.makeAuthHeader()).connect("finished", function (r) {
                url = JSON.parse(r.responseText).signed_url
                return true
            })
            tryVerify(function () { return url !== "" }, 5000)
            var want = readBytes(url)
            verify(want.length > 20)
            compare(want[0], 0x50)
            tryVerify(function () { return sameBytes(readBytes(Helper.fileUrl(target)), want) }, 5000)
            verify(sameBytes(readBytes(Helper.fileUrl(h.app.setting.path.tmp + "report/excel.zip")), want))
            verify(!h.find(h.panel(), "topMask").visible)
        }

        function test_reportFailures_data() {
            return [
                { tag: "extraexcel 500", fault: { path: "/statistics/*", status: 500, body: "{}" }, text: "下载失败", fetches: 0 },
                { tag: "no signed_url", fault: { path: "/statistics/*", status: 200, body: "{}" }, text: "下载失败", fetches: 0 },
                { tag: "ftp address", fault: { path: "/statistics/*", status: 200, body: '{"signed_url":"ftp://127.0.0.1/x"}' }, text: "下载失败", fetches: 0 },
                { tag: "blob 403", fault: { path: "/blobs/*", status: 403, body: "{}" }, text: "下载失败", fetches: 1 },
                { tag: "folder missing", target: "/nonexistent-folder/x.zip", text: "文件保存失败，请重新下载", fetches: 1 }
            ]
        }
        function test_reportFailures(d) {
            home()
            reportRow()
            if (d.fault)
                webservice.addFault({ method: "GET", path: d.fault.path, status: d.fault.status, body: d.fault.body })
            if (d.target)
                TestHooks.queueDialogAnswer({ kind: "fileSaveDialog", files: d.target })
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: d.text, button: "Yes" })
            var n = TestHooks.dialogLog.length
            var from = logFrom()
            press("sync_下载报表_0")
            tryVerify(function () { return dialogsFrom(n).some(function (s) { return s.indexOf("messageBox:") === 0 }) }, 10000)
            compare(dialogsFrom(n).filter(function (s) { return s.indexOf("messageBox:") === 0 }), ["messageBox:" + d.text])
            compare(paths(from, "/blobs/").length, d.fetches)
            verify(!h.find(h.panel(), "topMask").visible)
        }

        // ------------------------------------------------------------ marking-rules dialog

        function openSetting(name) {
            // The fourth row lies below the table's three visible rows: its link by its signal.
            item("unset_设置_" + unsetIndex(name)).clicked()
            var s = null
            tryVerify(function () { s = TestHooks.findItem("settingDialog"); return s !== null }, 10000)
            return s
        }

        function test_settingOnlineOnly() {
            home()
            var uuid = paperUuid("外来英语试卷")
            var folder = h.app.setting.path.model + uuid + "/"
            verify(Helper.EnsureDirectoryExists(folder))
            verify(Utility.WriteTextFile('{"marking_mode": 1, "sections": []}', folder + "JSON.txt"))
            var s = openSetting("外来英语试卷")
            tryVerify(function () { return s.marking_mode === 1 }, 10000)
            compare(s.modeBox.count, 1)
            compare(s.modeBox.currentText, "网上阅卷")
            verify(s.note.visible)
            verify(!s.okButton.visible)
            compare(s.height, 700)
            var from = logFrom()
            mouseClick(s.cancelButton)
            tryVerify(function () { return TestHooks.findItem("settingDialog") === null }, 5000)
            compare(mp.settingUuid, "")
            compare(mp.goWhichPage, 0)
            tryVerify(function () { return paths(from, "/scorerules/papers/list").length === 1 }, 5000)
            compare(hp.stack.depth, 1)
        }

        function test_settingSave() {
            home()
            var row = known["高一数学周测"]
            var s = openSetting("高一数学周测")
            tryVerify(function () { return paths(0, "/users/list/u").length > 0 }, 5000)
            compare(s.marking_mode, 0)
            compare(s.modeBox.currentText, "纸上读卷")
            compare(s.height, 250)
            verify(s.okButton.visible && !s.note.visible)
            // Online marking and back: the dialog window follows, centred for the taller layout.
            var w = s.Window.window
            compare(w.height, 250)
            s.modeBox.currentIndex = 0
            compare(s.height, 700)
            compare([w.height, w.x], [700, Screen.desktopAvailableWidth / 2 - 350])
            // The platform may nudge a window that starts above the screen by its frame.
            fuzzyCompare(w.y, Screen.desktopAvailableHeight / 2 - 350, 4)
            verify(!s.okButton.visible && s.note.visible)
            s.modeBox.currentIndex = 1
            compare(s.height, 250)
            compare(w.height, 250)
            verify(s.okButton.visible && !s.note.visible)
            // A refused save keeps the dialog.
            webservice.addFault({ method: "POST", path: "/scorerules/v2/*", times: 1, status: 200, body: "{}" })
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: "确定提交当前设置吗？提交后设置内容不可修改", button: "Yes" })
            mouseClick(s.okButton)
            tryVerify(function () { return paths(0, "/scorerules/v2/").length === 1 }, 5000)
            tryVerify(function () { return !s.mask.visible }, 5000)
            verify(TestHooks.findItem("settingDialog") !== null)
            // No to the question sends nothing.
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: "确定提交当前设置吗？提交后设置内容不可修改", button: "No" })
            mouseClick(s.okButton)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(paths(0, "/scorerules/v2/").length, 1)
            // Saved: the review frame of the paper opens in synchronisation mode, without /aif/scores.
            var from = logFrom()
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: "确定提交当前设置吗？提交后设置内容不可修改", button: "Yes" })
            mouseClick(s.okButton)
            tryVerify(function () { return hp.stack.depth === 2 }, 10000)
            compare(paths(from, "/scorerules/v2/"), ["POST /scorerules/v2/" + row.score_rule_uuid])
            compare(paths(from, "/aif/"), [])
            compare(crumbs(), ["阅卷管理", "分数同步"])
            compare(hp.onlyShowView, false)
            compare([hp.stack.currentItem.uuidx, hp.stack.currentItem.paperName], [row.paper_uuid, "高一数学周测"])
            compare([mp.settingUuid, mp.goWhichPage], ["", 0])
            // The saved rule as the service holds it.
            var got = null
            h.app.httpRequest("get", "/scorerules/" + row.score_rule_uuid, h.app.makeAuthHeader()).connect("finished", function (r) {
                got = JSON.parse(r.responseText)
                return true
            })
            tryVerify(function () { return got !== null }, 5000)
            compare([got.mode, got.config_status, got.paper_uuid], [0, 1, row.paper_uuid])
            // Back at the lists the paper has left the unset tasks.
            hp.openLevel(0)
            tryVerify(function () { return mp.flag1 && mp.unsetList.count === 3 }, 10000)
            compare(unsetIndex("高一数学周测"), -1)
        }

        // ------------------------------------------------------------ rule view

        function test_ruleView() {
            home()
            sendRule("高一数学周测", 1)
            mp.searchField.text = "高一数学周测"
            press("searchButton")
            waitSync()
            compare(mp.scoreSyncList.count, 1)
            compare(HomeRules.syncLinks(mp.scoreSyncList.get(0)), ["查看设置", "分数同步"])
            var rule = mp.scoreSyncList.get(0).score_rule_uuid
            // A scripted rule: names joined, an id twice, an unknown id, keys in reply order.
            var wang = h.app.user_info.user_id
            var text = '{"config_json":{"question_config":{"5":{"mark_by":["' + wang + '"]},"1":{"mark_by":["' + wang + '","' + wang +
                       '"]},"4.1":{"mark_by":["ffffffffffffffffffffffffffffffff"]},"2":{"mark_by":[]}}}}'
            webservice.addFault({ method: "GET", path: "/scorerules/" + rule, status: 200, body: text })
            var from = logFrom()
            press("sync_查看设置_0")
            var v = null
            tryVerify(function () { v = TestHooks.findItem("viewSetting"); return v !== null }, 10000)
            tryVerify(function () { return v.rules.count === 4 }, 10000)
            var got = []
            for (var i = 0; i < v.rules.count; ++i)
                got.push(v.rules.get(i).num + "=" + v.rules.get(i).teachers)
            compare(got, ["5=王芳", "1=王芳,王芳", "4.1=", "2="])
            compare(paths(from), ["GET /users/list/u", "GET /scorerules/" + rule])
        }

        function test_ruleViewSample() {
            home()
            sendRule("高一数学周测", 1)
            var row = known["高一数学周测"]
            var model = Qt.createQmlObject("import QtQuick 2.12; ListModel {}", top)
            mp.getScoreRule(row.score_rule_uuid, model)
            tryVerify(function () { return model.count === 2 }, 10000)
            compare([model.get(0).num, model.get(0).teachers, model.get(1).num, model.get(1).teachers],
                    ["1", "王芳", "2", "王芳,李明"])
            // A failing user list leaves the table empty.
            webservice.addFault({ method: "GET", path: "/users/list/u", status: 500, body: "{}" })
            var empty = Qt.createQmlObject("import QtQuick 2.12; ListModel {}", top)
            var from = logFrom()
            mp.getScoreRule(row.score_rule_uuid, empty)
            tryVerify(function () { return paths(from, "/users/list/u").length === 1 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(empty.count, 0)
        }

        // ------------------------------------------------------------ real X server

        // A grab of an item that is not one flat colour: at least `colours` distinct pixels
        // on a coarse grid.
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

        function call(method, url, body, header) {
            var out = null
            var hd = header || h.app.makeAuthHeader({ "Content-Type": "application/json" })
            h.app.httpRequest(method, url, hd, body).connect("finished", function (reply) {
                out = { status: reply.status, text: reply.responseText }
                return true
            })
            tryVerify(function () { return out !== null }, 15000, method + " " + url)
            return out
        }
        // One picture of a sheet side: a grey frame on white, as a PNG.
        function sidePicture() {
            verify(Helper.EnsureDirectoryExists(h.app.setting.path.tmp))
            var file = h.app.setting.path.tmp + "side.png"
            sheetSide.visible = true
            waitForItemPolished(sheetSide)
            grabImage(sheetSide).save(file)
            verify(Helper.FileExists(file), file)
            sheetSide.visible = false
            return file
        }
        // A submitted sheet of both sides of the paper's one section, through the upload road
        // the scanning page takes, its record with question 1 (single choice, B ticked).
        function upload(paper, code) {
            var ten = function (a, step) {
                var out = []
                for (var i = 0; i < 10; ++i)
                    out.push(a + (step || 0) * i)
                return out
            }
            var nd = []
            for (var k = 0; k < 8; ++k)
                nd.push({ RecResult: code.charCodeAt(k) - 48, X: ten(210 + 22 * k), Y: ten(20, 14), W: ten(16), H: ten(10) })
            var grid = []
            for (var j = 0; j < 4; ++j)
                grid.push({ GridRange: [0, 20 + 30 * j, 180, 20, 20], Score: 0 })
            var res = { StudentNumber: { IsRec: 1, NumberLength: 8, NoDetail: nd },
                        SubjectResult: [{ SubjectName: "1", SubjectType: 1, JudgeType: 1, ScoreResult: 3,
                                          SubjectRange: [0, 15, 175, 250, 30], GridDetail: grid, RecResult: [1] }],
                        IsAbsenceMarked: 0, PicFormat: 1 }
            var user = h.app.user_info.user_id
            var r = call("post", "/answerimage/full/url", { json: {
                user_id: user, paper_id: paper, student_number: code, PicFormat: 1,
                sections: [{ page: 0, section: 0 }, { page: 1, section: 0 }], answers: [] } })
            compare(r.status, 200, r.text)
            var a = JSON.parse(r.text)
            var put = { "Content-Type": "application/octet-stream" }
            compare(call("put", a.json_url, { json: JSON.stringify(res) }, put).status, 200)
            var picture = sidePicture()
            for (var i = 0; i < a.image_urls.length; ++i)
                compare(call("put", a.image_urls[i].url, { file: picture }, put).status, 200)
            compare(call("post", "/answers/images/process", { json: [{ uuid: paper, image_uuid: a.image_uuid }] }).status, 200)
            compare(call("post", "/answerimage/full/status", { json: {
                user_id: user, paper_id: paper, image_ids: [a.image_uuid] } }).status, 204)
            return a.image_uuid
        }

        function test_screens() {
            home(true)
            compare(h.mainWindow().width, 1280)
            verify(mp.unsetList.count > 0)
            tryVerify(function () { return h.find(hp, "unset_设置_0") !== null }, 5000)
            // The unset table's header is drawn in its yellow.
            var title = h.find(hp, "unsetTitle")
            var at = title.mapToItem(null, 5, 5)
            tryVerify(function () { return String(grabImage(h.mainWindow().contentItem).pixel(at.x, at.y)) === String(Qt.rgba(1, 0.8, 0, 1)) }, 20000)
            var shot = shoot(h.mainWindow().contentItem, "review-home.png", 4)
            compare(String(shot.pixel(at.x, at.y)), String(Qt.rgba(1, 0.8, 0, 1)))
            // A scanned sheet of the paper, so that its review page has one to correct.
            var paper = known["高一数学周测"].paper_uuid
            var sheet = upload(paper, "20240101")
            // The marking-rules dialog, saved: the module's review frame opens on the paper.
            var s = openSetting("高一数学周测")
            tryVerify(function () { return paths(0, "/users/list/u").length > 0 }, 5000)
            shoot(s, "rules-dialog.png", 3)
            TestHooks.queueDialogAnswer({ kind: "messageBox", text: "确定提交当前设置吗？提交后设置内容不可修改", button: "Yes" })
            mouseClick(s.okButton)
            tryVerify(function () { return hp.stack.depth === 2 && !hp.stack.busy }, 10000)
            compare(crumbs(), ["阅卷管理", "分数同步"])
            var f = hp.stack.currentItem
            compare(f.objectName, "correctViewOuter")
            compare([f.uuidx, f.paperName], [paper, "高一数学周测"])
            tryVerify(function () { return f.status && f.pageLoader.item !== null }, 20000, "the frame read no template")
            var page = f.pageLoader.item
            tryVerify(function () { return !page.controller.sheets.hasBusy && page.controller.sheets.viewInfo !== undefined }, 20000, "the sheet is not shown")
            // A correction: answer A instead of B, queued until the page posts it.
            page.controller.marks.panelCellClicked(0, 0)
            verify(page.controller.queue.hasModifyPaper())
            shoot(h.mainWindow().contentItem, "review-paper.png", 4)
            // Back to the lists: the correction goes out first, then the lists reload.
            var from = logFrom()
            mouseClick(item("crumb_0"))
            tryVerify(function () { return hp.stack.depth === 1 && paths(from, "/scorerules/papers/list").length > 0 }, 15000)
            var sent = paths(from)
            var post = sent.indexOf("POST /answerimage/full/" + sheet)
            verify(post >= 0, sent)
            verify(post < sent.indexOf("GET /scorerules/papers/list"), sent)
            var log = webservice.log()
            for (var n = from; n < log.length; ++n)
                if (log[n].method === "POST" && log[n].path === "/answerimage/full/" + sheet)
                    compare(log[n].status, 204)
            compare(crumbs(), ["阅卷管理"])
            // The service holds the corrected answer.
            compare(JSON.parse(call("get", "/answerimage/" + sheet + "/full").text).content.infos.answers["1"].answer, "0")
            tryVerify(function () { return mp.flag1 && mp.unsetList.count === 3 }, 10000)
        }
    }
}
