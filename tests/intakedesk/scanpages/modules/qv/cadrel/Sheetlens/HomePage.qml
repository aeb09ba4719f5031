// Test-only review home page: empty but for the hooks the main window looks for, counted.
import QtQuick 2.12
import qv.cadrel.shared 1.0

Item {
    objectName: "sheetlensHome"
    property int updates: 0
    signal toRefresh(var view)
    function updateView() { updates += 1 }
    // Unsent work before quitting: the calls are kept, the test says when they are done.
    property var flushes: []
    function flushBeforeQuit(done) { flushes = flushes.concat([done]) }
    // What a module page takes from the main panel, declared as the real pages declare it.
    property DialogsLoader dialog: null
    property TopMask topMask: null
    property Item topFullScreen: null
    signal scanCompleteJump(int type)
}
