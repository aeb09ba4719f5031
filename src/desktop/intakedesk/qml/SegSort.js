.pragma library
// Groups of teachers by the initial of their name, for the teacher drop-down.

var letters = ["*", "A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L", "M", "N", "O", "P",
               "Q", "R", "S", "T", "W", "X", "Y", "Z"]
// The first Han character of each letter from A on, in pinyin order.
var bounds = ["\u963F", "\u516B", "\u64E6", "\u54D2", "\u59B8", "\u53D1", "\u65EE", "\u54C8",
              "\u8BA5", "\u5494", "\u5783", "\u75F3", "\u62CF", "\u5662", "\u5991", "\u4E03",
              "\u5465", "\u6268", "\u5B83", "\u7A75", "\u5915", "\u4E2B", "\u5E00"]
// Where the names no letter takes go, so that every teacher can still be chosen.
var restLetter = "#"

function isHan(ch) {
    var c = ch.charCodeAt(0)
    return c >= 0x4E00 && c <= 0x9FFF
}

function nameOf(user) {
    return user && user.name !== undefined && user.name !== null ? String(user.name) : ""
}

// users: [{id, name, ...}]; collation: {available, compare(a, b)}. Returns [{letter, data}] in
// letter order, or null when no collation is at hand.
function pySegSort(users, collation) {
    if (!collation || !collation.available || typeof collation.compare !== "function")
        return null
    var list = Array.isArray(users) ? users : []
    var cmp = function (a, b) { return collation.compare(nameOf(a), nameOf(b)) }
    var taken = []
    var out = []
    for (var i = 0; i < letters.length; ++i) {
        var lower = i === 0 ? null : bounds[i - 1]
        var upper = i < bounds.length ? bounds[i] : null
        var group = []
        for (var j = 0; j < list.length; ++j) {
            if (taken[j])
                continue
            var name = nameOf(list[j])
            if (name === "")
                continue
            var first = name.charAt(0)
            var hit
            if (isHan(first))
                hit = (lower === null || collation.compare(name, lower) >= 0)
                      && (upper === null || collation.compare(name, upper) < 0)
            else
                hit = first.toLowerCase() === letters[i].toLowerCase()
            if (hit) {
                taken[j] = true
                group.push(list[j])
            }
        }
        if (group.length > 0) {
            group.sort(cmp)
            out.push({ letter: letters[i], data: group })
        }
    }
    var rest = []
    for (var k = 0; k < list.length; ++k)
        if (!taken[k])
            rest.push(list[k])
    if (rest.length > 0) {
        rest.sort(cmp)
        out.push({ letter: restLetter, data: rest })
    }
    return out
}

// The drop-down rows: the users in group order, each with its group letter and its position
// in the received list.
function dropDownRows(users, collation) {
    var groups = pySegSort(users, collation)
    var rows = []
    if (!groups)
        return rows
    for (var g = 0; g < groups.length; ++g) {
        for (var i = 0; i < groups[g].data.length; ++i) {
            var u = groups[g].data[i]
            rows.push({ id: u.id === undefined || u.id === null ? "" : String(u.id),
                        name: nameOf(u), group: groups[g].letter, idx: users.indexOf(u) })
        }
    }
    return rows
}
