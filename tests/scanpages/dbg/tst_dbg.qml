import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../common"
Item {
    ScanHarness { id: h }
    TestCase { name: "dbg"; when: windowShown
        function test_a() {
            h.start()
            wait(500); console.log("app", h.app.children.length, h.app.resources.length, h.app.data.length, h.app.user_info); for (var i = 0; h.app && i < h.app.data.length; ++i) console.log(i, h.app.data[i], typeof h.app.data[i].switchSchool)
            h.login("wang", "Wang2024")
            wait(3000)
            console.log(JSON.stringify(h.requests()), h.ui().mainPanel.source, h.ui().mainPanel.status, h.ui().visible)
            console.log(Helper.FileExists(":/Application/qml/ui/MainWindow.qml"))
        }
    }
}
