import QtQuick 2.12
import qv.cadrel.Intakedesk 1.0

ScanHomePage {}
