// The test case base of the image-only run: opens the run page through the sample-paper road
// and gives the steps every case takes (deliver pages, wait for the chain, finish).
import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Feedbridge 1.0

TestCase {
    id: tc
    when: windowShown
    property var run

    function press(root, name) {
        var item = run.harness.find(root, name)
        verify(item !== null, name)
        mouseClick(item)
    }

    // Logs in, walks "扫  描" > "第三方试卷" > "样卷扫描" > "开始" and returns the run page.
    function openRun() {
        var h = run.harness
        h.start()
        tryVerify(function () { return h.ui() !== null }, 10000)
        h.login("wang", "Wang2024")
        tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
        tryVerify(function () { return h.view(1) && h.view(1).item !== null }, 10000)
        var hp = h.view(1).item
        press(hp, "choice_thirdParty_button")
        press(hp, "choice_sampleScan_button")
        var picker = hp.stack.currentItem
        tryVerify(function () { return picker.userId !== "" }, 10000)
        press(picker, "startButton")
        tryVerify(function () { var c = hp.stack.currentItem; return c && c.objectName === "scanImageProcess" }, 10000)
        return hp.stack.currentItem
    }

    function homePage() { return run.harness.view(1).item }

    function deliver(page, n, kind) {
        for (var i = 0; i < n; ++i)
            verify(page.bridge.deliver(run.source(kind || "jpg")) !== "")
    }

    function flags(page) {
        return page.images.map(function (p) { return p.flag })
    }

    // Every pair that can go has gone: the chain is past the last complete pair, nothing in flight.
    function waitChain(page) {
        tryVerify(function () {
            return page.currUpload >= page.scanCount - page.scanCount % 2 &&
                   flags(page).indexOf(1) < 0
        }, 20000, "chain at " + page.currUpload + " flags " + flags(page))
    }

    function answer(title, text, button) {
        var e = { kind: "messageBox", button: button }
        if (title)
            e.title = "^" + title + "$"
        if (text)
            e.text = "^" + text + "$"
        verify(TestHooks.queueDialogAnswer(e))
    }

    // The page has been left: breadcrumb shown again, the picker on top.
    function verifyLeft(page, hp) {
        tryVerify(function () { return hp.stack.depth === 3 }, 5000)
        compare(hp.stack.currentItem.objectName, "intakedeskImage")
        verify(hp.breadcrumb.visible)
    }

    function confirmText(count, u, e) {
        return "本次共扫描试卷" + count + "份，有效上传试卷" + u + "份，异常试卷" + e + "份\n是否保存本次试卷数据？"
    }

    function init() {
        BridgeLog.clear()
        TestHooks.clearDialogAnswers()
        webservice.clearFaults()
    }
    function cleanup() {
        TestHooks.clearDialogAnswers()
        webservice.clearFaults()
        run.harness.stop()
    }
}
