// The review module page: a breadcrumb above a page stack whose first page lists the marking
// tasks. Pages on the stack reach `rootCol`, `breadcrumb`, `stack`, `onlyShowView` and the
// signals below by bare name.
import QtQuick 2.12
import QtQuick.Layouts 1.12
import QtQuick.Controls 1.4
import qv.cadrel.Controls 1.0

ColumnLayout {
    id: rootCol
    objectName: "reviewHomePage"
    clip: true
    spacing: 0

    // True opens the review page read-only, without its score-synchronisation button.
    property bool onlyShowView: false
    property alias breadcrumb: breadcrumb
    property alias stack: stack
    // The review frame pushed for one paper (tests put a frame of their own here).
    property url reviewPage: Qt.resolvedUrl("CorrectViewOuter.qml")

    signal toRefresh(var src)
    signal toHomePage()
    signal pushDataCallBack(var idx, var item)

    // Switching to the review module from another one starts afresh while the list shows.
    onToRefresh: {
        if (breadcrumb.model.count !== 1 || !src)
            return
        var s = src.source
        src.source = ""
        src.source = s
    }

    onPushDataCallBack: popTo(idx, item)

    // The review frame on the stack posts its queued corrections; done() afterwards.
    function flushBeforeQuit(done) {
        for (var i = stack.depth - 1; i >= 0; --i) {
            var it = stack.get(i, false)
            if (it && typeof it.flushBeforeQuit === "function") {
                it.flushBeforeQuit(done)
                return
            }
        }
        done()
    }

    function openLevel(idx) {
        var item = stack.get(idx)
        if (!item)
            return
        var cur = stack.currentItem
        if (cur && typeof cur.pushData === "function") {
            cur.pushData(idx, item)
            return
        }
        popTo(idx, item)
    }

    function popTo(idx, item) {
        if (!item)
            return
        if (stack.currentItem !== item)
            stack.pop({ item: item, immediate: true })
        if (breadcrumb.model.count > idx + 1) {
            while (breadcrumb.model.count > idx + 1)
                breadcrumb.model.remove(breadcrumb.model.count - 1)
            if (idx === 0)
                rootCol.toHomePage()
        }
    }

    Breadcrumb {
        id: breadcrumb
        objectName: "reviewBreadcrumb"
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        Layout.leftMargin: 20
        Layout.rightMargin: 10
        st: stack
        model: ListModel { ListElement { title: "阅卷管理" } }
        onOpen: rootCol.openLevel(index)
    }

    StackView {
        id: stack
        objectName: "reviewStack"
        Layout.fillWidth: true
        Layout.fillHeight: true
        delegate: StackViewDelegate {}
        initialItem: ManagerPaper { objectName: "managerPaper" }
    }
}
