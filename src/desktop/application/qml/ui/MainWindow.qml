// The main window: the main panel filling it and the dialog service of the module pages.
// Closing asks first; only Yes quits, after the pages posted what they still hold.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.2
import qv.cadrel.shared 1.0
import qv.cadrel.App 1.0

ApplicationWindow {
    id: mainwindow
    objectName: "mainWindow"
    width: 800
    height: 710
    minimumWidth: 100
    title: App.name
    visible: true
    visibility: Window.Maximized

    property alias panel: mainPanel

    // A running scan or an unsaved batch is named in the question, with what is kept.
    onClosing: {
        close.accepted = false
        var asked = mainPanel.quitQuestion()
        dialogs.messageBox({ title: "提示", text: asked !== "" ? asked : "确实要退出?",
                            buttons: StandardButton.Yes | StandardButton.No,
                            icon: asked !== "" ? StandardIcon.Warning : StandardIcon.Information }, function (button) {
            // Corrections still queued in a page are posted before the application goes.
            if (button === StandardButton.Yes)
                mainPanel.flushBeforeQuit(function () { Qt.quit() })
        })
    }

    MainPanel {
        id: mainPanel
        anchors.fill: parent
        dialog: dialogs
    }

    DialogsLoader { id: dialogs; objectName: "mainDialog" }
}
