// A review frame for the proofreading tests: a Loader that offers its page `uuid`, and the
// frame's `paperName` and `pageLoader`, as the real frame does; it opens the missing-sheet
// dialog with the parameters the frame passes.
import QtQuick 2.12

Item {
    id: frame
    objectName: "proofHost"
    property string uuidx: ""
    property string paperName: ""
    property var tpPageNo: []
    property alias pageLoader: pageLoader

    function openAi() {
        pageLoader.source = "qrc:///sheetlens/qml/synchronization/AIproofread.qml"
    }
    function openMissing(num) {
        var param = { uuid: uuidx, tpPageNo: tpPageNo }
        if (num !== undefined)
            param.num = num
        return dialog.custom({ title: "未扫描名单", itemParam: param,
                               itemSource: "qrc:///sheetlens/qml/synchronization/UnScanListPage.qml" }, function () {})
    }

    Loader {
        id: pageLoader
        objectName: "pageLoader"
        anchors.fill: parent
        property string uuid: frame.uuidx
    }
}
