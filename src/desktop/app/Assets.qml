import QtQuick 2.12

QtObject {
    readonly property var images: ({
        indic: "qrc:/Application/images/indic.png"
    })
}
