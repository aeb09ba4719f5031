// The students whose sheets of a paper are missing, with the missing pages, shown in the
// "未扫描名单" dialog; "下载" saves the list as CSV.
import QtQuick 2.12
import QtQuick.Controls 2.12
import qv.qmlcomponents 1.0
import qv.cadrel.Theme 1.0
import qv.cadrel.shared 1.0
import "ProofRules.js" as ProofRules
import "../HomeRules.js" as HomeRules
import qv.cadrel.App 1.0

Item {
    id: page
    objectName: "unScanListPage"
    width: 580
    height: 600

    property string uuid: ""
    property var tpPageNo: []
    property int num: 0
    property string sourceText: "来源："
    property alias rows: rowModel

    property var initParam: function () { page.load() }
    // The dialog service of the dialog it is shown in, for the file dialog of "下载".
    property DialogsLoader dialog: null
    // The running request; closing the dialog drops it, since its answer would reach a page
    // (and a script import) that is gone.
    property var request: null

    Component.onDestruction: {
        if (request) {
            request.disconnect()
            request = null
        }
    }

    function load() {
        request = App.httpRequest("get", ProofRules.missingPath(uuid), App.makeAuthHeader()).connect("errorChanged", function (reply, h) {
            console.log("missing sheets: " + reply.error)
            h.disconnect()
            return true
        }).connect("finished", function (reply) {
            page.request = null
            if (!ProofRules.isSuccess(reply.status))
                return true
            var r = App.jsonParse(reply.responseText)
            if (!r || typeof r !== "object")
                return true
            page.sourceText = ProofRules.sourceLine(r.class_names)
            var list = Array.isArray(r.missing_list) ? r.missing_list : []
            for (var i = 0; i < list.length; ++i) {
                var e = list[i] || {}
                rowModel.append({
                    student_number: e.student_number === undefined || e.student_number === null ? "" : String(e.student_number),
                    name: e.name === undefined || e.name === null ? "" : String(e.name),
                    class_name: e.class_name === undefined || e.class_name === null ? "" : String(e.class_name),
                    missing_secs: ProofRules.pageRange(e.missing_secs, page.tpPageNo)
                })
            }
            return true
        })
    }

    function csv() {
        var rows = []
        for (var i = 0; i < rowModel.count; ++i)
            rows.push(rowModel.get(i))
        return ProofRules.csvText(rows)
    }

    function exportList() {
        var text = csv()
        page.dialog.fileSaveDialog({ title: "选择文件", selectFolder: false, selectMultiple: false, selectExisting: false,
                                nameFilters: ["CSV files (*.csv)"] }, function (file) {
            if (!file)
                return
            var path = Helper.toLocalFile(file)
            if (path === "")
                return
            Utility.WriteTextFile(text, HomeRules.withSuffix(path, ".csv"))
        })
    }

    ListModel { id: rowModel }

    Column {
        width: 500
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20
        spacing: 10

        Text { objectName: "scanCountLine"; textFormat: Text.PlainText; text: "本次扫描共扫描" + page.num + "份试卷" }
        Text { objectName: "sourceLine"; textFormat: Text.PlainText; text: page.sourceText }
        Item { width: 1; height: 20 }
        Row {
            Text { textFormat: Text.PlainText; text: "未扫描试卷名单   " }
            Text {
                id: download
                objectName: "downloadLink"
                textFormat: Text.PlainText
                color: Theme.link
                text: "下载"
                signal clicked()
                onClicked: page.exportList()
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: download.clicked() }
            }
        }
        Item {
            id: table
            width: 400
            height: 400
            anchors.horizontalCenter: parent.horizontalCenter
            readonly property real col: width / 4
            Row {
                id: head
                height: 30
                Repeater {
                    model: ["学号", "姓名", "班级", "未扫描页"]
                    delegate: Rectangle {
                        width: index === 3 ? table.col - 2 : table.col
                        height: 30
                        color: "transparent"
                        Text { anchors.centerIn: parent; textFormat: Text.PlainText; text: modelData }
                        Rectangle { visible: index > 0; width: 1; height: parent.height; color: Theme.divider }
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
                    }
                }
            }
            ListView {
                objectName: "missingView"
                y: 30
                width: parent.width
                height: parent.height - 30
                clip: true
                model: rowModel
                delegate: Row {
                    height: 30
                    Repeater {
                        model: [student_number, name, class_name, missing_secs]
                        delegate: Rectangle {
                            width: index === 3 ? table.col - 2 : table.col
                            height: 30
                            color: "transparent"
                            Text {
                                anchors.fill: parent
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: modelData
                            }
                            Rectangle { visible: index > 0; width: 1; height: parent.height; color: Theme.divider }
                            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
                        }
                    }
                }
            }
        }
    }
}
