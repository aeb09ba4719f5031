import QtQuick 2.12
import QtTest 1.2
import "../../../../src/desktop/intakedesk/qml/ScanRun.js" as ScanRun

// The rules of the recognition run page as tables: configuration, which records make normal
// rows, student codes, pictures, answer entries, request bodies.
TestCase {
    name: "ScanRunRules"

    function test_config_data() {
        var base = { ModelDataPath: "/d/scan_m/", ResultSavePath: "/d/job/" }
        var stored = { quickMatchMode: 1, quickMatchTH: 0.8, mgAnglesLen: 5, figQuality: 50,
                       pageReversalCorrect: 0, pageDisorderCorrect: 0 }
        var settings = { QuickMatchMode: 1, QuickMatchTH: 0.8, MgAnglesLen: 5, FigQuality: 50,
                         PageReversalCorrect: 0, PageDisorderCorrect: 0 }
        function expect(extra) {
            var o = { ModelDataPath: "/d/scan_m/", ResultSavePath: "/d/job/" }
            for (var k in extra) o[k] = extra[k]
            for (var s in settings) if (!(s in o)) o[s] = settings[s]
            return o
        }
        return [
            { tag: "teacher, papers of the add-in", papers: undefined, cfg: stored, want: expect({ RecogMode: 0 }) },
            { tag: "empty list", papers: [], cfg: stored, want: expect({ RecogMode: 0 }) },
            { tag: "papers made elsewhere", papers: ["12340"], cfg: stored,
              want: expect({ UUID: ["12340"], RecogMode: 1 }) },
            { tag: "settings stored as texts", papers: null,
              cfg: { quickMatchMode: "0", quickMatchTH: "0.65", mgAnglesLen: "7", figQuality: "80",
                     pageReversalCorrect: "1", pageDisorderCorrect: "1" },
              want: expect({ RecogMode: 0, QuickMatchMode: 0, QuickMatchTH: 0.65, MgAnglesLen: 7, FigQuality: 80,
                             PageReversalCorrect: 1, PageDisorderCorrect: 1 }) },
            { tag: "unreadable settings take the defaults", papers: null,
              cfg: { quickMatchMode: "x", quickMatchTH: "", mgAnglesLen: null },
              want: expect({ RecogMode: 0 }) }
        ]
    }
    function test_config(d) {
        var c = ScanRun.runConfig({ ModelDataPath: "/d/scan_m/", ResultSavePath: "/d/job/" }, d.papers, d.cfg)
        compare(c, d.want)
        // Numbers go out as JSON numbers.
        compare(typeof c.QuickMatchTH, "number")
        compare(typeof c.PageDisorderCorrect, "number")
        compare(JSON.stringify(c).indexOf("\"UUID\"") >= 0, d.want.UUID !== undefined)
    }

    function test_ids_data() {
        return [
            { tag: "uuid digits", uuid: "1234567890123456789", seq: "a1b2_0_1", ok: "" },
            { tag: "uuid 40 digits", uuid: "1234567890123456789012345678901234567890", seq: "x", ok: "" },
            { tag: "uuid 41 digits", uuid: "12345678901234567890123456789012345678901", seq: "x", ok: "paper uuid" },
            { tag: "uuid empty", uuid: "", seq: "x", ok: "paper uuid" },
            { tag: "uuid with a dot", uuid: "12.3", seq: "x", ok: "paper uuid" },
            { tag: "seq with a slash", uuid: "123", seq: "../x", ok: "picture name" },
            { tag: "seq with a space", uuid: "123", seq: "a b", ok: "picture name" },
            { tag: "seq with hyphens", uuid: "123", seq: "0f-3a_1_2", ok: "" }
        ]
    }
    function test_ids(d) {
        compare(ScanRun.recordFault(d.uuid, d.seq, {}, { name: "x" }), d.ok)
    }
    function test_recordFault() {
        compare(ScanRun.recordFault("12", "a_0_1", undefined, { name: "x" }), "result")
        compare(ScanRun.recordFault("12", "a_0_1", {}, null), "layout")
    }

    function test_studentCode_data() {
        function digits(list) { return list.map(function (r) { return { RecResult: r } }) }
        return [
            { tag: "eight digits, third unread", r: { StudentNumber: { IsRec: 1, NumberLength: 6,
                  NoDetail: digits([1, 2, -1, 4, 5, 6, 7, 8]) } }, code: "12*45678" },
            { tag: "not recognised", r: { StudentNumber: { IsRec: -1, NoDetail: digits([1, 2, 3]) } }, code: "" },
            { tag: "IsRec 0", r: { StudentNumber: { IsRec: 0, NoDetail: digits([1]) } }, code: "" },
            { tag: "two-digit value", r: { StudentNumber: { IsRec: 1, NoDetail: digits([12, 0]) } }, code: "120" },
            { tag: "no student number", r: {}, code: "" }
        ]
    }
    function test_studentCode(d) {
        compare(ScanRun.studentCode(d.r), d.code)
    }

    function test_pictureCount_data() {
        return [1, 2, 3, 4, 5].map(function (n) {
            return { tag: "page_count " + n, n: n, want: [0, 1, 2, 2, 2, 3][n] }
        })
    }
    function test_pictureCount(d) {
        var layout = { sections: [{ page_count: 2 }, { page_count: d.n }] }
        compare(ScanRun.pictureCount(layout, 1), d.want)
        compare(ScanRun.pictureCount(layout, 2), 0, "no such section")
        compare(ScanRun.pictureCount(null, 0), 0)
    }

    function test_pictureNames() {
        var job = { uuid: "901", seq: "b-1_0_3", jsonData: { PicFormat: 1 } }
        compare(ScanRun.pictureFiles("/d/job/", job, 2), ["/d/job/901/b-1_0_3_0.png", "/d/job/901/b-1_0_3_1.png"])
        job.jsonData.PicFormat = 0
        compare(ScanRun.pictureFile("/d/job/", job, 1), "/d/job/901/b-1_0_3_1.Jpeg")
        delete job.jsonData.PicFormat
        compare(ScanRun.pictureFile("/d/job/", job, 0), "/d/job/901/b-1_0_3_0.Jpeg")
    }

    // A result of every judge type and the layout questions it belongs to.
    readonly property var result: ({
        SubjectResult: [
            { SubjectName: "1", JudgeType: 0, RecResult: [2], GridDetail: [{}, {}, {}], ScoreResult: 2, ExtraTagResult: 0 },
            { SubjectName: "2", JudgeType: 1, RecResult: null, ScoreResult: 0, ExtraTagResult: 1 },
            { SubjectName: "3", JudgeType: 2, RecResult: [0, 3], ScoreResult: 4, ExtraTagResult: 0 },
            { SubjectName: "4", JudgeType: 3, RecResult: [], ScoreResult: 0, ExtraTagResult: 0 },
            { SubjectName: "5", JudgeType: 4, RecResult: null, ScoreResult: 6, ExtraTagResult: 0 },
            { SubjectName: "6", JudgeType: 5, RecResult: [1, 2], ScoreResult: 3.5, ExtraTagResult: 0 },
            { SubjectName: "7", JudgeType: 6, RecResult: [], ScoreResult: 2, AIConfidenceLevel: 3, ExtraTagResult: 0 },
            { SubjectName: "8", JudgeType: 7, RecResult: [], ScoreResult: 1, ExtraTagResult: 0 },
            { SubjectName: "9", JudgeType: 9, RecResult: [1], ScoreResult: 5, ExtraTagResult: 0 },
            { SubjectName: "10", JudgeType: 10, RecResult: [], SubRecResult: [[1], [0, 2]], ScoreResult: 7, ExtraTagResult: 0 },
            { SubjectName: "11", JudgeType: 11, RecResult: null, ScoreResult: 4, ExtraTagResult: 0 },
            { SubjectName: "12", JudgeType: 12, RecResult: [-1], ScoreResult: 0, ExtraTagResult: 0 },
            { SubjectName: "13", JudgeType: 13, RecResult: [], ScoreResult: 0 },
            { SubjectName: "14", JudgeType: 8, RecResult: [2], ScoreResult: 1, AIConfidenceLevel: 0, ExtraTagResult: 0 }
        ]
    })
    function test_answers() {
        var a = ScanRun.getPaperAnswers(result, [{ number: "1", score_version: [2] }])
        compare(a.length, 14)
        compare(a[0], { number: "1", judge_type: 0, answer: "2", ExtraTagResult: 0, hand_writen_prob: 0, unknown: 0 })
        compare(a[1], { number: "2", judge_type: 1, answer: "", ExtraTagResult: 1, unknown: 1 })
        compare(a[2], { number: "3", judge_type: 2, answer: "0,3", ExtraTagResult: 0, unknown: 0 })
        compare(a[3], { number: "4", judge_type: 3, answer: "", ExtraTagResult: 0 })
        compare(a[4], { number: "5", judge_type: 4, answer: "", ExtraTagResult: 0, score: 6 })
        compare(a[5], { number: "6", judge_type: 5, answer: "1,2", ExtraTagResult: 0, score: 3.5 })
        compare(a[6], { number: "7", judge_type: 6, answer: "", ExtraTagResult: 0, score: 2, ai_probability: 3 })
        compare(a[7], { number: "8", judge_type: 7, answer: "", ExtraTagResult: 0, score: 1, ai_probability: 0 })
        compare(a[8], { number: "9", judge_type: 9, answer: "1", ExtraTagResult: 0 })
        compare(a[9], { number: "10", judge_type: 10, answer: [[1], [0, 2]], ExtraTagResult: 0, score: 7 })
        compare(a[10], { number: "11", judge_type: 11, answer: "", ExtraTagResult: 0, score: 4 })
        compare(a[11], { number: "12", judge_type: 12, answer: "", ExtraTagResult: 0, score: 0 })
        compare(a[12], { number: "13", judge_type: 13, answer: "", score: 0, unknown: 1 }, "no ExtraTagResult: none copied")
        compare(a[13], { number: "14", judge_type: 8, answer: "2", ExtraTagResult: 0, score: 1, ai_probability: 0 })
    }

    function test_splitScoreBar_data() {
        var q = { number: "1", score_version: [1], check_cells_score: [0, 10, 20, 0, 1, 2] }
        return [
            { tag: "both parts", q: q, sel: [1, 4], unknown: 0 },
            { tag: "second part only", q: q, sel: [4], unknown: 1 },
            { tag: "first part only", q: q, sel: [1], unknown: 1 },
            { tag: "nothing", q: q, sel: [], unknown: 1 },
            { tag: "score_version not [1]", q: { number: "1", score_version: [1, 2], check_cells_score: [0, 10, 20, 0, 1, 2] },
              sel: [4], unknown: 0 },
            { tag: "no separator", q: { number: "1", score_version: [1], check_cells_score: [0, 1, 2, 3, 4, 5] },
              sel: [4], unknown: 0 },
            { tag: "two separators: three parts needed", q: { number: "1", score_version: [1],
              check_cells_score: [0, 10, 0, 1, 0, 5] }, sel: [1, 3], unknown: 1 },
            { tag: "two separators, all parts", q: { number: "1", score_version: [1],
              check_cells_score: [0, 10, 0, 1, 0, 5] }, sel: [1, 3, 5], unknown: 0 },
            { tag: "no layout question", q: { number: "9", score_version: [1], check_cells_score: [0, 10, 20, 0, 1, 2] },
              sel: [4], unknown: 0 }
        ]
    }
    function test_splitScoreBar(d) {
        var grid = [{}, {}, {}, {}, {}, {}]
        var r = { SubjectResult: [{ SubjectName: "1", JudgeType: 0, RecResult: d.sel, GridDetail: grid }] }
        compare(ScanRun.getPaperAnswers(r, [d.q])[0].unknown, d.unknown)
    }

    function test_records() {
        var job = { uuid: "901", section: 1, seq: "b_1_1", code: "12*4", image_uuid: "img-1",
                    jsonData: { IsAbsenceMarked: 1, PicFormat: 1,
                                SubjectResult: [{ SubjectName: "1", SubjectRange: [0, 1, 2, 3, 4] },
                                                { SubjectName: "2", SubjectRange: [1, 5, 6, 7, 8] }] } }
        var teacher = ScanRun.answerSheetRecord(job, 2, undefined, "77", [])
        compare(Object.keys(teacher), ["sections", "student_number", "user_id", "paper_id", "answers", "absence",
                                       "PicFormat", "soft"])
        compare(teacher.sections, [{ section: 1, page: 0 }, { section: 1, page: 1 }])
        compare(teacher.user_id, "77")
        compare(teacher.absence, 1)
        var union = ScanRun.answerSheetRecord(job, 1, { uuid: "ex-9", paper_uuid: "901" }, "", [])
        compare(Object.keys(union), ["sections", "student_number", "exam_uuid", "paper_uuid", "answers", "absence",
                                     "PicFormat", "soft"])
        job.jsonData.PicFormat = undefined
        compare(ScanRun.answerSheetRecord(job, 1, null, "7", []).PicFormat, 0)
        compare(ScanRun.processingBody(job), [{ uuid: "901", image_uuid: "img-1", questions: [
            { section: 1, number: "1", range: [0, 1, 2, 3, 4] }, { section: 1, number: "2", range: [1, 5, 6, 7, 8] }] }])
    }

    function test_submission() {
        var jobs = [
            { uuid: "11", flag: 2, image_uuid: "a" },
            { uuid: "22", flag: 2, image_uuid: "b" },
            { uuid: "11", flag: 3, image_uuid: "c" },
            { uuid: "11", flag: 2, image_uuid: "d", del: true },
            { uuid: "22", flag: 2, image_uuid: "e" },
            { uuid: "11", flag: 2, image_uuid: "f" },
            { uuid: "33", flag: 3, abnormal: true }
        ]
        compare(ScanRun.submissionRecords(jobs, undefined, "77"), [
            { image_ids: ["a", "f"], paper_id: "11", user_id: "77", status: 1 },
            { image_ids: ["b", "e"], paper_id: "22", user_id: "77", status: 1 }])
        compare(ScanRun.submissionRecords(jobs.slice(0, 2), { uuid: "ex" }, ""), [
            { image_ids: ["a"], paper_id: "11", exam_uuid: "ex", status: 1 },
            { image_ids: ["b"], paper_id: "22", exam_uuid: "ex", status: 1 }])
        compare(ScanRun.submissionRecords([], undefined, "77"), [])
    }

    function test_quitQuestion_data() {
        return [
            { tag: "scanning, nothing yet", busy: true, saved: false, sheets: 0,
              want: "正在扫描试卷，退出将停止扫描（之前保存的试卷不受影响）。\n是否停止扫描并退出？" },
            { tag: "scanning with sheets", busy: true, saved: false, sheets: 3,
              want: "正在扫描试卷，退出将停止扫描：本批次已扫描的3份试卷尚未保存，退出后不会保留（之前保存的试卷不受影响）。\n是否停止扫描并退出？" },
            { tag: "done, not saved", busy: false, saved: false, sheets: 6,
              want: "本批次扫描的6份试卷尚未保存，退出后不会保留（之前保存的试卷不受影响）。\n确实要退出?" },
            { tag: "done, every row deleted", busy: false, saved: false, sheets: 0, want: "" },
            { tag: "saved", busy: false, saved: true, sheets: 6, want: "" }
        ]
    }
    function test_quitQuestion(d) {
        compare(ScanRun.quitQuestion(d.busy, d.saved, d.sheets), d.want)
    }

    function test_statusText() {
        compare(ScanRun.statusText(-1, 0, 0), "正在扫描")
        compare(ScanRun.statusText(0, 0, 0), "完成")
        compare(ScanRun.statusText(3, 2, 3), "正在上传")
        compare(ScanRun.statusText(3, 3, 3), "完成")
    }
}
