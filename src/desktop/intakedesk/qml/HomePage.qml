// The scanning module page: a breadcrumb over a stack of pages, from the choice of what to
// scan to the completion page. The pages on the stack get what they use of this page as
// properties: the pickers only say what was chosen, and this page opens what comes next.
import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.2
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0
import qv.qmlcomponents 1.0

Item {
    id: scanHome
    objectName: "scanHomePage"
    property alias breadcrumb: crumb
    property alias stack: stackView

    // Given by the main panel: the dialog service and the busy mask.
    property DialogsLoader dialog: null
    property TopMask topMask: null
    // Asks the main panel for another module: 1 the review page, 2 the paper-making page.
    signal scanCompleteJump(int type)

    property Component thirdPartyPage: Component {
        ThirdPartyPaper {
            onChosen: {
                if (index === 0)
                    scanHome.choose(choices[0].label, scanHome.recognitionPage, { hasRecognition: true })
                else
                    scanHome.choose(choices[1].label, scanHome.imagePage, { hasRecognition: false })
            }
        }
    }
    property Component recognitionPage: Component {
        IntakedeskRecognition { onOpenRun: scanHome.openRun("IntakedeskProcess.qml", props) }
    }
    property Component imagePage: Component {
        IntakedeskImage { onOpenRun: scanHome.openRun("ScanImageProcess.qml", props) }
    }
    property Component completePage: Component { ScanComplete { breadcrumb: crumb; home: scanHome } }

    // What a run page takes of this page, beside its own properties.
    function withHost(properties) {
        var p = { dialog: scanHome.dialog, topMask: scanHome.topMask, breadcrumb: crumb, stack: stackView,
                  home: scanHome }
        for (var k in properties)
            p[k] = properties[k]
        return p
    }

    // A run page over its picker, the breadcrumb hidden while it stands.
    function openRun(name, properties) {
        var page = runPage(name)
        if (!page)
            return
        crumb.visible = false
        stackView.push({ item: page, properties: withHost(properties), immediate: true })
    }

    // Clicking the scanning entry again keeps the stack and any run as they are.
    function toRefreshCurr(src) {}

    // The run page on the stack, if any, says what quitting would cost and stops its scan.
    function runPageOnStack() {
        for (var i = stackView.depth - 1; i >= 0; --i) {
            var it = stackView.get(i, false)
            if (it && typeof it.quitQuestion === "function")
                return it
        }
        return null
    }
    function quitQuestion() {
        var p = runPageOnStack()
        return p ? p.quitQuestion() : ""
    }
    function flushBeforeQuit(done) {
        var p = runPageOnStack()
        if (p)
            p.flushBeforeQuit(done)
        else
            done()
    }

    // A run page of a later build, made in this page's scope; null when absent.
    function runPage(name) {
        if (!Helper.FileExists(":/intakedesk/qml/" + name)) {
            console.log("no page " + name + " in this build")
            return null
        }
        var c = Qt.createComponent(Qt.resolvedUrl(name))
        if (c.status !== Component.Ready) {
            console.log(c.errorString())
            return null
        }
        return c
    }

    function openCrumb(idx) {
        if (idx < 0 || idx >= stackView.depth)
            return
        if (idx < stackView.depth - 1)
            stackView.pop({ item: stackView.get(idx), immediate: true })
        while (crumb.model.count > idx + 1)
            crumb.model.remove(crumb.model.count - 1)
    }

    function choose(label, page, properties) {
        crumb.model.append({ title: label })
        stackView.push({ item: page, properties: properties || {}, immediate: true })
    }

    Breadcrumb {
        id: crumb
        objectName: "scanBreadcrumb"
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 20; rightMargin: 10 }
        height: 50
        model: ListModel { ListElement { title: "扫描" } }
        onOpen: scanHome.openCrumb(index)
    }

    StackView {
        id: stackView
        objectName: "scanStack"
        anchors { left: parent.left; right: parent.right; top: crumb.bottom; bottom: parent.bottom }
        initialItem: ChoicePage {
            objectName: "scanChoicePage"
            choices: [
                { name: "choice_paperScan", picture: "qrc:/intakedesk/images/paperScan.png",
                  label: "试卷扫描", caption: "用于扫描使用阅卷系统制作的试卷" },
                { name: "choice_thirdParty", picture: "qrc:/intakedesk/images/imageScan.png",
                  label: "第三方试卷", caption: "用于支持第三方网阅" }
            ]
            onChosen: {
                if (Utility.Is32Bit_OS()) {
                    scanHome.dialog.messageBox({ title: "错误", text: "当前32位系统，无法运行64位的人工智能识别程序。",
                                        icon: StandardIcon.Critical, buttons: StandardButton.Yes })
                    return
                }
                if (index === 0)
                    scanHome.choose(choices[0].label, scanHome.recognitionPage)
                else
                    scanHome.choose(choices[1].label, scanHome.thirdPartyPage)
            }
        }
    }
}
