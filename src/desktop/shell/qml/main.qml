import QtQuick 2.6
import QtQuick.Controls 1.5 as Controls1
import Qt.labs.settings 1.0 as LabsSettings
import QtQuick.Dialogs 1.1 as Dialogs
import QtQuick.Layouts 1.3 as Layouts
import QtQuick.Controls.Styles 1.4 as Styles
import QtQml.Models 2.1 as Models
import QtQuick.XmlListModel 2.0 as XmlModels
import QtQuick.Controls 2.1 as Controls2
import qv.cadrel.application 1.0
import qv.qmlcomponents 1.0 as Components
import qv.cadrel.shared 1.0 as Shared
import qv.cadrel.Controls 1.0 as CadrelControls
import qv.cadrel.Sheetlens 1.0 as Sheetlens
import qv.cadrel.App 1.0

// The qualified imports are never used here: they make the engine load those modules (and
// their plug-in libraries) before the application context is built.
Loader {
    id: appRoot
    sourceComponent: Application {}
    // A school switch or a log-off asks for a new context; what it hands over waits in App.
    Connections {
        target: App
        function onReloadRequested() {
            appRoot.source = ""
            appRoot.source = "qrc:///Application/qml/Application.qml"
        }
    }
}
