// One question of the right panel: its number and score part, editable after a click.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.Theme 1.0
import "CorrectRules.js" as Rules

Rectangle {
    id: row
    // Set by the panel: the review page's sheet list and corrections, and the question shown.
    property CorrectSheets sheets: null
    property CorrectMarks marks: null
    property int subjectIndex: -1
    // Read again after every correction.
    readonly property var subject: sheets && marks
                                   ? (marks.revision, sheets.viewInfo ? sheets.viewInfo.subjects[subjectIndex] : undefined)
                                   : undefined
    readonly property bool typed: subject ? marks.typedScoreSubject(subject) : false
    readonly property bool textOnly: subject ? typed || Rules.sumsCells(subject) : true
    readonly property bool editing: marks !== null && marks.editSubject === subjectIndex && subject !== undefined
                                    && !Rules.sumsCells(subject)
    objectName: "question_" + (subject ? subject.title : "")
    height: Math.max(30, content.height + 8)
    color: editing ? Theme.rowEditing : Theme.rowBackground

    function goalText() {
        return subject ? String(subject.goal < 0 ? 0 : subject.goal) : ""
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: containsMouse && row.subject && !Rules.sumsCells(row.subject) ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (row.subject && !Rules.sumsCells(row.subject)) {
                marks.editSubject = row.subjectIndex
                row.forceActiveFocus()
                if (row.typed) {
                    scoreField.text = row.goalText()
                    scoreField.forceActiveFocus()
                    scoreField.selectAll()
                }
            }
        }
    }
    onActiveFocusChanged: leaveWhenUnfocused()
    function leaveWhenUnfocused() {
        if (!row.activeFocus && !scoreField.activeFocus && marks.editSubject === subjectIndex)
            Qt.callLater(function () {
                if (!row.activeFocus && !scoreField.activeFocus && marks.editSubject === row.subjectIndex)
                    marks.editSubject = -1
            })
    }

    Row {
        id: content
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "title"
            text: row.subject ? row.subject.title : ""
            font.pixelSize: Theme.fontNormal
            color: row.subject && row.subject.unknown ? Theme.alert : Theme.text
            width: 40
        }
        Flow {
            width: row.width - 110
            spacing: 2
            visible: !row.textOnly
            Repeater {
                model: row.subject && !row.textOnly ? row.subject.checkGrid : []
                delegate: Rectangle {
                    objectName: "cell_" + index
                    visible: row.editing || modelData.sel
                    width: visible ? 18 : 0
                    height: 18
                    radius: 3
                    border.color: Theme.answerCell
                    color: (marks ? marks.revision : 0, modelData.sel) ? Theme.answerCell : Theme.rowBackground
                    Text { anchors.centerIn: parent; font.pixelSize: Theme.fontCell; text: modelData.ch }
                    MouseArea {
                        anchors.fill: parent
                        enabled: row.editing
                        onClicked: {
                            row.forceActiveFocus()
                            marks.panelCellClicked(row.subjectIndex, index)
                        }
                    }
                }
            }
        }
        Text {
            objectName: "goal"
            visible: !(row.editing && row.typed)
            text: (marks ? marks.revision : 0, row.goalText()) + "分"
        }
        Row {
            visible: row.editing && row.typed
            TextField {
                id: scoreField
                objectName: "scoreField"
                width: 50
                horizontalAlignment: TextInput.AlignRight
                selectByMouse: true
                validator: RegExpValidator { regExp: /^(\d+(\.\d)?)?$/ }
                // A score above the full marks is not taken, and says so beside the field.
                readonly property string problem: row.subject ? Rules.typedScoreProblem(text, row.subject.maxScore) : ""
                // Read from the text itself: the edit is told before the binding above follows.
                onTextEdited: {
                    if (text === "" || !row.subject || Rules.typedScoreProblem(text, row.subject.maxScore) !== "")
                        return
                    marks.setTypedScore(row.subjectIndex, text)
                }
                onActiveFocusChanged: row.leaveWhenUnfocused()
            }
            Text { text: "分"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "scoreProblem"
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 4
                visible: text !== ""
                text: scoreField.problem
                color: Theme.alert
                font.pixelSize: Theme.fontSmall
                textFormat: Text.PlainText
            }
        }
    }
}
