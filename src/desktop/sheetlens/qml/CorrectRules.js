// Rules of the review page that need no page state: cells and scores of a question, the
// sheet's view parts, the order of questions and rows, the request body of a corrected sheet.
.pragma library
.import "../../common/JudgeTypes.js" as JT
.import "../../common/Ids.js" as Ids

// ------------------------------------------------------------------ small helpers

function isNum(v) { return typeof v === "number" && isFinite(v) }

function listOf(v) {
    if (v === undefined || v === null)
        return []
    if (Array.isArray(v))
        return v
    // The service may send a map where a list is meant.
    if (typeof v === "object") {
        var out = []
        for (var k in v)
            out.push(v[k])
        return out
    }
    return []
}

// Ids that become parts of file names: letters, digits, "-" and "_", 1 to 64 of them.
function isSafeId(id) {
    return typeof id === "string" && /^[A-Za-z0-9_-]{1,64}$/.test(id)
}

function isWebUrl(url) {
    return typeof url === "string" && /^https?:\/\//i.test(url)
}

function answerItems(answer) {
    if (answer === undefined || answer === null)
        return []
    return String(answer).split(",")
}

// ------------------------------------------------------------------ template

// Page-range labels per section number: "1-2", "3-4", ...
function pageLabels(templet) {
    var out = []
    if (!templet || !Array.isArray(templet.sections))
        return out
    var counts = {}
    var n = 0
    for (var i = 0; i < templet.sections.length; ++i) {
        var s = templet.sections[i]
        if (!s || !isNum(s.section))
            continue
        if (counts[s.section] === undefined)
            ++n
        counts[s.section] = isNum(s.page_count) ? s.page_count : 0
    }
    var c = 1
    for (var k = 0; k < n; ++k) {
        var pc = counts[k] === undefined ? 0 : counts[k]
        out.push(c + "-" + (c + pc - 1))
        c += pc
    }
    return out
}

function templetSection(templet, section) {
    if (!templet || !Array.isArray(templet.sections))
        return undefined
    var p = templet.sections[section]
    return p && typeof p === "object" ? p : undefined
}

function findQuestion(sectionInfo, number) {
    if (!sectionInfo || !Array.isArray(sectionInfo.questions))
        return undefined
    for (var i = 0; i < sectionInfo.questions.length; ++i) {
        var q = sectionInfo.questions[i]
        if (q && q.number === number)
            return q
    }
    return undefined
}

// Pictures per sheet: two template pages share one A3 picture when there are more than two.
function pictureCount(sectionInfo) {
    var pc = sectionInfo && isNum(sectionInfo.page_count) ? sectionInfo.page_count : 0
    return pc > 2 ? pc / 2 : pc
}

// ------------------------------------------------------------------ cells

function cellScore(question, jt, j) {
    var q = question || {}
    var t = JT.of(jt)
    var score = Array.isArray(q.check_cells_score) && isNum(q.check_cells_score[j]) ? q.check_cells_score[j] : 0
    if (t.key === JT.AnswerKey.Cells) {
        score = answerItems(q.answer).indexOf(String(j)) >= 0 ? (isNum(q.score) ? q.score : 0) : 0
    } else if (t.key === JT.AnswerKey.CellScores) {
        var items = answerItems(q.answer)
        var v = j < items.length ? parseInt(items[j], 10) : NaN
        score = isNaN(v) ? 0 : v
    } else if (t.rule === JT.ScoringRule.Praise && j === 0) {
        score = 0
    }
    return score
}

function cellLabel(question, jt, j, score) {
    var t = JT.of(jt)
    if (t.rule === JT.ScoringRule.Praise)
        return j < 4 ? ["赞", "全错", "半对", "全对"][j] : ""
    if (t.hiddenCells)
        return ""
    var cn = question && typeof question.char_cn === "string" ? question.char_cn : ""
    if (j < cn.length)
        return cn.charAt(j)
    // Choice cells, also those of several accepted sets, are letters: their scores say nothing.
    if (t.key === JT.AnswerKey.Cells || t.key === JT.AnswerKey.Sets)
        return String.fromCharCode(65 + j)
    return String(score)
}

function makeCheckGrid(question, jt, gridDetail) {
    var cells = []
    var list = listOf(gridDetail)
    for (var j = 0; j < list.length; ++j) {
        var score = cellScore(question, jt, j)
        cells.push({ idx: j, ch: cellLabel(question, jt, j, score), score: score, sel: false })
    }
    return cells
}

function hasGridSplit(jt, question) {
    var v = question ? question.score_version : undefined
    return JT.of(jt).rule === JT.ScoringRule.ScoreCells && Array.isArray(v) && v.length === 1 && v[0] === 1
}

// The carry score bar's splits: the first zero-score cell after cell 0, and the last such
// cell after that one.
function gridSplits(checkGrid, hasSplit) {
    var s1 = -1, s2 = -1
    if (!hasSplit)
        return { split1: s1, split2: s2 }
    for (var i = 1; i < checkGrid.length; ++i)
        if (checkGrid[i].score === 0) { s1 = i; break }
    if (s1 >= 0)
        for (var k = checkGrid.length - 1; k > s1; --k)
            if (checkGrid[k].score === 0) { s2 = k; break }
    return { split1: s1, split2: s2 }
}

// Group of cell c of a carry score bar: 1, 2 or 3.
function splitGroup(c, split1, split2) {
    if (split1 < 0 || c < split1)
        return 1
    if (split2 >= 0 && c >= split2)
        return 3
    return 2
}

function selectedList(subject) {
    var out = []
    var g = subject.checkGrid || []
    for (var i = 0; i < g.length; ++i)
        if (g[i].sel)
            out.push(i)
    return out
}

function correctList(subject) {
    var out = []
    var g = subject.checkGrid || []
    for (var i = 0; i < g.length; ++i)
        if (g[i].score > 0)
            out.push(i)
    return out
}

function sumOf(subject, sel) {
    var s = 0
    for (var i = 0; i < sel.length; ++i) {
        var c = subject.checkGrid[sel[i]]
        if (c)
            s += c.score
    }
    return s
}

// ------------------------------------------------------------------ scores

// Accepted sets: the first set with as many digits as cells selected that holds every one.
function acceptedSetScore(question, sel) {
    if (!question || sel.length === 0)
        return 0
    var sets = answerItems(question.answer)
    var scores = Array.isArray(question.multianswer_score) ? question.multianswer_score : []
    for (var x = 0; x < sets.length; ++x) {
        var set = sets[x]
        if (set.length !== sel.length)
            continue
        var all = true
        for (var i = 0; i < sel.length; ++i)
            if (sel[i] > 9 || set.indexOf(String(sel[i])) < 0) { all = false; break }
        if (all)
            return isNum(scores[x]) ? scores[x] : 0
    }
    return 0
}

function stepOf(subject) {
    var q = subject.question
    return q && isNum(q.multiselection_calc_stp) ? q.multiselection_calc_stp : 0
}

function modeOf(subject) {
    var q = subject.question
    return q && isNum(q.multiselection_calc_mode) ? q.multiselection_calc_mode : 0
}

// Multiple choice by mode on the selection sel (ascending cell indexes).
function multiScore(subject, sel) {
    var mode = modeOf(subject)
    var correct = correctList(subject)
    if (mode === 3)
        return acceptedSetScore(subject.question, sel)
    if (mode === 0) {
        if (sel.length === 0 || sel.length !== correct.length)
            return 0
        for (var i = 0; i < sel.length; ++i)
            if (sel[i] !== correct[i])
                return 0
        return subject.maxScore
    }
    var right = 0
    for (var k = 0; k < sel.length; ++k) {
        if (correct.indexOf(sel[k]) < 0)
            return 0
        ++right
    }
    if (right === 0)
        return 0
    if (right === correct.length)
        return subject.maxScore
    var step = stepOf(subject)
    return Math.min(mode === 2 ? right * step : step, subject.maxScore)
}

function storedScore(stored) {
    return stored && isNum(stored.score) ? stored.score : undefined
}

// The score a question starts with, its cells' `sel` already set from the selection.
function initialScore(subject, stored) {
    var jt = subject.judge_type
    var item = subject.item || {}
    var sel = selectedList(subject)
    var st = storedScore(stored)
    var recScore = isNum(item.ScoreResult) ? item.ScoreResult : 0
    var t = JT.of(jt)
    if (t.rule === JT.ScoringRule.Choices)
        return stored ? (st === undefined ? 0 : st) : multiScore(subject, sel)
    if (t.rule === JT.ScoringRule.CellSum)
        return sumOf(subject, sel)
    // A network's reading, a typed score and one the page never works out again: the stored
    // score, else the recogniser's.
    if (t.networkScored || t.rule === JT.ScoringRule.Typed || t.rule === JT.ScoringRule.Kept)
        return st !== undefined ? st : recScore
    if (t.rule === JT.ScoringRule.Praise)
        return st !== undefined ? st
             : sel.length === 0 || (sel.length === 1 && sel[0] === 0) ? subject.maxScore : sumOf(subject, sel)
    if (sel.length > 0 && sel[0] < subject.checkGrid.length) {
        if (st !== undefined)
            return st
        return subject.has_grid_split ? sumOf(subject, sel) : subject.checkGrid[sel[0]].score
    }
    if (t.rule === JT.ScoringRule.ScoreCells)
        return st !== undefined ? st : subject.has_grid_split ? 0 : subject.maxScore
    return 0
}

// The question's score after cell n changed (its `sel` already changed). Returns the new goal,
// or undefined when the type leaves the score alone.
function scoreAfterChange(subject, n, selected) {
    var jt = subject.judge_type
    var sel = selectedList(subject)
    var g = subject.goal
    var cell = subject.checkGrid[n]
    switch (JT.of(jt).rule) {
    case JT.ScoringRule.ScoreCells: {
        var v = Math.min(sumOf(subject, sel), subject.maxScore)
        if (!selected && v === 0 && !subject.has_grid_split)
            v = subject.maxScore
        return v
    }
    case JT.ScoringRule.Ticked:
        return selected ? cell.score : 0
    case JT.ScoringRule.Choices:
        if (modeOf(subject) === 0) {
            var correct = cell.score > 0
            if ((!selected && correct) || (selected && !correct))
                return 0
        }
        return multiScore(subject, sel)
    case JT.ScoringRule.CellSum:
        return selected ? g + cell.score : g - cell.score
    case JT.ScoringRule.Praise:
        if (n === 0)
            return undefined
        return selected ? cell.score : subject.maxScore
    default:
        return undefined
    }
}

// The sheet total after a question went from g to g2: only goals of 0 or more count.
function totalAfter(total, g, g2) {
    var t = total
    if (g >= 0)
        t -= g
    if (g2 >= 0)
        t += g2
    return t
}

// ------------------------------------------------------------------ a sheet's questions

function storedOf(stored, title) {
    return stored && stored.hasOwnProperty(title) ? stored[title] : undefined
}

// The questions of a sheet's view, in its result record's order: each with its layout question
// (of sectionInfo), its cells selected as the stored correction's answer says, else as read, and
// the score it starts with (`goal`). stored: the corrections by question number; more: the
// online-marking entries, whose questions take the marker's score.
function subjectsOf(sectionInfo, res, stored, more) {
    var subjects = []
    var results = listOf(res ? res.SubjectResult : undefined)
    var markers = listOf(more)
    for (var i = 0; i < results.length; ++i) {
        var item = results[i]
        if (!item || typeof item !== "object")
            continue
        var title = item.SubjectName === undefined || item.SubjectName === null ? "" : String(item.SubjectName)
        var q = findQuestion(sectionInfo, title)
        var jt = isNum(item.JudgeType) ? item.JudgeType : -1
        var s = {
            question: q, item: item, title: title,
            maxScore: q && isNum(q.score) ? q.score : 0,
            subject_type: item.SubjectType, judge_type: jt, goal: 0,
            marker: undefined, has_grid_split: hasGridSplit(jt, q),
            grid_split1: -1, grid_split2: -1
        }
        s.checkGrid = makeCheckGrid(q, jt, item.GridDetail)
        for (var m = 0; m < markers.length; ++m)
            if (markers[m] && markers[m].number === title)
                s.marker = markers[m]
        var sc = storedOf(stored, title)
        if (s.marker && s.marker.mark_status !== 0 && s.marker.mark_status !== undefined) {
            var marks = listOf(s.marker.marker)
            s.goal = sc && isNum(sc.score) ? sc.score
                   : marks.length > 0 && marks[0] && isNum(marks[0].score) ? marks[0].score : 0
        } else {
            var sel = sc ? answerItems(sc.answer).filter(function (t) { return t !== "" })
                            .map(function (t) { return parseInt(t, 10) })
                         : listOf(item.RecResult)
            for (var k = 0; k < sel.length; ++k)
                if (isNum(sel[k]) && sel[k] >= 0 && sel[k] < s.checkGrid.length && s.checkGrid[sel[k]])
                    s.checkGrid[sel[k]].sel = true
            s.goal = initialScore(s, sc)
        }
        var splits = gridSplits(s.checkGrid, s.has_grid_split)
        s.grid_split1 = splits.split1
        s.grid_split2 = splits.split2
        subjects.push(s)
    }
    return subjects
}

// The sheet's total: the goals of 0 or more.
function totalOf(subjects) {
    var total = 0
    for (var i = 0; i < subjects.length; ++i)
        if (subjects[i].goal >= 0)
            total += subjects[i].goal
    return total
}

// ------------------------------------------------------------------ flags

// Missing marking or missing answer, as the question's type flags one; undefined for types
// without a flag.
function isUnknown(subject) {
    var t = JT.of(subject.judge_type)
    var sel = selectedList(subject)
    if (t.flag === JT.MissingFlag.Answer)
        return sel.length === 0
    if (t.flag !== JT.MissingFlag.Marking)
        return undefined
    if (sel.length === 0)
        return true
    if (t.rule === JT.ScoringRule.ScoreCells && subject.has_grid_split)
        return !barMarked(sel, subject.grid_split1, subject.grid_split2)
    return false
}

function barMarked(sel, s1, s2) {
    if (s1 < 0)
        return false
    var g1 = false, g2 = false, g3 = false
    for (var i = 0; i < sel.length; ++i) {
        var grp = splitGroup(sel[i], s1, s2)
        if (grp === 1) g1 = true
        else if (grp === 2) g2 = true
        else g3 = true
    }
    return g1 && g2 && (s2 < 0 || g3)
}

// The flags a question starts with: {answer, marking} (missing answer, missing marking), each
// from the stored correction when it has one, else from what was read on the sheet, as the
// scanning page flagged it on upload; `unknown` is the subject's own flag (undefined for types
// without one). A question the teacher has not answered yet keeps its flag.
function initialFlags(subject, stored) {
    var jt = subject.judge_type
    // A question marked online has its score from the marker, not from cells.
    var online = !!subject.marker && subject.marker.mark_status !== 0 && subject.marker.mark_status !== undefined
    var read = !online && isUnknown(subject) === true
    var has = function (k) { return !!stored && stored[k] !== undefined && stored[k] !== null }
    var answer = has("unknown") && !isManualType(jt) ? !!stored.unknown
               : JT.of(jt).flag === JT.MissingFlag.Answer && read
    var marking = has("unknown_manual") ? !!stored.unknown_manual
                : isManualType(jt) && has("unknown") ? !!stored.unknown
                : isManualType(jt) && read
    return { answer: answer, marking: marking,
             unknown: hasFlag(jt) ? (isManualType(jt) ? marking : answer) : undefined }
}

function hasFlag(jt) { return JT.of(jt).flag !== JT.MissingFlag.None }
// A question scored by the sum of its ticked cells: its score is shown, never edited, and only
// goals of 0 or more count in the sheet's total.
function sumsCells(subject) { return JT.of(subject.judge_type).rule === JT.ScoringRule.CellSum }
function isManualType(jt) { return JT.of(jt).flag === JT.MissingFlag.Marking }

function statusText(unknownAuto, unknownManual) {
    return (unknownAuto > 0 ? "1" : "0") + (unknownManual > 0 ? "1" : "0")
}

// ------------------------------------------------------------------ order

function titleParts(t) {
    return String(t).split(".").map(function (p) { return parseInt(p, 10) })
}

function compareTitles(a, b) {
    var pa = titleParts(a), pb = titleParts(b)
    var n = Math.min(pa.length, pb.length)
    for (var i = 0; i < n; ++i) {
        var x = isNaN(pa[i]) ? 0 : pa[i], y = isNaN(pb[i]) ? 0 : pb[i]
        if (x !== y)
            return x < y ? -1 : 1
    }
    return pa.length - pb.length
}

function sortSubjects(subjects) {
    // A stable order: equal titles keep their file order.
    var tagged = subjects.map(function (s, i) { return { s: s, i: i } })
    tagged.sort(function (a, b) { return compareTitles(a.s.title, b.s.title) || a.i - b.i })
    return tagged.map(function (t) { return t.s })
}

function majorNumber(title) {
    var t = String(title)
    var dot = t.indexOf(".")
    return dot < 0 ? "" : t.substring(0, dot)
}

// Rows: error block first, then by number as text, then section.
function compareRows(a, b) {
    var ea = a.err !== 0 ? 0 : 1, eb = b.err !== 0 ? 0 : 1
    if (ea !== eb)
        return ea - eb
    return compareInBlock(a, b)
}

function compareInBlock(a, b) {
    var ca = String(a.code), cb = String(b.code)
    if (ca !== cb)
        return ca < cb ? -1 : 1
    return a.section - b.section
}

function sortRows(rows) {
    var tagged = rows.map(function (r, i) { return { r: r, i: i } })
    tagged.sort(function (a, b) { return compareRows(a.r, b.r) || a.i - b.i })
    return tagged.map(function (t) { return t.r })
}

// ------------------------------------------------------------------ view parts

function tenNumbers(v) {
    if (!Array.isArray(v) || v.length !== 10)
        return false
    for (var i = 0; i < 10; ++i)
        if (!isNum(v[i]))
            return false
    return true
}

// One box set per digit position; positions without ten boxes per side get the empty entry.
function codeGridOf(studentNumber) {
    var out = []
    var sn = studentNumber && typeof studentNumber === "object" ? studentNumber : {}
    var n = isNum(sn.NumberLength) ? sn.NumberLength : 0
    var detail = listOf(sn.NoDetail)
    for (var k = 0; k < n; ++k) {
        var d = detail[k]
        if (d && tenNumbers(d.X) && tenNumbers(d.Y) && tenNumbers(d.W) && tenNumbers(d.H))
            out.push({ x: d.X, y: d.Y, w: d.W, h: d.H })
        else
            out.push({ x: 0, y: 0, w: 0, h: 0 })
    }
    return out
}

// Per picture the subjects with an area or a judged cell on it; a picture index beyond the
// count adds pictures.
function imagesOf(subjects, count) {
    var images = []
    var add = function (p, i) {
        if (!isNum(p) || p < 0 || p !== Math.floor(p) || p > 63)
            return
        while (images.length <= p)
            images.push({ subjects: [] })
        var list = images[p].subjects
        if (list.length === 0 || list[list.length - 1].idx !== i)
            list.push({ idx: i })
    }
    for (var c = 0; c < Math.ceil(count); ++c)
        images.push({ subjects: [] })
    for (var i = 0; i < subjects.length; ++i) {
        var item = subjects[i].item || {}
        var r = listOf(item.SubjectRange)
        for (var a = 0; a + 4 < r.length; a += 5)
            add(r[a], i)
        var cells = listOf(item.GridDetail)
        for (var j = 0; j < cells.length; ++j)
            if (cells[j] && Array.isArray(cells[j].GridRange) && cells[j].GridRange.length > 0)
                add(cells[j].GridRange[0], i)
    }
    return images
}

// numberToChinese and subjectType: the outside texts.
function groupsOf(subjects, numberToChinese, subjectType) {
    var group = {}
    for (var i = 0; i < subjects.length; ++i) {
        var s = subjects[i]
        var m = majorNumber(s.title)
        if (!group[m])
            group[m] = { count: 0, score: 0, subject_type: s.subject_type, title: "" }
        group[m].count += 1
        group[m].score += s.maxScore
    }
    for (var k in group) {
        var g = group[k]
        var n = parseInt(k, 10)
        // Questions without a major number share a band whose heading has no number to list.
        g.title = (isNaN(n) ? "" : numberToChinese(n) + "、") + subjectType(g.subject_type)
                + " 共" + g.count + "题" + " 共" + g.score + "分"
    }
    return group
}

// The grid index of a cell's picture, -1 when it has none.
function cellPicture(subject, c) {
    var cells = listOf(subject.item ? subject.item.GridDetail : undefined)
    var r = cells[c] ? cells[c].GridRange : undefined
    return Array.isArray(r) && r.length > 0 && isNum(r[0]) ? r[0] : -1
}

// ------------------------------------------------------------------ numbers

// A bubble click: digit d at position k, "*" filling up to k.
function setDigit(code, k, d) {
    var s = String(code)
    while (s.length < k)
        s += "*"
    return s.substring(0, k) + String(d) + s.substring(k + 1)
}

function codeKey(section, code) { return section + "-" + code }

// ------------------------------------------------------------------ the edit queue

function postBody(view) {
    var answers = []
    var subjects = view.subjects || []
    for (var i = 0; i < subjects.length; ++i) {
        var s = subjects[i]
        var a = { number: s.title, answer: selectedList(s).join(","), score: s.goal > 0 ? s.goal : 0 }
        if (isManualType(s.judge_type))
            a.unknown_manual = s.unknown ? 1 : 0
        else if (JT.of(s.judge_type).flag === JT.MissingFlag.Answer)
            a.unknown = s.unknown ? 1 : 0
        answers.push(a)
    }
    return { student_number: view.code, answers: answers }
}

// The states of a sheet in the edit queue: waiting to be posted; being posted; being posted
// and changed meanwhile, so posted again after that.
var QueueState = { Waiting: 1, Posting: 2, PostingChanged: 3 }

// The next sheet to post: the lowest index waiting; -1 for none.
function nextToPost(queue) {
    var best = -1
    for (var k in queue) {
        var idx = parseInt(k, 10)
        if (queue[k] === QueueState.Waiting && (best < 0 || idx < best))
            best = idx
    }
    return best
}

function queueSize(queue) {
    var n = 0
    for (var k in queue)
        ++n
    return n
}

// ------------------------------------------------------------------ score submission

// The first row whose number cannot be submitted: {idx: row, msg: text}; null when all can.
function submitCheck(rows, hasCode) {
    var seen = {}
    for (var r = 0; r < rows.length; ++r) {
        var code = rows[r].code === undefined || rows[r].code === null ? "" : String(rows[r].code)
        var key = codeKey(rows[r].section, code)
        var msg = ""
        if (code === "")
            msg = "提交失败！学号不能为空"
        else if (!Ids.isStudentNumber(code))
            msg = "提交失败！学号只能包含数字"
        else if (seen[key])
            msg = "提交失败！有多个相同的学号" + code + ",请保持唯一."
        else if (!hasCode(code))
            msg = "提交失败！没有这个学号(" + code + ")."
        if (msg !== "")
            return { idx: r, msg: msg }
        seen[key] = true
    }
    return null
}

// What a score typed for a question says back: "" when it can be taken (or is still empty),
// else why it is not taken.
function typedScoreProblem(text, maxScore) {
    if (text === "")
        return ""
    var v = Number(text)
    if (!isFinite(v) || v < 0)
        return "分数不正确"
    if (v > maxScore)
        return "超过满分" + maxScore + "分"
    return ""
}
