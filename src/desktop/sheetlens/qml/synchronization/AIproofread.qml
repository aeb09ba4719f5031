// The AI proofreading page of the review frame: the questions judged by the recognisers, the
// answers of the chosen one ten a page with their confidence level, and "校正", which flips an
// answer between zero and full marks. `uuid`, `paperName` and `pageLoader` come from the frame.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.Theme 1.0
import "ProofRules.js" as ProofRules
import ".."  // the pager button the home page uses
import qv.cadrel.App 1.0

AIproofreadAPI {
    id: page
    objectName: "aiProofread"

    property alias rightWrongBox: rightWrongBox
    property alias classBox: classBox
    property alias jumpField: jumpField
    property int chosenRow: -1
    readonly property var rightWrongNames: ["全部题目", "只看对", "只看错"]

    function rightWrongValue() { return ProofRules.rightWrongValue(rightWrongBox.currentIndex) }
    function classValue() {
        var c = classList[classBox.currentIndex]
        return c ? c.uuid : ""
    }

    function chooseQuestion(index) {
        var q = aiQuestionList[index]
        if (!q)
            return
        chosenRow = index
        totalScore = Number(q.score) || 0
        aiQuestionNum = q.number === undefined || q.number === null ? "" : String(q.number)
        aiQuestionAnswer = q.answer === undefined || q.answer === null ? "" : String(q.answer)
    }

    function pickQuestion(index) {
        chooseQuestion(index)
        aiQuestionDetail = []
        flag2 = true
        getQuestionDetails(1, rightWrongValue(), classValue())
    }

    function pickFilter() {
        aiQuestionDetail = []
        flag2 = true
        getQuestionDetails(1, rightWrongValue(), classValue())
    }

    function prevPage() { if (currentPage - 1 >= 1) getQuestionDetails(currentPage - 1, rightWrongValue(), classValue()) }
    function nextPage() { if (currentPage + 1 <= totalPage) getQuestionDetails(currentPage + 1, rightWrongValue(), classValue()) }
    function jump() {
        var n = ProofRules.jumpPage(jumpField.text, totalPage)
        if (n > 0)
            getQuestionDetails(n, rightWrongValue(), classValue())
    }

    function back() {
        pageLoader.source = "qrc:///sheetlens/qml/CorrectView.qml"
    }

    onQuestionListReady: {
        if (aiQuestionList.length === 0)
            return
        chooseQuestion(0)
        getQuestionDetails(1, 2, "")
    }

    Component.onCompleted: {
        getQuestionNumList()
        getClass()
    }

    Row {
        anchors.fill: parent

        // Left pane: the questions.
        Rectangle {
            id: left
            width: 320
            height: parent.height
            border.color: Theme.border
            Item {
                id: leftHeader
                width: parent.width
                height: 40
                Text {
                    id: backArrow
                    objectName: "aiBack"
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    font { family: App.iconFont.name; pointSize: Theme.iconBackPt }
                    color: Theme.textMuted
                    text: "\ue8c0"
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.back()
                    }
                }
                Text {
                    anchors.left: backArrow.right
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "题号"
                }
            }
            Text {
                id: countLine
                objectName: "aiCountLine"
                y: leftHeader.height
                width: parent.width
                height: 50
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: "共找到" + page.aiQuestionListLength + "道题目为人工智能批改"
            }
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                y: countLine.y + countLine.height
                width: 30
                height: 30
                running: page.flag1
                visible: page.flag1
            }
            ListView {
                id: questionView
                objectName: "aiQuestionView"
                visible: !page.flag1
                y: countLine.y + countLine.height
                x: 1
                width: parent.width - 2
                height: parent.height - y - 1
                clip: true
                model: page.aiQuestionList
                delegate: Rectangle {
                    objectName: "aiQuestion_" + index
                    width: questionView.width
                    height: 40
                    color: page.chosenRow === index ? Theme.rowQuestionChosen : "transparent"
                    Text {
                        x: 20
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: modelData && modelData.number !== undefined && modelData.number !== null ? String(modelData.number) : ""
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.pickQuestion(index)
                    }
                }
            }
        }

        // Right pane: the chosen question and its answers.
        Item {
            id: right
            width: parent.width - left.width
            height: parent.height

            Text {
                id: title
                width: parent.width
                height: 40
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: "试卷名称：" + paperName
            }
            Column {
                id: info
                x: 20
                y: title.height
                width: parent.width - 40
                spacing: 6
                Text { textFormat: Text.PlainText; text: "答案：" + page.aiQuestionAnswer }
                Text { objectName: "aiTotalLine"; textFormat: Text.PlainText; text: "总作答卷数: " + page.aiQuestionDetailLength + "份" }
                Text {
                    objectName: "aiLevelLine"
                    textFormat: Text.RichText
                    font.family: App.iconFont.name
                    text: ProofRules.levelLine(page.possibilityH, page.possibilityM, page.possibilityL)
                }
                Row {
                    spacing: 10
                    ComboBox {
                        id: rightWrongBox
                        objectName: "rightWrongBox"
                        width: 140
                        height: 28
                        model: page.rightWrongNames
                        onActivated: page.pickFilter()
                    }
                    ComboBox {
                        id: classBox
                        objectName: "classBox"
                        width: 180
                        height: 28
                        model: page.classNameList
                        onActivated: page.pickFilter()
                    }
                }
            }

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                y: answers.y + 20
                width: 30
                height: 30
                running: page.flag2
                visible: page.flag2
            }

            Flickable {
                id: answers
                objectName: "aiAnswers"
                x: 20
                y: info.y + info.height + 10
                width: parent.width - 40
                height: parent.height - y - pagerRow.height - 20
                clip: true
                visible: page.aiQuestionDetail.length > 0
                contentHeight: answerColumn.height
                contentWidth: Math.max(width, answerColumn.width)
                Column {
                    id: answerColumn
                    Repeater {
                        model: page.aiQuestionDetail
                        delegate: Column {
                            id: entry
                            objectName: "aiAnswer_" + index
                            readonly property var rec: modelData
                            readonly property int level: rec.answer_info ? Number(rec.answer_info.ai_probability) : 0
                            property real score: rec.answer_info ? Number(rec.answer_info.score) || 0 : 0
                            property bool correcting: false
                            property alias markColor: levelMark.color
                            property alias scoreText: scoreText.text
                            property alias nameText: nameText.text
                            property alias button: proofButton
                            width: answers.width
                            spacing: 10

                            Text {
                                id: levelMark
                                x: 20
                                height: 40
                                verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                font.family: App.iconFont.name
                                color: ProofRules.levelColor(entry.level)
                                text: "\ue8c9"
                            }
                            Repeater {
                                model: Array.isArray(entry.rec.url) ? entry.rec.url : []
                                delegate: Image {
                                    source: /^https?:\/\//i.test(String(modelData)) ? String(modelData) : ""
                                    asynchronous: true
                                    cache: false
                                }
                            }
                            Rectangle { width: parent.width; height: 1; color: Theme.divider }
                            Row {
                                width: parent.width
                                height: 28
                                spacing: 10
                                Text {
                                    id: scoreText
                                    anchors.verticalCenter: parent.verticalCenter
                                    textFormat: Text.PlainText
                                    text: "得分：" + entry.score
                                }
                                Button {
                                    id: proofButton
                                    objectName: "aiProofButton_" + index
                                    anchors.verticalCenter: parent.verticalCenter
                                    height: 26
                                    text: "校正"
                                    enabled: !entry.correcting
                                    onClicked: page.correct(entry)
                                }
                                Item { width: Math.max(0, entry.width - scoreText.width - proofButton.width - nameText.width - 40); height: 1 }
                                Text {
                                    id: nameText
                                    anchors.verticalCenter: parent.verticalCenter
                                    textFormat: Text.PlainText
                                    text: "学生姓名：" + (entry.rec.name === undefined || entry.rec.name === null ? "" : entry.rec.name) +
                                          "  学号：" + (entry.rec.student_number === undefined || entry.rec.student_number === null ? "" : entry.rec.student_number)
                                }
                            }
                            Rectangle { width: parent.width; height: 1; color: Theme.divider }
                        }
                    }
                }
            }

            Row {
                id: pagerRow
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                height: 21
                spacing: 10
                HomePagerButton { objectName: "aiPrev"; rotation: 180; onClicked: page.prevPage() }
                Text {
                    objectName: "aiPageText"
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    text: page.currentPage + "/" + page.totalPage
                }
                HomePagerButton { objectName: "aiNext"; onClicked: page.nextPage() }
                TextField {
                    id: jumpField
                    objectName: "aiJumpField"
                    width: 60
                    height: 20
                    padding: 2
                    selectByMouse: true
                    background: Rectangle { border.color: jumpField.activeFocus ? Theme.accent : Theme.border }
                }
                Rectangle {
                    objectName: "aiJump"
                    width: 40
                    height: 21
                    color: Theme.darkButtonFill
                    signal clicked()
                    onClicked: page.jump()
                    Text { anchors.centerIn: parent; textFormat: Text.PlainText; color: Theme.textInverse; font.bold: true; text: "跳转" }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: parent.clicked() }
                }
            }
        }
    }

    // "校正" on one shown entry: the question and full score are those its page was asked for.
    function correct(entry) {
        entry.correcting = true
        var rec = entry.rec
        var newScore = ProofRules.flippedScore(entry.score, rec.question_score)
        var gen = generation
        proofread(rec.image_uuid, rec.question_number, newScore, function () {
            // An answer page that replaced the list has other entries.
            if (gen !== page.generation)
                return
            if (rec.answer_info && typeof rec.answer_info === "object")
                rec.answer_info.score = newScore
            entry.score = newScore
            entry.correcting = false
        })
    }
}
