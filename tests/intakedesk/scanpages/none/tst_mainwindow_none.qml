import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../common"

// No module page installed: an empty navigation and no page.
Item {
    width: 100
    height: 100

    ScanHarness { id: h }

    TestCase {
        name: "MainWindowWithoutModules"
        when: windowShown

        function cleanup() { h.stop() }

        function test_empty() {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            var p = h.panel()
            compare(p.navigation.model.count, 0)
            compare(p.views.length, 0)
            compare(p.navigation.curSelId, -1)
            compare(p.pageArea.children.length, 0)
            verify(h.mainWindow().visible)
            p.jump(1)
            compare(p.navigation.curSelId, -1)
        }
    }
}
