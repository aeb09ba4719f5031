import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../common"

// Without the paper-making module: its id stays free and the scanning entry comes first.
Item {
    width: 100
    height: 100

    ScanHarness { id: h }

    TestCase {
        name: "MainWindowWithoutPaperMaking"
        when: windowShown

        function cleanup() { h.stop() }

        function test_moduleTable() {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            var p = h.panel()
            compare(h.navigationTitles(), ["我的试卷=1:扫  描,2:阅  卷,3:打  印"])
            compare(p.navigation.curSelId, 1)
            compare(h.view(0), null)
            tryVerify(function () { return h.view(1).status === Loader.Ready })
            compare(h.view(1).item.objectName, "scanHomePage")
            compare(h.view(2).item, null)

            // A type 1 jump loads the review page the first time, and afresh the next time.
            h.view(1).scanCompleteJump(1)
            compare(p.navigation.curSelId, 2)
            var first = h.view(2).item
            verify(first !== null)
            compare(first.updates, 1)
            p.navigation.curSelId = 1
            h.view(1).scanCompleteJump(1)
            compare(p.navigation.curSelId, 2)
            verify(h.view(2).item !== first)
            compare(h.view(2).item.updates, 1)

            // A type 2 jump has no page to go to here.
            h.view(1).scanCompleteJump(2)
            compare(p.navigation.curSelId, 2)
        }
    }
}
