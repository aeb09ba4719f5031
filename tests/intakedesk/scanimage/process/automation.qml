// Automation of the real launcher on the image-only road: log in as wang, "扫  描", "第三方试卷",
// "样卷扫描", "开始"; wait until the run has every page uploaded, take the screenshot, press
// "完成扫描" (its confirmation is answered by the dialog script) and wait for the completion page.
// Each step reports one "STEP" line on the console.
import QtQuick 2.12
import qv.qmlcomponents 1.0

Timer {
    id: run
    // Replaced by the test program.
    property string shotFile: "@SHOT_FILE@"
    property int step: 0
    property int ticks: 0
    interval: 100
    repeat: true
    running: true

    function item(name) { return TestHooks.findItem(name) }
    function report(text) { console.log("STEP " + step + " " + text) }
    function next() { step += 1; ticks = 0 }
    function fail(code, text) {
        report(text)
        stop()
        TestHooks.quit(code)
    }

    onTriggered: {
        ticks += 1
        // Every step may wait up to 45 s for the windows, the scanner and the web service.
        if (ticks > 450) {
            fail(40 + step, "timed out")
            return
        }
        var e, p
        switch (step) {
        case 0:
            e = item("loginWindow")
            if (!e || !e.visible)
                return
            e.username = "wang"
            e.password = "Wang2024"
            e.login()
            next()
            break
        case 1:
            p = item("mainWindowPanel")
            if (!p || !p.modulesReady || !p.visible || !item("navItem_1"))
                return
            TestHooks.click(item("navItem_1"))
            next()
            break
        case 2:
            e = item("choice_thirdParty_button")
            if (!e || !e.visible || ticks < 3)
                return
            TestHooks.click(e)
            next()
            break
        case 3:
            e = item("choice_sampleScan_button")
            if (!e || !e.visible || ticks < 3)
                return
            TestHooks.click(e)
            next()
            break
        case 4:
            e = item("intakedeskImage")
            if (!e || e.userSelectText === "" || !e.startEnabled || ticks < 3)
                return
            report("picker " + e.userSelectText)
            TestHooks.click(item("startButton"))
            next()
            break
        case 5:
            p = item("scanImageProcess")
            if (!p || p.completedScan !== 1 || p.scanCount < 1)
                return
            var busy = false
            for (var i = 0; i < p.images.length; ++i)
                busy = busy || p.images[i].flag < 2
            if (busy || p.currUpload < p.scanCount)
                return
            for (var n = 1; n <= p.scanCount; ++n) {
                e = item("thumbImage_" + n)
                if (!e || e.status !== Image.Ready)
                    return
            }
            if (ticks < 5)
                return
            report("pages " + p.scanCount + " uploaded " + p.uploadCount)
            if (shotFile !== "" && !TestHooks.grab(item("mainWindow"), shotFile)) {
                fail(20 + step, "grab failed")
                return
            }
            TestHooks.click(item("finishScanButton"))
            next()
            break
        case 6:
            e = item("scanComplete")
            if (!e || !e.visible)
                return
            report("complete " + e.successNum)
            stop()
            TestHooks.quit(0)
            break
        }
    }
}
