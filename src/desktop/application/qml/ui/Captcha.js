.pragma library
// A captcha picture as a data address: the picture is fetched by its token and shown from
// memory, so that no address carrying the token is ever handed to the image loader (which
// prints the address of a picture it cannot load).

var alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

// Base64 of a list of byte values (0..255), padded.
function base64(bytes) {
    var out = ""
    var n = bytes.length
    for (var i = 0; i < n; i += 3) {
        var b1 = i + 1 < n ? bytes[i + 1] : 0
        var b2 = i + 2 < n ? bytes[i + 2] : 0
        var v = (bytes[i] << 16) | (b1 << 8) | b2
        out += alphabet.charAt((v >> 18) & 63) + alphabet.charAt((v >> 12) & 63)
        out += i + 1 < n ? alphabet.charAt((v >> 6) & 63) : "="
        out += i + 2 < n ? alphabet.charAt(v & 63) : "="
    }
    return out
}

// The data address of a picture reply: its own image type when it names one, else PNG.
function pictureUrl(contentType, bytes) {
    var type = String(contentType || "").split(";")[0].trim().toLowerCase()
    if (!/^image\/[a-z0-9.+-]+$/.test(type))
        type = "image/png"
    return "data:" + type + ";base64," + base64(bytes)
}
