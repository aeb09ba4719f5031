// Automation of the real launcher for one recognition scan: log in as wang, "扫  描",
// "试卷扫描", "开始"; wait for every sheet's row and the completion page. Each step reports one
// "STEP" line; the test program checks them, the pictures and the web service's records.
import QtQuick 2.12
import qv.qmlcomponents 1.0

Timer {
    id: run
    // Replaced by the test program.
    property string shotDir: "@SHOT_DIR@"
    property int sheets: @SHEETS@
    property int step: 0
    property int ticks: 0
    interval: 100
    repeat: true
    running: true

    function item(name) { return TestHooks.findItem(name) }
    function report(text) { console.log("STEP " + step + " " + text) }
    function next() { step += 1; ticks = 0 }
    function shot(target, name) {
        if (!TestHooks.grab(target, shotDir + "/" + name)) {
            report("grab failed " + name)
            TestHooks.quit(20 + step)
            return false
        }
        return true
    }

    onTriggered: {
        ticks += 1
        // The scan step waits for the whole batch; the others up to 60 s.
        if (ticks > (step === 4 ? 3000 : 600)) {
            report("timed out")
            stop()
            TestHooks.quit(40 + step)
            return
        }
        var w, p, e
        switch (step) {
        case 0:
            w = item("loginWindow")
            if (!w || !w.visible)
                return
            w.username = "wang"
            w.password = "Wang2024"
            w.login()
            next()
            break
        case 1:
            p = item("mainWindowPanel")
            if (!p || !p.modulesReady || !p.visible)
                return
            TestHooks.click(item("navItem_1"))
            next()
            break
        case 2:
            e = item("choice_paperScan_button")
            if (!e || !e.visible || ticks < 5)
                return
            TestHooks.click(e)
            next()
            break
        case 3:
            e = item("intakedeskRecognition")
            if (!e || e.userSelectText === "" || ticks < 5)
                return
            report("picker " + e.userSelectText)
            TestHooks.click(item("startButton"))
            next()
            break
        case 4:
            e = item("intakedeskProcess")
            if (!e || e.rows.count < sheets || e.completedScan < 0)
                return
            var rows = []
            for (var i = 0; i < e.rows.count; ++i) {
                var r = e.rows.get(i)
                rows.push(r.order + ":" + r.code + ":" + (r.normal ? "ok" : "bad") + ":" + r.name)
            }
            report("rows " + rows.join(","))
            report("counts " + e.recognitionCount + " " + e.errorCount)
            if (!shot(item("mainWindow"), "scan-run.png"))
                return
            next()
            break
        case 5:
            e = item("scanComplete")
            if (!e || !e.visible || ticks < 5)
                return
            report("complete " + e.successNum)
            if (!shot(item("mainWindow"), "scan-complete.png"))
                return
            stop()
            TestHooks.quit(0)
            break
        }
    }
}
