import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../common"

// On a 32-bit system (faked by the hooks) both choices stop with the message.
Item {
    width: 100
    height: 100

    ScanHarness { id: h }

    TestCase {
        name: "Scan32Bit"
        when: windowShown

        function cleanup() { h.stop() }

        function test_choices_data() {
            return [ { tag: "试卷扫描", button: "choice_paperScan_button" },
                     { tag: "第三方试卷", button: "choice_thirdParty_button" } ]
        }
        function test_choices(d) {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login("wang", "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            tryVerify(function () { return h.view(1).item !== null })
            var hp = h.view(1).item
            var n = h.dialogCount()
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "错误", button: "Yes" })
            mouseClick(h.find(hp, d.button))
            tryVerify(function () { return h.dialogCount() === n + 1 })
            compare(TestHooks.dialogLog[n].text, "当前32位系统，无法运行64位的人工智能识别程序。")
            compare(hp.stack.depth, 1)
            compare(hp.breadcrumb.model.count, 1)
        }
    }
}
