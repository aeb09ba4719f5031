// Holds the application context as the shell's main.qml does (a Loader `appRoot` that rebuilds
// the context when App asks; `root` is App, which keeps `switchSchoolData`) and reaches its
// parts: login, main window, main panel, views.
import QtQuick 2.12
import qv.cadrel.application 1.0
import qv.cadrel.App 1.0
import qv.qmlcomponents 1.0 as QC

Item {
    id: harness
    readonly property QtObject root: App
    readonly property var app: appRoot.item
    property bool started: false

    Loader {
        id: appRoot
        active: harness.started
        sourceComponent: Application {}
    }
    Connections {
        target: App
        function onReloadRequested() {
            appRoot.source = ""
            appRoot.source = "qrc:///Application/qml/Application.qml"
        }
    }

    function start() { started = true }
    function stop() {
        var w = mainWindow()
        if (w)
            w.visible = false
        App.switchSchoolData = undefined
        started = false
    }

    function loginPart() {
        if (!app)
            return null
        for (var i = 0; i < app.data.length; ++i) {
            var o = app.data[i]
            if (o && typeof o.switchSchool === "function" && typeof o.logOut === "function")
                return o
        }
        return null
    }
    function ui() { var l = loginPart(); return l ? l.ui : null }
    function mainWindow() {
        var u = ui()
        return u && u.mainPanel.item ? u.mainPanel.item : null
    }
    function panel() { var w = mainWindow(); return w ? w.panel : null }

    // Logs in through the login window's own signal, as the button does.
    function login(user, password) {
        var u = ui()
        u.username = user
        u.password = password
        u.login()
    }

    function view(id) { var p = panel(); return p ? p.viewOf(id) : null }
    // The titles of the navigation's entries, per group.
    function navigationTitles() {
        var nav = panel().navigation
        var out = []
        for (var g = 0; g < nav.model.count; ++g) {
            var group = nav.model.get(g)
            var items = []
            for (var i = 0; i < group.subItems.count; ++i)
                items.push(group.subItems.get(i).itemId + ":" + group.subItems.get(i).title)
            out.push(group.title + "=" + items.join(","))
        }
        return out
    }
    function requests(from) {
        var log = webservice.log()
        var out = []
        for (var i = from || 0; i < log.length; ++i)
            out.push(log[i].method + " " + log[i].path)
        return out
    }

    // The first item named `name` below `item`, visual children first.
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        var kids = item.children || []
        for (var i = 0; i < kids.length; ++i) {
            var f = find(kids[i], name)
            if (f)
                return f
        }
        if (item.contentItem && item.contentItem !== item) {
            var c = find(item.contentItem, name)
            if (c)
                return c
        }
        return null
    }
    function dialogCount() { return QC.TestHooks.dialogLog.length }
}
