import QtQuick 2.12

Rectangle {
    width: 300
    height: 180
    color: "#eeeeee"
    property string score_rule_uuid
    readonly property string rule: score_rule_uuid
    function done() { callback(score_rule_uuid, 2) }
}
