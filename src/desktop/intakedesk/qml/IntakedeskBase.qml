// The picker before a run: the teacher (or, with "联盟", the union exam) and, for papers made
// elsewhere, the paper. "开始" emits open(data) with what the run needs.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.cadrel.Intakedesk 1.0
import qv.cadrel.Controls 1.0
import qv.cadrel.Theme 1.0
import "SegSort.js" as SegSort
import "Payload.js" as Payload
import qv.cadrel.App 1.0

Item {
    id: picker

    property bool hasRecognition: false
    property var userList: []
    property var examList: []
    property int examSelect: -1
    property string userSelectText: ""
    property string userId: ""
    property string paperId: ""
    property string paperName: ""
    property alias paperModel: papers
    property alias userRows: userRowModel
    property alias unionOn: unionSwitch.checked
    // Which drop-down is open: "", "teacher" or "paper".
    property string dropDown: ""
    readonly property string fieldText: unionOn
        ? (examSelect >= 0 && examSelect < examList.length ? String(examList[examSelect].paper_name || "") : "")
        : userSelectText
    readonly property bool startEnabled: Payload.startEnabled(hasRecognition, paperId, unionOn, userId)

    readonly property var handles: []
    property bool papersRequested: false
    property bool created: false

    signal open(var data)

    function pySegSort(arr) {
        return SegSort.pySegSort(arr, Collation)
    }

    function getList(path, done) {
        App.request("get", path, App.makeAuthHeader(), undefined, function (reply, failed) {
            if (failed) {
                console.log(path + ": " + reply.errorString)
                return
            }
            if (reply.status === 200) {
                var r = App.jsonParse(reply.responseText)
                if (r !== undefined && r !== null)
                    done(r)
            }
        }, { open: handles })
    }

    function loadPapers() {
        if (papersRequested)
            return
        papersRequested = true
        getList("/papers/list/thumbnails?page=1&per_page=650", function (r) {
            if (!Array.isArray(r.items))
                return
            for (var i = 0; i < r.items.length; ++i)
                papers.append(r.items[i])
        })
    }

    function usersArrived(list) {
        userList = list
        userRowModel.clear()
        var rows = SegSort.dropDownRows(list, Collation)
        for (var i = 0; i < rows.length; ++i)
            userRowModel.append(rows[i])
        var me = String(App.user_info.user_id)
        for (var j = 0; j < list.length; ++j) {
            if (list[j] && String(list[j].id) === me) {
                userId = me
                userSelectText = list[j].name === undefined || list[j].name === null ? "" : String(list[j].name)
                break
            }
        }
    }

    function chooseUser(row) {
        var r = userRowModel.get(row)
        if (!r)
            return
        userId = r.id
        userSelectText = r.name
        dropDown = ""
    }
    function chooseExam(i) {
        if (i < 0 || i >= examList.length)
            return
        examSelect = i
        dropDown = ""
    }
    function choosePaper(i) {
        if (i < 0 || i >= papers.count)
            return
        var p = papers.get(i)
        paperId = p.uuid === undefined || p.uuid === null ? "" : String(p.uuid)
        paperName = p.paper_name === undefined || p.paper_name === null ? "" : String(p.paper_name)
        dropDown = ""
    }

    function start() {
        if (!startEnabled)
            return
        if (!Payload.startAccepted(unionOn, examSelect, examList.length))
            return
        open(Payload.openPayload(unionOn, unionOn ? examList[examSelect] : null, userId,
                                 userSelectText, hasRecognition, paperId, paperName))
    }

    onHasRecognitionChanged: if (created && hasRecognition) loadPapers()

    Component.onCompleted: {
        created = true
        getList("/users/list/u", function (r) {
            if (Array.isArray(r.users))
                usersArrived(r.users)
        })
        getList("/unionexam/all/list", function (r) {
            if (!Array.isArray(r.exam_infos))
                return
            examList = r.exam_infos
            if (examList.length > 0 && examSelect < 0)
                examSelect = 0
        })
        if (hasRecognition)
            loadPapers()
    }
    // Only requests still in flight: a finished reply is gone already.
    Component.onDestruction: Request.endAll(handles)

    ListModel { id: userRowModel }
    ListModel { id: papers }

    // A click beside an open drop-down closes it.
    MouseArea {
        anchors.fill: parent
        z: 5
        enabled: picker.dropDown !== ""
        onClicked: picker.dropDown = ""
    }

    Column {
        id: form
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 26

        Item { width: 1; height: 50 }
        Row {
            spacing: 8
            Text { anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText; text: "选择老师" }
            Text { anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText; color: Theme.alert; text: "*" }
            Rectangle {
                id: teacherField
                objectName: "teacherField"
                width: 150
                height: 30
                color: Theme.fieldBackground
                border.color: Theme.border
                Text {
                    objectName: "teacherFieldText"
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: picker.fieldText
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.dropDown = "teacher"
                }
            }
            CheckBox {
                id: unionSwitch
                objectName: "unionSwitch"
                anchors.verticalCenter: parent.verticalCenter
                text: "联盟"
            }
        }
        Row {
            id: paperRow
            visible: picker.hasRecognition
            spacing: 8
            Text { anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText; text: "选择第三方试卷" }
            Text { anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText; color: Theme.alert; text: "*" }
            Rectangle {
                id: paperField
                objectName: "paperField"
                width: Math.max(0, Math.min(500, picker.width - 100 - 120))
                height: 30
                color: Theme.fieldBackground
                border.color: Theme.border
                Text {
                    objectName: "paperFieldText"
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: picker.paperName
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.dropDown = "paper"
                }
            }
        }
        Item { width: 1; height: 20 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: "请将试卷放在扫描仪"
        }
        Rectangle {
            id: startButton
            objectName: "startButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            height: 40
            radius: 5
            enabled: picker.startEnabled
            readonly property color ink: !enabled ? Theme.startButtonDisabled : (startMouse.containsMouse ? Theme.accent : Theme.text)
            border.color: ink
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                color: startButton.ink
                text: "开始"
            }
            MouseArea {
                id: startMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: picker.start()
            }
        }
    }

    // Teacher or union-exam drop-down, 30 px below the field.
    Rectangle {
        objectName: "teacherDropDown"
        z: 10
        visible: picker.dropDown === "teacher"
        // Placed under the field each time it opens (and when the page changes size): the
        // field's place is known only once the form has been laid out.
        x: (picker.dropDown, picker.width, picker.height, teacherField.mapToItem(picker, 0, 0).x)
        y: (picker.dropDown, picker.width, picker.height, teacherField.mapToItem(picker, 0, 0).y + 30)
        width: 150
        height: 300
        border.color: Theme.border
        MyListView {
            id: teacherList
            anchors.fill: parent
            anchors.margins: 1
            visible: !picker.unionOn
            model: userRowModel
            section.property: "group"
            section.delegate: Column {
                width: teacherList.width
                Text {
                    height: 20
                    x: 6
                    verticalAlignment: Text.AlignVCenter
                    textFormat: Text.PlainText
                    font.bold: true
                    text: section
                }
                Rectangle { width: parent.width; height: 1; color: Theme.divider }
            }
            delegate: Rectangle {
                objectName: "teacherRow_" + index
                width: teacherList.width
                height: 25
                color: rowMouse.containsMouse ? Theme.rowHover : Theme.rowBackground
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: model.name
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: picker.chooseUser(index)
                }
            }
        }
        ListView {
            id: examListView
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            visible: picker.unionOn
            model: picker.examList
            delegate: Rectangle {
                objectName: "examRow_" + index
                width: examListView.width
                height: 25
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: modelData.paper_name === undefined ? "" : modelData.paper_name
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.chooseExam(index)
                }
            }
        }
    }

    Rectangle {
        objectName: "paperDropDown"
        z: 10
        visible: picker.dropDown === "paper"
        x: (picker.dropDown, picker.width, picker.height, paperField.mapToItem(picker, 0, 0).x)
        y: (picker.dropDown, picker.width, picker.height, paperField.mapToItem(picker, 0, 0).y + 30)
        width: paperField.width
        height: 200
        border.color: Theme.border
        ListView {
            id: paperListView
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            model: papers
            delegate: Rectangle {
                objectName: "paperRow_" + index
                width: paperListView.width
                height: 25
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: model.paper_name === undefined ? "" : model.paper_name
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.choosePaper(index)
                }
            }
        }
    }
}
