import QtQuick 2.12
import QtTest 1.2
import qv.cadrel.Intakedesk 1.0

// The pure rules of the image-only run page as tables.
Item {
    id: top

    TestCase {
        name: "ScanImageRules"
        property var rules: null

        function initTestCase() {
            // The rules come with the plug-in's resources, loaded by the import above.
            rules = Qt.createQmlObject('import QtQuick 2.12; import "qrc:/intakedesk/qml/ScanImage.js" as R; ' +
                                       'QtObject { function get() { return R } }', top, "rules")
            verify(rules !== null)
            rules = rules.get()
        }

        function pages(forms) {
            // "2a" = uploaded with uuid a, "3" failed, "0" not sent, "1a" sending; "x" marks deleted.
            return forms.map(function (s) {
                return { flag: Number(s[0]), uuid: s.length > 1 && s[1] !== "x" ? s[1] : "", del: s.indexOf("x") >= 0 }
            })
        }

        function test_summary_data() {
            return [
                { tag: "nothing", pages: [], ids: [], u: 0, e: 0 },
                { tag: "two pairs", pages: ["2a", "2a", "2b", "2b"], ids: ["a", "b"], u: 4, e: 0 },
                { tag: "second upload failed", pages: ["2a", "2a", "2b", "3"], ids: ["a"], u: 2, e: 1 },
                { tag: "first upload failed", pages: ["3", "2a", "2b", "2b"], ids: ["b"], u: 2, e: 1 },
                { tag: "address failed", pages: ["3", "3", "2b", "2b"], ids: ["b"], u: 2, e: 2 },
                { tag: "deleted pair left out", pages: ["2ax", "2ax", "2b", "2b"], ids: ["b"], u: 2, e: 0 },
                { tag: "deleted failure not counted", pages: ["3x", "3x", "2b", "2b"], ids: ["b"], u: 2, e: 0 },
                { tag: "lone last page", pages: ["2a", "2a", "0"], ids: ["a"], u: 2, e: 0 }
            ]
        }
        function test_summary(d) {
            var s = rules.summary(pages(d.pages))
            compare(s.ids, d.ids)
            compare(s.u, d.u)
            compare(s.e, d.e)
        }

        function test_deletion_data() {
            return [
                { tag: "first of a pair", idx: 2, count: 4, ended: false, gone: [3, 2] },
                { tag: "second of a pair", idx: 3, count: 4, ended: false, gone: [3, 2] },
                { tag: "partner still to come", idx: 2, count: 3, ended: false, gone: [] },
                { tag: "lone page after the end", idx: 2, count: 3, ended: true, gone: [2] }
            ]
        }
        function test_deletion(d) {
            compare(rules.deletion(d.idx, d.count, d.ended), d.gone)
        }

        function test_chain_data() {
            return [
                { tag: "waits for the partner", pages: ["2a", "2a", "0"], curr: 2, at: 2, send: -1 },
                { tag: "pair ready", pages: ["2a", "2a", "0", "0"], curr: 2, at: 2, send: 2 },
                { tag: "pair in flight", pages: ["1a", "1a", "0", "0"], curr: 0, at: 0, send: -1 },
                { tag: "past deleted pairs", pages: ["0x", "0x", "0", "0"], curr: 0, at: 2, send: 2 },
                { tag: "deleted pair in flight holds", pages: ["1ax", "1ax", "0", "0"], curr: 0, at: 0, send: -1 },
                { tag: "at the end", pages: ["2a", "2a"], curr: 2, at: 2, send: -1 }
            ]
        }
        function test_chain(d) {
            var images = pages(d.pages)
            var at = rules.skipDeleted(images, d.curr)
            compare(at, d.at)
            compare(rules.pairToSend(images, at), d.send)
        }

        function test_finishEnabled_data() {
            return [
                { tag: "receiving", completed: -1, count: 3, curr: 0, enabled: true },
                { tag: "uploading", completed: 1, count: 4, curr: 2, enabled: false },
                { tag: "done", completed: 1, count: 4, curr: 4, enabled: true },
                { tag: "lone last page", completed: 1, count: 5, curr: 4, enabled: true },
                { tag: "nothing", completed: 1, count: 0, curr: 0, enabled: true }
            ]
        }
        function test_finishEnabled(d) {
            compare(rules.finishEnabled(d.completed, d.count, d.curr), d.enabled)
        }

        function test_addressName_data() {
            return [
                { tag: "jpeg", path: "/a/1.jpeg", name: "img.jpg" },
                { tag: "jpg", path: "/a b/第1页.jpg", name: "img.jpg" },
                { tag: "bmp", path: "/a/x.bmp", name: "img.bmp" },
                { tag: "BMP", path: "/a/x.BMP", name: "img.bmp" },
                { tag: "bmp folder", path: "/a.bmp/x.jpg", name: "img.jpg" }
            ]
        }
        function test_addressName(d) {
            compare(rules.addressName(d.path), d.name)
        }

        function test_addressReply_data() {
            return [
                { tag: "good", r: { uuid: "u", signed_urls: ["a", "b"] }, ok: true },
                { tag: "one address", r: { uuid: "u", signed_urls: ["a"] }, ok: false },
                { tag: "no uuid", r: { signed_urls: ["a", "b"] }, ok: false },
                { tag: "not an object", r: "x", ok: false },
                { tag: "nothing", r: undefined, ok: false }
            ]
        }
        function test_addressReply(d) {
            var a = rules.addressReply(d.r)
            compare(a !== null, d.ok)
            if (d.ok)
                compare(a, { uuid: "u", urls: ["a", "b"] })
        }
    }
}
