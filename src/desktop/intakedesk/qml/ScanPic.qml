// The pictures of `files` one under another, each as wide as the view less 20 px.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.qmlcomponents 1.0

ScrollView {
    id: view
    objectName: "scanPic"
    property var files: []
    width: 500
    height: 600
    clip: true

    Column {
        spacing: 10
        Repeater {
            model: view.files
            delegate: Image {
                objectName: "scanPic_" + index
                width: view.width - 20
                height: status === Image.Ready && implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                source: Helper.fileUrl(String(modelData))
            }
        }
    }
}
