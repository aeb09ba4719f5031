// Automation of the real launcher: log in as wang, look at the navigation, open the scanning
// picker, switch school from the user menu, log off. Each step waits for what it needs and
// reports one "STEP" line on the console; the test program checks the lines and the pictures.
import QtQuick 2.12
import qv.qmlcomponents 1.0

Timer {
    id: run
    // Replaced by the test program with its screenshot folder.
    property string shotDir: "@SHOT_DIR@"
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
        // Every step may wait up to 30 s for the windows and the web service.
        if (ticks > 300) {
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
            report("login sent")
            next()
            break
        case 1:
            p = item("mainWindowPanel")
            if (!p || !p.modulesReady || !p.visible)
                return
            var titles = []
            for (var g = 0; g < p.navigation.model.count; ++g) {
                var sub = p.navigation.model.get(g).subItems
                for (var i = 0; i < sub.count; ++i)
                    titles.push(sub.get(i).itemId + ":" + sub.get(i).title)
            }
            report("navigation " + titles.join(","))
            report("label " + item("userLabel").text)
            next()
            break
        case 2:
            // One frame more, so the first page is painted.
            if (ticks < 5)
                return
            if (!shot(item("mainWindow"), "mainwindow.png"))
                return
            TestHooks.click(item("navItem_1"))
            next()
            break
        case 3:
            e = item("choice_paperScan_button")
            if (!e || !e.visible || ticks < 5)
                return
            if (!shot(item("mainWindow"), "scan-choice.png"))
                return
            TestHooks.click(e)
            next()
            break
        case 4:
            e = item("intakedeskRecognition")
            if (!e || e.userSelectText === "" || ticks < 5)
                return
            report("picker " + item("teacherFieldText").text)
            if (!shot(item("mainWindow"), "scan-picker.png"))
                return
            TestHooks.click(item("userLabelArea"))
            next()
            break
        case 5:
            e = item("userMenu_1")
            if (!e || !e.visible)
                return
            report("menu " + e.e.name)
            TestHooks.click(e)
            next()
            break
        case 6:
            e = item("userLabel")
            if (!e || e.text.indexOf("东湖实验学校") !== 0)
                return
            p = item("mainWindowPanel")
            if (!p || !p.modulesReady)
                return
            report("label " + e.text)
            TestHooks.click(item("userLabelArea"))
            next()
            break
        case 7:
            e = item("userMenu_logoff")
            if (!e || !e.visible)
                return
            TestHooks.click(e)
            next()
            break
        case 8:
            w = item("loginWindow")
            if (!w || !w.visible || item("mainWindow"))
                return
            report("login window " + w.username)
            stop()
            TestHooks.quit(0)
            break
        }
    }
}
