// Stand-in of the application context for the shell's tests. It reports what the shell gave
// the QML side as one line "PROBE {json}" on the debug output (non-ASCII escaped, so the
// line survives any locale) and then does what @MODE@ says:
//   quit   - quits at once;
//   exit7  - ends the event loop with exit code 7;
//   stay   - keeps running;
//   window - shows a window in the header colour with the banner of images/oem.ini and
//            reports once it has been drawn.
import QtQuick 2.6
import QtQuick.Window 2.13
import qv.oem 1.0
import qv.cadrel.App 1.0

Item {
    id: app
    readonly property string marker: "@MARKER@"
    readonly property string mode: "@MODE@"

    OEMInfo { id: oem }

    function report() {
        var o = {
            marker: marker,
            applicationDirPath: App.applicationDirPath,
            appLocationUrl: App.appLocationUrl,
            appGotoWebUrl: App.appGotoWebUrl,
            isAppAlpha: App.isAppAlpha,
            myProxyNet: App.myProxyNet,
            myScanSelImage: App.myScanSelImage,
            name: Qt.application.name,
            version: Qt.application.version,
            organization: Qt.application.organization,
            // Qt's own texts of the standard dialogs, in the language they are shown in.
            fileDialogText: qsTranslate("QFileDialog", "Look in:"),
            quickDialogText: qsTranslate("DefaultFileDialog", "Cancel"),
            oem: {
                main_logo: oem.main_logo,
                bar_img: oem.bar_img,
                go_img: oem.go_img,
                go_visible: oem.go_visible,
                banner: oem.banner,
                banner_color: oem.banner_color,
                banner_font_px: oem.banner_font_px,
                top_bar_color: oem.top_bar_color,
                top_text_color: oem.top_text_color
            }
        }
        var text = JSON.stringify(o).replace(/[\u007f-\uffff]/g, function (c) {
            return "\\u" + ("0000" + c.charCodeAt(0).toString(16)).slice(-4)
        })
        console.log("PROBE " + text)
    }

    Loader {
        active: app.mode === "window"
        sourceComponent: Window {
            // A window inside the context's item would wait for a parent window that never
            // comes.
            transientParent: null
            x: 0
            y: 0
            width: 640
            height: 400
            visible: true
            color: oem.top_bar_color
            property bool reported: false
            Text {
                anchors.centerIn: parent
                text: oem.banner
                color: oem.banner_color
                font.pixelSize: oem.banner_font_px
                font.bold: true
            }
            onFrameSwapped: {
                if (!reported) {
                    reported = true
                    app.report()
                }
            }
        }
    }

    Component.onCompleted: {
        if (mode === "window")
            return
        report()
        if (mode === "quit")
            Qt.quit()
        else if (mode === "exit7")
            Qt.exit(7)
    }
}
