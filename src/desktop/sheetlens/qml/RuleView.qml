// The rule view of a synchronised task: which teachers mark which question, read-only.
import QtQuick 2.12
import qv.cadrel.Theme 1.0

Item {
    id: view
    objectName: "viewSetting"
    width: 700
    height: 550
    property string paper_name: ""
    property string paper_uuid: ""
    property string score_rule_uuid: ""
    property alias rules: ruleModel
    // The lists' page, which asks for the rules.
    property Item lists: null
    property var initParam: function () { view.lists.getScoreRule(view.score_rule_uuid, ruleModel) }
    ListModel { id: ruleModel }

    Text {
        x: 60
        y: 30
        textFormat: Text.PlainText
        text: "试卷名：" + view.paper_name
    }
    Text {
        anchors.right: parent.right
        anchors.rightMargin: 60
        y: 30
        textFormat: Text.PlainText
        text: "编号：" + view.paper_uuid
    }
    Rectangle {
        id: ruleTable
        anchors.centerIn: parent
        width: 600
        height: 400
        border.color: Theme.border
        Column {
            anchors.fill: parent
            Row {
                height: 30
                HomeTableCell { width: ruleTable.width * 0.2; text: "题号"; bold: true; rightLine: true }
                HomeTableCell { width: ruleTable.width * 0.8 - 2; text: "批改老师"; bold: true }
            }
            ListView {
                objectName: "ruleList"
                width: parent.width
                height: parent.height - 30
                clip: true
                model: ruleModel
                delegate: Row {
                    height: 30
                    HomeTableCell { width: ruleTable.width * 0.2; text: model.num; rightLine: true }
                    HomeTableCell {
                        width: ruleTable.width * 0.8 - 2
                        text: model.teachers
                        elide: Text.ElideRight
                        tip: model.teachers
                    }
                }
            }
        }
    }
}
