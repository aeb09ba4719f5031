// The review module page: a breadcrumb above a page stack whose first page lists the marking
// tasks, which gets this page's part as properties; the review frame gets `dialog`, `topMask` and
// `pushDataCallBack` from it the same way.
import QtQuick 2.12
import QtQuick.Layouts 1.12
import QtQuick.Controls 1.4
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0

ColumnLayout {
    id: rootCol
    objectName: "reviewHomePage"
    clip: true
    spacing: 0

    // True opens the review page read-only, without its score-synchronisation button.
    property bool onlyShowView: false
    property alias breadcrumb: crumb
    property alias stack: stackView
    // Given by the main panel: the dialog service and the busy mask.
    property DialogsLoader dialog: null
    property TopMask topMask: null
    // The review frame pushed for one paper (tests put a frame of their own here).
    property url reviewPage: Qt.resolvedUrl("CorrectViewOuter.qml")

    signal toRefresh(var src)
    signal toHomePage()
    signal pushDataCallBack(var idx, var item)

    // Switching to the review module from another one starts afresh while the list shows.
    onToRefresh: {
        if (crumb.model.count !== 1 || !src)
            return
        var s = src.source
        src.source = ""
        src.source = s
    }

    onPushDataCallBack: popTo(idx, item)

    // The review frame on the stack posts its queued corrections; done() afterwards.
    function flushBeforeQuit(done) {
        for (var i = stackView.depth - 1; i >= 0; --i) {
            var it = stackView.get(i, false)
            if (it && typeof it.flushBeforeQuit === "function") {
                it.flushBeforeQuit(done)
                return
            }
        }
        done()
    }

    function openLevel(idx) {
        var item = stackView.get(idx)
        if (!item)
            return
        var cur = stackView.currentItem
        if (cur && typeof cur.pushData === "function") {
            cur.pushData(idx, item)
            return
        }
        popTo(idx, item)
    }

    function popTo(idx, item) {
        if (!item)
            return
        if (stackView.currentItem !== item)
            stackView.pop({ item: item, immediate: true })
        if (crumb.model.count > idx + 1) {
            while (crumb.model.count > idx + 1)
                crumb.model.remove(crumb.model.count - 1)
            if (idx === 0)
                rootCol.toHomePage()
        }
    }

    Breadcrumb {
        id: crumb
        objectName: "reviewBreadcrumb"
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        Layout.leftMargin: 20
        Layout.rightMargin: 10
        st: stackView
        model: ListModel { ListElement { title: "阅卷管理" } }
        onOpen: rootCol.openLevel(index)
    }

    StackView {
        id: stackView
        objectName: "reviewStack"
        Layout.fillWidth: true
        Layout.fillHeight: true
        delegate: StackViewDelegate {}
        initialItem: ManagerPaper {
            objectName: "managerPaper"
            home: rootCol
            breadcrumb: crumb
            stack: stackView
            dialog: rootCol.dialog
            topMask: rootCol.topMask
        }
    }
}
