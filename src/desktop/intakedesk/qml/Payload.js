.pragma library
// What the picker sends with `open`, and when "开始" may be pressed.

// With the union-exam switch on the chosen exam goes, otherwise the chosen teacher; a paper
// made elsewhere adds its uuid with the key of section 0, and its name, which its template
// does not carry.
function openPayload(union, exam, userId, userName, hasRecognition, paperId, paperName) {
    var data = union ? { exam: exam }
                     : { scanToUser: userId, scanToUserName: userName }
    if (hasRecognition && paperId !== "") {
        data.uuidPapers = [paperId + "0"]
        data.paper = { uuid: paperId, name: paperName === undefined || paperName === null ? "" : String(paperName) }
    }
    return data
}

// A run needs its paper made elsewhere; without the switch it also needs a teacher, since
// uploads for an empty user can only fail.
function startEnabled(hasRecognition, paperId, union, userId) {
    if (hasRecognition && paperId === "")
        return false
    if (!union && userId === "")
        return false
    return true
}

// With the switch on, a click starts only with a chosen exam.
function startAccepted(union, examSelect, examCount) {
    return !union || (examSelect >= 0 && examSelect < examCount)
}
