// Header, navigation column and page area. The module pages present are found by loading one
// small probe per module; each gets a view that loads its page the first time it is shown.
// A module page takes from the panel what it declares of: `dialog` (the dialog service),
// `topMask` (the busy mask), `topFullScreen` (a cover over the whole panel) and the signal
// `scanCompleteJump(type)`, which asks for another module.
import QtQuick 2.12
import qv.cadrel.shared 1.0
import qv.cadrel.Controls 1.0
import qv.qmlcomponents 1.0
import qv.cadrel.Theme 1.0
import qv.cadrel.App 1.0

Rectangle {
    id: mainPanel
    objectName: "mainWindowPanel"
    color: Theme.pageBackground
    radius: 3

    // position = module id; titles hold two blanks between their characters.
    readonly property var moduleTable: [
        { title: "制  作", view: "MakePaper" },
        { title: "扫  描", view: "Intakedesk" },
        { title: "阅  卷", view: "Sheetlens" },
        { title: "打  印", view: "Pressline" }
    ]
    property var views: []
    // Given by the main window: the dialog service of the module pages.
    property DialogsLoader dialog: null
    property alias navigation: nav
    property alias pageArea: pages
    property alias userMenuOpen: header.userMenuOpen
    // True once every probe has been tried.
    property bool modulesReady: false
    property int probeIndex: -1
    property var groups: []
    property var currentGroup: null

    readonly property var oem: App.oem_cfg
    readonly property var details: App.user_info && App.user_info.details ? App.user_info.details : ({})

    // The login part of the context, which owns the school switch and the log-off.
    function loginPart() {
        for (var i = 0; i < App.live.data.length; ++i) {
            var o = App.live.data[i]
            if (o && typeof o.switchSchool === "function" && typeof o.logOut === "function")
                return o
        }
        return null
    }

    // Every module page that holds unsent work posts it, one after the other; then done().
    function flushBeforeQuit(done) {
        var pending = views.map(function (v) { return v.item }).filter(function (p) {
            return p && typeof p.flushBeforeQuit === "function"
        })
        var next = function () {
            if (pending.length === 0) {
                done()
                return
            }
            pending.shift().flushBeforeQuit(next)
        }
        next()
    }

    // The question closing the main window asks: a page's own (a scan that would stop, a batch
    // not saved), else "".
    function quitQuestion() {
        for (var i = 0; i < views.length; ++i) {
            var p = views[i].item
            var q = p && typeof p.quitQuestion === "function" ? p.quitQuestion() : ""
            if (q !== "")
                return q
        }
        return ""
    }

    function startProbes() {
        groups = [{ itemId: 1001, icon: "\ue8b7", title: "我的试卷", collapsed: false }]
        currentGroup = null
        nextProbe()
    }

    // Each probe is its own component: a module whose import failed before may fail at once,
    // without any status change to wait for.
    function nextProbe() {
        probeIndex += 1
        if (probeIndex >= moduleTable.length) {
            finishProbes()
            return
        }
        var c = Qt.createComponent(Qt.resolvedUrl("modules/" + moduleTable[probeIndex].view + "_test.qml"),
                                   Component.Asynchronous)
        var done = false
        var settle = function () {
            if (done || c.status === Component.Loading)
                return
            done = true
            probeDone(c)
        }
        if (c.status === Component.Loading)
            c.statusChanged.connect(settle)
        else
            settle()
    }

    function probeDone(c) {
        var ok = false
        if (c.status === Component.Ready) {
            var o = c.createObject(mainPanel)
            ok = o !== null && o.version === "1.0"
            if (o)
                o.destroy()
        }
        if (ok)
            probeLoaded()
        Qt.callLater(nextProbe)
    }

    function probeLoaded() {
        var g = groups[0]
        if (g.subItems === undefined) {
            if (currentGroup)
                nav.model.append(currentGroup)
            currentGroup = g
            g.subItems = []
        }
        var m = moduleTable[probeIndex]
        var v = viewComponent.createObject(pages, {
            title: m.title, vId: probeIndex, src: Qt.resolvedUrl("modules/" + m.view + ".qml")
        })
        v.scanCompleteJump.connect(function (type) { mainPanel.jump(type) })
        var list = views.slice()
        list.push(v)
        views = list
        g.subItems.push({ itemId: probeIndex, title: m.title })
    }

    function finishProbes() {
        if (currentGroup)
            nav.model.append(currentGroup)
        currentGroup = null
        modulesReady = true
        if (nav.model.count > 0) {
            var first = nav.model.get(0).subItems
            if (first && first.count > 0)
                nav.curSelId = first.get(0).itemId
        }
    }

    function viewOf(id) {
        for (var i = 0; i < views.length; ++i)
            if (views[i].vId === id)
                return views[i]
        return null
    }

    // The page a view has loaded gets the panel's part of it (see the top of this file).
    function equip(view) {
        var page = view.item
        if (page.dialog !== undefined)
            page.dialog = mainPanel.dialog
        if (page.topMask !== undefined)
            page.topMask = busyMask
        if (page.topFullScreen !== undefined)
            page.topFullScreen = topFullScreen
        if (page.scanCompleteJump !== undefined)
            page.scanCompleteJump.connect(view.scanCompleteJump)
    }

    function reload(v) {
        var s = v.source
        v.source = ""
        v.source = s
    }

    function showView(v) {
        if (v.src !== "") {
            var s = v.src
            v.src = ""
            // A first load is fresh already.
            v.scanFlag = false
            v.source = s
        } else if (v.scanFlag) {
            v.scanFlag = false
            reload(v)
        }
        if (v.status === Loader.Ready && v.item && typeof v.item.updateView === "function")
            v.item.updateView()
    }

    function entryClicked(itemId) {
        var v = viewOf(itemId)
        if (!v)
            return
        var page = v.item
        if (itemId === nav.curSelId) {
            if (page && typeof page.toRefreshCurr === "function")
                page.toRefreshCurr(v)
            else
                reload(v)
        } else if (page && typeof page.toRefresh === "function") {
            page.toRefresh(v)
        }
    }

    // Type 1: the review page, type 2: the paper-making page; marked for reloading and selected.
    function jump(type) {
        var id = type === 1 ? 2 : (type === 2 ? 0 : -1)
        if (type === 2)
            console.log("样卷跳转还未实现")
        var v = viewOf(id)
        if (!v)
            return
        v.scanFlag = true
        if (nav.curSelId === id)
            showView(v)
        else
            nav.curSelId = id
        if (type === 2 && v.item && v.item.isJump !== undefined)
            v.item.isJump = true
    }

    Component {
        id: viewComponent
        Loader {
            id: view
            property string title
            property int vId: -1
            property string src
            property bool scanFlag: false
            readonly property bool shown: nav.curSelId === vId
            signal scanCompleteJump(int type)
            objectName: "view_" + vId
            anchors.fill: parent
            visible: shown
            focus: shown
            onShownChanged: if (shown) mainPanel.showView(view)
            onLoaded: mainPanel.equip(view)
        }
    }

    // Header: branding on the left, the user label and menu on the right.
    MainHeader {
        id: header
        z: 2
        anchors { left: parent.left; right: parent.right; top: parent.top }
        oem: mainPanel.oem
        details: mainPanel.details
        onLeave: {
            var l = mainPanel.loginPart()
            if (!l)
                return
            // Both rebuild the context: what the pages still hold is posted first.
            mainPanel.flushBeforeQuit(function () {
                if (logoff)
                    l.logOut()
                else
                    l.switchSchool(school)
            })
        }
    }

    // Below the header: navigation, its hide/show buttons and the page area.
    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }

        Navigation {
            id: nav
            objectName: "navigation"
            x: 15
            y: 15
            width: 170
            height: parent.height - 15
            iconFamily: App.iconFont.name
            visible: !hidden
            property bool hidden: false
            onClickItem: mainPanel.entryClicked(itemId)
        }

        SideButton {
            objectName: "navHide"
            visible: !nav.hidden
            x: nav.x + nav.width - width
            anchors.verticalCenter: parent.verticalCenter
            picture: "qrc:/Application/images/return.png"
            onClicked: nav.hidden = true
        }
        SideButton {
            objectName: "navShow"
            visible: nav.hidden
            x: 0
            anchors.verticalCenter: parent.verticalCenter
            picture: "qrc:/Application/images/enter.png"
            onClicked: nav.hidden = false
        }

        Item {
            id: pages
            objectName: "pageArea"
            anchors {
                left: nav.hidden ? parent.left : nav.right
                leftMargin: nav.hidden ? 35 : 10
                right: parent.right
                top: parent.top
                bottom: parent.bottom
            }
            Component.onDestruction: {
                for (var i = 0; i < mainPanel.views.length; ++i)
                    mainPanel.views[i].destroy()
            }
        }
    }

    // Everything a page wants to cover the whole panel with, header included.
    Item {
        id: topFullScreen
        objectName: "topFullScreen"
        anchors.fill: parent
        visible: false
        z: 50
    }

    TopMask { id: busyMask; objectName: "topMask"; z: 100 }

    Component.onCompleted: startProbes()
}
