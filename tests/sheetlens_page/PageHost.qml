// Hosts the review page as the review frame does: sets its inputs, starts it and hears its
// template; the page reaches the application through App.
import QtQuick 2.12
import qv.cadrel.shared 1.0

Item {
    id: host
    width: 1280
    height: 800
    property var app: null
    property string uuid: "8800001"
    property var readyCalls: []
    readonly property var page: loader.item
    DialogsLoader { id: dialog }
    Loader {
        id: loader
        anchors.fill: parent
        source: "qrc:///sheetlens/qml/CorrectView.qml"
        onLoaded: {
            item.uuid = host.uuid
            item.dialog = dialog
            item.topMask = topMask
            item.controller.start()
        }
    }
    Connections {
        target: loader.item ? loader.item.controller : null
        function onTempletReady(templet, labels) {
            var list = host.readyCalls.slice()
            list.push({ templet: templet, labels: labels })
            host.readyCalls = list
        }
    }
    TopMask { id: topMask; objectName: "topMask" }
}
