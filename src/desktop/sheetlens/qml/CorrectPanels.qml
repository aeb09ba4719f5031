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
    property var page
    readonly property var view: page.viewInfo
    property alias leftArea: leftArea
    property alias leftView: leftView
    property alias zoomBox: zoomBox
    property alias pictureColumn: pictureList
    property alias codeField: codeField
    property alias nameField: nameField
    property alias scoreText: scoreText
    property alias questionList: questionList
    property alias searchPopup: searchPopup
    property alias bottomBar: bottomBar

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
            CorrectLeftView { id: leftView; anchors.fill: parent; correct: panels.page }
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

            // The paper number on the left, the tools on the right; when they do not fit in one
            // row (a small window, both side panels shown), the tools take rows of their own
            // below the number, right-aligned, each group whole.
            Rectangle {
                id: topBar
                objectName: "topBar"
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
                readonly property int rowHeight: 38
                readonly property real toolsWidth: zoomGroup.width + tools.spacing + buttonGroup.width
                readonly property bool oneRow: paperInfo.implicitWidth + 20 + toolsWidth + 20 <= width
                height: oneRow ? rowHeight : rowHeight + tools.height
                color: Theme.toolbar
                Row {
                    id: paperInfo
                    objectName: "paperInfo"
                    x: 10
                    height: topBar.rowHeight
                    Text {
                        id: paperNumberLabel
                        objectName: "paperNumberLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "试卷编号："
                        color: Theme.textInverse
                        font.bold: true
                        font.pixelSize: Theme.fontNormal
                        textFormat: Text.PlainText
                    }
                    Text {
                        objectName: "paperNumber"
                        anchors.verticalCenter: parent.verticalCenter
                        // Elided only when not even a row of its own holds it.
                        width: Math.min(implicitWidth, Math.max(0, topBar.width - 20 - paperNumberLabel.width))
                        text: uuid
                        color: Theme.textInverse
                        font.bold: true
                        font.pixelSize: Theme.fontNormal
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                    }
                }
                // Right to left: the buttons stay at the right, the zoom goes before them, or onto
                // the next row when the two do not fit side by side.
                Flow {
                    id: tools
                    objectName: "topTools"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    y: topBar.oneRow ? 0 : topBar.rowHeight
                    width: topBar.oneRow ? topBar.toolsWidth : Math.max(0, topBar.width - 20)
                    layoutDirection: Qt.RightToLeft
                    spacing: 6
                    Row {
                        id: buttonGroup
                        height: topBar.rowHeight
                        spacing: 6
                        TopBarBotton {
                            objectName: "toggleLeft"
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "\ue8c3"
                            checkable: true
                            checked: page.showLeftView === 1
                            tip: (page.showLeftView === 1 ? "隐藏" : "显示") + "答卷列表面板"
                            onClicked: page.showLeftView = page.showLeftView === 1 ? 0 : 1
                        }
                        TopBarBotton {
                            objectName: "toggleRight"
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "\ue8c4"
                            checkable: true
                            checked: page.showRightView === 1
                            tip: (page.showRightView === 1 ? "隐藏" : "显示") + "题目面板"
                            onClicked: page.showRightView = page.showRightView === 1 ? 0 : 1
                        }
                        TopBarBotton {
                            objectName: "prevButton"
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "\ue8c0"
                            tip: "上一份"
                            enabled: (page.currentRow, page.opCurr, leftView.abnormalRow, leftView.page, leftView.canMove(-1))
                            onClicked: leftView.move(-1)
                        }
                        TopBarBotton {
                            objectName: "nextButton"
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "\ue8bf"
                            tip: "下一份"
                            enabled: (page.currentRow, page.opCurr, leftView.abnormalRow, leftView.page,
                                      page.paperListModel.count, leftView.abnormalPapers, leftView.canMove(1))
                            onClicked: leftView.move(1)
                        }
                    }
                    Row {
                        id: zoomGroup
                        height: topBar.rowHeight
                        spacing: 6
                        Text { anchors.verticalCenter: parent.verticalCenter; text: "缩放："; color: Theme.textInverse }
                        ComboBox {
                            id: zoomBox
                            objectName: "zoomBox"
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: 100
                            model: ["自适应", "原始大小", "125%", "150%", "175%", "200%", "300%"]
                            readonly property var scales: [0, 1.0, 1.25, 1.5, 1.75, 2.0, 3.0]
                            onActivated: page.imgScale = scales[index]
                        }
                    }
                }
            }

            ListView {
                id: pictureList
                objectName: "pictureList"
                anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: parent.bottom }
                anchors.margins: 1
                // Scrolled pictures stay below the top bar.
                clip: true
                spacing: 10
                model: page.pictureModel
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
                            onSelChanged: page.onOverlaySelChanged(cell.picIndex, subject, add, remove)
                            Connections {
                                target: page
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
                                    onClicked: page.setCodeInfo(Rules.setDigit(panels.currentCode, pos, digit))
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
                running: page.pictureModel.count === 0 && page.currentRow >= 0
                visible: running
            }
            Text {
                objectName: "emptyText"
                anchors.centerIn: parent
                text: "(空)"
                font.pixelSize: Theme.fontEmptyNote
                font.bold: true
                color: Theme.textFaint
                visible: page.paperListModel.count === 0 && !page.hasBusy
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
                    onTextEdited: if (page.viewInfo) page.setCodeInfo(text)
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
                            page.searchNames(text)
                            searchPopup.open()
                        }
                        if (page.viewInfo && text !== page.viewInfo.code_name)
                            page.setNameText(text)
                    }
                    onActiveFocusChanged: if (!activeFocus) searchPopup.close()
                    Keys.onUpPressed: panels.moveHighlight(-1)
                    Keys.onDownPressed: panels.moveHighlight(1)
                    Keys.onReturnPressed: panels.pick(parseInt(page.studentListIdx, 10))
                    Keys.onEnterPressed: panels.pick(parseInt(page.studentListIdx, 10))

                    Popup {
                        id: searchPopup
                        objectName: "searchPopup"
                        y: nameField.height
                        width: nameField.width + 40
                        height: Math.min(6, page.studentsList.length) * 30 + 2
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
                            model: page.studentsList
                            currentIndex: parseInt(page.studentListIdx, 10)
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
                    text: page.viewInfo ? String(page.viewInfo.score) : ""
                    Connections {
                        target: page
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
                    delegate: QuestionRow { width: questionList.width; owner: panels; subjectIndex: sub }
                }
                BusyIndicator {
                    objectName: "panelBusy"
                    anchors.centerIn: parent
                    width: 30
                    height: 30
                    running: questionModel.count === 0 && page.currentRow >= 0 && !page.viewFailed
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
            enabled: page.paperListModel.count > 0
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
            onClicked: page.submit(function (err) {
                if (err === undefined)
                    page.leaveRequested()
            })
        }
    }

    readonly property string currentCode: codeText
    property string codeText: ""

    ListModel { id: questionModel }

    Connections {
        target: page
        function onViewInfoChanged() { panels.rebuild() }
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
        var view = page.viewInfo
        questionModel.clear()
        page.editSubject = -1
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
        var n = page.studentsList.length
        if (n === 0)
            return
        var i = Math.max(0, Math.min(n - 1, parseInt(page.studentListIdx, 10) + d))
        page.studentListIdx = String(i)
        var top = searchList.contentY
        if (i * 30 < top)
            searchList.contentY = Math.max(0, top - 30)
        else if ((i + 1) * 30 > top + searchList.height)
            searchList.contentY = top + 30
    }

    function pick(i) {
        var item = page.studentsList[i]
        if (!item)
            return
        page.studentListIdx = "0"
        nameField.focus = false
        nameField.text = item.name
        page.setNameText(item.name)
        searchPopup.close()
    }
}
