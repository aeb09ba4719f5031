.pragma library
.import "../HomeRules.js" as HomeRules
.import qv.cadrel.Theme 1.0 as Look
// Pure rules of the AI proofreading page and the missing-sheet list: queries, pages, the
// corrected score, level colours, page ranges and the CSV text.

function enc(v) {
    return encodeURIComponent(v === undefined || v === null ? "" : String(v))
}

function questionsPath(uuid) {
    return "/papers/" + enc(uuid) + "/questions?type=1"
}

function classesPath(uuid) {
    return "/answerimage/full/missing/list?paper_uuid=" + enc(uuid) + "&download=0&class_only=1"
}

function missingPath(uuid) {
    return "/answerimage/full/missing/list?paper_uuid=" + enc(uuid) + "&download=0&class_only=0"
}

function answersPath(uuid, number, page, rightWrong, classUuid) {
    return "/answerimage/full/ai/list?paper_uuid=" + enc(uuid) + "&number=" + enc(number) + "&page=" + page +
           "&per_page=10&right_wrong=" + rightWrong + "&class_uuid=" + enc(classUuid)
}

function proofreadPath(imageUuid) {
    return "/answerimage/full/" + enc(imageUuid)
}

function proofreadBody(number, score) {
    return { answers: [{ number: String(number), score: score }] }
}

function isSuccess(status) {
    return status >= 200 && status <= 299
}

// Ten answers a page.
function pageCount(total) {
    var n = Math.ceil(Number(total) / 10)
    return isFinite(n) && n > 0 ? n : 1
}

// The page a jump field asks for, by the review home's rule.
function jumpPage(text, totalPage) {
    return HomeRules.jumpPage(text, totalPage)
}

// "校正" flips between zero and full marks; a partly right answer goes to zero.
function flippedScore(current, full) {
    return Number(current) === 0 ? full : 0
}

function levelColor(level) {
    return level === 1 ? Look.Theme.levelHigh : level === 2 ? Look.Theme.levelMiddle : Look.Theme.levelLow
}

function mark(color) {
    return "<font color=\"" + color + "\">\ue8c9</font>"
}

function levelLine(high, middle, low) {
    // Two marks in a clear colour: a gap as wide as two marks, whatever the font.
    var gap = mark("#00ffffff") + mark("#00ffffff")
    return "置信度区间：可靠 " + mark(levelColor(1)) + " " + high + "份" + gap +
           "一般 " + mark(levelColor(2)) + " " + middle + "份" + gap +
           "较低 " + mark(levelColor(3)) + " " + low + "份"
}

function rightWrongValue(index) {
    return 2 - index
}

// ---------------------------------------------------------------- missing sheets

// The page range of a missing entry: from the first listed section's first page to the last
// listed section's last page; empty when the list is empty or a section has no label.
function pageRange(secs, tpPageNo) {
    if (!Array.isArray(secs) || secs.length === 0 || !tpPageNo)
        return ""
    var first = tpPageNo[secs[0]]
    var last = tpPageNo[secs[secs.length - 1]]
    if (typeof first !== "string" || typeof last !== "string")
        return ""
    var a = first.indexOf("-")
    var b = last.indexOf("-")
    if (a < 0 || b < 0)
        return ""
    return first.substring(0, a) + last.substring(b)
}

function sourceLine(classNames) {
    var names = []
    if (Array.isArray(classNames))
        for (var i = 0; i < classNames.length; ++i)
            if (classNames[i])
                names.push(classNames[i].name === undefined || classNames[i].name === null ? "" : String(classNames[i].name))
    return "来源:  " + names.join("  ")
}

// RFC 4180: a field holding a comma, a double quote, CR or LF goes in double quotes with its
// inner quotes doubled.
function csvField(v) {
    var s = v === undefined || v === null ? "" : String(v)
    return /[",\r\n]/.test(s) ? "\"" + s.replace(/"/g, "\"\"") + "\"" : s
}

function csvText(rows) {
    var out = "学号,姓名,班级,未扫描页\n"
    for (var i = 0; i < rows.length; ++i) {
        var r = rows[i]
        out += [csvField(r.student_number), csvField(r.name), csvField(r.class_name),
                csvField(String(r.missing_secs === undefined || r.missing_secs === null ? "" : r.missing_secs).replace("-", "至"))].join(",") + "\n"
    }
    return out
}
