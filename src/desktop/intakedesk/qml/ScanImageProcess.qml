// The image-only run: sample sheets scanned (or picked as files) as plain pictures, uploaded two
// by two (front and back of one sheet) to signed addresses and then submitted as pairs.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Feedbridge 1.0
import qv.cadrel.Theme 1.0
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0
import "ScanImage.js" as Rules
import "UploadState.js" as UploadState
import qv.cadrel.App 1.0

Item {
    id: page
    objectName: "scanImageProcess"

    // Given by the scanning home page: the dialog service, the busy mask, its breadcrumb and page
    // stack, and the page itself (the completion page it holds).
    property DialogsLoader dialog: null
    property TopMask topMask: null
    property Breadcrumb breadcrumb: null
    property Item stack: null
    property Item home: null

    property string scanToUser: ""
    property string userId: ""
    property int completedScan: -1
    property int scanCount: 0
    property int uploadCount: 0
    property var images: []
    property int currUpload: 0
    property alias thumbModel: thumbs
    property alias bridge: driver
    readonly property string savePath: App.setting.path.tmp + "scan"
    readonly property bool finishEnabled: Rules.finishEnabled(completedScan, scanCount, currUpload)

    // Requests still open; ended when the page goes, so no handler runs on a page that is gone.
    readonly property var liveHandles: []
    property bool leaving: false
    property bool submitting: false

    ScanImageDriver {
        id: driver
        config: ({ TmpPath: App.setting.path.tmp, SavePath: page.savePath })
        onScanProgress: {
            if (scanFlag === 0) {
                page.addPage(page.savePath + "/" + (page.scanCount + 1) + ".jpeg")
                if (page.scanCount % 2 === 0)
                    page.uploadImage()
            } else if (scanFlag === 1) {
                page.completedScan = 1
            }
        }
    }

    Component.onCompleted: {
        if (App.scanSelImage === 1)
            pickFiles()
        else
            start()
    }
    Component.onDestruction: Request.endAll(liveHandles)

    function start() {
        driver.StartScan("")
    }

    function addPage(path) {
        var entry = { filename: path, uuid: "", flag: UploadState.NotSent, del: false }
        images.push(entry)
        thumbs.append({ filename: Helper.fileUrl(path), name: scanCount + 1, idx: scanCount })
        scanCount += 1
    }

    function pickFiles() {
        page.dialog.fileDialog({ title: "选择文件", selectExisting: true, selectFolder: false, selectMultiple: true,
                            nameFilters: ["图像文件 (*.jpg *.jpeg *.bmp)"] }, function (files) {
            if (page.leaving)
                return
            var list = Array.isArray(files) ? files : (files ? [files] : [])
            if (list.length % 2 !== 0) {
                page.dialog.messageBox({ title: "提示", text: "选择的文件总数必须为偶数",
                                    icon: StandardIcon.Information, buttons: StandardButton.Yes })
            } else {
                for (var i = 0; i < list.length; ++i) {
                    page.addPage(Helper.toLocalFile(list[i]))
                    if (page.scanCount % 2 === 0)
                        page.uploadImage()
                }
            }
            page.completedScan = 1
        })
    }

    // Only the code: the message names the address, and signed addresses are not logged.
    function logFailure(method, reply) {
        console.log("image-only run: " + method + " failed, error " + reply.error + ", status " + reply.status)
    }

    // The upload chain: one pair at a time, its two pages uploaded at once.
    function uploadImage() {
        currUpload = Rules.skipDeleted(images, currUpload)
        var first = Rules.pairToSend(images, currUpload)
        if (first < 0)
            return
        var a = images[first]
        var b = images[first + 1]
        a.flag = UploadState.Sending
        b.flag = UploadState.Sending
        var address = "/anomapaper/paper/url?user_id=" + encodeURIComponent(scanToUser) +
                      "&name=" + Rules.addressName(a.filename)
        Request.once(App.httpRequest("get", address, App.makeAuthHeader()), function (reply, failed) {
            if (failed)
                page.logFailure("get", reply)
            var r = !failed && reply.status === 200 ? Rules.addressReply(App.jsonParse(reply.responseText)) : null
            if (!r) {
                a.flag = UploadState.Failed
                b.flag = UploadState.Failed
                page.pairDone(first)
                return
            }
            a.uuid = r.uuid
            b.uuid = r.uuid
            var answered = 0
            var put = function (entry, url) {
                Request.once(App.httpRequest("put", url, { "Content-Type": "application/octet-stream" },
                                             { file: entry.filename }), function (rep, failed2) {
                    if (failed2)
                        page.logFailure("put", rep)
                    if (!failed2 && rep.status >= 200 && rep.status <= 299) {
                        page.uploadCount += 1
                        entry.flag = UploadState.Uploaded
                    } else {
                        entry.flag = UploadState.Failed
                    }
                    answered += 1
                    if (answered === 2)
                        page.pairDone(first)
                }, { open: page.liveHandles })
            }
            put(a, r.urls[0])
            put(b, r.urls[1])
        }, { open: page.liveHandles })
    }

    function pairDone(first) {
        currUpload = first + 2
        uploadImage()
    }

    function askDelete(idx) {
        page.dialog.messageBox({ title: "提示", text: "确定要删除该条记录？", icon: StandardIcon.Information,
                            buttons: StandardButton.Yes }, function (button) {
            if (button === StandardButton.Yes && !page.leaving)
                page.deletePair(idx)
        })
    }

    // Deletes the pair of page idx; an upload of it that is running goes on to its end.
    function deletePair(idx) {
        var gone = Rules.deletion(idx, images.length, completedScan >= 0)
        for (var k = 0; k < gone.length; ++k) {
            var i = gone[k]
            if (images[i].del)
                continue
            images[i].del = true
            for (var row = thumbs.count - 1; row >= 0; --row) {
                if (thumbs.get(row).idx === i) {
                    thumbs.remove(row)
                    break
                }
            }
        }
        if (gone.length > 0)
            uploadImage()
    }

    function leave() {
        if (leaving)
            return
        leaving = true
        driver.ExitScan()
        page.breadcrumb.visible = true
        // The page goes with this pop: nothing may follow it here.
        page.stack.pop({ immediate: true })
    }

    function finishScan() {
        if (!finishEnabled || submitting)
            return
        // The scanner has not reported its end: the teacher may still give the batch up.
        if (completedScan < 0) {
            page.dialog.messageBox({ title: "提示", text: "是否放弃本批次扫描的试卷？", icon: StandardIcon.Question,
                                buttons: StandardButton.Yes | StandardButton.No }, function (button) {
                if (button === StandardButton.Yes)
                    page.leave()
            })
            return
        }
        if (scanCount <= 0) {
            leave()
            return
        }
        var s = Rules.summary(images)
        if (s.u === 0) {
            leave()
            return
        }
        page.dialog.messageBox({ title: "请确认", text: Rules.confirmText(scanCount, s.u, s.e),
                            icon: StandardIcon.Information, buttons: StandardButton.Yes | StandardButton.No },
                          function (button) {
            if (page.leaving)
                return
            if (button === StandardButton.Yes)
                page.submit(s)
            else if (button === StandardButton.No)
                page.leave()
        })
    }

    function submit(s) {
        submitting = true
        page.topMask.show("正在提交...")
        Request.once(App.httpRequest("post", "/anomapaper/paper/update", App.makeAuthHeader(),
                                     { json: { status: 1, ids: s.ids } }), function (reply, failed) {
            if (failed)
                page.logFailure("post", reply)
            page.submitting = false
            page.topMask.hide()
            if (!failed && reply.status === 204) {
                driver.ExitScan()
                page.stack.push({ item: page.home.completePage, properties: { userId: page.userId, successNum: s.u },
                             immediate: true })
            } else {
                page.dialog.messageBox({ title: "提示", text: "提交出错", icon: StandardIcon.Information,
                                    buttons: StandardButton.Yes })
            }
        }, { open: page.liveHandles })
    }

    ListModel { id: thumbs }

    Row {
        id: status
        x: 20
        y: 10
        height: 30
        spacing: 8
        visible: page.completedScan === -1
        Text {
            objectName: "scanningText"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            font.pointSize: Theme.fontPageTitlePt
            text: "正在扫描"
        }
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            fillMode: Image.PreserveAspectFit
            source: App.assets.indic
            RotationAnimation on rotation {
                from: 0
                to: 360
                duration: 1500
                loops: Animation.Infinite
                running: status.visible
            }
        }
    }

    Row {
        id: counters
        x: 20
        y: 50
        spacing: 0
        Text { textFormat: Text.PlainText; font { family: "微软雅黑"; pixelSize: Theme.fontCounter } text: "已扫描:" }
        Text {
            objectName: "scanCountText"
            textFormat: Text.PlainText
            font { family: "微软雅黑"; pixelSize: Theme.fontCounter }
            text: page.scanCount
        }
        Text { textFormat: Text.PlainText; font { family: "微软雅黑"; pixelSize: Theme.fontCounter } text: "张    已上传:" }
        Text {
            objectName: "uploadCountText"
            textFormat: Text.PlainText
            font { family: "微软雅黑"; pixelSize: Theme.fontCounter }
            color: Theme.emphasis
            text: page.uploadCount
        }
        Text { textFormat: Text.PlainText; font { family: "微软雅黑"; pixelSize: Theme.fontCounter } text: "张" }
    }

    GridView {
        id: grid
        objectName: "thumbGrid"
        anchors { left: parent.left; right: parent.right; top: counters.bottom; bottom: finishButton.top
                  leftMargin: 20; rightMargin: 20; topMargin: 10; bottomMargin: 10 }
        clip: true
        cellWidth: 190
        cellHeight: 280
        model: thumbs
        ScrollBar.vertical: ScrollBar {}
        delegate: Item {
            objectName: "thumb_" + model.name
            width: 190
            height: 280
            Column {
                anchors.centerIn: parent
                Rectangle {
                    width: 130
                    height: 185
                    border.color: Theme.border
                    Image {
                        objectName: "thumbImage_" + model.name
                        anchors { fill: parent; margins: 1 }
                        asynchronous: true
                        fillMode: Image.PreserveAspectFit
                        sourceSize { width: 256; height: 364 }
                        source: model.filename
                    }
                }
                Rectangle {
                    width: 130
                    height: 30
                    color: Theme.rowBackground
                    border.color: Theme.border
                    Row {
                        anchors.centerIn: parent
                        spacing: 12
                        Text {
                            objectName: "thumbName_" + model.name
                            textFormat: Text.PlainText
                            text: "第 " + model.name + " 张"
                        }
                        Text {
                            objectName: "thumbDelete_" + model.name
                            textFormat: Text.PlainText
                            color: Theme.scanLink
                            font.underline: false
                            text: "删除"
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.askDelete(model.idx)
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: finishButton
        objectName: "finishScanButton"
        anchors { right: parent.right; bottom: parent.bottom; rightMargin: 20; bottomMargin: 20 }
        width: 150
        height: 40
        radius: 5
        enabled: page.finishEnabled
        color: Theme.buttonBackground
        border.color: !enabled ? Theme.buttonDisabled : (finishArea.containsMouse ? Theme.accent : Theme.text)
        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: parent.border.color
            text: "完成扫描"
        }
        MouseArea {
            id: finishArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: page.finishScan()
        }
    }
}
