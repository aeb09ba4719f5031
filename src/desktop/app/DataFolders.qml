// The per-user data folders under one root (which ends with "/"); each name ends with "/".
// The print folder is `printing`: QML keeps the name `print` for its global function.
import QtQml 2.12

QtObject {
    property string root: ""
    readonly property string scan_model: root + "scan_m/"
    readonly property string model: root + "model/"
    readonly property string printing: root + "print/"
    readonly property string job: root + "job/"
    readonly property string tmp: root + "tmp/"
    readonly property string db: root + "db/"
}
