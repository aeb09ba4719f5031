// Home page of the printing module, which this version does not carry.
import QtQuick 2.12
import qv.cadrel.shared 1.0

ModuleUnavailable {
    moduleTitle: "试卷打印"
}
