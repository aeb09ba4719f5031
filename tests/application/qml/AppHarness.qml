// Holds the application context as main.qml does: a Loader `appRoot` that rebuilds the context
// when App asks (`root` is App, which keeps `switchSchoolData`), and helpers to reach the
// context's parts and the web service's request log.
import QtQuick 2.12
import qv.cadrel.application 1.0
import qv.cadrel.App 1.0

Item {
    id: harness
    readonly property QtObject root: App
    readonly property var app: appRoot.item
    property bool started: false

    Component { id: appComponent; Application {} }
    Loader { id: appRoot }
    Connections {
        target: App
        function onReloadRequested() {
            appRoot.source = ""
            appRoot.source = "qrc:///Application/qml/Application.qml"
        }
    }

    function start() { appRoot.sourceComponent = appComponent }
    function stop() {
        App.switchSchoolData = undefined
        appRoot.source = ""
        appRoot.sourceComponent = null
    }

    function child(obj, name) {
        if (!obj)
            return null
        for (var i = 0; i < obj.data.length; ++i)
            if (obj.data[i].objectName === name)
                return obj.data[i]
        return null
    }
    function part(name) { return child(appRoot.item, name) }
    function login() { return part("login") }
    function ui() { return login().ui }

    // Requests the service logged after the first `from` entries, as "METHOD path".
    function requests(from) {
        var log = webservice.log()
        var out = []
        for (var i = from || 0; i < log.length; ++i)
            out.push(log[i].method + " " + log[i].path)
        return out
    }
    function logLength() { return webservice.log().length }
}
