// Pure rules of the recognition run page and its upload chain: the configuration object, which
// records a run takes, student codes, picture counts and names, the answer entries of a sheet,
// and the bodies of the record, processing and submission requests. No page state.
.pragma library
.import "UploadState.js" as UploadState
.import "../../common/Ids.js" as Ids
.import "../../common/JudgeTypes.js" as JT

// Ids of a record reach file paths on this machine: a paper uuid (Ids.js), a picture base name
// of letters, digits, "_" and "-".
function isBatchSeq(text) {
    return typeof text === "string" && /^[A-Za-z0-9_-]+$/.test(text)
}

function isList(v) {
    return Array.isArray(v) || (v !== null && typeof v === "object" && typeof v.length === "number")
}
function listOf(v) {
    if (!isList(v))
        return []
    var out = []
    for (var i = 0; i < v.length; ++i)
        out.push(v[i])
    return out
}

// A number of the scan settings; the stored default when the value is no number.
function settingNumber(v, fallback, integer) {
    var n = Number(v)
    if (v === null || v === undefined || v === "" || !isFinite(n))
        n = fallback
    return integer ? Math.trunc(n) : n
}

// The configuration object at start: `base` (ModelDataPath and ResultSavePath) completed with
// UUID (a non-empty uuidPapers only), RecogMode and the six scan settings as numbers.
function runConfig(base, uuidPapers, scanConfig) {
    var c = {}
    for (var k in base)
        c[k] = base[k]
    var papers = listOf(uuidPapers)
    if (papers.length > 0)
        c.UUID = papers.map(function (p) { return String(p) })
    c.RecogMode = papers.length > 0 ? 1 : 0
    var s = scanConfig || {}
    c.QuickMatchMode = settingNumber(s.quickMatchMode, 1, true)
    c.QuickMatchTH = settingNumber(s.quickMatchTH, 0.8, false)
    c.MgAnglesLen = settingNumber(s.mgAnglesLen, 5, true)
    c.FigQuality = settingNumber(s.figQuality, 50, false)
    c.PageReversalCorrect = settingNumber(s.pageReversalCorrect, 0, true)
    c.PageDisorderCorrect = settingNumber(s.pageDisorderCorrect, 0, true)
    return c
}

// The student number as read: one group per NoDetail element, "*" for a digit not read; "" when
// the number was not recognised.
function studentCode(result) {
    var sn = result && result.StudentNumber
    if (!sn || !(Number(sn.IsRec) > 0))
        return ""
    var code = ""
    var digits = listOf(sn.NoDetail)
    for (var i = 0; i < digits.length; ++i) {
        var r = digits[i] ? Number(digits[i].RecResult) : -1
        code += r < 0 || !isFinite(r) ? "*" : String(r)
    }
    return code
}

function layoutSection(layout, section) {
    if (!layout || !isList(layout.sections))
        return null
    var s = layout.sections[section]
    return s === undefined ? null : s
}

// Pictures of a sheet: the section's page count, halved and rounded up above 2 (an A3 side holds
// two model pages). 0 when the layout has no such section.
function pictureCount(layout, section) {
    var s = layoutSection(layout, section)
    var n = s ? Math.trunc(Number(s.page_count)) : 0
    if (!(n > 0))
        return 0
    return n > 2 ? Math.ceil(n / 2) : n
}

// The result picture of page i, as Pagewright names it (JPEG pictures end in ".Jpeg").
function pictureFile(jobRoot, job, i) {
    var png = job.jsonData && Number(job.jsonData.PicFormat) !== 0 && job.jsonData.PicFormat !== undefined
    return jobRoot + job.uuid + "/" + job.seq + "_" + i + (png ? ".png" : ".Jpeg")
}
function pictureFiles(jobRoot, job, count) {
    var out = []
    for (var i = 0; i < count; ++i)
        out.push(pictureFile(jobRoot, job, i))
    return out
}

// Why a record cannot become a normal job ("" when it can): its ids, its JSON, its layout.
function recordFault(uuid, batchSeq, jsonData, layout) {
    if (!Ids.isPaperUuid(uuid))
        return "paper uuid"
    if (!isBatchSeq(batchSeq))
        return "picture name"
    if (jsonData === undefined || jsonData === null || typeof jsonData !== "object")
        return "result"
    if (!layout)
        return "layout"
    return ""
}

// Split score bar of judge type 0: 0 or 1 for `unknown`, or null when the rule does not apply.
function splitUnknown(question, gridCount, selection) {
    if (!question || !isList(question.score_version) || question.score_version.length !== 1
            || Number(question.score_version[0]) !== 1)
        return null
    var cells = listOf(question.check_cells_score)
    var separators = []
    for (var j = 1; j <= gridCount - 1; ++j)
        if (j < cells.length && Number(cells[j]) === 0)
            separators.push(j)
    if (separators.length === 0)
        return null
    var s1 = separators[0]
    var s2 = separators.length > 1 ? separators[separators.length - 1] : -1
    var parts = [false, false, false]
    for (var i = 0; i < selection.length; ++i) {
        var c = Number(selection[i])
        if (c < s1)
            parts[0] = true
        else if (s2 > 0 && c >= s2)
            parts[2] = true
        else
            parts[1] = true
    }
    return parts[0] && parts[1] && (s2 < 0 || parts[2]) ? 0 : 1
}

// The paper name of a result row: the picked paper's own name for a sheet of the paper made
// elsewhere that the run is for (its template has a name of its own), else the layout's name.
function rowName(uuid, layout, paper) {
    if (paper && paper.name && String(paper.uuid) === String(uuid))
        return String(paper.name)
    return layout && layout.name ? String(layout.name) : ""
}

function findQuestion(questions, number) {
    var qs = listOf(questions)
    for (var i = 0; i < qs.length; ++i)
        if (qs[i] && String(qs[i].number) === String(number))
            return qs[i]
    return null
}

// The answer entries of a result, one per SubjectResult element, for the record request.
function getPaperAnswers(data, questions) {
    var out = []
    var subjects = listOf(data && data.SubjectResult)
    for (var i = 0; i < subjects.length; ++i) {
        var s = subjects[i] || {}
        var type = Number(s.JudgeType)
        var e = { number: s.SubjectName, judge_type: s.JudgeType, answer: "" }
        if (s.hasOwnProperty("ExtraTagResult"))
            e.ExtraTagResult = s.ExtraTagResult
        var selection = s.RecResult === null || s.RecResult === undefined ? [] : listOf(s.RecResult)
        var t = JT.of(type)
        if (t.rule === JT.ScoringRule.ScoreCells)
            e.hand_writen_prob = 0
        if (t.scoreUploaded)
            e.score = s.ScoreResult
        if (t.flag !== JT.MissingFlag.None) {
            e.unknown = selection.length === 0 ? 1 : 0
            // A carry bar: unknown while one of its groups has no ticked cell.
            var split = t.rule === JT.ScoringRule.ScoreCells
                    ? splitUnknown(findQuestion(questions, s.SubjectName), listOf(s.GridDetail).length, selection) : null
            if (split !== null)
                e.unknown = split
        }
        if (t.networkScored)
            e.ai_probability = s.AIConfidenceLevel ? s.AIConfidenceLevel : 0
        if (t.parts === JT.SubParts.ScoreCells && s.SubRecResult !== undefined && s.SubRecResult !== null)
            e.answer = s.SubRecResult
        if (t.unreadMinusOne && selection.length === 1 && Number(selection[0]) === -1)
            selection = []
        // An empty selection leaves the answer as it is ("" or, for type 10, the parts).
        if (selection.length > 0)
            e.answer = selection.map(function (v) { return String(v) }).join(",")
        out.push(e)
    }
    return out
}

// The answer-sheet record of a job (members in the service's order).
function answerSheetRecord(job, pictures, exam, scanToUser, answers) {
    var sections = []
    for (var i = 0; i < pictures; ++i)
        sections.push({ section: job.section, page: i })
    var r = { sections: sections, student_number: job.code }
    if (exam && exam.uuid) {
        r.exam_uuid = exam.uuid
        r.paper_uuid = job.uuid
    } else {
        r.user_id = scanToUser
        r.paper_id = job.uuid
    }
    r.answers = answers
    var d = job.jsonData || {}
    r.absence = Number(d.IsAbsenceMarked) ? 1 : 0
    r.PicFormat = d.PicFormat === undefined || d.PicFormat === null ? 0 : d.PicFormat
    r.soft = {}
    return r
}

// The processing request body of a job.
function processingBody(job) {
    var questions = []
    var subjects = listOf(job.jsonData && job.jsonData.SubjectResult)
    for (var i = 0; i < subjects.length; ++i)
        questions.push({ section: job.section, number: subjects[i].SubjectName, range: subjects[i].SubjectRange })
    return [{ uuid: job.uuid, image_uuid: job.image_uuid, questions: questions }]
}

// The submission records: one per paper with uploaded, undeleted jobs, in the order of each
// paper's first such job.
function submissionRecords(jobs, exam, scanToUser) {
    var records = []
    var byPaper = {}
    for (var i = 0; i < jobs.length; ++i) {
        var j = jobs[i]
        if (j.del || j.flag !== UploadState.Uploaded || j.abnormal)
            continue
        var r = byPaper[j.uuid]
        if (!r) {
            r = exam && exam.uuid ? { image_ids: [], paper_id: j.uuid, exam_uuid: exam.uuid, status: 1 }
                                  : { image_ids: [], paper_id: j.uuid, user_id: scanToUser, status: 1 }
            byPaper[j.uuid] = r
            records.push(r)
        }
        r.image_ids.push(j.image_uuid)
    }
    return records
}

// The status line of the run page.
function statusText(completedScan, currUpload, recognitionCount) {
    if (completedScan === -1)
        return "正在扫描"
    return currUpload >= recognitionCount ? "完成" : "正在上传"
}

// What quitting asks while the run page stands: busy (scanning or uploading), whether the batch
// was saved, and how many sheets the page lists. Empty: nothing of the batch would be lost, the
// ordinary question will do. Unsaved sheets are not kept (their pictures go with the data
// folder, the service keeps no unsaved batch); batches saved before stay.
function quitQuestion(busy, saved, sheets) {
    if (saved)
        return ""
    var kept = "之前保存的试卷不受影响"
    if (busy)
        return "正在扫描试卷，退出将停止扫描"
               + (sheets > 0 ? "：本批次已扫描的" + sheets + "份试卷尚未保存，退出后不会保留（" + kept + "）。"
                             : "（" + kept + "）。")
               + "\n是否停止扫描并退出？"
    if (sheets > 0)
        return "本批次扫描的" + sheets + "份试卷尚未保存，退出后不会保留（" + kept + "）。\n确实要退出?"
    return ""
}
