import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../common"
import "../../../../src/desktop/intakedesk/qml/ScanRun.js" as ScanRun

// The scanning module page in the real context, logged in as wang (school 北城第一中学).
Item {
    id: top
    width: 100
    height: 100

    ScanHarness { id: h }
    // The settings editor finds the context's scan settings by this name.
    property var scanConfig: null

    TestCase {
        id: tc
        name: "ScanPages"
        when: windowShown

        function home() {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            compare(h.panel().navigation.curSelId, 1)
            tryVerify(function () { return h.view(1).item !== null })
            return h.view(1).item
        }
        function press(root, name) {
            var item = h.find(root, name)
            verify(item !== null, name)
            mouseClick(item)
        }
        function crumbs(hp) {
            var out = []
            for (var i = 0; i < hp.breadcrumb.model.count; ++i)
                out.push(hp.breadcrumb.model.get(i).title)
            return out
        }
        function picker(hp) {
            var p = hp.stack.currentItem
            tryVerify(function () { return p.userList.length > 0 }, 10000)
            return p
        }

        function init() { TestHooks.clearDialogAnswers(); webservice.clearFaults() }
        function cleanup() { h.stop() }

        function test_roads() {
            var hp = home()
            compare(crumbs(hp), ["扫描"])
            compare(hp.stack.depth, 1)
            press(hp, "choice_paperScan_button")
            compare(crumbs(hp), ["扫描", "试卷扫描"])
            compare(hp.stack.currentItem.objectName, "intakedeskRecognition")
            compare(hp.stack.currentItem.hasRecognition, false)
            hp.breadcrumb.open(0)
            compare(crumbs(hp), ["扫描"])
            compare(hp.stack.depth, 1)
            press(hp, "choice_thirdParty_button")
            compare(hp.stack.currentItem.objectName, "thirdPartyPaper")
            press(hp, "choice_thirdScan_button")
            compare(crumbs(hp), ["扫描", "第三方试卷", "试卷扫描"])
            compare(hp.stack.currentItem.objectName, "intakedeskRecognition")
            compare(hp.stack.currentItem.hasRecognition, true)
            hp.breadcrumb.open(1)
            compare(hp.stack.currentItem.objectName, "thirdPartyPaper")
            press(hp, "choice_sampleScan_button")
            compare(crumbs(hp), ["扫描", "第三方试卷", "样卷扫描"])
            compare(hp.stack.currentItem.objectName, "intakedeskImage")
            compare(hp.stack.currentItem.hasRecognition, false)
        }

        function test_openCrumb_data() {
            return [
                { tag: "first", idx: 0, depth: 1, crumbs: ["扫描"] },
                { tag: "middle", idx: 1, depth: 2, crumbs: ["扫描", "第三方试卷"] },
                { tag: "top", idx: 2, depth: 3, crumbs: ["扫描", "第三方试卷", "试卷扫描"] },
                { tag: "past the top", idx: 3, depth: 3, crumbs: ["扫描", "第三方试卷", "试卷扫描"] },
                { tag: "negative", idx: -1, depth: 3, crumbs: ["扫描", "第三方试卷", "试卷扫描"] }
            ]
        }
        function test_openCrumb(d) {
            var hp = home()
            press(hp, "choice_thirdParty_button")
            press(hp, "choice_thirdScan_button")
            var top3 = hp.stack.currentItem
            hp.breadcrumb.open(d.idx)
            compare(hp.stack.depth, d.depth)
            compare(crumbs(hp), d.crumbs)
            compare(hp.stack.currentItem === top3, d.depth === 3)
        }

        function test_pickerLists() {
            var hp = home()
            var from = webservice.log().length
            press(hp, "choice_thirdParty_button")
            press(hp, "choice_thirdScan_button")
            var p = picker(hp)
            // The logged-in teacher is chosen without the drop-down ever opening.
            compare(p.dropDown, "")
            compare(p.userId, String(h.app.user_info.user_id))
            compare(p.userSelectText, "王芳")
            compare(h.find(p, "teacherFieldText").text, "王芳")
            compare(p.userList.length, 6)
            tryVerify(function () { return p.examList.length === 1 && p.paperModel.count === 2 }, 10000)
            compare(p.examSelect, 0)
            compare(p.examList[0].paper_name, "联盟语文联考")
            compare(p.paperModel.get(0).paper_name, "外来英语试卷")
            var sent = h.requests(from)
            verify(sent.indexOf("GET /users/list/u") >= 0, sent)
            verify(sent.indexOf("GET /unionexam/all/list") >= 0, sent)
            verify(sent.some(function (s) { return s.indexOf("GET /papers/list/thumbnails") === 0 }), sent)
            // The drop-down lists the teachers by group.
            press(p, "teacherField")
            compare(p.dropDown, "teacher")
            var names = []
            for (var i = 0; i < p.userRows.count; ++i)
                names.push(p.userRows.get(i).group + ":" + p.userRows.get(i).name)
            compare(names, ["*:*教务", "A:Anna", "L:李明", "W:王芳", "#:9班主任", "#:Ivy"])
            tryVerify(function () { return h.find(p, "teacherRow_2") !== null })
            press(p, "teacherRow_2")
            compare(p.dropDown, "")
            compare(p.userSelectText, "李明")
            compare(h.find(p, "teacherFieldText").text, "李明")
            // The switch shows the exam instead, and back.
            p.unionOn = true
            compare(h.find(p, "teacherFieldText").text, "联盟语文联考")
            p.unionOn = false
            compare(h.find(p, "teacherFieldText").text, "李明")
        }

        // Each drop-down opens under its own field, 30 px below the field's top, wherever the
        // form stands on the page.
        function test_dropDownsUnderTheirFields() {
            var hp = home()
            press(hp, "choice_thirdParty_button")
            press(hp, "choice_thirdScan_button")
            var p = picker(hp)
            tryVerify(function () { return p.paperModel.count === 2 }, 10000)
            var pairs = [["teacherField", "teacherDropDown", "teacher"], ["paperField", "paperDropDown", "paper"]]
            for (var i = 0; i < pairs.length; ++i) {
                var field = h.find(p, pairs[i][0])
                var box = h.find(p, pairs[i][1])
                press(p, pairs[i][0])
                compare(p.dropDown, pairs[i][2])
                verify(box.visible)
                var f = field.mapToItem(p, 0, 0)
                verify(f.x > 0 && f.y > 0, pairs[i][0] + " laid out")
                compare(box.x, f.x)
                compare(box.y, f.y + 30)
                p.dropDown = ""
            }
        }

        function test_pickerFailures_data() {
            return [
                { tag: "status 500", fault: { status: 500, body: { errmsg: "x" } } },
                { tag: "not JSON", fault: { status: 200, body: "<html>" } },
                { tag: "cut reply", fault: { status: 200, truncate_after: 3 } }
            ]
        }
        function test_pickerFailures(d) {
            var hp = home()
            var paths = ["/users/list/u", "/unionexam/all/list", "/papers/list/thumbnails*"]
            for (var i = 0; i < paths.length; ++i) {
                var f = JSON.parse(JSON.stringify(d.fault))
                f.path = paths[i]
                f.method = "GET"
                verify(webservice.addFault(f) >= 0)
            }
            var from = webservice.log().length
            var dialogs = h.dialogCount()
            press(hp, "choice_thirdParty_button")
            press(hp, "choice_thirdScan_button")
            var p = hp.stack.currentItem
            tryVerify(function () { return h.requests(from).length >= 3 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(p.userList.length, 0)
            compare(p.examList.length, 0)
            compare(p.paperModel.count, 0)
            compare(p.examSelect, -1)
            compare(p.userId, "")
            compare(h.find(p, "teacherFieldText").text, "")
            compare(p.startEnabled, false)
            compare(h.dialogCount(), dialogs)
        }

        // A result row names the paper made elsewhere by the paper's name, not its template's.
        function test_rowName_data() {
            var layout = { name: "模板一" }
            var picked = { uuid: "8800001", name: "高一期中" }
            return [
                { tag: "the picked paper", uuid: "8800001", layout: layout, paper: picked, want: "高一期中" },
                { tag: "another paper", uuid: "8800002", layout: layout, paper: picked, want: "模板一" },
                { tag: "no picked paper", uuid: "8800001", layout: layout, paper: undefined, want: "模板一" },
                { tag: "picked without a name", uuid: "8800001", layout: layout, paper: { uuid: "8800001", name: "" }, want: "模板一" },
                { tag: "no layout", uuid: "8800002", layout: null, paper: picked, want: "" }
            ]
        }
        function test_rowName(d) {
            compare(ScanRun.rowName(d.uuid, d.layout, d.paper), d.want)
        }

        function test_openPayload_data() {
            return [
                { tag: "teacher", road: "paper", union: false, paper: -1 },
                { tag: "union exam", road: "paper", union: true, paper: -1 },
                { tag: "teacher, paper made elsewhere", road: "third", union: false, paper: 1 },
                { tag: "union exam, paper made elsewhere", road: "third", union: true, paper: 0 },
                { tag: "sample paper, union", road: "sample", union: true, paper: -1 }
            ]
        }
        function test_openPayload(d) {
            var hp = home()
            if (d.road === "paper") {
                press(hp, "choice_paperScan_button")
            } else {
                press(hp, "choice_thirdParty_button")
                press(hp, d.road === "third" ? "choice_thirdScan_button" : "choice_sampleScan_button")
            }
            var p = picker(hp)
            tryVerify(function () { return p.examList.length === 1 })
            if (d.road === "third")
                tryVerify(function () { return p.paperModel.count === 2 })
            var spy = createTemporaryObject(spyComponent, tc, { target: p, signalName: "open" })
            p.unionOn = d.union
            if (d.paper >= 0)
                p.choosePaper(d.paper)
            press(p, "startButton")
            compare(spy.count, 1)
            var data = spy.signalArguments[0][0]
            var want = d.union ? { exam: p.examList[0] }
                               : { scanToUser: String(h.app.user_info.user_id), scanToUserName: "王芳" }
            if (d.paper >= 0) {
                want.uuidPapers = [p.paperModel.get(d.paper).uuid + "0"]
                want.paper = { uuid: p.paperModel.get(d.paper).uuid, name: p.paperModel.get(d.paper).paper_name }
                verify(want.paper.name !== "")
            }
            compare(data, want)
            compare(data.scanToUser, d.union ? undefined : String(h.app.user_info.user_id))
            // The run pages come later: the picker stays, with its breadcrumb.
            verify(hp.breadcrumb.visible)
        }

        function test_startEnabled_data() {
            return [
                { tag: "teacher", hasRecognition: false, userId: "7", union: false, paperId: "", enabled: true },
                { tag: "no teacher", hasRecognition: false, userId: "", union: false, paperId: "", enabled: false },
                { tag: "union without teacher", hasRecognition: false, userId: "", union: true, paperId: "", enabled: true },
                { tag: "paper missing", hasRecognition: true, userId: "7", union: false, paperId: "", enabled: false },
                { tag: "paper chosen", hasRecognition: true, userId: "7", union: false, paperId: "p", enabled: true },
                { tag: "union, paper missing", hasRecognition: true, userId: "", union: true, paperId: "", enabled: false }
            ]
        }
        function test_startEnabled(d) {
            var hp = home()
            press(hp, "choice_paperScan_button")
            var p = picker(hp)
            p.hasRecognition = d.hasRecognition
            p.userId = d.userId
            p.unionOn = d.union
            p.paperId = d.paperId
            compare(p.startEnabled, d.enabled)
            compare(h.find(p, "startButton").enabled, d.enabled)
            // A union run opens with the first exam: wait until the list has come from the service.
            if (d.union && d.enabled)
                tryVerify(function() { return p.examList && p.examList.length > 0 }, 10000)
            var spy = createTemporaryObject(spyComponent, tc, { target: p, signalName: "open" })
            press(p, "startButton")
            compare(spy.count, d.enabled ? 1 : 0)
        }

        function test_unionWithoutExam() {
            webservice.addFault({ method: "GET", path: "/unionexam/all/list", status: 200, body: { exam_infos: [] } })
            var hp = home()
            press(hp, "choice_paperScan_button")
            var p = picker(hp)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(p.examSelect, -1)
            p.unionOn = true
            compare(h.find(p, "teacherFieldText").text, "")
            var spy = createTemporaryObject(spyComponent, tc, { target: p, signalName: "open" })
            press(p, "startButton")
            compare(spy.count, 0)
        }

        function test_complete_data() {
            return [
                { tag: "own run from 试卷扫描", road: "paper", self: true, link: true },
                { tag: "another teacher's run", road: "paper", self: false, link: false },
                { tag: "union run", road: "paper", union: true, link: false },
                { tag: "own run, paper made elsewhere", road: "third", self: true, link: false }
            ]
        }
        function test_complete(d) {
            var hp = home()
            if (d.road === "paper") {
                press(hp, "choice_paperScan_button")
            } else {
                press(hp, "choice_thirdParty_button")
                press(hp, "choice_thirdScan_button")
            }
            var user = d.union ? "" : (d.self ? String(h.app.user_info.user_id) : "999")
            hp.breadcrumb.visible = false
            hp.stack.push({ item: hp.completePage, properties: { userId: user, successNum: 3 }, immediate: true })
            var c = hp.stack.currentItem
            compare(c.objectName, "scanComplete")
            compare(c.isSelf, !!d.self && !d.union)
            compare(c.kind, d.road === "paper" ? 1 : 0)
            compare(h.find(c, "completeSummary").text, "您已经成功扫描3份试卷，数据已经保存成功！")
            var link = h.find(c, "linkReview")
            compare(link.parent.visible, d.link)
            tryVerify(function () { return h.find(c, "linkContinue").mapToItem(c, 0, 0).x
                                           >= link.mapToItem(c, 0, 0).x + link.width || !d.link })
            if (d.link)
                compare(link.text, "设置阅卷任务")
            press(c, "linkContinue")
            verify(hp.breadcrumb.visible)
            compare(hp.stack.depth, 2)
            if (d.road === "paper") {
                compare(crumbs(hp), ["扫描", "试卷扫描"])
                compare(hp.stack.currentItem.objectName, "intakedeskRecognition")
            } else {
                compare(crumbs(hp), ["扫描", "第三方试卷"])
                compare(hp.stack.currentItem.objectName, "thirdPartyPaper")
            }
        }

        function test_completeToReview() {
            var hp = home()
            press(hp, "choice_paperScan_button")
            var p = picker(hp)
            hp.breadcrumb.visible = false
            hp.stack.push({ item: hp.completePage, immediate: true,
                            properties: { userId: String(h.app.user_info.user_id), successNum: 1 } })
            var c = hp.stack.currentItem
            // The link row is laid out again once the page knows whose run it was.
            tryVerify(function () { return h.find(c, "linkContinue").mapToItem(c, 0, 0).x
                                           >= h.find(c, "linkReview").mapToItem(c, 0, 0).x + h.find(c, "linkReview").width })
            press(c, "linkReview")
            compare(h.panel().navigation.curSelId, 2)
            verify(h.view(2).item !== null)
            compare(crumbs(hp), ["扫描"])
            compare(hp.stack.depth, 1)
            // Back on the scanning entry: the choice page with its breadcrumb shown again.
            h.panel().navigation.curSelId = 1
            verify(hp.breadcrumb.visible)
        }

        function test_scanPic() {
            var hp = home()
            var dir = h.app.setting.path.tmp
            var files = [dir + "pic_a.png", dir + "pic_b.png"]
            verify(Helper.copyFile(":/intakedesk/images/paperScan.png", files[0]))
            verify(Helper.copyFile(":/intakedesk/images/scan.png", files[1]))
            var c = Qt.createComponent("qrc:/intakedesk/qml/ScanPic.qml")
            compare(c.status, Component.Ready, c.errorString())
            var pic = createTemporaryObject(c, h.mainWindow().contentItem, { files: files })
            compare(pic.width, 500)
            compare(pic.height, 600)
            var a = h.find(pic, "scanPic_0")
            var b = h.find(pic, "scanPic_1")
            compare(String(a.source), Helper.fileUrl(files[0]))
            tryVerify(function () { return a.status === Image.Ready && b.status === Image.Ready }, 10000)
            compare(a.width, 480)
            compare(a.height, 480)
            tryCompare(b, "y", a.height + 10)
        }

        function test_scanSetting() {
            var hp = home()
            var cfg = null
            for (var i = 0; i < h.app.data.length; ++i)
                if (h.app.data[i].objectName === "scanConfig")
                    cfg = h.app.data[i]
            verify(cfg !== null)
            top.scanConfig = cfg
            var c = Qt.createComponent("qrc:/intakedesk/qml/ScanSetting.qml")
            compare(c.status, Component.Ready, c.errorString())
            var s = createTemporaryObject(c, hp)
            var field = h.find(s, "scanSetting_quickMatchTH")
            compare(field.text, "0.8")
            field.text = "0.65"
            field.editingFinished()
            compare(cfg.quickMatchTH, 0.65)
            // Text that is no number leaves the setting alone.
            var mode = h.find(s, "scanSetting_quickMatchMode")
            mode.text = ""
            mode.editingFinished()
            compare(cfg.quickMatchMode, 1)
            cfg.quickMatchTH = 0.8
        }

        function test_toRefreshCurrKeepsRun() {
            var hp = home()
            press(hp, "choice_paperScan_button")
            h.panel().entryClicked(1)
            verify(h.view(1).item === hp)
            compare(hp.stack.depth, 2)
        }

        Component { id: spyComponent; SignalSpy {} }
    }
}
