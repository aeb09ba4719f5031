// The review frame of one paper: the 查看 menu and a Loader holding the review page or the AI
// proofreading page. Queued corrections are posted before the frame switches pages or the
// breadcrumb leaves it. The pushing page sets the properties under "from the host page".
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.2
import qv.cadrel.Theme 1.0
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0
import "../../common/JudgeTypes.js" as JT
import qv.cadrel.App 1.0

Item {
    id: outer
    objectName: "correctViewOuter"

    // ---------------------------------------------------------------- from the host page
    property string uuidx
    property string paperName
    // The breadcrumb over the stack this frame is on.
    property Breadcrumb breadcrumb: null
    // True opens the paper for viewing only.
    property bool onlyShowView: false
    // The host's dialogs and busy mask.
    property DialogsLoader dialog: null
    property TopMask topMask: null
    // function (level, item): the host goes back to breadcrumb level `level`, whose page is `item`.
    property var pushDataCallBack: null

    property var tpPageNo: []
    property bool status: false
    property bool hasAI: false
    property alias pageLoader: pageLoader
    property alias menu: menuLayer
    property var pushData: function (level, item) { leave(level, item) }

    readonly property string reviewSource: "qrc:///sheetlens/qml/CorrectView.qml"
    // What the AI proofreading page reaches by bare name.
    readonly property string uuid: uuidx

    function readyTemplet(templet, labels) {
        tpPageNo = labels
        status = true
        var ai = false
        var sections = templet && Array.isArray(templet.sections) ? templet.sections : []
        for (var s = 0; s < sections.length && !ai; ++s) {
            var qs = sections[s] && Array.isArray(sections[s].questions) ? sections[s].questions : []
            for (var q = 0; q < qs.length; ++q)
                if (qs[q] && JT.of(qs[q].judge_type).key === JT.AnswerKey.Written) {
                    ai = true
                    break
                }
        }
        hasAI = ai
    }

    function isReviewPage() { return String(pageLoader.source) === reviewSource }
    function loadedHasQueue() {
        var p = pageLoader.item
        return p && p.controller && p.controller.queue.hasModifyPaper()
    }

    // Posts the loaded page's queue, then done(true) or done(false); at once without a queue.
    function flushThen(done) {
        if (!loadedHasQueue()) {
            done(true)
            return
        }
        var queue = pageLoader.item.controller.queue
        outer.topMask.show("正在提交改动过的数据...")
        var once = function (idx) {
            queue.submitModifyCallBack.disconnect(once)
            outer.topMask.hide()
            done(idx === -1)
        }
        queue.submitModifyCallBack.connect(once)
        queue.submitModifyPaper()
    }

    // A page of the synchronisation folder; a page that cannot be made leaves the frame as it was.
    function usable(url) {
        var c = Qt.createComponent(url)
        var ok = c.status === Component.Ready
        if (!ok)
            console.log("cannot load " + url + ": " + c.errorString())
        c.destroy()
        return ok
    }

    function openAI() {
        if (!hasAI || !isReviewPage())
            return
        flushThen(function (ok) {
            if (!ok) {
                outer.dialog.messageBox({ title: "提交数据失败", text: "" })
                return
            }
            var url = Qt.resolvedUrl("./synchronization/AIproofread.qml")
            if (usable(url))
                pageLoader.source = url
        })
    }

    function openUnScanList() {
        var review = isReviewPage()
        var go = function (ok) {
            if (!ok) {
                outer.dialog.messageBox({ title: "提交数据失败", text: "" })
                return
            }
            var url = Qt.resolvedUrl("./synchronization/UnScanListPage.qml")
            if (!usable(url))
                return
            var num = review && pageLoader.item ? pageLoader.item.controller.sheets.paperListModel.count : 0
            outer.dialog.custom({ title: "未扫描名单", itemParam: { uuid: uuidx, tpPageNo: tpPageNo, num: num },
                            itemSource: url }, function () {})
        }
        if (review)
            flushThen(go)
        else
            go(true)
    }

    function backToReview() {
        if (!isReviewPage())
            pageLoader.source = reviewSource
    }

    // After the review page's successful submission: one breadcrumb level back.
    function leaveOneLevel() {
        // The home page's breadcrumb knows its stack as `st`.
        var view = outer.breadcrumb.st ? outer.breadcrumb.st : outer.StackView.view
        if (view && view.depth >= 2)
            outer.breadcrumb.open(view.depth - 2)
    }

    // Before the application quits: the queue is posted first; a failed post asks whether to
    // try again, and No quits without it.
    function flushBeforeQuit(done) {
        flushThen(function (ok) {
            if (ok) {
                done()
                return
            }
            outer.dialog.messageBox({ title: "提交数据失败,是否重新提交？", text: "",
                                buttons: StandardButton.Yes | StandardButton.No }, function (button) {
                if (button === StandardButton.Yes)
                    outer.flushBeforeQuit(done)
                else
                    done()
            })
        })
    }

    function leave(level, item) {
        if (!loadedHasQueue()) {
            outer.pushDataCallBack(level, item)
            return
        }
        flushThen(function (ok) {
            if (ok) {
                outer.pushDataCallBack(level, item)
                return
            }
            outer.dialog.messageBox({ title: "提交数据失败,是否重新提交？", text: "",
                                buttons: StandardButton.Yes | StandardButton.No }, function (button) {
                if (button === StandardButton.Yes)
                    outer.pushData(level, item)
                else
                    outer.pushDataCallBack(level, item)
            })
        })
    }

    Rectangle {
        id: frame
        anchors { fill: parent; leftMargin: 10; rightMargin: 15; bottomMargin: 20 }
        border.color: Theme.border

        Row {
            id: headerRow
            objectName: "menuHeader"
            x: 10
            height: 35
            spacing: 4
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "查看"
                font.bold: true
                color: outer.status ? Theme.text : Theme.textMuted
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE8AD"
                font.family: App.iconFont ? App.iconFont.name : ""
                font.bold: true
                color: outer.status ? Theme.text : Theme.textMuted
            }
        }
        MouseArea {
            objectName: "menuButton"
            anchors.fill: headerRow
            enabled: outer.status
            onClicked: menuLayer.visible = true
        }

        Loader {
            id: pageLoader
            objectName: "pageLoader"
            anchors { left: parent.left; right: parent.right; top: headerRow.bottom; bottom: parent.bottom; margins: 1 }
            source: outer.reviewSource
            // The review page takes its inputs before it starts.
            onLoaded: {
                if (!outer.isReviewPage())
                    return
                item.uuid = outer.uuidx
                item.dialog = Qt.binding(function () { return outer.dialog })
                item.topMask = Qt.binding(function () { return outer.topMask })
                item.onlyShowView = Qt.binding(function () { return outer.onlyShowView })
                item.controller.start()
            }
        }
        Connections {
            target: pageLoader.item && pageLoader.item.controller ? pageLoader.item.controller : null
            function onTempletReady(templet, labels) { outer.readyTemplet(templet, labels) }
        }
        Connections {
            target: pageLoader.item
            ignoreUnknownSignals: true
            function onLeaveRequested() { outer.leaveOneLevel() }
            function onUnscanListRequested() { outer.openUnScanList() }
        }
    }

    // The drop-down menu over a clear layer that closes it.
    Item {
        id: menuLayer
        objectName: "menuLayer"
        anchors.fill: parent
        visible: false
        z: 100
        MouseArea { anchors.fill: parent; onClicked: menuLayer.visible = false }
        Rectangle {
            x: 10
            y: 35
            width: 131
            height: menuColumn.height + 1
            border.color: Theme.border
            Column {
                id: menuColumn
                x: 1
                Repeater {
                    model: [{ text: "ai识别校对", name: "menuAI" }, { text: "未扫描名单", name: "menuUnScan" },
                            { text: "返回主视图", name: "menuBack" }]
                    delegate: Rectangle {
                        objectName: modelData.name
                        readonly property bool inert: index === 0 && !outer.hasAI
                        width: 130
                        height: 35
                        color: hover.containsMouse && !inert ? Theme.menuHover : Theme.rowBackground
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 10
                            text: modelData.text
                            color: parent.inert ? Theme.textMuted : Theme.text
                        }
                        MouseArea {
                            id: hover
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: parent.inert ? Qt.ArrowCursor : Qt.PointingHandCursor
                            onClicked: {
                                if (parent.inert)
                                    return
                                menuLayer.visible = false
                                if (index === 0) outer.openAI()
                                else if (index === 1) outer.openUnScanList()
                                else outer.backToReview()
                            }
                        }
                    }
                }
            }
        }
    }
}
