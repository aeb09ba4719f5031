// Hosts the review page as the review frame will: `uuid` and `readyTemplet` by bare name; the
// page reaches the application through App.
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
    readonly property var page: loader.item
    DialogsLoader { id: dialog }
    Loader {
        id: loader
        anchors.fill: parent
        source: "qrc:///sheetlens/qml/CorrectView.qml"
    }
    TopMask { id: topMask; objectName: "topMask" }
}
