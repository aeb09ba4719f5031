// What the review page shows of the current sheet: the picture column with one overlay per
// picture and the student-number boxes on picture 0, and the right panel with number, name,
// score and the question list.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import qv.qmlcomponents 1.0
import qv.cadrel.Sheetlens 1.0
import qv.cadrel.Theme 1.0
import "CorrectRules.js" as Rules
import "controls"

Item {
    id: panels
    // The review page (its display settings and signals) and the controller's parts.
    required property Item page
    required property CorrectSheets sheets
    required property CorrectNumbers numbers
    required property CorrectMarks marks
    readonly property var view: sheets.viewInfo
    readonly property alias leftView: leftView

    RowLayout {
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bottomBar.top }
        spacing: 0

        // The sheet list's place (the frame fills it).
        Item {
            id: leftArea
            objectName: "leftArea"
            Layout.fillHeight: true
            Layout.minimumWidth: visible ? 300 : 0
            Layout.preferredWidth: visible ? 300 : 0
            visible: page.showLeftView === 1
            CorrectLeftView {
                id: leftView
                anchors.fill: parent
                sheets: panels.sheets
                numbers: panels.numbers
                onUnscanListRequested: panels.page.unscanListRequested()
            }
        }

        // ------------------------------------------------------------ picture column
        Rectangle {
            id: pictureArea
            objectName: "pictureArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            border.width: 1
            border.color: Theme.paneBorder
            clip: true

            CorrectTopBar {
                id: topBar
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
                page: panels.page
                sheets: panels.sheets
                leftView: panels.leftView
            }

            ListView {
                id: pictureList
                objectName: "pictureList"
                anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: parent.bottom }
                anchors.margins: 1
                // Scrolled pictures stay below the top bar.
                clip: true
                spacing: 10
                model: sheets.pictureModel
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                ScrollBar.horizontal: ScrollBar {}
                contentWidth: Math.max(width, widest)
                flickableDirection: Flickable.AutoFlickIfNeeded
                property real widest: width

                delegate: Item {
                    id: cell
                    readonly property int picIndex: index
                    readonly property real columnWidth: pictureList.width - 20
                    readonly property bool loaded: img.status === Image.Ready && img.sourceSize.width > 0
                    readonly property real shownWidth: page.imgScale > 0 && loaded
                                                        ? page.imgScale * img.sourceSize.width : columnWidth
                    readonly property real shownHeight: loaded ? shownWidth * img.sourceSize.height / img.sourceSize.width
                                                               : (src === "" ? 0 : 200)
                    width: Math.max(pictureList.width, shownWidth + 20)
                    height: shownHeight
                    onShownWidthChanged: pictureList.widest = Math.max(pictureList.width, shownWidth + 20)

                    Image {
                        id: img
                        objectName: "picture_" + index
                        x: cell.shownWidth < cell.columnWidth ? (pictureList.width - cell.shownWidth) / 2 : 10
                        width: cell.shownWidth
                        height: cell.shownHeight
                        source: src
                        asynchronous: true
                        cache: false
                        fillMode: Image.Stretch

                        PaperChecker {
                            id: checker
                            objectName: "checker_" + index
                            anchors.fill: parent
                            scanBoxVisible: 1
                            scaleInfo: cell.loaded ? cell.shownWidth / img.sourceSize.width : 1
                            viewInfo: panels.view
                            pagesInfo: [cell.picIndex]
                            onSelChanged: marks.onOverlaySelChanged(cell.picIndex, subject, add, remove)
                            Connections {
                                target: marks
                                function onUpdatePage(picture, subject, grid, sel, otherSel) {
                                    if (picture === cell.picIndex)
                                        checker.updatePage(subject, grid, sel, otherSel)
                                }
                            }
                        }

                        // Student-number boxes, picture 0 only.
                        Repeater {
                            model: cell.picIndex === 0 && panels.view && panels.view.codeGrid
                                   ? panels.view.codeGrid.length * 10 : 0
                            delegate: Rectangle {
                                readonly property int pos: Math.floor(index / 10)
                                readonly property int digit: index % 10
                                readonly property var box: panels.view ? panels.view.codeGrid[pos] : undefined
                                readonly property bool hasBox: box !== undefined && Array.isArray(box.x)
                                readonly property string code: panels.currentCode
                                readonly property string ch: pos < code.length ? code.charAt(pos) : ""
                                readonly property bool isDigit: ch >= "0" && ch <= "9"
                                objectName: "bubble_" + pos + "_" + digit
                                visible: hasBox
                                x: hasBox ? box.x[digit] * checker.scaleInfo : 0
                                y: hasBox ? box.y[digit] * checker.scaleInfo : 0
                                width: hasBox ? box.w[digit] * checker.scaleInfo : 0
                                height: hasBox ? box.h[digit] * checker.scaleInfo : 0
                                color: "transparent"
                                border.width: !isDigit || ch === String(digit) ? 2 : 0
                                border.color: isDigit ? Theme.codeBubbleRead : Theme.codeBubbleUnread
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: numbers.setCodeInfo(Rules.setDigit(panels.currentCode, pos, digit))
                                }
                            }
                        }
                    }
                }
            }

            BusyIndicator {
                objectName: "pictureBusy"
                anchors.centerIn: parent
                width: 30
                height: 30
                running: sheets.pictureModel.count === 0 && sheets.currentRow >= 0
                visible: running
            }
            Text {
                objectName: "emptyText"
                anchors.centerIn: parent
                text: "(空)"
                font.pixelSize: Theme.fontEmptyNote
                font.bold: true
                color: Theme.textFaint
                visible: sheets.paperListModel.count === 0 && !sheets.hasBusy
            }
        }

        // ------------------------------------------------------------ right panel
        Item {
            id: rightPanel
            objectName: "rightPanel"
            visible: page.showRightView === 1
            Layout.preferredWidth: visible ? 215 : 0
            Layout.fillHeight: true

            GridLayout {
                id: fields
                x: 5
                width: 210
                columns: 2
                rowSpacing: 8
                Text { text: "学号" }
                TextField {
                    id: codeField
                    objectName: "codeField"
                    Layout.fillWidth: true
                    color: Theme.textMuted
                    background: Item {}
                    selectByMouse: true
                    onTextEdited: if (sheets.viewInfo) numbers.setCodeInfo(text)
                }
                Text { text: "姓名" }
                TextField {
                    id: nameField
                    objectName: "nameField"
                    Layout.fillWidth: true
                    color: Theme.textMuted
                    background: Item {}
                    selectByMouse: true
                    property bool picking: false
                    onTextEdited: {
                        if (activeFocus) {
                            numbers.searchNames(text)
                            searchPopup.open()
                        }
                        if (sheets.viewInfo && text !== sheets.viewInfo.code_name)
                            numbers.setNameText(text)
                    }
                    onActiveFocusChanged: if (!activeFocus) searchPopup.close()
                    Keys.onUpPressed: panels.moveHighlight(-1)
                    Keys.onDownPressed: panels.moveHighlight(1)
                    Keys.onReturnPressed: panels.pick(parseInt(numbers.studentListIdx, 10))
                    Keys.onEnterPressed: panels.pick(parseInt(numbers.studentListIdx, 10))

                    Popup {
                        id: searchPopup
                        objectName: "searchPopup"
                        y: nameField.height
                        width: nameField.width + 40
                        height: Math.min(6, numbers.studentsList.length) * 30 + 2
                        padding: 1
                        // Kept inside the window: the field ends near its right edge.
                        margins: 2
                        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
                        onClosed: if (nameField.activeFocus) nameField.focus = false
                        ListView {
                            id: searchList
                            objectName: "searchList"
                            anchors.fill: parent
                            clip: true
                            model: numbers.studentsList
                            currentIndex: parseInt(numbers.studentListIdx, 10)
                            delegate: Rectangle {
                                width: searchList.width
                                height: 30
                                color: index === searchList.currentIndex ? Theme.rowSearchCurrent : Theme.rowBackground
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: 4
                                    text: modelData.name + "  " + modelData.code
                                }
                                MouseArea { anchors.fill: parent; onClicked: panels.pick(index) }
                            }
                        }
                    }
                }
                Text { text: "得分" }
                Text {
                    id: scoreText
                    objectName: "scoreText"
                    color: Theme.emphasis
                    text: sheets.viewInfo ? String(sheets.viewInfo.score) : ""
                    Connections {
                        target: marks
                        function onUpdateScoreInfo(score) { scoreText.text = String(score) }
                    }
                }
            }

            Rectangle {
                x: 5
                width: 210
                anchors { top: fields.bottom; topMargin: 20; bottom: parent.bottom }
                border.color: Theme.paneBorder
                ListView {
                    id: questionList
                    objectName: "questionList"
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    model: questionModel
                    section.property: "major"
                    section.delegate: Rectangle {
                        width: questionList.width
                        height: 28
                        color: Theme.sectionBand
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 4
                            font.bold: true
                            font.pixelSize: Theme.fontNormal
                            // Sections carry a leading "g" so that questions without a major
                            // number still get their band.
                            readonly property string major: section.substring(1)
                            text: panels.view && panels.view.group[major] && panels.view.group[major].title
                                  ? panels.view.group[major].title : major
                        }
                    }
                    delegate: QuestionRow { width: questionList.width; sheets: panels.sheets; marks: panels.marks; subjectIndex: sub }
                }
                BusyIndicator {
                    objectName: "panelBusy"
                    anchors.centerIn: parent
                    width: 30
                    height: 30
                    running: questionModel.count === 0 && sheets.currentRow >= 0 && !sheets.viewFailed
                    visible: running
                }
            }
        }
    }

    // Below the split; the frame puts its buttons here.
    Item {
        id: bottomBar
        objectName: "bottomBar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 50
        Button {
            id: syncButton
            objectName: "syncButton"
            anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
            width: 80
            height: 30
            hoverEnabled: true
            enabled: sheets.paperListModel.count > 0
            // Not for a paper the home page opened for viewing only.
            visible: !page.onlyShowView
            contentItem: Text {
                text: "分数同步"
                color: !syncButton.enabled ? Theme.buttonDisabled : syncButton.hovered ? Theme.accent : Theme.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 5
                border.color: !syncButton.enabled ? Theme.buttonDisabled : syncButton.hovered ? Theme.accent : Theme.text
            }
            onClicked: numbers.submit(function (err) {
                if (err === undefined)
                    page.leaveRequested()
            })
        }
    }

    readonly property string currentCode: codeText
    property string codeText: ""

    ListModel { id: questionModel }

    Connections {
        target: sheets
        function onViewInfoChanged() { panels.rebuild() }
    }
    Connections {
        target: numbers
        function onUpdateCodeInfo(code) {
            panels.codeText = code
            if (codeField.text !== code)
                codeField.text = code
        }
        function onUpdateCodeNameInfo(name) {
            if (nameField.text !== name)
                nameField.text = name
        }
    }

    function rebuild() {
        var view = sheets.viewInfo
        questionModel.clear()
        marks.editSubject = -1
        if (!view) {
            codeText = ""
            codeField.text = ""
            nameField.text = ""
            scoreText.text = ""
            return
        }
        codeText = view.code
        for (var i = 0; i < view.subjects.length; ++i)
            questionModel.append({ sub: i, major: "g" + Rules.majorNumber(view.subjects[i].title) })
        scoreText.text = String(view.score)
    }

    function moveHighlight(d) {
        var n = numbers.studentsList.length
        if (n === 0)
            return
        var i = Math.max(0, Math.min(n - 1, parseInt(numbers.studentListIdx, 10) + d))
        numbers.studentListIdx = String(i)
        var top = searchList.contentY
        if (i * 30 < top)
            searchList.contentY = Math.max(0, top - 30)
        else if ((i + 1) * 30 > top + searchList.height)
            searchList.contentY = top + 30
    }

    function pick(i) {
        var item = numbers.studentsList[i]
        if (!item)
            return
        numbers.studentListIdx = "0"
        nameField.focus = false
        nameField.text = item.name
        numbers.setNameText(item.name)
        searchPopup.close()
    }
}
