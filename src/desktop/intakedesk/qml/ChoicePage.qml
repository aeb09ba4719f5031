// Two choices side by side, 100 px apart and centred.
import QtQuick 2.12

Item {
    id: page
    // [{name, picture, label, caption}]
    property var choices: []
    signal chosen(int index)

    Row {
        anchors.centerIn: parent
        spacing: 100
        Repeater {
            model: page.choices
            delegate: ChoiceButton {
                objectName: modelData.name
                picture: modelData.picture
                label: modelData.label
                caption: modelData.caption
                onClicked: page.chosen(index)
            }
        }
    }
}
