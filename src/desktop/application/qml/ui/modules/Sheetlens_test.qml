import QtQml 2.12
import qv.cadrel.Sheetlens 1.0

QtObject {
    property string version: "1.0"
}
