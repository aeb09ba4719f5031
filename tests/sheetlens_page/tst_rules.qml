import QtQuick 2.12
import QtTest 1.2
import "../../src/desktop/sheetlens/qml/CorrectRules.js" as Rules

// The review page's rules as tables: scores, flags, orders, view parts and the queue.
TestCase {
    name: "CorrectRules"

    // A subject as the page makes it: template question, result item, cells.
    function subject(q, jt, cells, opts) {
        var o = opts || {}
        var detail = []
        for (var i = 0; i < cells; ++i)
            detail.push({ GridRange: [o.pics ? o.pics[i] : 0, 10 * i, 0, 8, 8], Score: 0 })
        var item = { SubjectName: q.number, JudgeType: jt, GridDetail: detail,
                     ScoreResult: o.scoreResult === undefined ? 0 : o.scoreResult,
                     RecResult: o.rec || [] }
        var s = { question: q, item: item, title: q.number, maxScore: q.score, judge_type: jt, goal: 0,
                  has_grid_split: Rules.hasGridSplit(jt, q) }
        s.checkGrid = Rules.makeCheckGrid(q, jt, detail)
        var sp = Rules.gridSplits(s.checkGrid, s.has_grid_split)
        s.grid_split1 = sp.split1
        s.grid_split2 = sp.split2
        var sel = o.sel || []
        for (var k = 0; k < sel.length; ++k)
            s.checkGrid[sel[k]].sel = true
        return s
    }

    readonly property var qSingle: ({ number: "1", score: 3, judge_type: 1, answer: "1", char_cn: "ABCD" })
    readonly property var qMode0: ({ number: "2", score: 4, answer: "0,2", multiselection_calc_mode: 0 })
    readonly property var qMode1: ({ number: "2", score: 4, answer: "0,1,2", multiselection_calc_mode: 1, multiselection_calc_stp: 1.5 })
    readonly property var qMode2: ({ number: "3", score: 5, answer: "0,1,2", multiselection_calc_mode: 2, multiselection_calc_stp: 1 })
    readonly property var qMode3: ({ number: "12", score: 4, answer: "01,012,3", multiselection_calc_mode: 3, multianswer_score: [2, 4, 1] })
    readonly property var qHand: ({ number: "4", score: 2, check_cells_score: [2, 1, 0] })
    readonly property var qBar: ({ number: "5", score: 25, score_version: [1], check_cells_score: [10, 20, 0, 1, 2, 0, 0.5] })
    readonly property var qPraise: ({ number: "6", score: 4, check_cells_score: [0, 0, 2, 4] })
    readonly property var qBreaks: ({ number: "7", score: 3, answer: "1,0,1,1" })
    readonly property var qFree: ({ number: "8", score: 5 })

    function test_typedScoreProblem_data() {
        return [
            { tag: "empty", text: "", max: 5, want: "" },
            { tag: "zero", text: "0", max: 5, want: "" },
            { tag: "full marks", text: "5", max: 5, want: "" },
            { tag: "a half", text: "4.5", max: 5, want: "" },
            { tag: "a trailing point", text: "5.", max: 5, want: "" },
            { tag: "a tenth above", text: "5.1", max: 5, want: "超过满分5分" },
            { tag: "far above", text: "99", max: 12.5, want: "超过满分12.5分" },
            { tag: "no number", text: "x", max: 5, want: "分数不正确" }
        ]
    }
    function test_typedScoreProblem(d) {
        compare(Rules.typedScoreProblem(d.text, d.max), d.want)
    }

    function test_cells() {
        var g = Rules.makeCheckGrid(qSingle, 1, [{}, {}, {}, {}, {}])
        compare(g.map(function (c) { return c.ch + c.score }), ["A0", "B3", "C0", "D0", "E0"])
        compare(Rules.makeCheckGrid(qBreaks, 3, [{}, {}, {}, {}]).map(function (c) { return c.ch + "/" + c.score }),
                ["1/1", "0/0", "1/1", "1/1"])
        compare(Rules.makeCheckGrid(qPraise, 13, [{}, {}, {}, {}, {}]).map(function (c) { return c.ch + c.score }),
                ["赞0", "全错0", "半对2", "全对4", "0"])
        compare(Rules.makeCheckGrid(qFree, 5, [{}, {}]).map(function (c) { return c.ch }), ["", ""])
        // Several accepted sets of choices: letters, not the cells' scores.
        var qSets = { number: "9", score: 3, answer: "12,13" }
        compare(Rules.makeCheckGrid(qSets, 9, [{}, {}, {}, {}]).map(function (c) { return c.ch + c.score }),
                ["A0", "B0", "C0", "D0"])
        compare(Rules.makeCheckGrid(qHand, 0, [{}, {}, {}]).map(function (c) { return c.ch }), ["2", "1", "0"])
        compare(Rules.makeCheckGrid(undefined, 1, [{}]).map(function (c) { return c.ch + c.score }), ["A0"])
    }

    function test_initialScore_data() {
        return [
            { tag: "2 stored", q: qMode0, jt: 2, n: 4, sel: [1], stored: { score: 1.5, answer: "1" }, want: 1.5 },
            { tag: "2 mode 0 right", q: qMode0, jt: 2, n: 4, sel: [0, 2], want: 4 },
            { tag: "2 mode 0 extra cell", q: qMode0, jt: 2, n: 4, sel: [0, 1, 2], want: 0 },
            { tag: "2 mode 0 nothing", q: qMode0, jt: 2, n: 4, sel: [], want: 0 },
            { tag: "2 mode 3 without stored: accepted sets", q: qMode3, jt: 2, n: 4, sel: [0, 1, 2], want: 4 },
            { tag: "2 mode 3 no set", q: qMode3, jt: 2, n: 4, sel: [1, 2], want: 0 },
            { tag: "2 mode 2 two of three", q: qMode2, jt: 2, n: 4, sel: [0, 1], want: 2 },
            { tag: "2 mode 2 all", q: qMode2, jt: 2, n: 4, sel: [0, 1, 2], want: 5 },
            { tag: "2 mode 2 wrong", q: qMode2, jt: 2, n: 4, sel: [0, 3], want: 0 },
            { tag: "2 mode 1 part", q: qMode1, jt: 2, n: 4, sel: [0, 1], want: 1.5 },
            { tag: "2 mode 1 all", q: qMode1, jt: 2, n: 4, sel: [0, 1, 2], want: 4 },
            { tag: "3 sum", q: qBreaks, jt: 3, n: 4, sel: [0, 1, 3], want: 2 },
            { tag: "3 stored answer summed", q: qBreaks, jt: 3, n: 4, sel: [2], stored: { score: 9, answer: "2" }, want: 1 },
            { tag: "5 result", q: qFree, jt: 5, n: 0, scoreResult: 3.5, want: 3.5 },
            { tag: "8 stored", q: qFree, jt: 8, n: 0, scoreResult: 3.5, stored: { score: 1 }, want: 1 },
            { tag: "13 nothing", q: qPraise, jt: 13, n: 4, sel: [], want: 4 },
            { tag: "13 praise only", q: qPraise, jt: 13, n: 4, sel: [0], want: 4 },
            { tag: "13 half", q: qPraise, jt: 13, n: 4, sel: [0, 2], want: 2 },
            { tag: "13 stored", q: qPraise, jt: 13, n: 4, sel: [3], stored: { score: 1, answer: "3" }, want: 1 },
            { tag: "1 first selected", q: qSingle, jt: 1, n: 4, sel: [1], want: 3 },
            { tag: "1 stored", q: qSingle, jt: 1, n: 4, sel: [1], stored: { score: 2, answer: "1" }, want: 2 },
            { tag: "1 nothing", q: qSingle, jt: 1, n: 4, sel: [], want: 0 },
            { tag: "0 cell", q: qHand, jt: 0, n: 3, sel: [1], want: 1 },
            { tag: "0 nothing", q: qHand, jt: 0, n: 3, sel: [], want: 2 },
            { tag: "0 nothing stored", q: qHand, jt: 0, n: 3, sel: [], stored: { score: 0.5, answer: "" }, want: 0.5 },
            { tag: "0 bar nothing", q: qBar, jt: 0, n: 7, sel: [], want: 0 },
            { tag: "0 bar sum", q: qBar, jt: 0, n: 7, sel: [1, 4, 6], want: 22.5 },
            { tag: "4 selection", q: qHand, jt: 4, n: 3, sel: [0], want: 2 },
            // Several accepted answers and cells per part keep the recogniser's score.
            { tag: "9 result", q: qFree, jt: 9, n: 0, scoreResult: 3, want: 3 },
            { tag: "9 stored", q: qFree, jt: 9, n: 0, scoreResult: 3, stored: { score: 2, answer: "" }, want: 2 },
            { tag: "10 result with cells", q: qHand, jt: 10, n: 3, sel: [1], scoreResult: 1.5, want: 1.5 },
            { tag: "4 nothing", q: qHand, jt: 4, n: 3, sel: [], want: 0 },
        ]
    }
    function test_initialScore(d) {
        var s = subject(d.q, d.jt, d.n, { sel: d.sel, scoreResult: d.scoreResult })
        compare(Rules.initialScore(s, d.stored), d.want)
    }

    // A sheet's total from its result record and its stored corrections: the table the
    // service's report is checked with too (tests/webservice/totals_test.cpp).
    function totalsTable() {
        var x = new XMLHttpRequest()
        x.open("GET", Qt.resolvedUrl("../webservice/review_totals.json"), false)
        x.send()
        return JSON.parse(x.responseText)
    }
    function test_sheetTotal_data() {
        var t = totalsTable()
        verify(t.cases.length >= 10)
        return t.cases.map(function (c) { return { tag: c.tag, layout: t.layout, c: c } })
    }
    function test_sheetTotal(d) {
        var c = d.c
        // The page shows no total without the sheet's section or without a record.
        var P = Rules.templetSection(d.layout, c.section)
        var shown = P && c.record !== null && typeof c.record === "object"
        compare(shown ? Rules.totalOf(Rules.subjectsOf(P, c.record, c.stored, [])) : null, c.total)
    }

    // One change each: the cells selected before, the cell changed, its new state.
    function test_scoreAfterChange_data() {
        return [
            { tag: "0 untick only", q: qHand, jt: 0, n: 3, before: [1], cell: 1, on: false, goal: 1, want: 2 },
            { tag: "0 tick", q: qHand, jt: 0, n: 3, before: [], cell: 1, on: true, goal: 2, want: 1 },
            { tag: "0 bar untick to zero", q: qBar, jt: 0, n: 7, before: [0], cell: 0, on: false, goal: 10, want: 0 },
            { tag: "0 bar capped", q: qBar, jt: 0, n: 7, before: [0, 1], cell: 4, on: true, goal: 25, want: 25 },
            { tag: "1 tick", q: qSingle, jt: 1, n: 4, before: [], cell: 1, on: true, goal: 0, want: 3 },
            { tag: "1 untick", q: qSingle, jt: 1, n: 4, before: [1], cell: 1, on: false, goal: 3, want: 0 },
            { tag: "7 tick", q: qSingle, jt: 7, n: 4, before: [], cell: 0, on: true, goal: 0, want: 0 },
            { tag: "2 mode 3", q: qMode3, jt: 2, n: 4, before: [0], cell: 1, on: true, goal: 0, want: 2 },
            { tag: "2 mode 0 A", q: qMode0, jt: 2, n: 4, before: [], cell: 0, on: true, goal: 0, want: 0 },
            { tag: "2 mode 0 A then C", q: qMode0, jt: 2, n: 4, before: [0], cell: 2, on: true, goal: 0, want: 4 },
            { tag: "2 mode 0 then B", q: qMode0, jt: 2, n: 4, before: [0, 2], cell: 1, on: true, goal: 4, want: 0 },
            { tag: "2 mode 0 untick B", q: qMode0, jt: 2, n: 4, before: [0, 1, 2], cell: 1, on: false, goal: 0, want: 4 },
            { tag: "2 mode 0 untick A", q: qMode0, jt: 2, n: 4, before: [0, 2], cell: 0, on: false, goal: 4, want: 0 },
            { tag: "2 mode 2 two", q: qMode2, jt: 2, n: 4, before: [0], cell: 1, on: true, goal: 1, want: 2 },
            { tag: "2 mode 2 three", q: qMode2, jt: 2, n: 4, before: [0, 1], cell: 2, on: true, goal: 2, want: 5 },
            { tag: "2 mode 2 wrong", q: qMode2, jt: 2, n: 4, before: [0, 1], cell: 3, on: true, goal: 2, want: 0 },
            { tag: "2 mode 1 part", q: qMode1, jt: 2, n: 4, before: [0], cell: 1, on: true, goal: 1.5, want: 1.5 },
            { tag: "3 tick", q: qBreaks, jt: 3, n: 4, before: [0], cell: 2, on: true, goal: 1, want: 2 },
            { tag: "3 untick", q: qBreaks, jt: 3, n: 4, before: [0, 2], cell: 2, on: false, goal: 2, want: 1 },
            { tag: "13 praise", q: qPraise, jt: 13, n: 4, before: [], cell: 0, on: true, goal: 4, want: undefined },
            { tag: "13 untick other", q: qPraise, jt: 13, n: 4, before: [2], cell: 2, on: false, goal: 2, want: 4 },
            { tag: "13 tick", q: qPraise, jt: 13, n: 4, before: [], cell: 2, on: true, goal: 4, want: 2 },
            { tag: "9 nothing changes", q: qHand, jt: 9, n: 3, before: [], cell: 0, on: true, goal: 3, want: undefined },
        ]
    }
    function test_scoreAfterChange(d) {
        var sel = d.before.slice()
        if (d.on) sel.push(d.cell)
        else sel.splice(sel.indexOf(d.cell), 1)
        var s = subject(d.q, d.jt, d.n, { sel: sel })
        s.goal = d.goal
        compare(Rules.scoreAfterChange(s, d.cell, d.on), d.want)
    }

    function test_totalOfSentenceBreaks() {
        // Only goals of 0 or more count in the total.
        compare(Rules.totalAfter(10, -1, 2), 12)
        compare(Rules.totalAfter(10, 2, -1), 8)
        compare(Rules.totalAfter(10, 2, 3), 11)
    }

    function test_acceptedSets_data() {
        return [
            { tag: "first set", sel: [0, 1], want: 2 },
            { tag: "second set", sel: [0, 1, 2], want: 4 },
            { tag: "single", sel: [3], want: 1 },
            { tag: "length differs", sel: [0], want: 0 },
            { tag: "digit missing", sel: [0, 3], want: 0 },
            { tag: "empty", sel: [], want: 0 },
            { tag: "two-digit cell", sel: [10], want: 0 },
        ]
    }
    function test_acceptedSets(d) {
        compare(Rules.acceptedSetScore(qMode3, d.sel), d.want)
    }

    function test_carryBar_data() {
        return [
            { tag: "three groups", scores: [10, 20, 0, 1, 2, 0, 0.5], s1: 2, s2: 5 },
            { tag: "two groups", scores: [10, 20, 0, 1, 2], s1: 2, s2: -1 },
            { tag: "last zero wins", scores: [10, 0, 1, 0, 2, 0, 3], s1: 1, s2: 5 },
            { tag: "no zero", scores: [10, 20, 1], s1: -1, s2: -1 },
        ]
    }
    function test_carryBar(d) {
        var cells = d.scores.map(function (v, i) { return { idx: i, score: v } })
        var sp = Rules.gridSplits(cells, true)
        compare([sp.split1, sp.split2], [d.s1, d.s2])
        compare(Rules.gridSplits(cells, false).split1, -1)
    }

    function test_marked_data() {
        return [
            { tag: "nothing", sel: [], want: true },
            { tag: "first group only", sel: [1], want: true },
            { tag: "two groups", sel: [1, 3], want: true },
            { tag: "every group", sel: [1, 3, 6], want: false },
            { tag: "second and third", sel: [3, 6], want: true },
        ]
    }
    function test_marked(d) {
        compare(Rules.isUnknown(subject(qBar, 0, 7, { sel: d.sel })), d.want)
    }

    function test_flags() {
        compare(Rules.isUnknown(subject(qHand, 0, 3, { sel: [] })), true)
        compare(Rules.isUnknown(subject(qHand, 0, 3, { sel: [2] })), false)
        compare(Rules.isUnknown(subject(qSingle, 1, 4, { sel: [] })), true)
        compare(Rules.isUnknown(subject(qPraise, 13, 4, { sel: [0] })), false)
        compare(Rules.isUnknown(subject(qFree, 5, 0, {})), undefined)
        // A bar without a zero cell is never marked.
        var noZero = { number: "x", score: 9, score_version: [1], check_cells_score: [1, 2, 3] }
        compare(Rules.isUnknown(subject(noZero, 0, 3, { sel: [0, 1, 2] })), true)
    }

    // What a question is flagged with when its sheet is first shown: the stored correction
    // when the teacher answered it, else what was read; a blank question stays flagged.
    function test_initialFlags_data() {
        var online = { number: "4", mark_status: 1, marker: [{ score: 1 }] }
        return [
            { tag: "1 blank, nothing stored", q: qSingle, jt: 1, n: 4, sel: [], want: [true, false, true] },
            { tag: "1 answered", q: qSingle, jt: 1, n: 4, sel: [2], want: [false, false, false] },
            { tag: "1 blank, stored answered", q: qSingle, jt: 1, n: 4, sel: [], stored: { answer: "", score: 0, unknown: 0 }, want: [false, false, false] },
            { tag: "1 stored without a flag", q: qSingle, jt: 1, n: 4, sel: [], stored: { score: 0 }, want: [true, false, true] },
            { tag: "2 blank", q: qMode0, jt: 2, n: 4, sel: [], want: [true, false, true] },
            { tag: "2 ticked, stored missing", q: qMode0, jt: 2, n: 4, sel: [1], stored: { answer: "1", unknown: 1 }, want: [true, false, true] },
            { tag: "0 unmarked", q: qHand, jt: 0, n: 3, sel: [], want: [false, true, true] },
            { tag: "0 marked", q: qHand, jt: 0, n: 3, sel: [1], want: [false, false, false] },
            { tag: "0 unmarked, stored marked", q: qHand, jt: 0, n: 3, sel: [], stored: { answer: "", unknown_manual: 0 }, want: [false, false, false] },
            { tag: "0 stored as uploaded", q: qHand, jt: 0, n: 3, sel: [1], stored: { unknown: 1 }, want: [false, true, true] },
            { tag: "0 marked online", q: qHand, jt: 0, n: 3, sel: [], marker: online, want: [false, false, false] },
            { tag: "0 bar in two groups", q: qBar, jt: 0, n: 7, sel: [1, 3], want: [false, true, true] },
            { tag: "0 bar in every group", q: qBar, jt: 0, n: 7, sel: [1, 3, 6], want: [false, false, false] },
            { tag: "13 unmarked", q: qPraise, jt: 13, n: 4, sel: [], want: [false, true, true] },
            { tag: "13 praised", q: qPraise, jt: 13, n: 4, sel: [0], want: [false, false, false] },
            { tag: "5 has no flag", q: qFree, jt: 5, n: 0, sel: [], want: [false, false, undefined] },
            { tag: "3 has no flag", q: qBreaks, jt: 3, n: 4, sel: [], want: [false, false, undefined] },
        ]
    }
    function test_initialFlags(d) {
        var s = subject(d.q, d.jt, d.n, { sel: d.sel })
        s.marker = d.marker
        var f = Rules.initialFlags(s, d.stored)
        compare([f.answer, f.marking, f.unknown], d.want)
    }

    function test_titles() {
        var subs = ["10.2", "2", "10.10", "10.9", "1.1.2", "1.1"].map(function (t) { return { title: t } })
        compare(Rules.sortSubjects(subs).map(function (s) { return s.title }),
                ["1.1", "1.1.2", "2", "10.2", "10.9", "10.10"])
        compare(Rules.majorNumber("10.2"), "10")
        compare(Rules.majorNumber("7"), "")
    }

    function test_pageLabels_data() {
        return [
            { tag: "two and two", t: { sections: [{ section: 0, page_count: 2 }, { section: 1, page_count: 2 }] }, want: ["1-2", "3-4"] },
            { tag: "later wins", t: { sections: [{ section: 0, page_count: 2 }, { section: 0, page_count: 4 }, { section: 1, page_count: 1 }] }, want: ["1-4", "5-5"] },
            { tag: "no sections", t: { name: "x" }, want: [] },
            { tag: "none", t: undefined, want: [] },
        ]
    }
    function test_pageLabels(d) {
        compare(Rules.pageLabels(d.t), d.want)
    }

    function test_pictures() {
        compare(Rules.pictureCount({ page_count: 4 }), 2)
        compare(Rules.pictureCount({ page_count: 2 }), 2)
        compare(Rules.pictureCount({ page_count: 1 }), 1)
        compare(Rules.pictureCount(undefined), 0)
        var subs = [
            { item: { SubjectRange: [0, 1, 1, 5, 5, 0, 9, 9, 5, 5], GridDetail: [{ GridRange: [1, 0, 0, 1, 1] }] } },
            { item: { SubjectRange: null, GridDetail: [{ GridRange: [3, 0, 0, 1, 1] }, { Score: 1 }] } },
        ]
        var imgs = Rules.imagesOf(subs, 2)
        // An index beyond the count adds pictures rather than failing.
        compare(imgs.length, 4)
        compare(JSON.stringify(imgs.map(function (p) { return p.subjects })),
                JSON.stringify([[{ idx: 0 }], [{ idx: 0 }], [], [{ idx: 1 }]]))
    }

    function test_codeGrid() {
        var ten = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]
        var sn = { NumberLength: 4, NoDetail: [
            { RecResult: 1, X: ten, Y: ten, W: ten, H: ten },
            { RecResult: 2, X: null, Y: null, W: null, H: null },
            { RecResult: 3, X: [1, 2], Y: ten, W: ten, H: ten } ] }
        var g = Rules.codeGridOf(sn)
        compare(g.length, 4)
        compare(g[0].x, ten)
        compare(g[1], { x: 0, y: 0, w: 0, h: 0 })
        compare(g[2], { x: 0, y: 0, w: 0, h: 0 })
        compare(g[3], { x: 0, y: 0, w: 0, h: 0 })
        compare(Rules.codeGridOf(null), [])
    }

    function test_groups() {
        var subs = [
            { title: "1.1", maxScore: 2, subject_type: 1 }, { title: "1.2", maxScore: 3, subject_type: 2 },
            { title: "3", maxScore: 1, subject_type: 5 } ]
        var g = Rules.groupsOf(subs, function (n) { return "<" + n + ">" }, function (t) { return "T" + t })
        compare(g["1"].title, "<1>、T1 共2题 共5分")
        compare(g["1"].count, 2)
        compare(g[""].title, "T5 共1题 共1分")
    }

    function test_rows() {
        var rows = [
            { code: "20240102", section: 0, err: 0 }, { code: "20240101", section: 1, err: 0 },
            { code: "", section: 0, err: 1 }, { code: "20240101", section: 0, err: 0 },
            { code: "1203", section: 0, err: 2 } ]
        compare(Rules.sortRows(rows).map(function (r) { return r.code + "/" + r.section }),
                ["/0", "1203/0", "20240101/0", "20240101/1", "20240102/0"])
    }

    function test_ids_data() {
        return [
            { tag: "hex", id: "0a1b2c3d4e5f", ok: true },
            { tag: "dash underscore", id: "a-b_C", ok: true },
            { tag: "climb", id: "../x", ok: false },
            { tag: "slash", id: "a/b", ok: false },
            { tag: "empty", id: "", ok: false },
            { tag: "long", id: new Array(66).join("a"), ok: false },
            { tag: "number", id: 12, ok: false },
        ]
    }
    function test_ids(d) {
        compare(Rules.isSafeId(d.id), d.ok)
    }

    function test_digitsAndBody() {
        compare(Rules.setDigit("12", 3, 7), "12*7")
        compare(Rules.setDigit("1234", 1, 9), "1934")
        compare(Rules.setDigit("", 0, 5), "5")
        var view = { code: "20240101", subjects: [
            subject(qHand, 0, 3, { sel: [1] }), subject(qSingle, 1, 4, { sel: [] }),
            subject(qFree, 5, 0, {}), subject(qMode2, 2, 4, { sel: [2, 0] }) ] }
        view.subjects[0].goal = 1
        view.subjects[1].goal = 0
        view.subjects[1].unknown = true
        view.subjects[2].goal = -1
        view.subjects[3].goal = 2
        compare(Rules.postBody(view), { student_number: "20240101", answers: [
            { number: "4", answer: "1", score: 1, unknown_manual: 0 },
            { number: "1", answer: "", score: 0, unknown: 1 },
            { number: "8", answer: "", score: 0 },
            { number: "3", answer: "0,2", score: 2, unknown: 0 } ] })
    }

    function test_queue() {
        var Waiting = Rules.QueueState.Waiting, Posting = Rules.QueueState.Posting
        var Changed = Rules.QueueState.PostingChanged
        compare(Rules.nextToPost({}), -1)
        compare(Rules.nextToPost({ 3: Waiting, 1: Waiting }), 1)
        // One being posted, or changed while being posted, is not taken again.
        compare(Rules.nextToPost({ 1: Posting, 3: Changed }), -1)
        compare(Rules.nextToPost({ 1: Changed, 4: Waiting }), 4)
    }

    function test_submitCheck_data() {
        var known = function (c) { return ["1203", "20240101"].indexOf(c) >= 0 }
        return [
            { tag: "letters", rows: [{ code: "20240101", section: 0 }, { code: "12a3", section: 0 }], known: known,
              want: { idx: 1, msg: "提交失败！学号只能包含数字" } },
            { tag: "empty", rows: [{ code: "", section: 0 }], known: known, want: { idx: 0, msg: "提交失败！学号不能为空" } },
            { tag: "twice in a section", rows: [{ code: "1203", section: 0 }, { code: "1203", section: 0 }], known: known,
              want: { idx: 1, msg: "提交失败！有多个相同的学号1203,请保持唯一." } },
            { tag: "two sections", rows: [{ code: "1203", section: 0 }, { code: "1203", section: 1 }], known: known, want: null },
            { tag: "not registered", rows: [{ code: "1203", section: 0 }, { code: "777", section: 0 }], known: known,
              want: { idx: 1, msg: "提交失败！没有这个学号(777)." } },
        ]
    }
    function test_submitCheck(d) {
        compare(Rules.submitCheck(d.rows, d.known), d.want)
    }
}
