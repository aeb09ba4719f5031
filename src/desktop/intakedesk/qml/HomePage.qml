// The scanning module page: a breadcrumb over a stack of pages, from the choice of what to
// scan to the completion page. Pages on the stack reach `breadcrumb` and `stack` by bare name.
import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.2
import qv.cadrel.Controls 1.0
import qv.qmlcomponents 1.0

Item {
    id: home
    objectName: "scanHomePage"
    property alias breadcrumb: crumb
    property alias stack: stackView

    property Component thirdPartyPage: Component { ThirdPartyPaper {} }
    property Component recognitionPage: Component { IntakedeskRecognition {} }
    property Component imagePage: Component { IntakedeskImage {} }
    property Component completePage: Component { ScanComplete {} }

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
        onOpen: home.openCrumb(index)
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
                    dialog.messageBox({ title: "错误", text: "当前32位系统，无法运行64位的人工智能识别程序。",
                                        icon: StandardIcon.Critical, buttons: StandardButton.Yes })
                    return
                }
                if (index === 0)
                    home.choose(choices[0].label, home.recognitionPage)
                else
                    home.choose(choices[1].label, home.thirdPartyPage)
            }
        }
    }
}
