// The stored scan settings (Cadrel.ini through QSettings) with their defaults.
import QtQml 2.12
import Qt.labs.settings 1.0

Settings {
    property int quickMatchMode: 1
    property real quickMatchTH: 0.8
    property int mgAnglesLen: 5
    property real figQuality: 50
    property int pageReversalCorrect: 0
    property int pageDisorderCorrect: 0
}
