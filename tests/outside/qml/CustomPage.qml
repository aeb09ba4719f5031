import QtQuick 2.12

Rectangle {
    width: 300
    height: 180
    color: "#eeeeee"
    property string score_rule_uuid
    readonly property string rule: score_rule_uuid
    // Ends the dialog; the dialog window is not asked for.
    property var callback
    function done() { callback(score_rule_uuid, 2) }
}
