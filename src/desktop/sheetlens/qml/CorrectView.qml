// The review page of one paper: the sheet list, the current sheet's pictures with their
// overlays and student-number boxes, the question panel, the corrections and the edit queue.
// This is the view: the display settings and the panels. State and logic are the controller's
// (CorrectController.qml); the panels bind to its parts. The host sets the inputs below, then
// calls controller.start(), and hears the controller's templetReady.
import QtQuick 2.12
import qv.cadrel.shared 1.0

Item {
    id: page
    objectName: "correctView"

    // ---------------------------------------------------------------- from the host page
    property string uuid
    property DialogsLoader dialog: null
    property TopMask topMask: null
    // A paper opened for viewing only gets no score synchronisation.
    property bool onlyShowView: false

    // The scores were synchronised: the host goes one level back.
    signal leaveRequested()
    // The sheet list's link to the sheets not scanned was clicked.
    signal unscanListRequested()

    // ---------------------------------------------------------------- display
    // 0 the sheet list is shown, 1 an exception list.
    readonly property int opCurr: panels.leftView.page === 0 ? 0 : 1
    property real imgScale: 0
    property int showLeftView: 1
    property int showRightView: 1

    readonly property CorrectController controller: CorrectController {
        uuid: page.uuid
        dialog: page.dialog
        topMask: page.topMask
    }

    CorrectPanels {
        id: panels
        anchors.fill: parent
        page: page
        sheets: page.controller.sheets
        numbers: page.controller.numbers
        marks: page.controller.marks
    }
}
