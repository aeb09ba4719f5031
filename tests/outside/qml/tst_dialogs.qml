import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Dialogs 1.2
import QtTest 1.12
import qv.qmlcomponents 1.0
import qv.cadrel.shared 1.0
import "../../../src/desktop/outside/shared/Placement.js" as Placement
import "../../../src/desktop/outside/shared/MessageButtons.js" as Buttons

Item {
    id: root
    width: 400
    height: 300

    DialogsLoader { id: dialog }
    TopMask { id: mask }

    // A custom page that records what it saw when initParam ran.
    Component {
        id: page
        Item {
            width: 320
            height: 200
            property string paperName
            property var uuids
            property int initCalls: 0
            property var seenAtInit
            // What the dialog offers, declared as the pages declare it.
            property var callback
            property var dlg
            function initParam() {
                initCalls += 1
                seenAtInit = { paperName: paperName, uuids: uuids,
                               hasCallback: typeof callback === "function",
                               dlgTitle: dlg ? dlg.title : "" }
            }
        }
    }

    TestCase {
        name: "Dialogs"
        when: windowShown

        function init() {
            TestHooks.clearDialogAnswers()
            TestHooks.clearDialogLog()
        }

        function findText(window, name) {
            var todo = [window.contentItem]
            while (todo.length > 0) {
                var it = todo.shift()
                if (it.objectName === name)
                    return it
                for (var i = 0; i < it.children.length; ++i)
                    todo.push(it.children[i])
            }
            return null
        }

        function test_hooksAreOn() {
            verify(TestHooks.enabled)
        }

        function test_scriptedAnswersComeQueuedAndAreLogged_data() {
            return [
                { tag: "by name", button: "Yes", want: StandardButton.Yes },
                { tag: "by value", button: StandardButton.No, want: StandardButton.No },
                { tag: "unknown name", button: "Maybe", want: StandardButton.NoButton }
            ]
        }
        function test_scriptedAnswersComeQueuedAndAreLogged(data) {
            verify(TestHooks.queueDialogAnswer({ text: "^确实要", button: data.button }))
            var got = []
            var w = dialog.messageBox({ title: "提示", text: "确实要退出?", icon: StandardIcon.Question,
                                        buttons: StandardButton.Yes | StandardButton.No },
                                      function (b) { got.push(b) })
            compare(w, null)
            // Not inside the call: the callback comes from the event loop.
            compare(got.length, 0)
            tryCompare(got, "length", 1)
            compare(got[0], data.want)
            wait(50)
            compare(got.length, 1)
            compare(TestHooks.dialogLog.length, 1)
            var e = TestHooks.dialogLog[0]
            compare(e.kind, "messageBox")
            compare(e.title, "提示")
            compare(e.text, "确实要退出?")
            compare(e.answer, data.want)
        }

        function test_onlyMatchingEntriesAnswer() {
            TestHooks.queueDialogAnswer({ text: "删除", button: "Yes" })
            TestHooks.queueDialogAnswer({ title: "^错误$", button: "Ok" })
            var got = []
            dialog.messageBox({ title: "错误", text: "网络异常" }, function (b) { got.push(b) })
            tryCompare(got, "length", 1)
            compare(got[0], StandardButton.Ok)
            // The first entry is still waiting for its dialog.
            dialog.messageBox({ title: "提示", text: "确定删除吗" }, function (b) { got.push(b) })
            tryCompare(got, "length", 2)
            compare(got[1], StandardButton.Yes)
        }

        function test_richTextIsShownLiterally() {
            var got = []
            var w = dialog.messageBox({ title: "t", text: "<b>粗体</b> & <i>x</i>" },
                                      function (b) { got.push(b) })
            verify(w !== null)
            tryCompare(w, "visible", true)
            var t = findText(w, "messageBoxText")
            verify(t !== null)
            compare(t.textFormat, Text.PlainText)
            compare(t.text, "<b>粗体</b> & <i>x</i>")
            compare(TestHooks.dialogLog.length, 1)
            compare(TestHooks.dialogLog[0].answer, null)
            // The only button answers and closes the box.
            var ok = findText(w, "messageBoxButton_Ok")
            verify(ok !== null)
            ok.clicked()
            tryCompare(got, "length", 1)
            compare(got[0], StandardButton.Ok)
            compare(TestHooks.dialogLog[0].answer, StandardButton.Ok)
        }

        function test_customSetsParamsThenInitParamOnce() {
            var results = []
            var w = dialog.custom({ title: "查看设置", itemSource: page,
                                    itemParam: { paperName: "高一数学", uuids: ["1", "2"] } },
                                  function (a, b) { results.push([a, b]) })
            verify(w !== null)
            tryCompare(w, "visible", true)
            compare(w.title, "查看设置")
            var item = w.holder.children[0]
            compare(item.initCalls, 1)
            compare(item.seenAtInit.paperName, "高一数学")
            compare(item.seenAtInit.uuids.length, 2)
            verify(item.seenAtInit.hasCallback)
            compare(item.seenAtInit.dlgTitle, "查看设置")
            compare(w.width, 320)
            // The content ends the dialog through callback; its arguments reach the caller.
            item.initParam.call(item)   // a second explicit call is the page's own business
            compare(item.initCalls, 2)
            var log = TestHooks.dialogLog
            compare(log[log.length - 1].kind, "custom")
            // Closed: no dialog stays open for the next case.
            w.close()
            tryCompare(w, "visible", false)
        }

        function test_centred_data() {
            return [
                { tag: "inside a parent", area: { x: 100, y: 50, width: 800, height: 600 }, w: 200, h: 100, want: { x: 400, y: 300 } },
                { tag: "odd sizes round", area: { x: 0, y: 0, width: 801, height: 601 }, w: 200, h: 100, want: { x: 301, y: 251 } },
                { tag: "larger than the area", area: { x: 10, y: 20, width: 100, height: 80 }, w: 300, h: 200, want: { x: 10, y: 20 } },
                { tag: "no area", area: undefined, w: 300, h: 200, want: { x: 0, y: 0 } }
            ]
        }
        function test_centred(d) {
            compare(Placement.centred(d.area, d.w, d.h), d.want)
        }

        // The library spells the button values out; they must be StandardButton's.
        function test_buttonValuesAreStandard() {
            for (var i = 0; i < Buttons.order.length; ++i)
                compare(Buttons.order[i][0], StandardButton[Buttons.order[i][2]], Buttons.order[i][2])
        }

        function test_buttonRoles_data() {
            var B = StandardButton
            return [
                { tag: "none asked: Ok", buttons: B.NoButton, shown: ["Ok"], ret: B.Ok, esc: B.Ok },
                { tag: "Ok alone", buttons: B.Ok, shown: ["Ok"], ret: B.Ok, esc: B.Ok },
                { tag: "Yes No", buttons: B.No | B.Yes, shown: ["Yes", "No"], ret: B.Yes, esc: B.No },
                { tag: "Ok Cancel", buttons: B.Ok | B.Cancel, shown: ["Ok", "Cancel"], ret: B.Ok, esc: B.Cancel },
                { tag: "Yes No Cancel", buttons: B.Yes | B.No | B.Cancel, shown: ["Yes", "No", "Cancel"],
                  ret: B.Yes, esc: B.Cancel },
                { tag: "Save Discard Cancel", buttons: B.Save | B.Discard | B.Cancel,
                  shown: ["Save", "Cancel", "Discard"], ret: B.Save, esc: B.Cancel },
                { tag: "Retry Cancel", buttons: B.Retry | B.Cancel, shown: ["Retry", "Cancel"], ret: B.Retry, esc: B.Cancel },
                { tag: "Abort Retry Ignore", buttons: B.Abort | B.Retry | B.Ignore, shown: ["Abort", "Retry", "Ignore"],
                  ret: B.Retry, esc: B.Abort },
                { tag: "Close alone", buttons: B.Close, shown: ["Close"], ret: B.Close, esc: B.Close },
                { tag: "Help Reset: nothing", buttons: B.Help | B.Reset, shown: ["Help", "Reset"],
                  ret: B.NoButton, esc: B.NoButton }
            ]
        }
        function test_buttonRoles(d) {
            compare(Buttons.shown(d.buttons).map(function (e) { return e[2] }), d.shown)
            compare(Buttons.defaultButton(d.buttons), d.ret)
            compare(Buttons.escapeButton(d.buttons), d.esc)
        }

        // Keys reach the box that has just opened: Return answers with its default button
        // (or the one Tab moved the focus to), Escape with its cancelling one; a key without
        // an answer leaves the box open.
        function test_keysAnswer_data() {
            var B = StandardButton
            return [
                { tag: "Return: Yes", buttons: B.Yes | B.No, keys: [Qt.Key_Return], want: B.Yes },
                { tag: "Enter: Ok", buttons: B.Ok | B.Cancel, keys: [Qt.Key_Enter], want: B.Ok },
                { tag: "Escape: No", buttons: B.Yes | B.No, keys: [Qt.Key_Escape], want: B.No },
                { tag: "Escape: the only button", buttons: B.Ok, keys: [Qt.Key_Escape], want: B.Ok },
                { tag: "Tab then Return: No", buttons: B.Yes | B.No, keys: [Qt.Key_Tab, Qt.Key_Return], want: B.No },
                { tag: "Return without a default", buttons: B.Help | B.Reset, keys: [Qt.Key_Return], want: undefined }
            ]
        }
        function test_keysAnswer(d) {
            var got = []
            var w = dialog.messageBox({ title: "键", text: "按键回答", buttons: d.buttons }, function (b) { got.push(b) })
            tryCompare(w, "active", true)
            // Press and release apart: a click holds the window it pressed in for the release,
            // and the answering key may have ended (destroyed) that box in between.
            for (var i = 0; i < d.keys.length; ++i) {
                keyPress(d.keys[i])
                keyRelease(d.keys[i])
            }
            if (d.want === undefined) {
                verify(w.visible)
                compare(got.length, 0)
                w.close()
                tryCompare(got, "length", 1)
                compare(got[0], StandardButton.NoButton)
                return
            }
            tryCompare(got, "length", 1)
            compare(got[0], d.want)
            compare(TestHooks.dialogLog[TestHooks.dialogLog.length - 1].answer, d.want)
        }

        function test_placeOver_data() {
            var area = { x: 100, y: 50, width: 800, height: 600 }
            return [
                { tag: "nothing open", area: area, w: 320, h: 150, under: null, want: { x: 340, y: 275 } },
                { tag: "the same size: moved", area: area, w: 320, h: 150,
                  under: { x: 340, y: 275, width: 320, height: 150 }, want: { x: 372, y: 307 } },
                { tag: "a smaller one under: moved", area: area, w: 400, h: 200,
                  under: { x: 350, y: 280, width: 300, height: 140 }, want: { x: 382, y: 312 } },
                { tag: "a larger one under shows around", area: area, w: 320, h: 150,
                  under: { x: 300, y: 250, width: 400, height: 200 }, want: { x: 340, y: 275 } },
                { tag: "one off to the side", area: area, w: 320, h: 150,
                  under: { x: 100, y: 50, width: 320, height: 150 }, want: { x: 340, y: 275 } }
            ]
        }
        function test_placeOver(d) {
            compare(Placement.placeOver(d.area, d.w, d.h, d.under, 32), d.want)
        }

        // A box opened while another of its size is open does not hide it: it stands down and
        // right of it; once the first is answered, the next box is centred again.
        function test_aBoxNeverHidesAnother() {
            var got = []
            var a = dialog.messageBox({ title: "一", text: "同样大小" }, function (b) { got.push(b) })
            tryCompare(a, "visible", true)
            var b = dialog.messageBox({ title: "二", text: "同样大小" }, function (b) { got.push(b) })
            tryCompare(b, "visible", true)
            compare([b.width, b.height], [a.width, a.height])
            compare([b.x, b.y], [a.x + 32, a.y + 32])
            findText(b, "messageBoxButton_Ok").clicked()
            findText(a, "messageBoxButton_Ok").clicked()
            tryCompare(got, "length", 2)
            var c = dialog.messageBox({ title: "三", text: "同样大小" }, function () {})
            tryCompare(c, "visible", true)
            var parentWin = root.Window.window
            compare([c.x, c.y], [Placement.centred({ x: parentWin.x, y: parentWin.y, width: parentWin.width,
                                                     height: parentWin.height }, c.width, c.height).x,
                                 Placement.centred({ x: parentWin.x, y: parentWin.y, width: parentWin.width,
                                                     height: parentWin.height }, c.width, c.height).y])
            findText(c, "messageBoxButton_Ok").clicked()
        }

        // Boxes and custom dialogs stand centred on the window they belong to.
        function test_dialogsOpenCentred() {
            var parentWin = root.Window.window
            verify(parentWin !== null)
            var w = dialog.messageBox({ title: "t", text: "居中" }, function () {})
            tryCompare(w, "visible", true)
            compare(w.transientParent, parentWin)
            var want = Placement.centred({ x: parentWin.x, y: parentWin.y, width: parentWin.width, height: parentWin.height },
                                         w.width, w.height)
            compare(w.x, want.x)
            compare(w.y, want.y)
            findText(w, "messageBoxButton_Ok").clicked()
            var c = dialog.custom({ title: "c", itemSource: page }, function () {})
            tryCompare(c, "visible", true)
            want = Placement.centred({ x: parentWin.x, y: parentWin.y, width: parentWin.width, height: parentWin.height },
                                     c.width, c.height)
            compare(c.x, want.x)
            compare(c.y, want.y)
            c.close()
        }

        function test_customCallbackEndsTheDialog() {
            var results = []
            var w = dialog.custom({ title: "设置", itemSource: Qt.resolvedUrl("CustomPage.qml"),
                                    itemParam: { score_rule_uuid: "abc" } },
                                  function (a, b) { results.push([a, b]) })
            verify(w !== null)
            var item = w.holder.children[0]
            compare(item.rule, "abc")
            item.done()
            compare(results.length, 1)
            compare(results[0][0], "abc")
            compare(results[0][1], 2)
        }

        // The caller resolves a file's address; a relative one would be read against the
        // process's folder, so it opens nothing and the callback never runs.
        function test_customSourceMustBeAbsolute_data() {
            return [
                { tag: "relative", source: "CustomPage.qml", opens: false },
                { tag: "dot relative", source: "./CustomPage.qml", opens: false },
                { tag: "empty", source: "", opens: false },
                { tag: "resolved", source: Qt.resolvedUrl("CustomPage.qml"), opens: true }
            ]
        }
        function test_customSourceMustBeAbsolute(data) {
            var called = []
            if (!data.opens)
                ignoreWarning(new RegExp("^dialog content: "))
            var w = dialog.custom({ title: "相对", itemSource: data.source,
                                    itemParam: { score_rule_uuid: "rel" } }, function () { called.push(1) })
            compare(w !== null, data.opens)
            if (w) {
                compare(w.holder.children[0].rule, "rel")
                w.close()
            }
            compare(called.length, 0)
        }

        function test_fileDialogsScripted_data() {
            return [
                { tag: "open one", kind: "fileDialog", multiple: false, files: ["/tmp/a b.png"],
                  want: "file:///tmp/a b.png" },
                { tag: "open many", kind: "fileDialog", multiple: true,
                  files: ["/tmp/1.png", "file:///tmp/2.png"],
                  want: ["file:///tmp/1.png", "file:///tmp/2.png"] },
                { tag: "save", kind: "fileSaveDialog", multiple: false, files: "/tmp/x.csv",
                  want: "file:///tmp/x.csv" },
                { tag: "cancel", kind: "fileSaveDialog", multiple: false, files: false, want: false }
            ]
        }
        function test_fileDialogsScripted(data) {
            TestHooks.queueDialogAnswer({ kind: data.kind, files: data.files })
            var got = []
            dialog[data.kind]({ title: "选择文件", selectMultiple: data.multiple,
                                nameFilters: ["CSV files (*.csv)"] }, function (f) { got.push(f) })
            tryCompare(got, "length", 1)
            if (Array.isArray(data.want)) {
                compare(got[0].length, data.want.length)
                for (var i = 0; i < data.want.length; ++i)
                    compare(String(got[0][i]), data.want[i])
            } else {
                compare(got[0], data.want)
            }
            compare(TestHooks.dialogLog[0].kind, data.kind)
        }

        function test_topMask() {
            verify(!mask.visible)
            mask.show("正在提交...")
            verify(mask.visible)
            compare(mask.text, "正在提交...")
            mask.hide()
            verify(!mask.visible)
        }
    }
}
