import QtQuick 2.12
import qv.cadrel.Sheetlens 1.0

HomePage {}
