// Automation script of the hooks test: clicks the probe, grabs it and quits with 7. The
// window may not be on screen yet at the first tries.
import QtQuick 2.12
import qv.qmlcomponents 1.0

Timer {
    property int tries: 0
    property bool clicked: false
    interval: 50
    repeat: true
    running: true
    onTriggered: {
        tries += 1
        var probe = TestHooks.findItem("probe")
        if (!probe) {
            stop()
            TestHooks.quit(11)
            return
        }
        if (!clicked) {
            clicked = TestHooks.click(probe)
            if (!clicked) {
                stop()
                TestHooks.quit(12)
            }
            return
        }
        if (TestHooks.grab(probe, automationShot)) {
            stop()
            TestHooks.quit(7)
        } else if (tries > 400) {
            stop()
            TestHooks.quit(13)
        }
    }
}
