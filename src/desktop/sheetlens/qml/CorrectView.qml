// The review page of one paper: the sheet list, the current sheet's pictures with their
// overlays and student-number boxes, the question panel, the corrections and the edit queue.
// This is the view: the frame's display settings and the panels. State and logic are in
// CorrectController.qml; the page forwards the names its panels, its frame and its host reach
// on it. The host gives `uuid` and `readyTemplet` by bare name, and `onlyShowView`; the
// application is reached through App.
import QtQuick 2.12

Item {
    id: page
    objectName: "correctView"

    // Display properties of the frame; opCurr: 0 the sheet list, 1 an exception list.
    property int opCurr: 0
    property real imgScale: 0
    property int showLeftView: 1
    property int showRightView: 1
    // Set by the frame: a paper opened for viewing only gets no score synchronisation.
    property bool onlyShowView: false

    property alias tpPageNo: controller.tpPageNo
    property alias paperList: controller.paperList
    property alias currPaper: controller.currPaper
    property alias viewInfo: controller.viewInfo
    property alias codeErrorCount: controller.codeErrorCount
    property alias codeSameCount: controller.codeSameCount
    property alias unknownAutoCount: controller.unknownAutoCount
    property alias unknownManualCount: controller.unknownManualCount
    property alias hasBusy: controller.hasBusy
    property alias modifyPaperSet: controller.modifyPaperSet
    property alias currentRow: controller.currentRow
    property alias viewFailed: controller.viewFailed
    property alias revision: controller.revision
    property alias editSubject: controller.editSubject
    property alias studentsList: controller.studentsList
    property alias studentListIdx: controller.studentListIdx
    readonly property alias paperListModel: controller.paperListModel
    readonly property alias pictureModel: controller.pictureModel

    signal updateScoreInfo(var score)
    signal updateCodeInfo(string code)
    signal updateCodeNameInfo(string name)
    signal updatePage(int picture, int subject, int grid, bool sel, int otherSel)
    signal modifyCurrCode(var change)
    signal modifyCodeErrorList(var add, var remove)
    signal modifyCodeSameList(var add, var remove)
    signal modifyUnknownAutoList(var add, var remove)
    signal modifyUnknownManualList(var add, var remove)
    signal submitModifyCallBack(int idx)
    // The scores were synchronised: the frame goes one level back.
    signal leaveRequested()

    CorrectController { id: controller }

    Connections {
        target: controller
        function onUpdateScoreInfo(score) { page.updateScoreInfo(score) }
        function onUpdateCodeInfo(code) { page.updateCodeInfo(code) }
        function onUpdateCodeNameInfo(name) { page.updateCodeNameInfo(name) }
        function onUpdatePage(picture, subject, grid, sel, otherSel) {
            page.updatePage(picture, subject, grid, sel, otherSel)
        }
        function onModifyCurrCode(change) { page.modifyCurrCode(change) }
        function onModifyCodeErrorList(add, remove) { page.modifyCodeErrorList(add, remove) }
        function onModifyCodeSameList(add, remove) { page.modifyCodeSameList(add, remove) }
        function onModifyUnknownAutoList(add, remove) { page.modifyUnknownAutoList(add, remove) }
        function onModifyUnknownManualList(add, remove) { page.modifyUnknownManualList(add, remove) }
        function onSubmitModifyCallBack(idx) { page.submitModifyCallBack(idx) }
    }

    // The sheet list and its exception lists.
    function rowOf(idx) { return controller.rowOf(idx) }
    function selCurRow(idx) { return controller.selCurRow(idx) }
    function getCodeErrorList() { return controller.getCodeErrorList() }
    function getCodeSameList() { return controller.getCodeSameList() }
    function getUnknownManualList() { return controller.getUnknownManualList() }
    function getUnknownAutoList() { return controller.getUnknownAutoList() }
    function delSelListByIdx(idxList, callback) { controller.delSelListByIdx(idxList, callback) }
    function delSelList(rowList, callback) { controller.delSelList(rowList, callback) }

    // The current sheet's corrections, number and name.
    function onOverlaySelChanged(p, subject, add, remove) { controller.onOverlaySelChanged(p, subject, add, remove) }
    function panelCellClicked(subject, c) { controller.panelCellClicked(subject, c) }
    function typedScoreSubject(s) { return controller.typedScoreSubject(s) }
    function setTypedScore(subject, text) { controller.setTypedScore(subject, text) }
    function setCodeInfo(code) { controller.setCodeInfo(code) }
    function searchNames(text) { return controller.searchNames(text) }
    function setNameText(text) { controller.setNameText(text) }

    // The edit queue and the submission.
    function hasModifyPaper() { return controller.hasModifyPaper() }
    function submitModifyPaper() { controller.submitModifyPaper() }
    function submit(callback) { return controller.submit(callback) }

    Component.onCompleted: controller.start()

    CorrectPanels { id: panels; anchors.fill: parent; page: page }
}
