// Ids that reach file paths, requests or the score submission, one rule each for every page:
// a paper uuid is a string of decimal digits, the web service's other ids are 32 hexadecimal
// digits, a student number is decimal digits. Compiled into each plug-in that checks one, at
// qrc:/common/Ids.js, where the pages' relative imports find it as in the source tree.
.pragma library

// A paper uuid: 1 to 40 ASCII digits (the web service takes at most 30).
function isPaperUuid(text) {
    return typeof text === "string" && /^[0-9]{1,40}$/.test(text)
}

// An id of the web service before it becomes part of a path: a paper uuid or 32 hex digits.
function isServiceId(text) {
    return isPaperUuid(text) || (typeof text === "string" && /^[0-9a-fA-F]{32}$/.test(text))
}

// A student number the service can take: the digits 0 to 9 only, at least one.
function isStudentNumber(text) {
    return typeof text === "string" && /^[0-9]+$/.test(text)
}
