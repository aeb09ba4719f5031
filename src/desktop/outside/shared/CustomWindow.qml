// The window of a custom dialog; its content is created into `holder` by DialogsLoader.
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    id: win
    property alias holder: holder
    property bool ended: false
    signal dismissed()

    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: "#ffffff"
    width: 600
    height: 400

    onClosing: {
        if (!ended) {
            ended = true
            dismissed()
        }
    }

    Item {
        id: holder
        objectName: "customDialogHolder"
        anchors.fill: parent
    }
}
