// Sends scanned sheets to the service the way the scanning page does, with its own rules: the
// record request with the answers it makes of each result, the result and its pictures to the
// signed addresses, the processing request, then the submission. `call(method, url, body,
// header)` is the test's request helper, answering {status, text} once the reply is in.
.pragma library
.import "../../src/desktop/intakedesk/qml/ScanRun.js" as ScanRun
.import "../../src/desktop/intakedesk/qml/UploadState.js" as UploadState

// sheets: [{json: the result record's text, pictures: [paths, page 0 first]}] of one paper and
// section; returns the image uuids, or a text saying what failed.
function uploadAll(call, auth, paper, userId, layout, section, sheets) {
    var ids = []
    var jobs = []
    for (var i = 0; i < sheets.length; ++i) {
        var data = JSON.parse(sheets[i].json)
        var job = { uuid: paper, section: section, jsonData: data, code: ScanRun.studentCode(data) }
        var part = ScanRun.layoutSection(layout, section)
        var answers = ScanRun.getPaperAnswers(data, part ? part.questions : [])
        var record = ScanRun.answerSheetRecord(job, ScanRun.pictureCount(layout, section), null, userId, answers)
        var r = call("post", "/answerimage/full/url", { json: record }, auth)
        if (r.status !== 200)
            return "record " + i + ": " + r.status + " " + r.text
        var a = JSON.parse(r.text)
        job.image_uuid = a.image_uuid
        var put = { "Content-Type": "application/octet-stream" }
        var uploads = [{ url: a.json_url, body: { json: JSON.stringify(data) } }]
        for (var k = 0; k < a.image_urls.length; ++k)
            uploads.push({ url: a.image_urls[k].url, body: { file: sheets[i].pictures[a.image_urls[k].page] } })
        for (var u = 0; u < uploads.length; ++u) {
            var p = call("put", uploads[u].url, uploads[u].body, put)
            if (p.status < 200 || p.status > 299)
                return "upload " + u + " of record " + i + ": " + p.status
        }
        var pr = call("post", "/answers/images/process", { json: ScanRun.processingBody(job) }, auth)
        if (pr.status !== 200)
            return "processing of record " + i + ": " + pr.status + " " + pr.text
        job.flag = UploadState.Uploaded
        jobs.push(job)
        ids.push(a.image_uuid)
    }
    var records = ScanRun.submissionRecords(jobs, null, userId)
    for (var n = 0; n < records.length; ++n) {
        var s = call("post", "/answerimage/full/status", { json: records[n] }, auth)
        if (s.status !== 200 && s.status !== 204)
            return "submission: " + s.status + " " + s.text
    }
    return ids
}
