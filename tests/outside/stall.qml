// Automation script that never ends: the watchdog has to.
import QtQuick 2.12

QtObject {}
