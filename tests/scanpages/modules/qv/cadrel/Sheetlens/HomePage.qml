// Test-only review home page: empty but for the hooks the main window looks for, counted.
import QtQuick 2.12

Item {
    objectName: "sheetlensHome"
    property int updates: 0
    signal toRefresh(var view)
    function updateView() { updates += 1 }
    // Unsent work before quitting: the calls are kept, the test says when they are done.
    property var flushes: []
    function flushBeforeQuit(done) { flushes = flushes.concat([done]) }
    // What a module page reaches by bare name.
    function names() {
        return { topMask: topMask, topFullScreen: topFullScreen, mainwindow: mainwindow,
                 dialog: dialog, scanCompleteJump: scanCompleteJump, app: app }
    }
}
