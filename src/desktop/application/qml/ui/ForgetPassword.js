// Rules and requests of the password-reset window.
.pragma library

// 16x and 19x numbers are issued as well.
var phoneRule = /^1[3-9]\d{9}$/
var codeRule = /^[A-Za-z0-9]{6,20}$/
var passwordRule = /^[A-Za-z0-9]{6,20}$/

// An empty value is not wrong yet; it is flagged only when the form is sent.
function valid(rule, value) {
    return value === "" || rule.test(value)
}

function phoneValid(v) { return valid(phoneRule, v) }
function codeValid(v) { return valid(codeRule, v) }
function passwordValid(v) { return valid(passwordRule, v) }
function repeatValid(password, repeat) { return repeat === "" || repeat === password }

function parse(text) {
    if (text === undefined || text === null || text === "")
        return {}
    try {
        return JSON.parse(text)
    } catch (e) {
        return undefined
    }
}

// One request to the API base with a JSON body. ok(reply) on 200 or 201, fail(reply) on any
// other status with a JSON reply; broken() for a transport failure or a reply that is not JSON.
function send(base, method, path, body, ok, fail, broken) {
    var xhr = new XMLHttpRequest()
    xhr.onreadystatechange = function () {
        if (xhr.readyState !== XMLHttpRequest.DONE)
            return
        var status = xhr.status
        var r = status === 0 ? undefined : parse(xhr.responseText)
        if (r === undefined || r === null || typeof r !== "object")
            broken()
        else if (status === 200 || status === 201)
            ok(r)
        else
            fail(r)
    }
    xhr.open(method, base + path)
    xhr.setRequestHeader("Content-Type", "application/json")
    xhr.send(body === undefined ? "\"\"" : JSON.stringify(body))
}
