// Hosts the review page as the review frame will: `uuid` and `readyTemplet` by bare name, and
// the names of the application context it reaches through its scope.
import QtQuick 2.12
import qv.cadrel.shared 1.0

Item {
    id: host
    width: 1280
    height: 800
    property var app: null
    property string uuid: "8800001"
    property var readyCalls: []
    function readyTemplet(t, labels) {
        var list = readyCalls.slice()
        list.push({ templet: t, labels: labels })
        readyCalls = list
    }
    function httpRequest(method, url, header, body, timeout) {
        return app.httpRequest(method, url, header, body, timeout)
    }
    function jsonParse(text) { return app.jsonParse(text) }
    readonly property var templetManager: app.templetManager
    readonly property var studentsRegister: app.studentsRegister
    readonly property var page: loader.item
    DialogsLoader { id: dialog }
    Loader {
        id: loader
        anchors.fill: parent
        source: "qrc:///sheetlens/qml/CorrectView.qml"
    }
    TopMask { id: topMask; objectName: "topMask" }
}
