// An editor of the stored scan settings `scanConfig`.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.App 1.0

Item {
    id: editor
    objectName: "scanSetting"
    implicitWidth: 360
    implicitHeight: grid.implicitHeight + 20

    function numberOr(text, old) {
        var v = Number(text)
        return text !== "" && isFinite(v) ? v : old
    }

    Grid {
        id: grid
        x: 10
        y: 10
        columns: 2
        spacing: 8
        Repeater {
            model: [
                { key: "quickMatchMode", integer: true },
                { key: "quickMatchTH", integer: false },
                { key: "mgAnglesLen", integer: true },
                { key: "figQuality", integer: false },
                { key: "pageReversalCorrect", integer: true },
                { key: "pageDisorderCorrect", integer: true }
            ]
            delegate: Row {
                spacing: 8
                Text { width: 150; textFormat: Text.PlainText; text: modelData.key }
                TextField {
                    objectName: "scanSetting_" + modelData.key
                    width: 120
                    text: String(App.scanConfig[modelData.key])
                    validator: modelData.integer ? intCheck : realCheck
                    onEditingFinished: {
                        var v = editor.numberOr(text, App.scanConfig[modelData.key])
                        App.scanConfig[modelData.key] = modelData.integer ? Math.trunc(v) : v
                    }
                }
            }
        }
    }
    IntValidator { id: intCheck }
    DoubleValidator { id: realCheck }
}
