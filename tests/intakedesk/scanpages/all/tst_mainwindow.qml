import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../common"
import qv.cadrel.App 1.0

Item {
    id: top
    width: 100
    height: 100

    ScanHarness { id: h }

    TestCase {
        id: tc
        name: "MainWindowAll"
        when: windowShown

        function loggedIn(user, password) {
            h.start()
            tryVerify(function () { return h.ui() !== null }, 10000)
            h.login(user || "wang", password || "Wang2024")
            tryVerify(function () { return h.panel() !== null && h.panel().modulesReady }, 20000)
            return h.panel()
        }
        function click(name) {
            var item = h.find(h.mainWindow().contentItem, name)
            verify(item !== null, name)
            tryVerify(function () { return item.visible }, 5000, name + " visible")
            mouseClick(item)
            return item
        }

        function init() { TestHooks.clearDialogAnswers(); webservice.clearFaults() }
        function cleanup() {
            h.stop()
            Utility.WriteTextFile("", App.applicationDirPath + "/images/oem.ini")
        }

        function test_moduleTable() {
            var p = loggedIn()
            compare(h.navigationTitles(), ["我的试卷=0:制  作,1:扫  描,2:阅  卷,3:打  印"])
            var g = p.navigation.model.get(0)
            compare(g.itemId, 1001)
            compare(g.icon, "\ue8b7")
            compare(g.collapsed, false)
            compare(p.navigation.curSelId, 0)
            compare(p.views.length, 4)
            tryVerify(function () { return h.view(0).status === Loader.Ready })
            compare(h.view(0).item.isJump, false)
            for (var i = 1; i < 4; ++i) {
                compare(h.view(i).item, null, "view " + i + " not loaded before it is shown")
                compare(h.view(i).visible, false)
            }
            verify(h.view(0).visible)
            compare(h.mainWindow().title, h.app.name)
            compare(h.mainWindow().minimumWidth, 100)
        }

        function test_refreshRules() {
            var p = loggedIn()
            click("navItem_2")
            compare(p.navigation.curSelId, 2)
            var review = h.view(2).item
            verify(review !== null)
            compare(review.updates, 1)
            click("navItem_1")
            var scan = h.view(1).item
            compare(scan.objectName, "scanHomePage")
            // Leaving for another entry and coming back: toRefresh once, then updateView.
            var spy = createTemporaryObject(spyComponent, tc, { target: review, signalName: "toRefresh" })
            click("navItem_2")
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], h.view(2))
            verify(h.view(2).item === review)
            compare(review.updates, 2)
            // A second click on the shown entry reloads the page that has no toRefreshCurr.
            click("navItem_2")
            verify(h.view(2).item !== review)
            compare(spy.count, 1)
            // The scanning page keeps its stack when its entry is clicked while shown.
            click("navItem_1")
            verify(h.view(1).item === scan)
            mouseClick(h.find(scan, "choice_paperScan_button"))
            compare(scan.stack.depth, 2)
            click("navItem_1")
            verify(h.view(1).item === scan)
            compare(scan.stack.depth, 2)
            compare(scan.breadcrumb.model.count, 2)
            // Every return calls updateView of the new review page.
            var again = h.view(2).item
            click("navItem_2")
            click("navItem_0")
            click("navItem_2")
            compare(again.updates, 2)
        }

        function test_jumps() {
            var p = loggedIn()
            click("navItem_2")
            var review = h.view(2).item
            click("navItem_1")
            // Type 1: the review page, reloaded.
            h.view(1).scanCompleteJump(1)
            compare(p.navigation.curSelId, 2)
            verify(h.view(2).item !== null && h.view(2).item !== review)
            compare(h.view(2).scanFlag, false)
            // Type 2: the paper-making page, reloaded and told it came by a jump.
            var make = h.view(0).item
            h.view(1).scanCompleteJump(2)
            compare(p.navigation.curSelId, 0)
            verify(h.view(0).item !== make)
            compare(h.view(0).item.isJump, true)
            // Any other kind does nothing.
            var shown = h.view(0).item
            h.view(1).scanCompleteJump(7)
            compare(p.navigation.curSelId, 0)
            verify(h.view(0).item === shown)
        }

        // A module page gets what it declares of the panel: the main window's dialog service, the
        // busy mask, the cover over the whole panel; its own jump signal reaches the panel.
        function test_pageInputs() {
            var p = loggedIn()
            click("navItem_2")
            var n = h.view(2).item
            compare(n.topMask.objectName, "topMask")
            compare(n.topFullScreen.objectName, "topFullScreen")
            compare(n.topFullScreen.visible, false)
            compare(n.dialog.objectName, "mainDialog")
            verify(n.dialog === h.mainWindow().panel.dialog)
            n.topMask.show("稍候")
            verify(n.topMask.visible)
            n.topMask.hide()
            verify(!n.topMask.visible)
            n.scanCompleteJump(2)
            compare(p.navigation.curSelId, 0)
            compare(h.view(0).item.isJump, true)
        }

        function test_userMenu() {
            var p = loggedIn()
            compare(h.find(p, "userLabel").text, "北城第一中学  王芳的账户")
            click("userLabelArea")
            verify(p.userMenuOpen)
            tryVerify(function () { return h.find(p, "userMenu_logoff") !== null })
            compare(h.find(p, "userMenu_0").e.name, "北城第一中学")
            compare(h.find(p, "userMenu_1").e.name, "东湖实验学校")
            compare(h.find(p, "userMenu_logoff").e.name, "退出登陆")
            compare(h.find(p, "userMenuEntries").count, 3)
            // The other school: the context is built again and the header names it.
            var before = h.app
            click("userMenu_1")
            verify(!p.userMenuOpen)
            tryVerify(function () { return h.app !== before && h.panel() !== null && h.panel().modulesReady }, 20000)
            compare(h.find(h.panel(), "userLabel").text, "东湖实验学校  王芳的账户")
            // Log-off: the login window again, with the remembered name.
            before = h.app
            click("userLabelArea")
            click("userMenu_logoff")
            tryVerify(function () { return h.app !== before && h.ui() !== null && h.ui().visible }, 20000)
            compare(h.ui().username, "wang")
            compare(h.mainWindow(), null)
        }

        // The pointer goes from the label down onto an entry, the way a hand moves it: the menu
        // stays open all the way and the entry lights up; leaving both closes it.
        function test_userMenuStaysUnderThePointer() {
            var p = loggedIn()
            var root = h.mainWindow().contentItem
            var label = h.find(p, "userLabel")
            var at = label.mapToItem(root, label.width - 10, label.height / 2)
            mouseMove(root, at.x, at.y)
            click("userLabelArea")
            verify(p.userMenuOpen)
            var entry = null
            tryVerify(function () { entry = h.find(p, "userMenu_1"); return entry !== null && entry.width > 0 })
            var to = entry.mapToItem(root, entry.width / 2, entry.height / 2)
            var steps = 20
            for (var i = 1; i <= steps; ++i) {
                mouseMove(root, at.x + (to.x - at.x) * i / steps, at.y + (to.y - at.y) * i / steps)
                verify(p.userMenuOpen, "closed at step " + i)
            }
            tryVerify(function () { return Qt.colorEqual(entry.color, "#FFF8C4") })
            verify(p.userMenuOpen)
            // Down the entries and out to the page: closed once the pointer has left both.
            var last = h.find(p, "userMenu_logoff")
            var down = last.mapToItem(root, last.width / 2, last.height / 2)
            mouseMove(root, down.x, down.y)
            verify(p.userMenuOpen)
            for (var k = 1; k <= steps; ++k)
                mouseMove(root, down.x - 300 * k / steps, down.y + 200 * k / steps)
            tryVerify(function () { return !p.userMenuOpen })
        }

        function test_withoutSchool() {
            webservice.addFault({ method: "GET", path: "/user", times: 1, status: 200,
                                  body: { id: "u1", username: "wang", name: "王芳", school: null, all_schools: [] } })
            var p = loggedIn()
            compare(h.find(p, "userLabel").text, "王芳的账户")
            compare(h.find(p, "userMenuEntries").count, 1)
        }

        function test_header_data() {
            return [
                { tag: "branding", ini: "", barImage: false, color: "#fff486", text: "#000000" },
                { tag: "bar picture", ini: "[img]\nbar=bar.png\n[style]\ntop_bar_color=#336699\ntop_text_color=#ffffff\n",
                  barImage: true, color: "#336699", text: "#ffffff" }
            ]
        }
        function test_header(d) {
            var images = App.applicationDirPath + "/images"
            verify(Helper.EnsureDirectoryExists(images))
            verify(Helper.copyFile(":/Application/images/indic.png", images + "/bar.png") || Helper.FileExists(images + "/bar.png"))
            verify(Utility.WriteTextFile(d.ini, images + "/oem.ini"))
            var p = loggedIn()
            var header = h.find(p, "header")
            compare(header.height, 80)
            compare(String(header.color), d.color)
            compare(String(h.find(p, "userLabel").color), d.text)
            var bar = h.find(p, "headerBarImage")
            compare(bar.visible, d.barImage)
            compare(h.find(p, "headerBrand").visible, !d.barImage)
            if (d.barImage) {
                compare(String(bar.source), Helper.fileUrl(images + "/bar.png"))
                tryVerify(function () { return bar.status === Image.Ready })
                compare(bar.height, 80)
            } else {
                compare(h.find(p, "headerAppName").text, h.app.name)
                compare(h.find(p, "headerHomeUrl").text, h.app.homeUrl)
            }
        }

        function test_navigationButtons() {
            var p = loggedIn()
            click("navHide")
            verify(!p.navigation.visible)
            verify(!h.find(p, "navHide").visible)
            click("navShow")
            verify(p.navigation.visible)
        }

        function test_closeAnsweredNo() {
            var p = loggedIn()
            var n = h.dialogCount()
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", text: "确实要退出?", button: "No" })
            h.mainWindow().close()
            tryVerify(function () { return h.dialogCount() === n + 1 })
            var entry = TestHooks.dialogLog[n]
            compare(entry.text, "确实要退出?")
            wait(50)
            verify(h.mainWindow().visible)
            verify(h.panel() === p)
        }

        // Yes: the loaded review page posts what it holds first; the application waits for it.
        function test_closeAnsweredYesFlushesFirst() {
            var p = loggedIn()
            click("navItem_2")
            var review = h.view(2).item
            verify(review !== null)
            var n = h.dialogCount()
            TestHooks.queueDialogAnswer({ kind: "messageBox", title: "提示", text: "确实要退出?", button: "Yes" })
            h.mainWindow().close()
            tryVerify(function () { return h.dialogCount() === n + 1 })
            tryVerify(function () { return review.flushes.length === 1 })
            // Still running while the post is outstanding.
            verify(h.mainWindow().visible)
            verify(h.panel() === p)
        }

        // Log-off and school switch rebuild the context: the review page posts first.
        function test_logOffWaitsForTheReviewPage() {
            var p = loggedIn()
            click("navItem_2")
            var review = h.view(2).item
            verify(review !== null)
            var before = h.app
            click("userLabelArea")
            click("userMenu_logoff")
            compare(review.flushes.length, 1)
            verify(h.app === before)
            review.flushes[0]()
            tryVerify(function () { return h.app !== before && h.ui() !== null && h.ui().visible }, 20000)
        }

        Component { id: spyComponent; SignalSpy {} }
    }
}
