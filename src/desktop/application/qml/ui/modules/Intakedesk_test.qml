import QtQml 2.12
import qv.cadrel.Intakedesk 1.0

QtObject {
    property string version: "1.0"
}
