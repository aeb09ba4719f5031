import QtQuick 2.12
import qv.cadrel.Formcraft 1.0

HomePage {}
