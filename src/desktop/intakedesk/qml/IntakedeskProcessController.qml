// The controller of the recognition run page (IntakedeskProcess.qml is its view): one
// scan-and-recognition batch through the worker bridge, a row per recognised sheet, the upload
// chain that sends each sheet to the web service, and the submission of the batch. A QML object
// rather than a script library: the view binds to its counters and state, and it holds the
// bridge, the rows and the requests of one run. Rules without page state are in ScanRun.js.
import QtQuick 2.12
import QtQuick.Dialogs 1.2
import qv.cadrel.Feedbridge 1.0
import qv.qmlcomponents 1.0
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0
import "ScanRun.js" as ScanRun
import "UploadState.js" as UploadState
import "../../common/Ids.js" as Ids
import qv.cadrel.App 1.0

QtObject {
    id: ctl

    // The run page's host inputs (see IntakedeskProcess.qml).
    property DialogsLoader dialog: null
    property TopMask topMask: null
    property Breadcrumb breadcrumb: null
    property Item stack: null
    property Item home: null

    property var exam_data
    property string scanToUser: ""
    property var uuidPapers
    // The paper made elsewhere that the run is for, {uuid, name}; undefined on the other roads.
    property var paper
    property string userId: ""

    property int completedScan: -1
    property int scanCount: 0
    property int recognitionCount: 0
    property int uploadCount: 0
    property int errorCount: 0
    property int currUpload: 0
    property var templets: ({})
    property var jobs: []
    property int retryCount: 3
    property bool retryVisible: false
    // The batch was submitted: quitting loses nothing of it.
    property bool saved: false

    readonly property IntakedeskDriver driver: IntakedeskDriver {
        id: bridge
        objectName: "intakedeskDriver"
        property bool error_pop: false
        onScanProgress: ctl.onScan(scanCnt, scanFlag)
        onRecognitionProgress: ctl.onRecognition(recCnt, recFlag)
        onWriteRecognitionData: ctl.onRecord(uuid, section, batchSeq, recogQuality, data)
    }
    readonly property ListModel rows: ListModel { id: rowModel }
    readonly property string statusText: ScanRun.statusText(completedScan, currUpload, recognitionCount)
    readonly property bool busy: completedScan === -1 || currUpload < recognitionCount
    readonly property bool endEnabled: completedScan >= 0 && currUpload >= recognitionCount

    readonly property int recordTimeoutMs: 10000
    readonly property int uploadTimeoutMs: 20000
    readonly property int statusTimeoutMs: 30000

    function isUnion() {
        return exam_data !== undefined && exam_data !== null && !!exam_data.uuid
    }

    // Runs f from the event loop, after the caller has returned.
    function later(f) {
        var t = laterTimer.createObject(ctl)
        t.triggered.connect(function () { t.destroy(); f() })
        t.start()
    }
    property Component laterTimer: Component { Timer { interval: 0; repeat: false } }

    // ---- The run ----

    function download(uuid) {
        uuid = String(uuid)
        // The uuid becomes a folder name.
        if (!Ids.isPaperUuid(uuid)) {
            console.log("template request for a paper uuid that is no id: " + uuid)
            later(function () { bridge.downloadComplete(uuid, 1) })
            return false
        }
        Helper.EnsureDirectoryExists(App.setting.path.job + uuid)
        var h = App.scanTempletManager.get(uuid)
        if (!h) {
            later(function () { bridge.downloadComplete(uuid, 1) })
            return false
        }
        if (h.isFinished())
            return true
        var complete = Request.onlyOnce(function (code) { bridge.downloadComplete(uuid, code) })
        h.finished.connect(function () { complete(0) })
        h.error.connect(function () { complete(1) })
        return false
    }

    function start() {
        bridge.config = ScanRun.runConfig(bridge.config, uuidPapers, App.scanConfig)
        bridge.StartScan()
    }

    function leave() {
        bridge.ExitScan()
        ctl.breadcrumb.visible = true
        ctl.stack.pop()
    }

    function gotoCompletPage(num) {
        saved = true
        bridge.ExitScan()
        ctl.stack.push({ item: ctl.home.completePage, properties: { userId: ctl.userId, successNum: num }, immediate: true })
    }

    // The question quitting asks while this run stands ("" for the ordinary one), and the stop
    // before the application goes.
    function quitQuestion() { return ScanRun.quitQuestion(busy, saved, rowModel.count) }
    function stopRun() { bridge.ExitScan() }

    function onScan(scanCnt, scanFlag) {
        if (scanFlag !== 1)
            ++scanCount
    }

    function onRecognition(recCnt, recFlag) {
        if (recFlag !== 1 || completedScan !== -1)
            return
        completedScan = recCnt
        if (currUpload >= jobs.length)
            nextUpload()
    }

    function onRecord(uuid, section, batchSeq, recogQuality, data) {
        if (bridge.error_pop)
            return
        uuid = String(uuid)
        if (isUnion() && uuid !== String(exam_data.paper_uuid)) {
            bridge.error_pop = true
            ctl.dialog.messageBox({ title: "错误", text: "联盟扫描到不匹配的试卷(" + uuid + ")，请退出重扫。",
                                icon: StandardIcon.Critical, buttons: StandardButton.Yes }, function () { leave() })
            return
        }
        ++recognitionCount
        var layout = null
        if (Ids.isPaperUuid(uuid)) {
            if (!templets[uuid])
                templets[uuid] = App.loadTemplet(uuid)
            layout = templets[uuid]
        }
        var job = { uuid: uuid, section: Number(section), seq: String(batchSeq), recogQuality: Number(recogQuality),
                    data: String(data) }
        jobs.push(job)
        var k = jobs.length - 1
        try {
            job.jsonData = JSON.parse(job.data)
        } catch (e) {
            console.log("result of " + job.seq + ": " + e.message)
            job.jsonData = null
        }
        job.code = job.jsonData ? ScanRun.studentCode(job.jsonData) : ""
        var fault = ScanRun.recordFault(uuid, job.seq, job.jsonData, layout)
        if (fault !== "") {
            // Ids reach file paths and the chain needs the layout: such a row is shown, never sent.
            console.log("abnormal record " + k + ": bad " + fault)
            job.abnormal = true
            job.flag = UploadState.Failed
        }
        if (job.recogQuality <= 0 || job.abnormal)
            ++errorCount
        rowModel.append({ idx: k, order: k + 1, uuid: uuid, name: ScanRun.rowName(uuid, layout, paper),
                          recogQuality: job.recogQuality, normal: job.recogQuality > 0 && !job.abnormal,
                          code: job.code })
        jobsChanged()
        uploadPaper()
    }

    function pictureCountOf(job) {
        return ScanRun.pictureCount(templets[job.uuid], job.section)
    }

    function viewRow(row) {
        var job = jobs[rowModel.get(row).idx]
        ctl.dialog.custom({ title: "显示原图", itemSource: Qt.resolvedUrl("ScanPic.qml"),
                        itemParam: { files: ScanRun.pictureFiles(App.setting.path.job, job, pictureCountOf(job)) } },
                      function () {})
    }

    function deleteRow(row) {
        var idx = rowModel.get(row).idx
        ctl.dialog.messageBox({ title: "提示", text: "确定要删除该条记录？", icon: StandardIcon.Question,
                            buttons: StandardButton.Yes | StandardButton.No }, function (b) {
            if (b !== StandardButton.Yes)
                return
            jobs[idx].del = true
            for (var i = 0; i < rowModel.count; ++i) {
                if (rowModel.get(i).idx === idx) {
                    rowModel.remove(i)
                    break
                }
            }
        })
    }

    function exitClick() {
        // Always possible, also in a run that never ends; a batch with sheets is given up only on Yes.
        if (jobs.length === 0) {
            leave()
            return
        }
        ctl.dialog.messageBox({ title: "提示", text: "是否放弃本批次扫描的试卷？", icon: StandardIcon.Question,
                            buttons: StandardButton.Yes | StandardButton.No }, function (b) {
            if (b === StandardButton.Yes)
                leave()
        })
    }

    // ---- The upload chain ----

    function uploadPaper() {
        if (currUpload >= jobs.length)
            return
        var job = jobs[currUpload]
        if (job.del || job.flag === UploadState.Uploaded || job.abnormal) {
            nextUpload()
            return
        }
        if (job.flag === UploadState.Sending)
            return
        job.flag = UploadState.Sending
        var section = ScanRun.layoutSection(templets[job.uuid], job.section)
        var answers = getPaperAnswers(job.jsonData, section ? section.questions : [])
        job.record = ScanRun.answerSheetRecord(job, pictureCountOf(job), exam_data, scanToUser, answers)
        // A union paper is sent once; any other, with three more tries.
        Request.retry(isUnion() ? 1 : 4, function (report) { attempt(job, report) }, function (ok) {
            if (!ok) {
                job.flag = UploadState.Failed
                nextUpload()
            }
        })
    }

    function getPaperAnswers(data, questions) {
        return ScanRun.getPaperAnswers(data, questions)
    }

    // One try at the record and its files; report(false) when any part fails, report(true) once
    // the processing request is on its way.
    function attempt(job, report) {
        Request.once(App.httpRequest("post", isUnion() ? "/aif/union" : "/answerimage/full/url", App.makeAuthHeader(),
                                     { json: job.record }, recordTimeoutMs), function (reply, failed) {
            var ok = !failed && reply.status === 200
            var r = ok ? App.jsonParse(reply.responseText) : undefined
            if (!ok || r === undefined || r === null || typeof r !== "object") {
                report(false)
                return
            }
            job.image_uuid = r.image_uuid
            job.record.image_uuid = r.image_uuid
            var uploads = [{ url: r.json_url, body: { json: JSON.stringify(job.jsonData) } }]
            var urls = Array.isArray(r.image_urls) ? r.image_urls : []
            for (var i = 0; i < urls.length; ++i) {
                var file = ScanRun.pictureFile(App.setting.path.job, job, Number(urls[i].page))
                if (!Helper.FileExists(file))
                    console.log("打开文件出错：" + file)
                uploads.push({ url: urls[i].url, body: { file: file } })
            }
            var answered = 0, good = 0
            for (var u = 0; u < uploads.length; ++u) {
                Request.once(App.httpRequest("put", String(uploads[u].url), { "Content-Type": "application/octet-stream" },
                                             uploads[u].body, uploadTimeoutMs), function (reply2, failed2) {
                    ++answered
                    if (!failed2 && reply2.status >= 200 && reply2.status <= 299)
                        ++good
                    if (answered < uploads.length)
                        return
                    if (good === uploads.length) {
                        report(true)
                        postAnswersInfo(job)
                    } else {
                        report(false)
                    }
                })
            }
        })
    }

    function postAnswersInfo(job) {
        Request.once(App.httpRequest("post", "/answers/images/process", App.makeAuthHeader(),
                                     { json: ScanRun.processingBody(job) }, uploadTimeoutMs), function (reply, failed) {
            if (!failed && reply.status === 200) {
                job.flag = UploadState.Uploaded
                ++uploadCount
            } else {
                job.flag = UploadState.Failed
            }
            nextUpload()
        })
    }

    function nextUpload() {
        if (currUpload + 1 >= jobs.length && completedScan >= 0 && currUpload + 1 >= recognitionCount) {
            closeUploads()
            return
        }
        ++currUpload
        while (currUpload < jobs.length && jobs[currUpload].del)
            ++currUpload
        uploadPaper()
    }

    function retryable(job) {
        return !job.del && !job.abnormal && job.flag === UploadState.Failed
    }

    function closeUploads() {
        var f = -1
        for (var i = 0; i < jobs.length; ++i) {
            if (retryable(jobs[i])) {
                f = i
                break
            }
        }
        if (retryCount > 0 && f >= 0) {
            --retryCount
            for (var j = f; j < jobs.length; ++j)
                if (retryable(jobs[j]))
                    jobs[j].flag = UploadState.NotSent
            currUpload = f
            uploadPaper()
            return
        }
        currUpload = jobs.length
        retryCount = 3
        var uploaded = 0, missing = 0
        for (var k = 0; k < jobs.length; ++k) {
            if (jobs[k].del || jobs[k].abnormal)
                continue
            if (jobs[k].flag === UploadState.Uploaded)
                ++uploaded
            else
                ++missing
        }
        if (missing === 0) {
            if (recognitionCount > 0 && uploaded > 0)
                ctl.dialog.messageBox({ title: "请确认", text: "成功上传所有试卷，是否立即保存？", icon: StandardIcon.Question,
                                    buttons: StandardButton.Yes | StandardButton.No }, function (b) {
                    if (b === StandardButton.Yes)
                        submitAll()
                })
            return
        }
        ctl.dialog.messageBox({ title: "请确认", text: "上传时发生网络错误，还有" + missing + "份试卷未上传，" + "是否重试？",
                            icon: StandardIcon.Critical, buttons: StandardButton.Yes | StandardButton.No }, function (b) {
            if (b === StandardButton.Yes)
                nextUpload()
            else
                retryVisible = true
        })
    }

    function retryClick() {
        retryVisible = false
        nextUpload()
    }

    // ---- Submission ----

    function submitClick() {
        var u = 0, e = 0
        for (var i = 0; i < jobs.length; ++i) {
            if (!jobs[i].del && !jobs[i].abnormal && jobs[i].flag === UploadState.Uploaded)
                ++u
            if (jobs[i].recogQuality <= 0 || jobs[i].abnormal)
                ++e
        }
        if (recognitionCount <= 0 || u === 0) {
            leave()
            return
        }
        ctl.dialog.messageBox({ title: "请确认", text: "本次共扫描试卷" + recognitionCount + "份，有效上传试卷" + u + "份，异常试卷" + e
                                + "份\n是否保存本次试卷数据？", icon: StandardIcon.Question,
                            buttons: StandardButton.Yes | StandardButton.No }, function (b) {
            if (b === StandardButton.Yes)
                submitAll()
        })
    }

    function submitAll() {
        ctl.topMask.show("正在提交...")
        var records = ScanRun.submissionRecords(jobs, exam_data, scanToUser)
        var u = 0
        for (var i = 0; i < records.length; ++i)
            u += records[i].image_ids.length
        var answered = 0, failedAny = false
        var finish = function () {
            ctl.topMask.hide()
            if (failedAny)
                ctl.dialog.messageBox({ title: "提示", text: "提交出错", icon: StandardIcon.Critical,
                                    buttons: StandardButton.Yes })
            else
                gotoCompletPage(u)
        }
        if (records.length === 0) {
            finish()
            return
        }
        for (var r = 0; r < records.length; ++r) {
            Request.once(App.httpRequest("post", isUnion() ? "/aif/status/union" : "/answerimage/full/status",
                                         App.makeAuthHeader(), { json: records[r] }, statusTimeoutMs),
                         function (reply, failed) {
                if (failed || (reply.status !== 200 && reply.status !== 204))
                    failedAny = true
                if (++answered === records.length)
                    finish()
            })
        }
    }

    Component.onCompleted: {
        bridge.config = { ModelDataPath: App.setting.path.scan_model, ResultSavePath: App.setting.path.job }
        bridge.SetDowloader(download)
        start()
    }
}
