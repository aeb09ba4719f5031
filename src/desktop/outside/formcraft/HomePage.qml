// Home page of the paper-making module, which this version does not carry; `isJump` tells
// whether the scanning pages opened it.
import QtQuick 2.12
import qv.cadrel.shared 1.0

ModuleUnavailable {
    property bool isJump: false
    moduleTitle: "试卷制作"
}
