// The way to the image-only run page in the real context (logged in as wang), and what its
// tests read back: the service's requests and pairs, pictures copied to awkward names, bytes.
import QtQuick 2.12
import qv.qmlcomponents 1.0
import "../../scanpages/common"

Item {
    id: run
    property alias harness: h
    // The picture fuzz corpus of the source tree.
    readonly property string pictureDir: Helper.toLocalFile(Qt.resolvedUrl("../../../fuzz/corpus/picture"))

    ScanHarness { id: h }

    function home() { return h.view(1) ? h.view(1).item : null }

    // The fuzz corpus's small real pictures: JPEG 24x16 and BMP 3x2.
    function source(kind) {
        return pictureDir + (kind === "bmp" ? "/rgb_3x2.bmp" : "/progressive_rgb_24x16.jpg")
    }
    // A copy of a source picture under the data folder's tmp/ with the given name.
    function copyAs(kind, name) {
        var to = h.app.setting.path.tmp + name
        return Helper.copyFile(source(kind), to) ? to : ""
    }

    function requests(from) { return h.requests(from) }
    function addressRequests(from) {
        return requests(from).filter(function (s) { return s.indexOf("GET /anomapaper/paper/url") === 0 })
    }
    // The pairs the service made since `from` pairs existed.
    function pairs(from) { return webservice.pairs().slice(from || 0) }

    // The bytes of a local file (XMLHttpRequest reads file: addresses synchronously).
    function bytes(path) {
        var x = new XMLHttpRequest()
        x.open("GET", Helper.fileUrl(path), false)
        x.responseType = "arraybuffer"
        x.send()
        return x.response ? new Uint8Array(x.response) : null
    }
    function sameBytes(a, b) {
        var x = bytes(a), y = bytes(b)
        if (!x || !y || x.length !== y.length || x.length === 0)
            return false
        for (var i = 0; i < x.length; ++i)
            if (x[i] !== y[i])
                return false
        return true
    }

    // Dialogs shown since `from`, as "kind|title|text".
    function dialogs(from) {
        var log = TestHooks.dialogLog
        var out = []
        for (var i = from || 0; i < log.length; ++i)
            out.push(log[i].kind + "|" + log[i].title + "|" + log[i].text)
        return out
    }
}
