.pragma library
// Pure rules of the review home and the marking-rule dialogs: list rows, pages, the list query
// and the rule view's rows. No page state lives here.

// Rows of one page of the score-synchronisation list: the list area less one row for the
// header, 40 px a row; never below one, since the page count divides by it.
function perPage(listHeight) {
    var n = Math.floor(Number(listHeight) / 40) - 1
    return isFinite(n) && n >= 1 ? n : 1
}

function totalPages(length, per) {
    var n = Math.ceil(Number(length) / Number(per))
    return isFinite(n) && n > 0 ? n : 1
}

// The page a jump field asks for: a whole number from 1 to totalPage, else 0 (nothing loads).
function jumpPage(text, totalPage) {
    var t = String(text === undefined || text === null ? "" : text).trim()
    if (!/^[0-9]{1,9}$/.test(t))
        return 0
    var n = parseInt(t, 10)
    return n >= 1 && n <= totalPage ? n : 0
}

function syncQuery(text, page, per, sort) {
    return "/scoreinfos/papers/list/v2?search_text=" + encodeURIComponent(text === undefined || text === null ? "" : String(text)) +
           "&score_mode=&start=&end=&page=" + page + "&per_page=" + per +
           "&order=" + (sort === 0 ? "desc" : "asc")
}

function isUnion(row) {
    return !!row && row.exam_uuid !== undefined && row.exam_uuid !== null && String(row.exam_uuid) !== ""
}

function escapeHtml(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
}

// The name cell is rich text for the red "(联盟)"; the server's name itself stays literal.
function paperNameEx(row) {
    var name = escapeHtml(row.paper_name === undefined || row.paper_name === null ? "" : row.paper_name)
    return isUnion(row) ? name + " <font color=\"red\">(联盟)</font>" : name
}

function scoreModeListed(mode) {
    return String(mode) === "0" || String(mode) === "1"
}

function markProgress(row) {
    if (!row || String(row.score_mode) !== "1")
        return "100%"
    var total = Number(row.total_count)
    if (!(total > 0))
        return "100%"
    return Math.floor(Number(row.mark_count) / total * 100) + "%"
}

function isEmptyTime(v) {
    return v === undefined || v === null || String(v) === ""
}

// The unset tasks of a reply: order flag 0 walks the papers from last to first, 1 from first
// to last; only config_status exactly the number 0. showTime turns a server time into text.
function unsetRows(reply, flag, showTime) {
    var out = []
    if (!reply || !Array.isArray(reply.papers))
        return out
    var papers = reply.papers
    for (var k = 0; k < papers.length; ++k) {
        var p = papers[flag === 1 ? k : papers.length - 1 - k]
        if (!p || typeof p !== "object")
            continue
        p.create_time = showTime(p.create_time)
        if (p.config_status !== 0)
            continue
        p.op_btn = isUnion(p) ? 1 : 0
        p.paper_name_ex = paperNameEx(p)
        out.push(p)
    }
    return out
}

// The synchronisation rows of a reply with its page count and tab count, or null when the
// reply holds no list.
function syncPage(reply, per, showTime) {
    if (!reply || !Array.isArray(reply.papers))
        return null
    var length = Number(reply.length)
    var papers = reply.papers
    if (length > 0)
        papers = papers.filter(function (p) { return p && p.is_admin === 1 })
    var rows = []
    for (var i = 0; i < papers.length; ++i) {
        var p = papers[i]
        if (!p || typeof p !== "object" || !scoreModeListed(p.score_mode))
            continue
        p.sync_time = isEmptyTime(p.sync_time) ? "无" : showTime(p.sync_time)
        p.op_btn = isUnion(p) ? 1 : 0
        p.paper_name_ex = paperNameEx(p)
        p.mark_progress = markProgress(p)
        rows.push(p)
    }
    return { rows: rows, totalPage: totalPages(length, per), count: isFinite(length) ? length : 0 }
}

// Links of a row, in order.
function unsetLinks(row) {
    if (!row)
        return []
    return isUnion(row) ? ["设置"] : ["设置", "删除", "详情"]
}

function syncLinks(row) {
    var out = []
    if (!row)
        return out
    if (!isUnion(row) && String(row.score_mode) === "1")
        out.push("查看设置")
    out.push("分数同步")
    if (!isUnion(row) && row.sync_time !== "无")
        out.push("下载报表")
    return out
}

function isWebAddress(u) {
    return typeof u === "string" && /^https?:\/\/[^\s]+$/i.test(u)
}

// ---------------------------------------------------------------- key order of a reply

// The keys of the object found at `path` (a list of keys) in JSON text, in the order the text
// lists them, each once; [] when the text holds no object there. The script engine lists
// integer-like keys first whatever the text says, so the order is read from the text itself.
function keyOrder(text, path) {
    var s = String(text)
    var i = 0
    function ws() { while (i < s.length && " \t\r\n".indexOf(s[i]) >= 0) ++i }
    function str() {
        // s[i] is the opening quote; returns the decoded text.
        var start = i
        ++i
        while (i < s.length && s[i] !== "\"") {
            if (s[i] === "\\")
                ++i
            ++i
        }
        ++i
        return JSON.parse(s.substring(start, i))
    }
    function skip() {
        ws()
        var c = s[i]
        if (c === "\"") { str(); return }
        if (c === "{" || c === "[") {
            var depth = 0
            while (i < s.length) {
                var d = s[i]
                if (d === "\"") { str(); continue }
                if (d === "{" || d === "[") ++depth
                else if (d === "}" || d === "]") { --depth; if (depth === 0) { ++i; return } }
                ++i
            }
            return
        }
        while (i < s.length && ",}] \t\r\n".indexOf(s[i]) < 0) ++i
    }
    // Walks the object at i: at the end of the path its keys, else what the key of the path
    // holds (the last one when the text repeats it, as JSON.parse takes it); null when absent.
    function walk(level) {
        ws()
        if (s[i] !== "{")
            return null
        ++i
        var keys = []
        var below = null
        for (;;) {
            ws()
            if (i >= s.length) return null
            if (s[i] === "}") { ++i; break }
            if (s[i] === ",") { ++i; continue }
            if (s[i] !== "\"") return null
            var key = str()
            ws()
            if (s[i] !== ":") return null
            ++i
            if (level < path.length && key === path[level]) {
                var save = i
                below = walk(level + 1)
                i = save
            }
            skip()
            if (keys.indexOf(key) < 0)
                keys.push(key)
        }
        return level === path.length ? keys : below
    }
    try {
        var r = walk(0)
        return r === null ? [] : r
    } catch (e) {
        return []
    }
}

// Rows of the rule view: for each question key in text order, the names of its markers
// (ids compared as text), joined by ",".
function ruleRows(users, questionConfig, order) {
    var rows = []
    if (!questionConfig || typeof questionConfig !== "object")
        return rows
    var list = Array.isArray(users) ? users : []
    var keys = order.filter(function (k) { return Object.prototype.hasOwnProperty.call(questionConfig, k) })
    for (var k in questionConfig)
        if (keys.indexOf(k) < 0)
            keys.push(k)
    for (var i = 0; i < keys.length; ++i) {
        var entry = questionConfig[keys[i]]
        var ids = entry && Array.isArray(entry.mark_by) ? entry.mark_by : []
        var names = []
        for (var j = 0; j < ids.length; ++j)
            for (var u = 0; u < list.length; ++u)
                if (list[u] && ids[j] !== null && ids[j] !== undefined && String(list[u].id) === String(ids[j]))
                    names.push(list[u].name)
        rows.push({ num: keys[i], teachers: names.join(",") })
    }
    return rows
}

// The path a save dialog gave, with `suffix` (".csv") added when its file name has no
// extension of its own, as a typed name without one is meant.
function withSuffix(path, suffix) {
    var p = String(path)
    var name = p.substring(p.lastIndexOf("/") + 1)
    var dot = name.lastIndexOf(".")
    if (name === "" || (dot > 0 && dot < name.length - 1))
        return p
    return (dot === name.length - 1 ? p.substring(0, p.length - 1) : p) + suffix
}

// Widths of a table's columns across `total` pixels, whole pixels. Each column is {share, min,
// fill}: a column that does not fill takes its share of the total, or its min (what its content
// needs) when that is more; the fill columns split what is left of the shares' part of the
// total by their shares, each at least its min. So a wide table keeps its proportions and a
// narrow one takes from the columns that can elide.
function columnWidths(total, columns) {
    var sum = 0
    for (var i = 0; i < columns.length; ++i)
        sum += columns[i].share
    var widths = []
    var left = sum * total
    var open = []
    for (var j = 0; j < columns.length; ++j) {
        var c = columns[j]
        widths.push(c.fill ? 0 : Math.max(c.share * total, c.min || 0))
        if (c.fill)
            open.push(j)
        else
            left -= widths[j]
    }
    while (open.length > 0) {
        var shares = 0
        for (var k = 0; k < open.length; ++k)
            shares += columns[open[k]].share
        var room = Math.max(0, left)
        var atMin = open.filter(function (n) { return (columns[n].min || 0) > room * columns[n].share / shares })
        if (atMin.length === 0) {
            for (var m = 0; m < open.length; ++m)
                widths[open[m]] = room * columns[open[m]].share / shares
            break
        }
        for (var a = 0; a < atMin.length; ++a) {
            widths[atMin[a]] = columns[atMin[a]].min
            left -= columns[atMin[a]].min
        }
        open = open.filter(function (n) { return atMin.indexOf(n) < 0 })
    }
    return widths.map(function (w) { return Math.floor(w) })
}
