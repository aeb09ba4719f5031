import QtQml 2.12
import qv.cadrel.Pressline 1.0

QtObject {
    property string version: "1.0"
}
