// Pure rules of the application context, without page state.
.pragma library

// A QML timer takes a signed 32-bit interval and wraps beyond it.
var maxInterval = 2147483647
var minRefresh = 30000

// Milliseconds until the next token refresh for a lifetime in seconds: half an hour before
// expiry for lifetimes above an hour; otherwise half the lifetime, never under 30 s, so short
// or missing lifetimes cannot make the timer fire in a tight loop.
function refreshInterval(expiresIn) {
    var s = Number(expiresIn)
    if (!isFinite(s) || !(s > 0))
        return minRefresh
    var ms = s > 3600 ? s * 1000 - 1800000 : Math.max(minRefresh, Math.floor(s * 500))
    return Math.min(ms, maxInterval)
}

function two(n) {
    return (n < 10 ? "0" : "") + n
}

// "yyyy-MM-dd  hh:mm:ss" in local time.
function dateTransform(date) {
    var d = date instanceof Date ? date : new Date(date)
    return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + "  " +
           two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds())
}

// The only form in which a password leaves the process: MD5 of its UTF-8 bytes, lower-case hex.
function passwordDigest(password) {
    return Qt.md5(String(password))
}

// The body handed to the transport: a `json` that is not yet text becomes its compact JSON text
// in a new object, so the caller's object is never changed and can be sent again.
function requestBody(body) {
    if (body === undefined || body === null || typeof body !== "object")
        return body
    if (!Object.prototype.hasOwnProperty.call(body, "json") || typeof body.json === "string")
        return body
    var out = {}
    for (var k in body)
        if (Object.prototype.hasOwnProperty.call(body, k))
            out[k] = body[k]
    out.json = JSON.stringify(body.json)
    return out
}
