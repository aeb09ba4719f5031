// Hosts the review frame as the review home page will: a breadcrumb over a page stack, the
// dialogs and the mask; the frame reaches the application through App.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.shared 1.0
import qv.cadrel.Controls 1.0

Item {
    id: host
    width: 1280
    height: 800
    property var app: null
    property var callbacks: []
    readonly property alias stack: stack
    readonly property alias breadcrumb: breadcrumb
    readonly property alias dialogs: dialog
    property bool onlyShowView: false

    // As the home page: a signal that pops the stack to the item and trims the breadcrumb.
    signal pushDataCallBack(var level, var item)
    onPushDataCallBack: {
        var list = callbacks.slice()
        list.push(level)
        callbacks = list
        if (item)
            stack.pop(item)
        while (breadcrumb.model.count > level + 1)
            breadcrumb.model.remove(breadcrumb.model.count - 1)
    }
    function openPaper(uuid, name) {
        breadcrumb.model.append({ title: name })
        return stack.push("qrc:///sheetlens/qml/CorrectViewOuter.qml",
                          { uuidx: uuid, paperName: name, breadcrumb: breadcrumb, onlyShowView: host.onlyShowView,
                            dialog: dialog, topMask: topMask, pushDataCallBack: host.pushDataCallBack })
    }

    Column {
        anchors.fill: parent
        Breadcrumb {
            id: breadcrumb
            objectName: "breadcrumb"
            st: stack
            height: 30
            Component.onCompleted: model.append({ title: "阅卷" })
            onOpen: {
                var item = stack.get(index)
                if (!item || index >= stack.depth - 1)
                    return
                var top = stack.currentItem
                if (top && typeof top.pushData === "function")
                    top.pushData(index, item)
                else
                    host.pushDataCallBack(index, item)
            }
        }
        StackView {
            id: stack
            width: parent.width
            height: parent.height - 30
            initialItem: Item { objectName: "homeItem" }
        }
    }
    DialogsLoader { id: dialog }
    TopMask { id: topMask; objectName: "topMask" }
}
