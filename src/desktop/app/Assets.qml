// The packaged pictures the pages show, by name (the application's resources hold them).
import QtQml 2.12

QtObject {
    readonly property string indic: "qrc:/Application/images/indic.png"
}
